"""The rules page's save and the inbox across a logout, through lighttpd,
Dovecot and the SMTP fixture, in the sample configuration
(scripts/quorbane-demo.ini): a rule saved from the page's form lands in
user.dat as one rule line (a request's line breaks never add a line), an
emptied row removes its rule; a message read before a logout is still
read after the next login, and a message the rules forwarded, copied or
moved is not handled again when the next login fetches the inbox again;
the rules' memory of a message goes once the server no longer has it.
The WML decks of the same pages are well-formed and send one
Cache-Control line."""
import re
import subprocess
import urllib.parse
from pathlib import Path

import pytest

from fixtures import Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite
from test_rules_forward import Forms

USER, PASSWORD = "otto", "Once-pw-3"
LOGIN = f"{USER}@127.0.0.1"
SAMPLE = SOURCE / "scripts" / "quorbane-demo.ini"


def message(n, subject):
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: {USER}@example.test\r\n"
            f"Subject: {subject}\r\nDate: Tue, 12 Jan 1999 13:04:{n:02d} +0000\r\n"
            f"Message-ID: <o{n}@example.test>\r\n\r\nbody of message {n}\r\n").encode()


def sample_settings(site, smtp, pop):
    """The sample configuration with its placeholders filled for this site."""
    text = SAMPLE.read_text()
    for key, value in {"{templates}": str(site.tpl), "{work}": str(site.work),
                       "{pop_port}": str(pop.port), "{smtp_port}": str(smtp.port)}.items():
        text = text.replace(key, value)
    assert "{" not in text, text
    return text + "debug true\nfetch_min 0\n"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        s = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default")
        s.extra = sample_settings(s, smtp, pop)
        s.write_ini()
        s.pop, s.smtp = pop, smtp
        yield s


def login(site, wml=False):
    page = site.request("")
    (form,) = Forms(page.text).forms
    fields = dict(form["fields"], user=USER, **{"pass": PASSWORD})
    fields["login"] = "Log in"
    fields["checknew"] = "on"
    resp = site.request(form=fields)
    tokens = set(re.findall(r'utoken=([^"&]+)', resp.text))
    assert len(tokens) == 1, resp.text + site.log_text()[-3000:]
    token = urllib.parse.unquote(tokens.pop())
    ctok = re.search(r'name="ctok" value="([^"]*)"', resp.text)
    return resp, token, ctok.group(1) if ctok else ""


def logout(site, token, ctok):
    resp = site.request(f"cmd=logout&utoken={urllib.parse.quote(token)}&ctok={ctok}")
    assert "logged out" in resp.text, resp.text


def select_values(text):
    """The value each select of the page sends as it stands (its selected option, else its first)."""
    import html.parser

    out = {}

    class P(html.parser.HTMLParser):
        name = None

        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            if tag == "select":
                self.name = a.get("name")
                self.first = True
            elif tag == "option" and self.name:
                self.pending = a
                self.text = ""

        def handle_data(self, data):
            if self.name and getattr(self, "pending", None) is not None:
                self.text += data

        def handle_endtag(self, tag):
            if tag in ("option", "select") and self.name and getattr(self, "pending", None) is not None:
                a, value = self.pending, self.pending.get("value", self.text.strip())
                if self.first or "selected" in a:
                    out[self.name] = value
                self.first = False
                self.pending = None
            if tag == "select":
                self.name = None

    P().feed(text)
    return out


def rules_form(site, token):
    page = site.request(f"cmd=list&page=rules&utoken={urllib.parse.quote(token)}")
    forms = [f for f in Forms(page.text).forms if "rules_save" in f["buttons"]]
    assert len(forms) == 1, page.text
    return dict(forms[0]["fields"], **select_values(page.text))


def rule_lines(site):
    return [line for line in site.user_dat(LOGIN).read_text(errors="replace").splitlines()
            if line.startswith("rule ")]


def inbox_rows(site):
    """(subject, flags) of the inbox records."""
    path = site.user_dat(LOGIN).parent / "0" / "index.dat"
    rows = []
    for line in path.read_text(errors="replace").splitlines():
        f = line.split("\t")
        if len(f) > 4 and f[2] != "deleted,":
            rows.append((f[4], f[2]))
    return rows


