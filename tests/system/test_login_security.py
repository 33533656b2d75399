"""Attacks on the login and the session, each shown failing: forged and
guessed tokens, line breaks and NUL in login fields, cookie attributes, a
second dispatch after a failed check, and the stored-password shortcut."""
import os
import re
import subprocess
import time
import urllib.parse

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.pop3_script import ScriptedPop3
from cgi_direct import Site
from login_site import PROGRAM, LoginSite, make_pages

USER, PASSWORD = "alice", "s3cret-Pw"
LOGIN = f"{USER}@127.0.0.1"


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


@pytest.fixture
def site(pop):
    with Lighttpd() as web:
        yield LoginSite(web, pop.port)


def show(site, token, extra=""):
    return site.request(f"cmd=show&page=hello&utoken={urllib.parse.quote(token)}{extra}", cookies=False)


def test_forged_tokens_are_refused_and_log_nobody_out(site):
    token = site.token_of(site.login(USER, PASSWORD))
    secret = token.rsplit("_", 1)[1]
    flipped = secret[:-1] + ("0" if secret[-1] != "0" else "1")
    forged = [
        f"{LOGIN}_00",                 # the old short form
        f"{LOGIN}_{'0' * 32}",
        f"{LOGIN}_{flipped}",
        f"{LOGIN}_{secret.upper()}",   # not lower-case hex
        f"{LOGIN}_{secret}0",          # too long
        f"{LOGIN}_{secret[:-1]}",      # too short
        f"bob@127.0.0.1_{secret}",     # another login with this secret
        f"../{LOGIN}_{secret}",        # a path in the login part
    ]
    for t in forged:
        r = show(site, t)
        assert "HELLO user=alice" not in r.text, t
        assert "token=alice" not in r.text, t
    # None of them logged the user out.
    assert "HELLO user=alice" in show(site, token).text


def test_second_dispatch_after_a_failed_check_shows_nothing_of_the_user(site):
    token = site.token_of(site.login(USER, PASSWORD))
    r = show(site, f"{LOGIN}_00", "&error_do=show")
    assert "user=alice" not in r.text and "from=alice" not in r.text
    assert "Invalid token for alice@127.0.0.1" in r.text or "Not currently logged in" in r.text
    # A failed POST login with error_do: the error page of the second dispatch shows no user either.
    form = {"cmd": "login", "user": USER, "pass": "wrong", "tcode": site.login_page_code(), "nflogin": "on",
            "page": "hello", "error_do": "show"}
    r = site.request(form=form, cookies=False)
    assert "user=alice" not in r.text and "from=alice" not in r.text
    assert "HELLO user=alice" in show(site, token).text  # a wrong password ends no one's session


def test_line_breaks_in_the_password_never_reach_the_pop_server():
    transcript = [("send", "+OK ready"), ("expect", "user"), ("send", "+OK"), ("expect", "pass"),
                  ("send", "-ERR no")]
    with ScriptedPop3(transcript) as peer, Lighttpd() as web:
        s = LoginSite(web, peer.port)
        s.login(USER, "pw\r\ndele 1\r\nquit")
        s.login(USER, "pw\ndele 1")
    sent = [line for conn in peer.received for line in conn]
    assert sent and all(not line.lower().startswith("dele") for line in sent), sent
    assert [line for line in sent if line.startswith("pass")] == ["pass pw", "pass pw"]


def test_line_breaks_in_the_pop_host_are_refused_before_connecting():
    with ScriptedPop3([("send", "+OK ready")]) as peer, Lighttpd() as web:
        s = LoginSite(web, peer.port, extra="force_primary false\n")
        form = {"cmd": "login", "user": USER, "pass": "pw", "tcode": s.login_page_code(), "nflogin": "on",
                "pophost": "127.0.0.1\r\ndele 1"}
        r = s.request(form=form)
        assert "W20: User login error" in r.text
        assert peer.received == []
        assert s.user_dirs() == []


@pytest.mark.parametrize("field,value,tail", [("user", "ali\x00ce", "ce"), ("pass", "pw\x00dele 1", "dele")])
def test_nothing_after_a_nul_in_login_fields_reaches_the_pop_server(field, value, tail):
    transcript = [("send", "+OK ready"), ("expect", "user"), ("send", "+OK"), ("expect", "pass"), ("send", "-ERR no")]
    with ScriptedPop3(transcript) as peer, Lighttpd() as web:
        s = LoginSite(web, peer.port)
        form = {"cmd": "login", "user": USER, "pass": "pw", "tcode": s.login_page_code(), "nflogin": "on",
                field: value}
        r = s.request(form=form)
        assert "W20: User login error" in r.text
    sent = [line for conn in peer.received for line in conn]
    assert all(tail not in line for line in sent), sent


