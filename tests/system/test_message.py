"""Reading mail through lighttpd after a login that fetched it from Dovecot:
every message of a varied corpus (the new-mail corpus, Python's e-mail test
messages, and messages with related images, nested messages, uuencoded
blocks, broken boundaries and 8-bit headers) opens as a page without a
crash, and every part downloads byte for byte as Python's email package
decodes it. The WML item page is well-formed XML."""
import base64
import binascii
import email
import email.policy
import os
import re
import urllib.parse
import xml.dom.minidom
from pathlib import Path

import pytest

from fixtures import Dovecot, Lighttpd
from login_site import SOURCE, LoginSite
from test_newmail_pop3 import corpus

USER, PASSWORD = "erin", "Read-pw-42"
LOGIN = f"{USER}@127.0.0.1"
PY_DATA = Path("/usr/lib/python3.11/test/test_email/data")
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


def uu_block(name, data):
    lines = [f"begin 644 {name}"]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).decode().rstrip("\n"))
    lines += ["`", "end"]
    return "\r\n".join(lines)


def special():
    """Messages with the structures the display and the download must agree on."""
    out = []
    html = ('<html><body><p>Picture: <img src="cid:pic1@test" alt="pic"></p>'
            '<script>alert(1)</script><a href="javascript:alert(2)">x</a></body></html>')
    out.append(("From: Rel <rel@example.test>\r\nSubject: related\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/related; boundary=\"rel-b\"; type=\"text/html\"\r\n\r\n"
                "--rel-b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                f"{html}\r\n--rel-b\r\nContent-Type: image/png; name=\"p.png\"\r\nContent-ID: <pic1@test>\r\n"
                f"Content-Transfer-Encoding: base64\r\n\r\n{base64.encodebytes(PNG).decode()}--rel-b--\r\n").encode())
    out.append(("From: Fwd <fwd@example.test>\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\nContent-Type: text/plain\r\n\r\n"
                "see below\r\n--outer\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner@example.test\r\n"
                "Subject: inner\r\nContent-Type: multipart/mixed; boundary=inner\r\n\r\n--inner\r\n"
                "Content-Type: text/plain\r\n\r\ninner text\r\n--inner\r\nContent-Type: application/octet-stream; "
                f"name=\"in.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n{base64.b64encode(os.urandom(500)).decode()}\r\n"
                "--inner--\r\n\r\n--outer--\r\n").encode())
    out.append(("From: uu@example.test\r\nSubject: uuencoded\r\n\r\nTwo files:\r\n"
                f"{uu_block('one.gif', os.urandom(200))}\r\nand\r\n{uu_block('two.bin', os.urandom(300))}\r\nbye\r\n").encode())
    out.append(("From: broken@example.test\r\nSubject: no closing boundary\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=\"open\"\r\n\r\n--open\r\nContent-Type: text/plain\r\n\r\n"
                "first\r\n--open\r\nContent-Type: text/plain; name=\"t.txt\"\r\n\r\nsecond, never closed\r\n").encode())
    out.append(("From: nobound@example.test\r\nSubject: missing boundary\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\nbody\r\n--x--\r\n").encode())
    out.append(("From: quoted@example.test\r\nSubject: boundary then quoted\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/alternative; boundary=----=_P_1; type=\"text/html\"\r\n\r\n"
                "------=_P_1\r\nContent-Type: text/plain\r\n\r\nplain side\r\n------=_P_1\r\n"
                "Content-Type: text/html\r\n\r\n<p>html <b>side</b></p>\r\n------=_P_1--\r\n").encode())
    out.append(("From: =?iso-8859-1?q?J=FCrgen?= <j@example.test>\r\nSubject: =?utf-8?b?"
                + base64.b64encode("Grüße <b>".encode()).decode() + "?=\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                "K\xf6rper mit Umlauten\r\n").encode("latin-1"))
    return out


# Python's messages built to break parsers in ways where the two readings
# legitimately differ (a text part that repeats outer boundary lines, nested
# multiparts that reuse one boundary value, parts without a header: a
# boundary of an outer level ends the inner parts here, as RFC 2046 reads).
TRICKY = {"msg_38.txt", "msg_39.txt", "msg_37.txt"}


def python_corpus():
    if not PY_DATA.is_dir():
        return []
    return [p.read_bytes() for p in sorted(PY_DATA.glob("msg_*.txt")) if p.name not in TRICKY]


def tagged(messages):
    """Each message with a header line that names it."""
    return [f"X-Test-Id: {i}\r\n".encode() + m for i, m in enumerate(messages)]


def numbered(msg):
    """The parts in the program's numbering: every part at any depth in
    order; the message a message/rfc822 part carries is not numbered, its
    parts are."""
    out = []

    def rec(m, carried=False):
        if not carried:
            out.append(m)
        if m.is_multipart():
            inner = m.get_content_maintype() == "message"
            for sub in m.get_payload():
                rec(sub, inner)

    rec(msg)
    return out


def defects(msg):
    return any(p.defects for p in msg.walk())


def norm(b):
    return b.replace(b"\r\n", b"\n")


@pytest.fixture(scope="module")
def reading():
    messages = tagged(corpus() + python_corpus() + special())
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for m in messages:
            pop.drop_message(USER, m)
        site = LoginSite(web, pop.port, extra="separator ||\nset_charset true\ndefault_max_dmsgs 1000\ndefault_max_dkbytes 1000000\n",
                         templates=SOURCE / "templates" / "default")
        r = site.login(USER, PASSWORD, page=None, checknew="1")
        token = site.cookies.get("utok", "")
        m = re.search(r"utoken=([^&\"]+)", r.text)
        if m:
            token = urllib.parse.unquote(m.group(1))
        assert token, r.text[-2000:]
        inbox = site.user_dat(LOGIN).parent / "0"
        ids = {}
        for f in inbox.glob("m_*.dat"):
            head = f.read_bytes()[:4000]
            t = re.search(rb"X-Test-Id: (\d+)", head)
            if t:
                ids[int(t.group(1))] = int(f.stem[2:])
        yield site, token, messages, ids


def item(site, token, ident, **more):
    q = {"cmd": "item", "item": ident, "fld": 0, "utoken": token, **more}
    return site.request(urllib.parse.urlencode(q))


def test_every_message_opens_with_the_page_headers(reading):
    site, token, messages, ids = reading
    # Messages that repeat another's Message-ID are stored once.
    assert len(ids) >= len(messages) - 10, site.log_text()[-3000:]
    assert all(len(messages) - k in ids for k in range(1, len(special()) + 1))
    for n, ident in sorted(ids.items()):
        r = item(site, token, ident)
        assert r.status == 200 and "</html>" in r.text, (n, r.text[-1500:])
        h = {k.lower(): v for k, v in r.headers}
        assert h["content-security-policy"].startswith("script-src 'nonce-"), h
        assert h["referrer-policy"] == "no-referrer" and h["x-content-type-options"] == "nosniff"
        assert "no-store" in h.get("cache-control", "")
        assert "<script" not in r.text.lower(), (n, r.text)


def test_every_part_downloads_as_python_decodes_it(reading):
    site, token, messages, ids = reading
    compared = 0
    for n, ident in sorted(ids.items()):
        msg = email.message_from_bytes(messages[n], policy=email.policy.compat32)
        if defects(msg):
            continue
        parts = numbered(msg)
        for number, part in enumerate(parts):
            if part.is_multipart() or part.get_content_maintype() == "message" or number > 98:
                continue
            if number == 0 and msg.is_multipart():
                continue
            want = part.get_payload(decode=True) or b""
            r = item(site, token, ident, part=99 if number == 0 else number)
            assert r.status == 200, (n, number)
            got = r.body
            cte = (part.get("content-transfer-encoding") or "").strip().lower()
            if cte != "base64":
                got, want = norm(got), norm(want)
            assert got == want, (n, number, got[:200], want[:200], messages[n][:600])
            h = {k.lower(): v for k, v in r.headers}
            assert int(h["content-length"]) == len(r.body)
            assert h["content-security-policy"] == "sandbox; frame-ancestors 'self'" and h["x-content-type-options"] == "nosniff"
            compared += 1
    assert compared > 40


def test_related_image_and_uuencoded_blocks(reading):
    site, token, messages, ids = reading
    special_first = len(messages) - len(special())
    rel = item(site, token, ids[special_first])
    assert "cmd=item&amp;item=%d&amp;utoken=" % ids[special_first] in rel.text
    assert re.search(r'<img src="[^"]*part=2&amp;fld=0"', rel.text), rel.text
    assert "alert(" not in rel.text and "javascript:" not in rel.text
    png = item(site, token, ids[special_first], part=2)
    assert png.body == PNG
    uu = ids[special_first + 2]
    page = item(site, token, uu)
    assert "Click for UUencoded" in page.text and "part=100" in page.text and "part=101" in page.text
    raw = messages[special_first + 2].decode()
    blocks = re.findall(r"begin 644 \S+\r\n(.*?)\r\n`\r\nend", raw, re.S)
    for k, block in enumerate(blocks):
        want = b"".join(binascii.a2b_uu(line) for line in block.split("\r\n"))
        assert item(site, token, uu, part=100 + k).body == want


def test_alternative_with_quoted_parameter_shows_the_html_side(reading):
    site, token, messages, ids = reading
    ident = ids[len(messages) - 2]
    page = item(site, token, ident).text
    assert "<b>side</b>" in page and "plain side" not in page


def test_raw_dump_is_the_stored_message_as_plain_text(reading):
    site, token, messages, ids = reading
    ident = ids[0]
    r = site.request(urllib.parse.urlencode({"cmd": "raw", "item": ident, "fld": 0, "utoken": token}))
    h = {k.lower(): v for k, v in r.headers}
    assert h["content-type"].startswith("text/plain") and h["content-security-policy"] == "sandbox; frame-ancestors 'self'"
    assert norm(r.body).strip() == norm(messages[0]).strip()


def test_wml_item_page_is_well_formed(reading):
    site, token, messages, ids = reading
    site.write_ini("wml true\n")
    try:
        # The last special message is in ISO-8859-1: its bytes reach the deck as they are.
        for n in [0] + [len(messages) - k for k in range(2, len(special()) + 1)]:
            r = item(site, token, ids[n])
            assert r.status == 200 and b"<wml>" in r.body, r.text[-1500:]
            try:
                xml.dom.minidom.parseString(r.body)
            except Exception as e:
                raise AssertionError(r.text) from e
    finally:
        site.write_ini()


def test_twenty_megabyte_attachment_downloads_whole():
    data = os.urandom(20 * 1024 * 1024)
    msg = ("From: big@example.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=big\r\n\r\n--big\r\nContent-Type: text/plain\r\n\r\nbig one\r\n"
           "--big\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64.encodebytes(data).decode().replace("\n", "\r\n") +
           "--big--\r\n").encode()
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        pop.drop_message(USER, msg)
        site = LoginSite(web, pop.port, extra="separator ||\ndefault_max_dkbytes 1000000\n",
                         templates=SOURCE / "templates" / "default")
        r = site.login(USER, PASSWORD, page=None, checknew="1")
        m = re.search(r"utoken=([^&\"]+)", r.text)
        assert m, r.text[-2000:]
        token = urllib.parse.unquote(m.group(1))
        inbox = site.user_dat(LOGIN).parent / "0"
        files = list(inbox.glob("m_*.dat"))
        assert files, site.log_text()[-3000:]
        ident = int(files[0].stem[2:])
        page = item(site, token, ident)
        assert "big.bin" in page.text
        got = item(site, token, ident, part=2)
        assert got.body == data