def folder_subjects(site, name):
    dat = site.user_dat(LOGIN).read_text(errors="replace")
    slot = re.search(rf"^folder (\d+) {re.escape(name)}$", dat, re.M).group(1)
    path = site.user_dat(LOGIN).parent / slot / "index.dat"
    if not path.exists():
        return []
    return sorted(f[4] for f in (line.split("\t") for line in path.read_text(errors="replace").splitlines())
                  if len(f) > 4 and f[2] != "deleted,")


def save_rules(site, token, fields, rows):
    """Posts the rules page's form with the rows changed as given ({n: {name: value}})."""
    form = dict(fields, utoken=token, rules_save="1")
    for n, values in rows.items():
        for name, value in values.items():
            form[f"r_{name}_{n}"] = value
    return site.request(form=form)


def test_rule_rows_saved_added_and_removed(site):
    _, token, ctok = login(site)
    fields = rules_form(site, token)
    # The page shows four empty rows to a user without rules.
    assert sorted(k for k in fields if k.startswith("r_contains_")) == [f"r_contains_{n}" for n in range(4)]
    cases = [
        # (rows posted, the rule lines then in user.dat)
        ({0: {"field": "Subject", "contains": "invoice", "action": "Move", "folder": "Trash"},
          2: {"field": "From", "contains": "boss\r\nrule 9 Body\tx\tDelete", "action": "Copy", "folder": "nowhere"}},
         ["rule 0 Subject\tinvoice\tMove\tTrash\t\t0\t",
          "rule 1 From\tboss rule 9 Body x Delete\tCopy\t(none)\t\t0\t"]),
        # The first row emptied: its rule goes, the other moves up.
        ({0: {"contains": ""}, 1: {"case": "on"}},
         ["rule 0 From\tboss rule 9 Body x Delete\tCopy\t(none)\t\t1\t"]),
        # A field of the page that names no rule field: no rule.
        ({0: {"field": "Subject\tinvoice"}}, []),
    ]
    for rows, expected in cases:
        resp = save_rules(site, token, fields, rows)
        assert resp.status == 200
        assert "Your rules are saved" in resp.text, resp.text + site.log_text()[-2000:]
        assert rule_lines(site) == expected, site.user_dat(LOGIN).read_text()
        fields = rules_form(site, token)
    # A save without the page's token changes nothing.
    site.request(form=dict(fields, utoken=token, ctok="", rules_save="1", r_contains_0="x", r_field_0="To"),
                 headers={"Origin": "http://elsewhere.example"})
    assert rule_lines(site) == []
    logout(site, token, ctok)


def test_read_state_and_rules_survive_a_logout(site):
    site.pop.drop_message(USER, message(1, "Hello 1"))
    _, token, ctok = login(site)
    fields = rules_form(site, token)
    resp = save_rules(site, token, fields, {
        0: {"field": "Subject", "contains": "invoice", "action": "Copy", "folder": "Sent"},
        1: {"field": "Subject", "contains": "invoice", "action": "Forward", "addr": "amy@example.test"},
        2: {"field": "Subject", "contains": "memo", "action": "Move", "folder": "Trash"},
    })
    assert "Your rules are saved: 3 rules." in resp.text, resp.text
    site.pop.drop_message(USER, message(2, "invoice 2"))
    site.pop.drop_message(USER, message(3, "memo 3"))
    site.request(f"cmd=checknew&utoken={urllib.parse.quote(token)}")
    assert len(site.smtp.wait_for_messages(1)) == 1, site.log_text()[-4000:]
    assert folder_subjects(site, "Sent") == ["invoice 2"]
    assert folder_subjects(site, "Trash") == ["memo 3"]
    # Read: the first message.
    ids = dict((s, i) for i, s in re.findall(r"^(\d+)\t[^\t]*\t[^\t]*\t[^\t]*\t([^\t]*)",
                                             (site.user_dat(LOGIN).parent / "0" / "index.dat").read_text(), re.M))
    site.request(f"cmd=item&item={ids['Hello 1']}&fld=0&utoken={urllib.parse.quote(token)}")
    logout(site, token, ctok)

    for _ in range(2):
        _, token, ctok = login(site)
        rows = dict(inbox_rows(site))
        assert sorted(rows) == ["Hello 1", "invoice 2"], rows
        assert "read," in rows["Hello 1"] and "read," not in rows["invoice 2"], rows
        logout(site, token, ctok)
    # Fetched twice more, handled once: one forward, one copy.
    assert len(site.smtp.messages()) == 1, [m.data[:200] for m in site.smtp.messages()]
    assert folder_subjects(site, "Sent") == ["invoice 2"]
    remembered = [line for line in site.user_dat(LOGIN).read_text().splitlines() if line.startswith("ruled ")]
    assert len(remembered) == 1, remembered

    # Gone from the server: the memory of it goes at the next check.
    box = Path(site.pop.maildir(USER))
    for path in list(box.glob("new/*")) + list(box.glob("cur/*")):
        if b"invoice 2" in path.read_bytes():
            path.unlink()
    _, token, ctok = login(site)
    assert [line for line in site.user_dat(LOGIN).read_text().splitlines() if line.startswith("ruled ")] == []
    logout(site, token, ctok)


