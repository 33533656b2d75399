"""The default pages through lighttpd as a user meets them: the login form
fetches waiting mail, every page's header keeps it out of caches and
referrers, and cmd=die switched off answers the error page."""
import html.parser
import urllib.parse

from fixtures import Dovecot, Lighttpd
from login_site import SOURCE, LoginSite, numbered_message

USER, PASSWORD = "edna", "Pages-pw-3"


class Forms(html.parser.HTMLParser):
    """The forms of a page: each a dict of its fields as a browser sends
    them without changes (hidden and text values, ticked boxes), and its
    submit buttons."""

    def __init__(self):
        super().__init__()
        self.forms = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.forms.append({"fields": {}, "buttons": {}, "method": a.get("method", "get")})
        elif not self.forms:
            return
        elif tag == "input":
            kind = a.get("type", "text")
            if kind == "checkbox":
                if "checked" in a:
                    self.forms[-1]["fields"][a["name"]] = a.get("value", "on")
            elif "name" in a:
                self.forms[-1]["fields"][a["name"]] = a.get("value", "")
        elif tag == "button" and "name" in a:
            self.forms[-1]["buttons"][a["name"]] = a.get("value", "")


def forms_of(text):
    p = Forms()
    p.feed(text)
    return p.forms


def header(resp, name):
    return [v for k, v in resp.headers if k.lower() == name.lower()]


def site_with_mail(pop, web, extra=""):
    pop.add_user(USER, PASSWORD)
    for n in range(1, 4):
        pop.drop_message(USER, numbered_message(USER, n, "Waiting", "w"))
    return LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\n" + extra,
                     templates=SOURCE / "templates" / "default")


def login_as_the_form_does(site):
    """Submits the default login form as it comes, with the name and password typed."""
    page = site.request("")
    (form,) = forms_of(page.text)
    assert form["method"] == "post"
    fields = dict(form["fields"], user=USER, **{"pass": PASSWORD})
    fields["nflogin"] = form["buttons"]["nflogin"]
    return site.request(form=fields)


def test_login_form_fetches_the_waiting_mail():
    with Dovecot() as pop, Lighttpd() as web:
        site = site_with_mail(pop, web)
        resp = login_as_the_form_does(site)
        assert resp.status == 200, resp.text
        for n in range(1, 4):
            assert f"Waiting {n}" in resp.text, resp.text + site.log_text()[-2000:]
        assert "3 messages" in resp.text


def test_every_page_keeps_out_of_caches_and_referrers():
    with Dovecot() as pop, Lighttpd() as web:
        site = site_with_mail(pop, web)
        pages = {"login page": site.request("")}
        pages["list after login"] = login_as_the_form_does(site)
        (token,) = {urllib.parse.unquote(v) for v in
                    __import__("re").findall(r'name="utoken" value="([^"]+)"', pages["list after login"].text)}
        pages["folders page"] = site.request("cmd=list&page=folders&utoken=" + urllib.parse.quote(token))
        pages["help page"] = site.request("cmd=help&utoken=" + urllib.parse.quote(token))
        pages["logout"] = site.request("cmd=logout&utoken=" + urllib.parse.quote(token))
        pages["list after logout"] = site.request("cmd=list&utoken=" + urllib.parse.quote(token))
        for what, resp in pages.items():
            assert resp.status == 200, what
            assert "no-store" in ", ".join(header(resp, "Cache-Control")), (what, resp.headers)
            assert header(resp, "Referrer-Policy") == ["no-referrer"], (what, resp.headers)
            # No empty character-set parameter; the pages declare UTF-8 themselves.
            (ctype,) = header(resp, "Content-Type")
            assert 'charset=""' not in ctype, (what, ctype)
            assert '<meta charset="utf-8">' in resp.text, what
        assert "Waiting 1" in pages["list after login"].text
        assert "Waiting" not in pages["list after logout"].text


def test_die_without_enable_die_answers_the_error_page():
    with Dovecot() as pop, Lighttpd() as web:
        site = LoginSite(web, pop.port, extra="enable_die false\n")
        resp = site.request("cmd=die")
        assert resp.status == 200, (resp.status, resp.text, web.error_log_text()[-2000:])
        assert "ERROR PAGE" in resp.text and "This function is not available" in resp.text, resp.text
