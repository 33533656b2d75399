"""The CGI under lighttpd with a configuration and a small template set,
and a client that keeps the cookies the CGI sets (by name, as a browser
sends them back to the same host)."""
import os
import re
import shutil
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

from fixtures.common import chown_unprivileged

BUILD = Path(os.environ.get("QB_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(os.environ.get("QB_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PROGRAM = BUILD / "web" / "quorbane"

PAGES = {
    "error.tpl": "<html><body>ERROR PAGE\n%%error%%\n</body></html>\n",
    "login.tpl": ("<html><body>LOGIN PAGE\n%%pre_error%%\n%%error%%\n"
                  "<form><input name=\"tcode\" value=\"%%tcode%%\"></form>\n</body></html>\n"),
    "logout.tpl": "<html><body>LOGGED OUT\n%%pre_error%%\n%%error%%\n</body></html>\n",
    "hello.tpl": "<html><body>%%pre_error%%\nHELLO user=%%user%% fuser=%%fuser%% from=%%from%% token=%%utoken%% out=%%logged_out%%\n%%error%%\n</body></html>\n",
    "frame.tpl": "<html><body>FRAME %%docmd%%</body></html>\n",
}


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body
        self.text = body.decode("utf-8", errors="replace")

    def cookies(self):
        """Set-cookie lines as sent."""
        return [v for k, v in self.headers if k.lower() == "set-cookie"]


class LoginSite:
    def __init__(self, web, pop_port, extra="", pophost="127.0.0.1", templates=None):
        self.web = web
        self.tpl = Path(web.dir) / "tpl"
        self.tpl.mkdir(exist_ok=True)
        os.chmod(self.tpl, 0o755)
        if templates:
            shutil.copytree(templates, self.tpl, dirs_exist_ok=True)
        else:
            for name, text in PAGES.items():
                (self.tpl / name).write_text(text)
        for p in self.tpl.rglob("*"):
            os.chmod(p, 0o755 if p.is_dir() else 0o644)
        self.work = Path(web.work_dir)
        self.log = self.work / "quorbane.log"
        self.extra = extra
        self.pophost = pophost
        self.pop_port = pop_port
        self.write_ini()
        web.add_cgi("quorbane", str(PROGRAM))
        self.cookies = {}

    def write_ini(self, more=""):
        text = (f"templates {self.tpl}\nworkarea {self.work}\nlog_file {self.log}\ndebug true\n"
                f"pophost {self.pophost}\nport {self.pop_port}\npop_timeout 2\npop_retry 0\n"
                f"{self.extra}{more}")
        path = self.web.add_file("quorbane.ini", text)
        os.chmod(path, 0o644)

    def url(self, query=""):
        return self.web.cgi_url("quorbane", query)

    def request(self, query="", form=None, cookies=True, headers=None):
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        req = urllib.request.Request(self.url(query), data=data)
        if cookies and self.cookies:
            req.add_header("Cookie", "; ".join(f"{k}={v}" for k, v in self.cookies.items()))
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                resp = Response(r.status, r.getheaders(), r.read())
        except urllib.error.HTTPError as e:
            resp = Response(e.code, e.headers.items(), e.read())
        for line in resp.cookies():
            name, _, rest = line.partition("=")
            value = rest.split(";", 1)[0]
            if value:
                self.cookies[name.strip()] = value
            else:
                self.cookies.pop(name.strip(), None)
        return resp

    def login_page_code(self):
        page = self.request("")
        m = re.search(r'name="tcode" value="(\d+)"', page.text)
        assert m, page.text
        return m.group(1)

    def login(self, user, password, page="hello", **more):
        form = {"cmd": "login", "user": user, "pass": password, "tcode": self.login_page_code(),
                "nflogin": "on"}
        if page is not None:
            form["page"] = page
        form.update(more)
        return self.request(form=form)

    def token_of(self, resp):
        m = re.search(r"token=(\S*)", resp.text)
        return urllib.parse.unquote(m.group(1)) if m else ""

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def user_dirs(self):
        return sorted(p.name for p in self.work.glob("*/*") if p.is_dir())

    def user_dat(self, login):
        hits = list(self.work.glob(f"*/{login.replace('.', '_')}/user.dat"))
        return hits[0] if hits else None


LIST_PAGE = "<html><body>LIST token=%%utoken%%\n%%error%%\n</body></html>\n"


def make_pages(directory, **more):
    """A template directory with the test pages (PAGES) and any more named
    pages (name without ".tpl" = text); the list page shows the token."""
    directory.mkdir()
    pages = dict(PAGES)
    pages["list.tpl"] = LIST_PAGE
    pages.update({f"{k}.tpl": v for k, v in more.items()})
    for name, text in pages.items():
        (directory / name).write_text(text)
    return directory


def numbered_message(user, n, subject, id_letter):
    """Message n of a test mailbox: sender n, the subject with n, a date whose seconds are n."""
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: {user}@example.test\r\n"
            f"Subject: {subject} {n}\r\nDate: Tue, 12 Jan 1999 13:04:{n:02d} +0000\r\n"
            f"Message-ID: <{id_letter}{n}@example.test>\r\n\r\nbody {n}\r\n").encode()