def wml_site(site):
    site.extra += "wml true\n"
    site.write_ini()


def xml_ok(text):
    r = subprocess.run(["xmllint", "--noout", "-"], input=text, capture_output=True)
    return r.returncode == 0, r.stderr.decode()


def test_wml_decks_of_the_message_and_rules_pages(site):
    site.pop.drop_message(USER, message(1, "Hello 1"))
    site.pop.drop_message(USER, message(2, "Hello 2"))
    _, token, ctok = login(site)
    fields = rules_form(site, token)
    save_rules(site, token, fields, {0: {"field": "Subject", "contains": "invoice", "action": "Move",
                                         "folder": "Trash"}})
    ids = re.findall(r"^(\d+)\t", (site.user_dat(LOGIN).parent / "0" / "index.dat").read_text(), re.M)
    wml_site(site)
    q = urllib.parse.quote(token)
    pages = {
        "list": f"cmd=list&fld=0&utoken={q}",
        "item": f"cmd=item&item={ids[-1]}&fld=0&utoken={q}",
        "reject": f"cmd=item&item={ids[-1]}&fld=0&page=reject&utoken={q}",
        "rules": f"cmd=list&page=rules&utoken={q}",
        "pick": f"cmd=pick_edit&utoken={q}&ctok={ctok}",
    }
    for name, query in pages.items():
        resp = site.request(query)
        assert resp.status == 200, (name, resp.text)
        assert "text/vnd.wap.wml" in {k.lower(): v for k, v in resp.headers}.get("content-type", ""), (name, resp.headers)
        ok, why = xml_ok(resp.body)
        assert ok, (name, why, resp.text)
        assert [k for k, _ in resp.headers if k.lower() == "cache-control"] == ["Cache-Control"], (name, resp.headers)
    rules = site.request(pages["rules"]).text
    assert '<select name="r_field_0" value="Subject">' in rules and 'value="invoice"' in rules, rules
    assert '<select name="r_action_0" value="Move">' in rules
    # The deck's save posts the same fields as the HTML form.
    resp = site.request(form={"utoken": token, "ctok": ctok, "rules_save": "1", "r_field_0": "Subject",
                              "r_contains_0": "invoice", "r_case_0": "", "r_action_0": "Delete",
                              "r_folder_0": "", "r_addr_0": "", "r_field_1": "", "r_contains_1": ""})
    ok, why = xml_ok(resp.body)
    assert ok, (why, resp.text)
    assert "Your rules are saved: 1 rule." in resp.text
    assert rule_lines(site) == ["rule 0 Subject\tinvoice\tDelete\t(none)\t\t0\t"]


def test_wml_pick_deck_saves_a_book(site):
    _, token, ctok = login(site)
    wml_site(site)
    deck = site.request(f"cmd=pick_edit&utoken={urllib.parse.quote(token)}&ctok={ctok}").text
    assert '<postfield name="abook_add" value="$(abook_add)"/>' in deck, deck
    for entry in ("Amy <amy@example.test>", "bob@example.test\r\nevil line"):
        resp = site.request(form={"utoken": token, "ctok": ctok, "cmd": "pick_set", "page": "pick",
                                  "abook_edit": "friends", "abook_add": entry})
        ok, why = xml_ok(resp.body)
        assert ok, (why, resp.text)
    book = site.user_dat(LOGIN).parent / "friends.abk"
    # Saved sorted, one entry a line; the request's line break added no line.
    assert [line for line in book.read_text().splitlines() if line] == \
        ["Amy <amy@example.test>", "bob@example.test evil line"], book.read_text()
    assert "friends" in site.request(f"cmd=pick_edit&utoken={urllib.parse.quote(token)}&ctok={ctok}").text
