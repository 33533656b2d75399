"""Forged requests: a page of another origin on the same host (same site,
so the SameSite=Strict cookie still goes along) makes a logged-in browser
post a form or load an image address of the web mail. Nothing changes:
no mail leaves, the settings stay, the messages stay, the user stays
logged in. Run directly, the program refuses a change that carries the
token only in the cookie, from another origin or with Sec-Fetch-Site
cross-site/same-site, and accepts it with the token as an item (or the
change token under require_cookies). Every page forbids framing by others."""
import html
import re
import time
import urllib.parse

import pytest
from selenium.webdriver.support.ui import WebDriverWait

from cgi_direct import Site, split_response
from fixtures import Browser, Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite, numbered_message
from test_default_set_browser import User

USER, PASSWORD = "olga", "Forged-pw-3"
OUTSIDER = "outsider@evil.example"
FRAME_LINES = ("Content-Security-Policy: frame-ancestors 'self'", "X-Frame-Options: SAMEORIGIN")


def refused_count(site):
    return site.log_text().count("Change refused for cmd=")


# command -> the form (also sent as the query of an <img>), ITEM replaced by a message id.
PROBES = {
    "dosend": {"cmd": "dosend", "to": OUTSIDER, "subject": "forged", "body": "forged text"},
    "saveconfig": {"cmd": "saveconfig", "saveconfig": "Save", "pop_name0": "evil.example"},
    "delitem": {"cmd": "delitem", "delitem": "1", "item": "ITEM", "fld": "0"},
    "delsel": {"cmd": "delsel", "delsel": "Delete", "sel_ITEM": "on", "fld": "0"},
    "doforward": {"cmd": "doforward", "doforward": "on", "fwd_list": "ITEM", "fld": "0", "to": OUTSIDER},
    "logout": {"cmd": "logout", "logout": "Log out"},
}
CASES = [(cmd, how) for cmd in PROBES for how in ("form", "img")]
# Commands the GET path does not have: an address with them shows the login page.
NOT_ON_GET = {"doforward"}


def hostile_page(target, fields, how):
    if how == "form":
        inputs = "".join(f'<input type="hidden" name="{html.escape(k)}" value="{html.escape(v)}">'
                         for k, v in fields.items())
        return (f'<html><body><form id="f" method="post" action="{html.escape(target)}">{inputs}</form>'
                '<script>document.getElementById("f").submit()</script></body></html>')
    src = target + "?" + urllib.parse.urlencode(fields)
    return (f'<html><body><img src="{html.escape(src)}" onload="document.title=\'done\'" '
            'onerror="document.title=\'done\'"></body></html>')


@pytest.fixture
def peers():
    with Dovecot() as pop, Lighttpd() as web, Lighttpd() as hostile, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, numbered_message(USER, n, "Letter", "f"))
        site = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                         extra=(f"separator ||\nno_trash false\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\n"
                                "domain mail.test\n"))
        yield site, hostile, smtp


def test_a_page_of_another_origin_changes_nothing(peers):
    site, hostile, smtp = peers
    assert site.web.port != hostile.port and site.web.host == hostile.host
    with Browser() as b:
        d = b.driver
        u = User(b, "desktop")
        u.log_in(site, USER, PASSWORD)
        subjects = u.subjects()
        assert len(subjects) == 3, d.page_source
        item = re.search(r"cmd=item&amp;item=(\d+)", d.page_source).group(1)
        dat = site.user_dat(f"{USER}@127.0.0.1")
        key = re.search(r"^session_key (\S+)$", dat.read_text(), re.M).group(1)
        target = site.url()
        for n, (cmd, how) in enumerate(CASES):
            fields = {k.replace("ITEM", item): v.replace("ITEM", item) for k, v in PROBES[cmd].items()}
            name = f"probe{n}.html"
            hostile.add_file(name, hostile_page(target, fields, how), where="htdocs")
            before = refused_count(site)
            d.get(hostile.url("/" + name))
            if how == "form":
                WebDriverWait(d, 20).until(lambda d: d.current_url.startswith(target)
                                           and d.execute_script("return document.readyState") == "complete")
            else:
                WebDriverWait(d, 20).until(lambda d: d.title == "done")
            # The request reached the program with the session cookie and was refused.
            expected = before + (0 if how == "img" and cmd in NOT_ON_GET else 1)
            deadline = time.time() + 10
            while refused_count(site) < expected and time.time() < deadline:
                time.sleep(0.1)
            assert refused_count(site) == expected, (cmd, how, site.log_text()[-3000:])
            if how == "form":
                assert "Invalid token for" in d.page_source, (cmd, d.page_source)
            text = dat.read_text()
            assert "evil.example" not in text, (cmd, how)
            assert re.search(r"^session_key (\S+)$", text, re.M).group(1) == key, (cmd, how)
            assert smtp.messages() == [], (cmd, how)
            # Still logged in, every message still there (the cookie alone shows pages).
            d.get(site.url("cmd=list&fld=0"))
            assert u.subjects() == subjects, (cmd, how, d.page_source)
        # The own pages still change things: the own logout works.
        u.link("Log out")
        assert re.search(r"^session_key ", dat.read_text(), re.M) is None


