"""Sending through the CGI under lighttpd after a Dovecot login: the form
with attachments reaches the SMTP recorder as a message Python's email
package parses, the files byte for byte, and a copy is filed in the sent
folder; AUTH LOGIN answers with the login's account; a refusing server
ends with its message, files nothing and leaves no upload; the daily
limit counts every recipient; an address-book alias is expanded."""
import email
import email.policy
import os
import random
import re
import time
import urllib.parse

import pytest

from compose_site import (DOMAIN, LOGIN, PASSWORD, USER, ComposeSite, compose_again, error_of, pages, put_message,
                          smtp_lines)
from fixtures import Dovecot, Lighttpd
from test_smtp_send import RefusingServer


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


@pytest.fixture
def make_site(pop, tmp_path):
    made = []

    def make(smtp, more=""):
        web = Lighttpd().start()
        made.append(web)
        return ComposeSite(web, pop.port, extra=smtp_lines(smtp, more), templates=pages(tmp_path / f"p{len(made)}"))
    yield make
    for web in made:
        web.stop()


def parse(msg):
    return email.message_from_bytes(msg.data, policy=email.policy.default)


def test_a_message_with_attachments_goes_out_whole_and_a_copy_is_filed(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    rnd = random.Random(16)
    files = [("attach", "notes.txt", b"one\r\n.two starts with a dot\r\nthree\n", "text/plain"),
             ("attach2", "data.bin", rnd.randbytes(300_000), "application/octet-stream"),
             # a browser sends the name in the form's character set
             ("attach4", "caf\xe9 \xfcber.bin", bytes(range(256)) * 8, "application/octet-stream")]
    body = "Hello Bob,\r\n.\r\nA line with a dot above.\r\n"
    r = site.send(token, files, to="Bob <bob@example.org>, carl", cc="dora@example.org", bcc="eve@example.org",
                  subject="Files for you", message=body, copyself="on")
    assert "SENT" in r.text, r.text + site.log_text()[-3000:]
    assert "TO[Bob &lt;bob@example.org&gt;, carl@mail.test]" in r.text
    assert "no-store" in dict((k.lower(), v) for k, v in r.headers).get("cache-control", "")
    (msg,) = smtp_server.wait_for_messages(1)
    assert msg.mail_from == f"{USER}@{DOMAIN}"
    assert msg.rcpt_tos == ["bob@example.org", f"carl@{DOMAIN}", "dora@example.org", "eve@example.org"]
    m = parse(msg)
    assert not m.defects
    assert m.get_content_type() == "multipart/mixed"
    assert str(m["Subject"]) == "Files for you"
    assert str(m["To"]) == f"Bob <bob@example.org>, carl@{DOMAIN}"
    assert m["Bcc"] is None and b"eve@example.org" not in msg.data
    text = m.get_payload()[0]
    assert text.get_content().replace("\r\n", "\n") == body.replace("\r\n", "\n")
    got = {p.get_filename(): p.get_payload(decode=True) for p in m.walk() if p.get_filename()}
    assert got == {name: data for _, name, data, _ in files}
    # The copy: filed once, with the attachment mark, the message as it went out.
    ((rec, copy),) = site.copies()
    assert "file," in rec[2]
    assert copy is not None and b"Subject: Files for you" in copy and b"\n.\n" in copy
    assert site.upload_files() == []
    assert site.setting("copyself") == "1"


def test_auth_login_with_the_login_account(pop, make_site, make_smtp_server):
    smtp = make_smtp_server(auth=(USER, PASSWORD))
    site = make_site(smtp, "smtp_auth true\nlog send\n")
    token = site.logged_in()
    r = site.send(token, to="bob@example.org", subject="authenticated", message="hi")
    assert "SENT" in r.text, r.text + site.log_text()[-3000:]
    (msg,) = smtp.wait_for_messages(1)
    assert msg.auth_login == USER
    assert PASSWORD not in site.log_text()
    # A server that refuses the credentials: the plain greeting is refused too.
    other = make_smtp_server(auth=("someone", "else"))
    site2 = make_site(other, "smtp_auth true\n")
    token = site2.logged_in()
    r = site2.send(token, to="bob@example.org", subject="refused", message="hi")
    assert compose_again(r.text)["ERR"].startswith("W1: Send failed 530"), r.text
    assert other.messages() == []


@pytest.mark.parametrize("mode,message", [
    ("closed", "Cannot connect to SMTP host (127.0.0.1:{port}:0)"),
    ("silent", "E27: Timeout reading from pop/smtp server"),
    ("mail", "W1: Send failed 553 5.7.1 sender refused"),
    ("rcpt", "Rcpt to amy@example.org failed:550 5.1.1 no such user"),
    ("data", "W1: Send failed 554 5.3.0 no data now"),
    ("data_end", "Sorry I could not send the message (554 5.6.0 refused)"),
    ("drop", "Sorry I could not send the message ()"),
])
def test_a_failed_send_shows_the_form_again_as_typed_and_files_nothing(make_site, mode, message):
    import socket
    if mode == "closed":
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            server = type("Closed", (), {"host": "127.0.0.1", "port": s.getsockname()[1], "close": lambda self: None})()
    else:
        server = RefusingServer(mode)
    site = make_site(server, "pop_timeout 2\n")
    token = site.logged_in()
    text = "Dear Amy,\r\n<b>five</b> & \"six\"\r\n" + "text\r\n" * 2000
    try:
        r = site.send(token, [("attach", "a.bin", os.urandom(200_000), "application/octet-stream")],
                      to="Amy <amy@example.org>", cc="cy@example.org", bcc="bo@example.org",
                      subject="Plans & <dates>", message=text, copyself="on")
    finally:
        server.close()
    page = compose_again(r.text)
    assert page is not None, r.text
    # The server's message, translated and escaped; the file the site reads its settings from is not named.
    assert message.format(port=server.port) in page["ERR"], r.text
    assert "attach them again" in page["ERR"]
    assert ".ini" not in r.text and str(site.work) not in r.text
    assert page["TO"] == "Amy &lt;amy@example.org&gt;" and page["CC"] == "cy@example.org"
    assert page["BCC"] == "bo@example.org" and page["SUBJ"] == "Plans &amp; &lt;dates&gt;"
    assert page["TEXT"].replace("\r\n", "\n") == text.replace("\r\n", "\n").replace("&", "&amp;").replace(
        "<", "&lt;").replace(">", "&gt;").replace('"', "&quot;").strip()
    assert site.copies() == []
    assert not (site.user_dir() / "self.tmp").exists()
    assert site.upload_files() == []


def test_the_daily_limit_counts_every_recipient(make_site, smtp_server):
    site = make_site(smtp_server, "max_sends 3\n")
    token = site.logged_in()
    today = str(time.localtime().tm_yday - 1)
    refused = "send failed not allowed > 3 messages in 1 day"
    # (to, cc, bcc, sent, the stored count after it)
    sends = [
        ("a@example.org, b@example.org", "", "", True, "2"),    # a day other than the stored one: counted from 0
        ("c@example.org, d@example.org", "", "", False, "2"),   # would pass the limit: nothing goes
        ("c@example.org", "", "", True, "3"),                   # fills it
        ("e@example.org", "f@example.org", "g@example.org", False, "3"),
    ]
    went = 0
    for n, (to, cc, bcc, sent, count) in enumerate(sends):
        r = site.send(token, to=to, cc=cc, bcc=bcc, message=f"send {n}")
        if sent:
            went += 1
            assert "SENT" in r.text, (n, r.text)
        else:
            assert error_of(r.text) == refused, (n, r.text)
        assert len(smtp_server.wait_for_messages(went, timeout=2)) == went, n
        assert site.setting("sends") == count, n
        assert site.setting("send_day") == today, n
    # The next day the count starts again, before the message is counted: all three kinds go.
    path = site.user_dat(LOGIN)
    path.write_text(re.sub(r"^send_day \d+$", f"send_day {(int(today) + 365) % 366}", path.read_text(), flags=re.M))
    r = site.send(token, to="e@example.org", cc="f@example.org", bcc="g@example.org", message="next day")
    assert "SENT" in r.text, r.text
    (*_, last) = smtp_server.wait_for_messages(went + 1)
    assert last.rcpt_tos == ["e@example.org", "f@example.org", "g@example.org"]
    assert site.setting("sends") == "3"
    assert site.setting("send_day") == today


def test_an_address_book_alias_is_expanded(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    site.request(form={"utoken": token, "cmd": "pick_set", "abook_edit": "main",
                       "abook": "team = ann@example.org, ben@example.org\r\n"}, cookies=False)
    r = site.send(token, to="team", subject="to the team", message="hello team")
    assert "SENT" in r.text, r.text + site.log_text()[-2000:]
    (msg,) = smtp_server.wait_for_messages(1)
    assert msg.rcpt_tos == ["ann@example.org", "ben@example.org"]
    assert "ann@example.org, ben@example.org" in str(parse(msg)["To"])


def test_the_compose_page_and_no_recipient(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    site.request(form={"utoken": token, "cmd": "pick_set", "abook_edit": "main", "abook": "Zoe <zoe@example.org>\r\n"},
                 cookies=False)
    r = site.request(f"cmd=send&to=Zoe%20%3Czoe@example.org%3E&utoken={token}", cookies=False)
    assert "COMPOSE" in r.text, r.text
    assert "HFROM[Zoe &lt;zoe@example.org&gt;]" in r.text and "AFROM[zoe@example.org]" in r.text
    assert "zoe@example.org" in r.text[r.text.index("TOLIST["):]
    assert site.setting("sw") == "1"
    r = site.send(token, tolist="(none)", to="", message="nobody")
    assert error_of(r.text) == "To: must be specified", r.text
    assert smtp_server.messages() == []


def test_no_form_value_adds_a_header_line_or_a_recipient(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    evil = "x\r\nBcc: victim@evil.example\r\n\r\n.\r\nrcpt to:<victim@evil.example>"
    r = site.send(token, [("attach", "a.txt", b"data\r\n.\r\nmore", "text/plain")],
                  to="amy@example.org", subject=evil, h_priority=evil, reply="me@example.org\r\nBcc: v2@evil.example",
                  message=evil, body_add=evil)
    assert "SENT" in r.text, r.text
    (msg,) = smtp_server.wait_for_messages(1)
    assert msg.rcpt_tos == ["amy@example.org"]
    head = msg.data.split(b"\r\n\r\n")[0]
    assert all(not line.lower().startswith(b"bcc:") for line in head.split(b"\r\n")), head
    assert not parse(msg).defects


OWN = f"{USER}@{DOMAIN}"


@pytest.mark.parametrize("noedit,reply,sender", [
    (True, "forger@evil.example", OWN),
    (True, '"The Boss" <boss@evil.example>', OWN),
    (True, "", OWN),
    (False, "forger@evil.example", "forger@evil.example"),
    (False, '"The Boss" <boss@evil.example>', "boss@evil.example"),
])
def test_noedit_reply_to_keeps_the_senders_own_address(make_site, smtp_server, noedit, reply, sender):
    site = make_site(smtp_server, "noedit_reply_to true\n" if noedit else "")
    token = site.logged_in()
    r = site.send(token, to="amy@example.org", subject="From whom", message="hi", reply=reply)
    assert "SENT" in r.text, r.text
    (msg,) = smtp_server.wait_for_messages(1)
    m = parse(msg)
    addr = {name: [a.addr_spec for a in m[name].addresses] for name in ("From", "Reply-to", "Sender")}
    assert addr == {"From": [sender], "Reply-to": [sender], "Sender": [OWN]}, addr
    if noedit:
        head = msg.data.split(b"\r\n\r\n")[0]
        assert b"evil.example" not in head, head


def test_the_wml_compose_and_sent_pages_are_well_formed(pop, tmp_path, smtp_server):
    import xml.dom.minidom
    from login_site import SOURCE
    with Lighttpd() as web:
        site = ComposeSite(web, pop.port, templates=SOURCE / "templates" / "default",
                           extra=smtp_lines(smtp_server, "separator ||\nwml true\n"))
        r = site.login(USER, PASSWORD, page="send")
        token = urllib.parse.unquote(re.search(r'name="utoken" value="([^"]+)"', r.text).group(1))
        page = site.request(f"cmd=send&to=amy@example.org&utoken={urllib.parse.quote(token)}", cookies=False)
        doc = xml.dom.minidom.parseString(page.body)
        (card,) = doc.getElementsByTagName("card")
        assert card.getAttribute("id") == "send"
        r = site.send(token, to="amy@example.org", subject="from a phone", message="short")
        doc = xml.dom.minidom.parseString(r.body)
        assert "amy@example.org" in doc.getElementsByTagName("card")[0].toxml()
        assert smtp_server.wait_for_messages(1)


def test_encryption_asked_for_sends_nothing(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    r = site.send(token, [("attach", "a.bin", b"secret file", "application/octet-stream")],
                  to="amy@example.org", pgpto="amy@example.org", message="secret")
    assert error_of(r.text).startswith("Unable to encrypt message"), r.text
    assert smtp_server.messages() == []
    assert site.upload_files() == []


def test_the_pop_login_is_checked_before_sending(pop, make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    time.sleep(1.1)  # Dovecot sees a changed password file by its modification second
    pop.add_user(USER, "changed-Pw")
    r = site.send(token, to="amy@example.org", message="not now")
    assert "Sorry I could not send the message" in error_of(r.text), r.text
    assert smtp_server.messages() == []


def test_the_answered_message_moves_when_asked(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    site.request(form={"utoken": token, "fld_create": "Create", "newname": "Asked"}, cookies=False)
    site.request(form={"utoken": token, "fld_create": "Create", "newname": "Answered"}, cookies=False)
    f = site.folders()
    src = put_message(site, f["Asked"], 100, "<q1@example.org>")
    r = site.send(token, to="amy@example.org", message="answer", fld=str(f["Asked"]), item="100", rmove="on",
                  dstfld=str(f["Answered"]))
    assert "SENT" in r.text, r.text
    assert site.index_lines(f["Asked"]) == [] and not src.exists()
    assert [rec[3] for rec in site.index_lines(f["Answered"])] == ["<q1@example.org>"]
    assert site.setting("rmove") == "1"


def test_the_files_of_a_forwarded_message_go_with_it(make_site, smtp_server):
    site = make_site(smtp_server)
    token = site.logged_in()
    site.request(form={"utoken": token, "fld_create": "Create", "newname": "Kept"}, cookies=False)
    kept = site.folders()["Kept"]
    pdf = bytes(range(256)) * 64
    import base64
    b64 = base64.encodebytes(pdf).decode()
    # Stored as the download stores mail: lines end in LF.
    original = ("Message-ID: <orig@example.org>\nFrom: Quinn <quinn@example.org>\nSubject: the report\n"
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"orig-b\"\n\npreamble\n"
                "--orig-b\nContent-Type: text/plain\n\nthe original text\n"
                "--orig-b\nContent-Type: application/pdf;\n name=\"report.pdf\"\n"
                f"Content-Transfer-Encoding: base64\n\n{b64}--orig-b--\n")
    put_message(site, kept, 100, "<orig@example.org>", original)
    r = site.send(token, [("attach", "mine.txt", b"my own file\n", "text/plain")], to="amy@example.org",
                  subject="Fwd: the report", message="see the report", fld=str(kept), item="100",
                  fwdedit_attachments="on")
    assert "SENT" in r.text, r.text + site.log_text()[-3000:]
    (msg,) = smtp_server.wait_for_messages(1)
    m = parse(msg)
    got = {p.get_filename(): p.get_payload(decode=True) for p in m.walk() if p.get_filename()}
    assert got == {"report.pdf": pdf, "mine.txt": b"my own file\n"}
    assert b"the original text" not in msg.data
    assert not m.defects


def test_upload_files_of_killed_requests_go_at_the_next_request(make_site, smtp_server):
    """A request killed by SIGKILL leaves its upload files; the next request removes those older than the
    longest a request runs, and nothing else: a fresh upload of a running request, other names, directories."""
    from fixtures.common import chown_unprivileged
    site = make_site(smtp_server)
    hours_ago = time.time() - 2 * 3600
    planted = {}
    for name, old, kind in [("atQ3x9Zk", True, "file"), ("at0aB1cD", True, "file"), ("atFresh1", False, "file"),
                            ("atlas.txt", True, "file"), ("atStale1", True, "dir"), ("atTooLong7", True, "file")]:
        path = site.work / name
        if kind == "dir":
            path.mkdir()
        else:
            path.write_bytes(b"part of an upload")
        chown_unprivileged(path)
        if old:
            os.utime(path, (hours_ago, hours_ago))
        planted[name] = path
    site.logged_in()
    left = {name for name, path in planted.items() if path.exists()}
    assert left == {"atFresh1", "atlas.txt", "atStale1", "atTooLong7"}, left
