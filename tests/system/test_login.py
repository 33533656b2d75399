"""Logging in through the CGI under lighttpd against Dovecot: the password
check, the failures the login reports, the session every later request
proves, and the logout."""
import os
import re
import stat
import subprocess
import time

import pytest

from fixtures import Dovecot, Lighttpd, free_port
from fixtures.pop3_script import ScriptedPop3
from login_site import PROGRAM, LoginSite

USER, PASSWORD = "alice", "s3cret-Pw"
LOGIN = f"{USER}@127.0.0.1"


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        d.add_user("bob", "bob-pass")
        yield d


@pytest.fixture
def site(pop):
    with Lighttpd() as web:
        yield LoginSite(web, pop.port)


def hello(site, token, **more):
    q = {"cmd": "show", "page": "hello", "utoken": token, **more}
    return site.request("&".join(f"{k}={v}" for k, v in q.items()), cookies=False)


def test_good_password_gives_a_session_and_its_cookies(site):
    r = site.login(USER, PASSWORD)
    assert r.status == 200
    assert "HELLO user=alice fuser=alice" in r.text, r.text
    token = site.token_of(r)
    # The token is the login name and 128 random bits in hex.
    assert re.fullmatch(re.escape(LOGIN) + r"_[0-9a-f]{32}", token), token
    cookies = r.cookies()
    utok = [c for c in cookies if c.startswith("utok=")]
    utokc = [c for c in cookies if c.startswith("utokc=")]
    assert utok and utokc
    for c in utok + utokc:
        assert "HttpOnly" in c and "SameSite=Strict" in c and "expires=" in c
        assert "Secure" not in c  # plain http
    assert utok[0].split(";")[0] == f"utok={token}"
    dat = site.user_dat(LOGIN)
    assert stat.S_IMODE(os.stat(dat).st_mode) == 0o600
    text = dat.read_text()
    assert f"session_key {token.rsplit('_', 1)[1]}" in text
    assert PASSWORD not in text
    # Secrets never reach the log.
    log = site.log_text()
    assert PASSWORD not in log and token.rsplit("_", 1)[1] not in log


def test_the_session_is_proved_by_form_token_or_cookie(site):
    token = site.token_of(site.login(USER, PASSWORD))
    r = hello(site, token)
    assert "HELLO user=alice" in r.text
    # The cookie alone carries it too.
    r = site.request("cmd=show&page=hello")
    assert "HELLO user=alice" in r.text
    # A second login draws a new secret; the old token stops working.
    token2 = site.token_of(site.login(USER, PASSWORD))
    assert token2 != token
    r = hello(site, token)
    assert "HELLO user=alice" not in r.text and "Invalid token for" in r.text


@pytest.mark.parametrize("label,password,message", [
    ("wrong password", "not-it", "W11: User or Password incorrect for alice"),
    ("empty password", "", "You must enter a password"),
])
def test_refused_logins(site, label, password, message):
    r = site.login(USER, password)
    assert "W20: User login error" in r.text, label
    assert message in r.text, (label, r.text)
    if password:
        assert "W14: Login failed, try again" in r.text
    assert "HELLO" not in r.text
    assert not [c for c in r.cookies() if c.startswith("utok=") and "utok=;" not in c]


def test_unknown_user_leaves_no_user_directory(site):
    r = site.login("nobody-here", "whatever")
    assert "W14: Login failed, try again" in r.text and "W20: User login error" in r.text
    assert site.user_dirs() == []


def test_wrong_password_leaves_an_existing_session(site):
    token = site.token_of(site.login(USER, PASSWORD))
    assert "HELLO" in hello(site, token).text
    r = site.login(USER, "guess")
    assert "W14: Login failed, try again" in r.text and "W15" not in r.text
    assert "HELLO user=alice" in hello(site, token).text


def test_server_down(pop):
    port = free_port()  # nothing listens there
    with Lighttpd() as web:
        s = LoginSite(web, port)
        r = s.login(USER, PASSWORD)
    assert f"Cannot connect to POP host 127.0.0.1:{port}" in r.text
    assert "W20: User login error" in r.text


def test_slow_server_past_pop_timeout():
    with ScriptedPop3([("sleep", 5), ("send", "+OK late")]) as slow, Lighttpd() as web:
        s = LoginSite(web, slow.port)
        t0 = time.time()
        r = s.login(USER, PASSWORD)
        took = time.time() - t0
    assert "W12: No initial response from POP host" in r.text
    assert "W20: User login error" in r.text
    assert took < 5  # the login gave up after pop_timeout (2 s)


def test_busy_answer_is_retried_once():
    transcript = [("send", "+OK ready"), ("expect", "user"), ("send", "+OK"), ("expect", "pass"),
                  ("send", "-ERR try again later")]
    with ScriptedPop3(transcript) as busy, Lighttpd() as web:
        s = LoginSite(web, busy.port, extra="pop_retry 1\n")
        s.write_ini("pop_retry 1\n")
        r = s.login(USER, PASSWORD)
    assert len(busy.received) == 2  # the busy answer was retried once
    assert "W11: User or Password incorrect for alice (-ERR try again later)" in r.text


def test_logout_ends_the_session(site):
    token = site.token_of(site.login(USER, PASSWORD))
    r = site.request(f"cmd=logout&utoken={token}")
    assert "LOGGED OUT" in r.text
    clearing = r.cookies()
    assert any(c.startswith("utok=;") and "expires=Thu, 01-Jan-1970" in c and "HttpOnly" in c for c in clearing)
    assert any(c.startswith("utokc=;") for c in clearing)
    for cookies in (False, True):
        r = site.request(f"cmd=show&page=hello&utoken={token}", cookies=cookies)
        assert "HELLO user=alice" not in r.text
        assert "Sorry you are not currently logged in" in r.text or "Cookie expired for" in r.text