def test_cookie_attributes_over_https(pop):
    with Lighttpd(env={"HTTPS": "on"}) as web:
        s = LoginSite(web, pop.port)
        r = s.login(USER, PASSWORD, setcookie="on")
        cookies = {c.split("=", 1)[0]: c for c in r.cookies()}
        assert set(cookies) == {"brsid", "brssig", "utok", "utokc"}
        for name, c in cookies.items():
            assert "Secure" in c, c
            assert ("SameSite=Strict" if name in ("utok", "utokc") else "SameSite=Lax") in c, c
            assert ("HttpOnly" in c) == (name != "brsid"), c
        # The clearing cookies of the logout carry the same attributes.
        token = s.token_of(r)
        r = s.request(f"cmd=logout&utoken={token}")
        for c in r.cookies():
            assert "Secure" in c and "SameSite=Strict" in c and "HttpOnly" in c and "01-Jan-1970" in c, c


def test_stored_password_shortcut_needs_the_checked_mark(site, pop):
    assert "HELLO user=alice" in site.login(USER, PASSWORD).text
    dat = site.user_dat(LOGIN)
    assert re.search(r"^pass_checked [0-9a-f]{64} \d+$", dat.read_text(), re.M)  # the mark and its time
    # With the POP server out of reach, the checked password still logs in (no POP contact).
    pop.stop()
    assert "HELLO user=alice" in site.login(USER, PASSWORD).text
    # A stored password without a matching mark is never trusted: the POP server decides.
    mark = re.search(r"^pass_checked [0-9a-f]{64} (\d+)$", dat.read_text(), re.M)
    text = dat.read_text().replace(mark.group(0), f"pass_checked {'ab' * 32} {mark.group(1)}")
    dat.write_text(text)
    r = site.login(USER, PASSWORD)
    assert "HELLO user=alice" not in r.text
    assert "Cannot connect to POP host" in r.text


@pytest.mark.parametrize("url,target", [
    ("http://example.org/a?b=1!26c=2", b'URL=http://example.org/a?b=1&amp;c=2"'),
    ("https://example.org/&amp;x", b'URL=https://example.org/&amp;x"'),
    ("javascript:alert(1)", None),
    ("ftp://example.org/f", None),
    ("http://example.org/\"><script>", b'URL=http://example.org/&quot;&gt;&lt;script&gt;"'),
    ("//evil.example/", None),
])
def test_redirect_page_only_to_web_addresses_and_only_in_a_session(site, url, target):
    query = "cmd=url&url=" + urllib.parse.quote(url)
    # Without a session nothing is redirected: the program is no open redirector.
    r = site.request(query, cookies=False)
    assert r.status == 200
    assert b"Refresh" not in r.body and b"<script>" not in r.body
    assert "User token not available" in r.text, r.text
    site.login(USER, PASSWORD)
    r = site.request(query)
    assert r.status == 200
    if target is None:
        assert b"Refresh" not in r.body
        assert "ERROR PAGE" in r.text and "Invalid address" in r.text, r.text
    else:
        assert target in r.body, r.body
    assert b"<script>" not in r.body


def direct_login(site):
    """Logs USER in through the program run directly; the session's token."""
    page = site.run(query="").stdout.decode()
    tcode = re.search(r'name="tcode" value="(\d+)"', page).group(1)
    body = urllib.parse.urlencode({"cmd": "login", "user": USER, "pass": PASSWORD, "tcode": tcode,
                                   "nflogin": "on", "page": "help"}).encode()
    out = site.run(method="POST", body=body, content_type="application/x-www-form-urlencoded").stdout.decode()
    return urllib.parse.unquote(re.search(r"utoken=([^&\"]+)", out).group(1))


def test_wap_logout_location_never_takes_a_line_break(pop, tmp_path):
    # Run directly: lighttpd itself refuses such a query with 400.
    site = Site(tmp_path, extra=f"pophost 127.0.0.1\nport {pop.port}\npop_retry 0\n")
    token = direct_login(site)
    evil = urllib.parse.quote("http://example.org/\r\nSet-cookie: utok=evil")
    out = site.run(query=f"cmd=lg&utoken={urllib.parse.quote(token)}&url={evil}").stdout
    head, _, body = out.partition(b"\n\n")
    assert b"Location" not in head and b"evil" not in head
    assert b"You are logged out" in body
    # A clean URL is followed, and the logout itself happened.
    token2 = direct_login(site)
    out = site.run(query=f"cmd=lg&utoken={urllib.parse.quote(token2)}&url=http://example.org/x").stdout
    assert out.startswith(b"Content-type: text/vnd.wap.wml\nLocation: http://example.org/x\n"
                          b"Cache-Control: no-store\nReferrer-Policy: no-referrer\n"
                          b"Content-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n\n")
    out = site.run(query=f"cmd=help&utoken={urllib.parse.quote(token2)}").stdout
    assert b"<h1>Help</h1>" not in out


