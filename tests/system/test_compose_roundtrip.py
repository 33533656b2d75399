"""A round trip through real peers with the default template set: a
message with an attachment sent through the CGI reaches the SMTP recorder,
is delivered into the Dovecot mailbox (the recorder does not deliver, so
the test puts the received bytes into the maildir), is fetched by the CGI's
new-mail check and opens on the message page with its attachment intact;
the reply page quotes it and its form, sent as it comes, answers it."""
import email
import email.policy
import html
import random
import re
import urllib.parse

import pytest

from compose_site import DOMAIN, PASSWORD, USER, ComposeSite, smtp_lines
from fixtures import Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE
from test_default_pages import forms_of

LOGIN = f"{USER}@127.0.0.1"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        s = ComposeSite(web, pop.port, templates=SOURCE / "templates" / "default",
                        extra=smtp_lines(smtp, "separator ||\nset_charset true\n"))
        s.pop, s.smtp = pop, smtp
        yield s


def token_of_page(text):
    m = re.search(r'name="utoken" value="([^"]+)"', text) or re.search(r"utoken=([^&\"]+)", text)
    assert m, text[-2000:]
    return urllib.parse.unquote(html.unescape(m.group(1)))


def inbox_id(site, subject):
    for f in (site.user_dir() / "0").glob("m_*.dat"):
        if f"Subject: {subject}".encode() in f.read_bytes()[:4000]:
            return int(f.stem[2:])
    return None


def test_sent_delivered_fetched_shown_and_answered(site):
    r = site.login(USER, PASSWORD, page=None)
    token = token_of_page(r.text)
    data = random.Random(3).randbytes(150_000) + b"\r\n.\r\nend"
    r = site.send(token, [("attach", "photo.bin", data, "application/octet-stream")],
                  to=f"{USER}@{DOMAIN}", subject="Round trip", message="First line.\r\n.\r\nLast line.")
    assert "Message sent" in r.text, r.text[-3000:] + site.log_text()[-3000:]
    (msg,) = site.smtp.wait_for_messages(1)
    site.pop.drop_message(USER, msg.data)

    r = site.request(f"cmd=checknew&utoken={urllib.parse.quote(token)}", cookies=False)
    assert "Round trip" in r.text, r.text[-3000:]
    ident = inbox_id(site, "Round trip")
    assert ident is not None, site.log_text()[-3000:]

    page = site.request(urllib.parse.urlencode({"cmd": "item", "item": ident, "fld": 0, "utoken": token}),
                        cookies=False)
    assert "First line." in page.text and "Last line." in page.text, page.text[-3000:]
    links = [html.unescape(h) for h in re.findall(r'href="([^"]*part=[^"]*)"', page.text)]
    # The page names the file in the message and in its list of attachments: one address.
    (link,) = sorted({h for h in links if "photo.bin" in h}) or links[:1]
    path = urllib.parse.urlsplit(link)
    got = site.request(path.query, cookies=False)
    assert got.body == data

    # The reply page: quoted text, the subject prefix, the sender as To.
    reply = site.request(urllib.parse.urlencode({"cmd": "reply", "item": ident, "fld": 0, "utoken": token}),
                         cookies=False)
    assert "Re: Round trip" in reply.text, reply.text[-3000:]
    quoted = re.search(r'<textarea name="message"[^>]*>(.*?)</textarea>', reply.text, re.S).group(1)
    assert "First line." in html.unescape(quoted) and html.unescape(quoted).count(">") >= 2, quoted
    (form,) = [f for f in forms_of(reply.text) if f["fields"].get("cmd") == "send"]
    assert form["fields"]["to"] == f"{USER}@{DOMAIN}"
    index = (site.user_dir() / "0" / "index.dat").read_text()
    assert "replied," in index

    fields = dict(form["fields"], message=html.unescape(quoted) + "\r\nMy answer.\r\n")
    # A browser sends only the button pressed: Send.
    fields.update({k: v for k, v in form["buttons"].items() if k == "send"})
    r = site.send(token, **{k: v for k, v in fields.items() if k not in ("utoken", "cmd")})
    assert "Message sent" in r.text, r.text[-3000:]
    answer = email.message_from_bytes(site.smtp.wait_for_messages(2)[1].data, policy=email.policy.default)
    assert str(answer["Subject"]) == "Re: Round trip"
    text = answer.get_content()
    assert "My answer." in text and "First line." in text

    # Forwarded with changes: the page quotes it, and its files go with the mail byte for byte.
    fwd = site.request(urllib.parse.urlencode({"cmd": "forward_edit", "item": ident, "fld": 0, "utoken": token}),
                       cookies=False)
    assert "Forward: Round trip" in fwd.text, fwd.text[-3000:]
    (form,) = [f for f in forms_of(fwd.text) if f["fields"].get("cmd") == "send"]
    assert form["fields"]["fwdedit_attachments"] == "on" and form["fields"]["subject"] == "Fwd: Round trip"
    fields = dict(form["fields"], to="zed@example.org", message="Have a look.")
    # A browser sends only the button pressed: Send.
    fields.update({k: v for k, v in form["buttons"].items() if k == "send"})
    r = site.send(token, **{k: v for k, v in fields.items() if k not in ("utoken", "cmd")})
    assert "Message sent" in r.text, r.text[-3000:]
    out = email.message_from_bytes(site.smtp.wait_for_messages(3)[2].data, policy=email.policy.default)
    assert site.smtp.messages()[2].rcpt_tos == ["zed@example.org"]
    files = {p.get_filename(): p.get_payload(decode=True) for p in out.walk() if p.get_filename()}
    assert files == {"photo.bin": data}
    assert "forwarded," in (site.user_dir() / "0" / "index.dat").read_text()
