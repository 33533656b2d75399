"""Mail in every character set through the default pages: letters from
Dovecot in the sets mail uses show on the list and message pages (HTML
and WML) as Python's email package decodes them, every WML deck is
well-formed XML, and reply, reply to all and edited forward of each
letter reach the SMTP recorder in UTF-8 with the typed text, the quote
and the threading fields, the sent copy equal to what the server got."""
import email
import email.policy
import html.parser
import re
import shutil
import subprocess
import urllib.request

import pytest

from charset_corpus import LETTERS, decoded, raw_letter
from compose_site import multipart
from fixtures import Dovecot, Lighttpd
from login_site import SOURCE, LoginSite

USER, PASSWORD = "mira", "Sets-pw-25"
LOGIN = f"{USER}@127.0.0.1"
TYPED = "Typed ✓ – Привет, 日本語 and 😀"
XMLLINT = shutil.which("xmllint") or "xmllint"  # libxml2-utils, from scripts/deps.sh


class Form(html.parser.HTMLParser):
    """The first form of a page as a browser sends it unchanged: hidden and
    text values, ticked boxes, text areas."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields, self.area, self.depth = {}, None, 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.depth += 1
        if self.depth != 1:
            return
        if tag == "input" and "name" in a and a.get("type") != "file":
            if a.get("type") == "checkbox":
                if "checked" in a:
                    self.fields[a["name"]] = a.get("value", "on")
            else:
                self.fields[a["name"]] = a.get("value", "")
        elif tag == "textarea":
            self.area = a["name"]
            self.fields[self.area] = ""

    def handle_endtag(self, tag):
        if tag == "textarea":
            self.area = None
        elif tag == "form":
            self.depth += 1  # only the first form

    def handle_data(self, data):
        if self.area:
            self.fields[self.area] += data


def first_form(text):
    f = Form()
    f.feed(text)
    return f.fields


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def wml_escaped(text):
    return escaped(text).replace("'", "&apos;")


def assert_deck(resp, what):
    assert resp.body.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'), what
    resp.body.decode("utf-8")  # strictly UTF-8
    p = subprocess.run([XMLLINT, "--noout", "--nonet", "-"], input=resp.body, capture_output=True)
    assert p.returncode == 0, f"{what}: {p.stderr.decode(errors='replace')}\n{resp.text}"


@pytest.fixture(scope="module")
def mailbox():
    with Dovecot() as pop:
        pop.add_user(USER, PASSWORD)
        raws = [raw_letter(n, USER) for n in range(len(LETTERS))]
        for raw in raws:
            pop.drop_message(USER, raw)
        yield pop, [decoded(r) for r in raws]


def logged_in(site):
    r = site.login(USER, PASSWORD, page=None)
    m = re.search(r"utoken=([^&\"]+)", r.text)
    assert m, r.text + site.log_text()[-3000:]
    token = m.group(1)
    return token, site.request(f"cmd=checknew&utoken={token}")


def items_by_letter(site, token, expected, list_text):
    """Item number of each letter, found from its message page."""
    found = {}
    for item in sorted(set(re.findall(r"cmd=item&amp;item=(\d+)&amp;fld=0", list_text))):
        page = site.request(f"cmd=item&item={item}&fld=0&utoken={token}").text
        for n, want in enumerate(expected):
            if escaped(want["subject"]) in page:
                found[n] = (item, page)
    assert len(found) == len(expected), list_text
    return found


def test_every_set_shows_as_python_decodes_it_in_html_and_wml(mailbox, tmp_path):
    pop, expected = mailbox
    with Lighttpd() as web, Lighttpd() as wap:
        site = LoginSite(web, pop.port, extra="separator ||\nuse_page_size false\n", templates=SOURCE / "templates" / "default")
        token, first = logged_in(site)
        lst = site.request(f"cmd=list&fld=0&utoken={token}")
        assert 'charset="UTF-8"' in dict((k.lower(), v) for k, v in lst.headers)["content-type"]
        for want in expected:
            assert escaped(want["subject"]) in lst.text, want["subject"] + "\n" + lst.text
            assert escaped(want["from"]) in lst.text, want["from"]
        for n, (item, page) in items_by_letter(site, token, expected, lst.text).items():
            first_line = want_line = expected[n]["text"].splitlines()[0]
            assert escaped(want_line) in page, f"{LETTERS[n][0]}: {first_line}\n{page}"
            assert escaped(expected[n]["from"]) in page
            assert ">attachment<" not in page
            if LETTERS[n][6] == "mixed":
                assert "report.pdf</a>" in page, page

        # The same letters through the WML decks: the login fetches them too.
        wsite = LoginSite(wap, pop.port, extra="separator ||\nwml true\nkeep_index false\n",
                          templates=SOURCE / "templates" / "default")
        login = wsite.request("")
        assert_deck(login, "login deck")
        # The deck's own fields: the login fetches the new mail as the HTML form's does.
        fields = dict(re.findall(r'<postfield name="(\w+)" value="([^"$]*)"/>', login.text), user=USER,
                      **{"pass": PASSWORD})
        wlist = wsite.request(form=fields)
        assert_deck(wlist, "first deck")
        wtoken = re.search(r"utoken=([^&\"]+)", wlist.text).group(1)
        for want in expected:
            assert wml_escaped(want["subject"][:20]) in wlist.text, wlist.text
        decks = {"list": wsite.request(f"cmd=list&fld=0&utoken={wtoken}"),
                 "folders": wsite.request(f"cmd=folders&utoken={wtoken}")}
        for what, deck in decks.items():
            assert_deck(deck, what)
        for n, want in enumerate(expected):
            short = want["subject"][:20]
            assert wml_escaped(short) in decks["list"].text, short + "\n" + decks["list"].text
        for item in sorted(set(re.findall(r"cmd=item&amp;item=(\d+)&amp;fld=0", decks["list"].text))):
            deck = wsite.request(f"cmd=item&item={item}&fld=0&utoken={wtoken}")
            assert_deck(deck, f"message {item}")
            assert any(wml_escaped(w["text"].splitlines()[0]) in deck.text for w in expected), deck.text
            for cmd in ("reply", "replyall"):
                assert_deck(wsite.request(f"cmd={cmd}&item={item}&fld=0&utoken={wtoken}"), f"{cmd} {item}")


def post_form(site, fields):
    """The compose form posted as the browser does: multipart, in UTF-8, with the login's cookies."""
    body, ctype = multipart({k: v.encode("utf-8") for k, v in fields.items()})
    req = urllib.request.Request(site.url(""), data=body, headers={"Content-Type": ctype})
    req.add_header("Cookie", "; ".join(f"{k}={v}" for k, v in site.cookies.items()))
    with urllib.request.urlopen(req, timeout=120) as r:
        return r.status, r.read().decode("utf-8")