def stored_password(site):
    """The sealed slot 0 password field of the user's settings ("" when none)."""
    m = re.search(r"^pophost 0 [^\t]*\t[^\t]*\t([^\t]*)\t", site.user_dat(LOGIN).read_text(), re.M)
    return m.group(1) if m else ""


def dat_keys(site):
    return {line.split(" ", 1)[0] for line in site.user_dat(LOGIN).read_text().splitlines()}


def query_mode(site, query):
    p = subprocess.run([str(PROGRAM), "-ini", os.path.join(site.web.cgi_dir, "quorbane"), "-query", query],
                       capture_output=True, text=True, cwd=site.web.cgi_dir, timeout=30,
                       env={"PATH": "/usr/bin:/bin", "REMOTE_ADDR": "127.0.0.1", "SCRIPT_NAME": "/cgi-bin/quorbane"})
    assert p.returncode == 0
    return p.stdout


def form_stranger(site, password, **more):
    form = {"cmd": "login", "user": USER, "pass": password, "tcode": site.login_page_code(), "nflogin": "on",
            "page": "hello", **more}
    return site.request(form=form).text


# Ways a stranger who knows only the login name tries passwords for it.
STRANGERS = [
    ("form login", lambda site: form_stranger(site, "guess-1")),
    ("frames and a login cookie asked for", lambda site: form_stranger(site, "guess-2", loginframe="on",
                                                                       setcookie="on")),
    ("the owner's password in another case", lambda site: form_stranger(site, PASSWORD.upper())),
    ("query mode", lambda site: query_mode(site, f"cmd=login&user={USER}&pass=guess-3")),
]


@pytest.mark.parametrize("label,attempt", STRANGERS, ids=[s[0] for s in STRANGERS])
def test_a_strangers_wrong_password_fails_only_that_login(site, label, attempt):
    r = site.login(USER, PASSWORD, setcookie="on")
    token = site.token_of(r)
    assert "HELLO user=alice" in r.text
    owner_cookies = dict(site.cookies)
    before = site.user_dat(LOGIN).read_text()
    sealed = stored_password(site)
    assert sealed and {"pass_checked", "session_key"} <= dat_keys(site)
    # The stranger has a browser of its own.
    site.cookies = {}
    for _ in range(3):
        text = attempt(site)
        assert "HELLO user=alice" not in text and "token=alice" not in text, label
        assert "W15" not in text, label
    site.cookies = owner_cookies
    # The owner's settings are untouched: the session, the stored password, its mark, the login cookie.
    assert site.user_dat(LOGIN).read_text() == before, label
    assert stored_password(site) == sealed
    assert "HELLO user=alice" in show(site, token).text, label
    # The owner's stored password still opens the mailbox: the login cookie logs in.
    site.cookies.pop("utok", None)
    assert "HELLO user=alice" in site.request("page=hello").text, label


def login_with_the_stored_password(site, token):
    # auto_logout_mins 0: the stored password is not trusted without the server.
    return site.login(USER, PASSWORD, page="list").text


def cookie_login(site, token):
    site.cookies.pop("utok", None)
    return site.request("page=list").text


def new_mail_check(site, token):
    return site.request(f"cmd=list&checknew=1&utoken={urllib.parse.quote(token)}", cookies=False).text


# Requests that put the stored password to the POP server.
REFUSALS = [("new-mail check", new_mail_check), ("cookie login", cookie_login),
            ("login with the stored password", login_with_the_stored_password)]


@pytest.mark.parametrize("label,refused", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_the_stored_password_goes_when_the_server_refuses_it(pop, tmp_path, label, refused):
    with Lighttpd() as web:
        site = LoginSite(web, pop.port, extra="fetch_min 0\nauto_logout_mins 0\n",
                         templates=make_pages(tmp_path / "pages"))
        r = site.login(USER, PASSWORD, page="list", setcookie="on")
        token = site.token_of(r)
        assert "LIST token=" in r.text and token, r.text
        owner_cookies = dict(site.cookies)
        site.cookies = {}
        form_stranger(site, "guess")  # a stranger first: changes nothing
        site.cookies = owner_cookies
        assert stored_password(site)
        pop.add_user(USER, "Changed-on-the-server-7")
        time.sleep(1.1)  # the server looks at its password file at most once a second
        text = refused(site, token)
        assert "LIST token=alice" not in text and "W11: User or Password incorrect" in text, (label, text[-2000:])
        assert stored_password(site) == "", label
        assert not {"pass_checked", "session_key"} & dat_keys(site), label
        assert "LIST token=alice" not in site.request(f"cmd=list&utoken={urllib.parse.quote(token)}",
                                                 cookies=False).text, label
        site.cookies.pop("utok", None)
        assert "LIST token=alice" not in site.request("page=list").text, "the cookie login ended with it"
