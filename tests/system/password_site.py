"""The password page through lighttpd: a Dovecot mailbox, the default
template set, and the forms of the pages filled as a browser would send
them (hidden fields as they come, the pressed button, the typed values)."""
import html
import html.parser
import re

from login_site import SOURCE, LoginSite

USER, PASSWORD = "pia", "Old-pw-4711"
LOGIN = f"{USER}@127.0.0.1"


class _Forms(html.parser.HTMLParser):
    """Each form's hidden fields and the names of its buttons."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.forms.append({"hidden": {}, "buttons": {}})
        elif self.forms and tag == "input" and a.get("type") == "hidden":
            self.forms[-1]["hidden"][a["name"]] = a.get("value", "")
        elif self.forms and tag == "button" and "name" in a:
            self.forms[-1]["buttons"][a["name"]] = a.get("value", "")


def press(site, page_text, button, **typed):
    """Posts the form of the page that holds `button`, as clicked, with the typed fields."""
    p = _Forms()
    p.feed(page_text)
    for f in p.forms:
        if button in f["buttons"]:
            return site.request(form=dict(f["hidden"], **{button: f["buttons"][button]}, **typed))
    raise AssertionError(f"no button {button} on the page:\n{page_text}")


def make_site(pop, web, extra=""):
    return LoginSite(web, pop.port, extra="separator ||\n" + extra, templates=SOURCE / "templates" / "default")


def log_in(site, user=USER, password=PASSWORD, **more):
    r = site.login(user, password, page=None, **more)
    assert r.status == 200 and "<h1>" in r.text, r.text
    return r


def settings_page(site, logged_in_page):
    m = re.search(r'href="([^"]*\?cmd=config&amp;[^"]*)"', logged_in_page.text)
    assert m, logged_in_page.text
    query = html.unescape(m.group(1)).split("?", 1)[1]
    r = site.request(query)
    assert "<h1>Settings</h1>" in r.text, r.text
    return r


def password_page(site, logged_in_page, button="pass0"):
    r = press(site, settings_page(site, logged_in_page).text, button)
    assert "<h1>Change password</h1>" in r.text, r.text
    return r


def info_of(page):
    m = re.search(r'<p class="info" role="status">(.*?)</p>', page.text, re.S)
    return m.group(1) if m else ""


def pophost_lines(site, login=LOGIN):
    text = site.user_dat(login).read_text(encoding="utf-8", errors="surrogateescape")
    return {int(m.group(1)): m.group(2).split("\t") for m in re.finditer(r"^pophost (\d) (.*)$", text, re.M)}


def add_slots(site, slots, login=LOGIN):
    """Appends POP account lines (slot: (host, user)) without a password, as
    a file changed by hand is (its checksum line then says so)."""
    path = site.user_dat(login)
    text = path.read_text(encoding="utf-8", errors="surrogateescape")
    for n, (host, user) in slots.items():
        text += f"pophost {n} {host}\t{user}\t\t0\t\t\n"
    path.write_text(text + "has_checksum 0\n", encoding="utf-8", errors="surrogateescape")