def copies_of(site):
    """The messages of the sent folder, oldest first."""
    udir = site.user_dat(LOGIN).parent
    folders = dict((m.group(2), m.group(1)) for m in
                   re.finditer(r"^folder (\d+) (.*)$", site.user_dat(LOGIN).read_text(), re.M))
    slot = folders["Sent"]
    index = (udir / slot / "index.dat").read_text().splitlines()
    return [(udir / slot / f"m_{line.split(chr(9))[0]}.dat").read_bytes() for line in index if line]


def test_replies_and_forwards_of_every_set_go_out_in_utf8(mailbox, smtp_server):
    pop, expected = mailbox
    with Lighttpd() as web:
        site = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                         extra=(f"separator ||\nsmtphost {smtp_server.host}\nsmtp_port {smtp_server.port}\n"
                                "domain mail.test\ncopy_name Sent\n"))
        token, _ = logged_in(site)
        lst = site.request(f"cmd=list&fld=0&utoken={token}")
        sent = 0
        for n, (item, _) in items_by_letter(site, token, expected, lst.text).items():
            want = expected[n]
            for cmd in ("reply", "replyall", "forward_edit"):
                page = site.request(f"cmd={cmd}&item={item}&fld=0&utoken={token}")
                form = first_form(page.text)
                assert "message" in form, page.text
                quote = form["message"]
                form["message"] = TYPED + "\n" + quote
                if cmd == "forward_edit":
                    form["to"] = "fwd@example.org"
                form["send"] = "Send"
                status, text = post_form(site, form)
                assert status == 200, text
                sent += 1
                got = smtp_server.wait_for_messages(sent)
                assert len(got) == sent, f"{LETTERS[n][0]} {cmd}: {text}\n{site.log_text()[-3000:]}"
                msg = got[-1]
                assert b"&#" not in msg.data, msg.data
                assert b"iso-8859-1" not in msg.data.lower()
                m = email.message_from_bytes(msg.data, policy=email.policy.default)
                body = m.get_body(("plain",)).get_content()
                what = f"{LETTERS[n][0]} {cmd}"
                assert TYPED in body, what + "\n" + body
                first_line = want["text"].splitlines()[0]
                if cmd == "forward_edit":
                    assert str(m["Subject"]) == "Fwd: " + want["subject"], what
                    assert first_line in body, what + "\n" + body
                    assert m["In-Reply-To"] is None and m["References"] is None, what
                    if LETTERS[n][6] == "mixed":
                        names = [p.get_filename() for p in m.walk() if p.get_filename()]
                        assert "report.pdf" in names, what
                else:
                    assert str(m["Subject"]) == "Re: " + want["subject"], what
                    quoted = [line for line in body.splitlines() if line.startswith(">")]
                    assert any(first_line.split()[0] in line for line in quoted), what + "\n" + body
                    assert str(m["In-Reply-To"]) == want["id"], what
                    assert str(m["References"]).split() == [f"<earlier.{n}@example.net>", want["id"]], what
                # The sent copy is the message the server got.
                copy = copies_of(site)[-1]
                assert copy == msg.data.replace(b"\r\n", b"\n"), what