def test_logout_with_a_wrong_code_logs_nobody_out(site):
    token = site.token_of(site.login(USER, PASSWORD))
    forged = token[:-1] + ("0" if token[-1] != "0" else "1")
    r = site.request(f"cmd=logout&utoken={forged}", cookies=False)
    assert "LOGGED OUT" in r.text
    assert "HELLO user=alice" in hello(site, token).text


def test_replayed_login_page_is_refused_after_logout(site):
    code = site.login_page_code()
    form = {"cmd": "login", "user": USER, "pass": PASSWORD, "tcode": code, "nflogin": "on", "page": "hello"}
    token = site.token_of(site.request(form=form))
    site.request(f"cmd=logout&utoken={token}")
    r = site.request(form=form)
    assert "E6: Cached login page for alice@127.0.0.1" in r.text
    assert "HELLO user=alice" not in r.text and "token=alice" not in r.text


def test_persistent_login_cookie(site):
    r = site.login(USER, PASSWORD, setcookie="on")
    pair = [c for c in r.cookies() if c.startswith(("brsid=", "brssig="))]
    assert len(pair) == 2
    for c in pair:
        assert "SameSite=Lax" in c
    assert "HttpOnly" in [c for c in pair if c.startswith("brssig=")][0]
    # The login page logs the user in from the cookie pair.
    site.cookies.pop("utok", None)
    r = site.request("page=hello")
    assert "HELLO user=alice" in r.text, r.text
    # A forged signature disables the cookie login.
    good_sig = site.cookies["brssig"]
    site.cookies["brssig"] = "1"
    site.cookies.pop("utok", None)
    r = site.request("page=hello")
    assert "HELLO user=alice" not in r.text and "token=alice" not in r.text
    site.cookies["brssig"] = good_sig
    site.cookies.pop("utok", None)
    r = site.request("page=hello")
    assert "HELLO user=alice" not in r.text, "the cookie login stays off until the next login with setcookie"


def test_utoken_self_test_option():
    p = subprocess.run([str(PROGRAM), "-utoken", "bob@pop.example_00ff"], capture_output=True, text=True,
                       env={"PATH": "/usr/bin:/bin"}, timeout=10)
    assert p.returncode == 0
    out = p.stdout
    assert "test utoken = (bob@pop.example_00ff)" in out
    assert "user = (bob@pop.example)" in out and "xtcode = (00ff)" in out
    fresh = re.findall(r"Testing u=bob@pop.example, x=([0-9a-f]{32})", out)
    assert fresh and f"->utoken (bob@pop.example_{fresh[0]})" in out


def test_frames_login_names_the_first_page_in_the_frame(site):
    r = site.login(USER, PASSWORD, page="hello&x", loginframe="on")
    m = re.search(r"FRAME cmd=show&amp;page=(\S+)&amp;utoken=(\S+)&amp;vhost=", r.text)
    assert m, r.text
    assert m.group(1) == "hello%26x"  # the page name is URL-escaped
    assert re.fullmatch(re.escape("alice%40127.0.0.1_") + "[0-9a-f]{32}", m.group(2))


def test_failed_check_then_error_do_lists_nothing(site):
    site.login(USER, PASSWORD)
    r = site.request(f"cmd=list&utoken={LOGIN}_00&error_do=list", cookies=False)
    assert "user=alice" not in r.text
    assert "ERROR PAGE" in r.text or "LOGIN PAGE" in r.text


def test_query_mode_login_answers_in_one_line(site):
    def query(q):
        p = subprocess.run([str(PROGRAM), "-ini", os.path.join(site.web.cgi_dir, "quorbane"), "-query", q],
                           capture_output=True, text=True, env={"PATH": "/usr/bin:/bin", "REMOTE_ADDR": "127.0.0.1", "SCRIPT_NAME": "/cgi-bin/quorbane"},
                           cwd=site.web.cgi_dir, timeout=30)
        assert p.returncode == 0
        return p.stdout
    out = query(f"cmd=login&user={USER}&pass={PASSWORD}")
    assert re.fullmatch(re.escape(f"+OK {LOGIN}_") + r"[0-9a-f]{32}\n", out), out
    out = query(f"cmd=login&user={USER}&pass=wrong")
    assert out.startswith("-ERR ") and "W11: User or Password incorrect for alice" in out


def test_the_login_opens_each_named_first_page(site):
    """The login's "page" item opens the page of the handler it names, and
    its form's saveconfig saves the settings before the folder list."""
    pages = {"config.tpl": "CONFIG PAGE token=%%utoken%%", "pick.tpl": "PICK PAGE token=%%utoken%%",
             "send.tpl": "SEND PAGE token=%%utoken%%", "list.tpl": "LIST PAGE token=%%utoken%%",
             "kconfig.tpl": "KCONF PAGE token=%%utoken%%"}
    for name, text in pages.items():
        (site.tpl / name).write_text(f"<html><body>{text}\n%%error%%\n</body></html>\n")
        os.chmod(site.tpl / name, 0o644)
    for page, shown in [("config", "CONFIG PAGE token=alice"), ("pick", "PICK PAGE token=alice"),
                        ("send", "SEND PAGE token=alice"), ("list", "LIST PAGE token=alice"),
                        ("kconf", "KCONF PAGE token=alice")]:
        r = site.login(USER, PASSWORD, page=page)
        assert shown in r.text, (page, r.text)
    r = site.login(USER, PASSWORD, page=None, saveconfig="1", real_name="Alice Example")
    assert "LIST PAGE token=alice" in r.text, r.text
    assert "real_name Alice Example" in site.user_dat(LOGIN).read_text()