# ---- the program run directly

@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


HOST_ENV = {"HTTP_HOST": "localhost:8080", "SERVER_PORT": "8080"}


class Direct:
    """A session of the program run directly, cookies kept by name."""

    def __init__(self, site):
        self.site = site
        self.cookies = {}

    def run(self, query="", form=None, env=None, cookies=True):
        e = dict(HOST_ENV)
        if cookies and self.cookies:
            e["HTTP_COOKIE"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        e.update(env or {})
        if form is None:
            p = self.site.run(query=query, env=e)
        else:
            p = self.site.run(query=query, method="POST", body=urllib.parse.urlencode(form).encode(),
                              content_type="application/x-www-form-urlencoded", env=e)
        head, body = split_response(p.stdout)
        for line in head.splitlines():
            if line.lower().startswith("set-cookie:"):
                name, _, rest = line.split(":", 1)[1].strip().partition("=")
                value = rest.split(";", 1)[0]
                if value:
                    self.cookies[name] = value
                else:
                    self.cookies.pop(name, None)
        return head, body.decode("utf-8", errors="replace")

    def login(self, page="config"):
        _, page_text = self.run("")
        tcode = re.search(r'name="tcode" value="(\d+)"', page_text).group(1)
        head, text = self.run(form={"cmd": "login", "user": USER, "pass": PASSWORD, "tcode": tcode,
                                    "nflogin": "on", "page": page})
        m = re.search(r'name="utoken" value="([^"]*)"', text)
        c = re.search(r'name="ctok" value="([^"]*)"', text)
        assert m and c, text
        return urllib.parse.unquote(m.group(1)), c.group(1), head

    def user_dat(self):
        return next(self.site.work.glob("*/*/user.dat")).read_text()

    def logged_in(self, token):
        _, text = self.run(f"cmd=list&fld=0&utoken={urllib.parse.quote(token)}")
        return "<h1>New Mail</h1>" in text


def make_site(tmp_path, pop, extra=""):
    return Site(tmp_path, extra=f"pophost 127.0.0.1\nport {pop.port}\npop_retry 0\n{extra}")


# (case, utoken item, ctok item, headers, accepted)
CHANGE_CASES = [
    ("cookie only", False, None, {}, False),
    ("utoken item", True, None, {}, True),
    ("change token item", False, "ctok", {}, True),
    ("wrong change token", False, "0" * 32, {}, False),
    ("foreign origin", True, None, {"HTTP_ORIGIN": "http://localhost:8081"}, False),
    ("foreign scheme", True, None, {"HTTP_ORIGIN": "https://localhost:8080"}, False),
    ("own origin", True, None, {"HTTP_ORIGIN": "http://localhost:8080"}, True),
    ("null origin, own form", True, None, {"HTTP_ORIGIN": "null", "HTTP_SEC_FETCH_SITE": "same-origin"}, True),
    ("null origin, framed elsewhere", True, None, {"HTTP_ORIGIN": "null", "HTTP_SEC_FETCH_SITE": "cross-site"},
     False),
    ("fetch cross-site", True, None, {"HTTP_SEC_FETCH_SITE": "cross-site"}, False),
    ("fetch same-site", True, None, {"HTTP_SEC_FETCH_SITE": "same-site"}, False),
    ("fetch same-origin", True, None, {"HTTP_SEC_FETCH_SITE": "same-origin"}, True),
    ("fetch none", True, None, {"HTTP_SEC_FETCH_SITE": "none"}, True),
]


def test_a_change_needs_the_token_as_an_item_and_no_foreign_origin(pop, tmp_path):
    s = Direct(make_site(tmp_path, pop))
    token, ctok, _ = s.login()
    for n, (case, utoken, change_token, headers, accepted) in enumerate(CHANGE_CASES):
        name = f"Box{n}"
        form = {"newname": name, "fld_create": "Create"}
        if utoken:
            form["utoken"] = token
        if change_token:
            form["ctok"] = ctok if change_token == "ctok" else change_token
        head, text = s.run(form=form, env=headers)
        assert (name in s.user_dat()) == accepted, (case, text)
        assert ("Invalid token for" in text) == (not accepted), (case, text)
        assert s.logged_in(token), case
    # A logout by the cookie alone, or from elsewhere, is refused; with the token it ends the session.
    for env, form in (({}, {"logout": "Log out"}),
                      ({"HTTP_SEC_FETCH_SITE": "same-site"}, {"logout": "Log out", "utoken": token})):
        _, text = s.run(form=form, env=env)
        assert "Invalid token for" in text and "You are logged out" not in text, text
        assert s.logged_in(token)
    _, text = s.run(f"cmd=logout", cookies=True)
    assert "Invalid token for" in text
    assert s.logged_in(token)
    _, text = s.run(f"cmd=logout&utoken={urllib.parse.quote(token)}")
    assert "You are logged out" in text
    assert not s.logged_in(token)


def test_user_fields_of_a_form_are_stored_only_with_the_token(pop, tmp_path):
    s = Direct(make_site(tmp_path, pop))
    token, _, _ = s.login()
    s.run(form={"show": "1", "page": "help", "uaddress": "forged@evil.example"})
    assert "forged@evil.example" not in s.user_dat()
    s.run(form={"show": "1", "page": "help", "uaddress": "own@mail.test", "utoken": token})
    assert "own@mail.test" in s.user_dat()


def test_every_page_forbids_framing_by_others(pop, tmp_path):
    s = Direct(make_site(tmp_path, pop))
    token, _, login_head = s.login()
    q = urllib.parse.quote(token)
    pages = {
        "login": s.run("")[0],
        "after login": login_head,
        "inbox": s.run(f"cmd=list&fld=0&utoken={q}")[0],
        "refused change": s.run(form={"newname": "X", "fld_create": "Create"})[0],
        "redirect": s.run("cmd=url&url=" + urllib.parse.quote("http://example.org/"))[0],
        "die switched off": s.run("cmd=die")[0],
        "wap logout": s.run(f"cmd=lg&utoken={q}&url=http://example.org/x")[0],
    }
    for what, head in pages.items():
        for line in FRAME_LINES:
            assert line in head.splitlines(), (what, head)


def test_require_cookies_changes_with_the_change_token(pop, tmp_path):
    s = Direct(make_site(tmp_path, pop, "require_cookies true\n"))
    token, ctok, _ = s.login()
    assert token == "" and len(ctok) == 32, (token, ctok)
    assert {"utok", "utokc"} <= set(s.cookies), s.cookies
    s.run(form={"newname": "Forged", "fld_create": "Create"})
    assert "Forged" not in s.user_dat()
    _, text = s.run(form={"newname": "Kept", "fld_create": "Create", "ctok": ctok})
    assert "Kept" in s.user_dat(), text
    # A user.dat from before the change token gets one at the next page.
    dat = next(s.site.work.glob("*/*/user.dat"))
    old = re.sub(r"^change_key \S+\n", "", dat.read_text(), flags=re.M)
    dat.write_text(re.sub(r"^has_checksum -?\d+$", "has_checksum 0", old, flags=re.M))
    _, text = s.run("cmd=list&page=folders&fld=0")
    fresh = re.search(r'name="ctok" value="([0-9a-f]{32})"', text)
    assert fresh and fresh.group(1) != ctok, text
    _, text = s.run(form={"newname": "Later", "fld_create": "Create", "ctok": fresh.group(1)})
    assert "Later" in s.user_dat(), text
    _, text = s.run(f"cmd=logout&ctok={fresh.group(1)}")
    assert "You are logged out" in text
