"""Sending over SMTP through the send driver: every message the aiosmtpd
fixture receives parses with Python's email package; headers, dot lines,
8-bit text, attachments (text, binary, 10 MB, names with quotes and 8-bit
characters), forwarded parts and AUTH LOGIN come through as written; a
refusing server (RCPT, the DATA end, a connection dropped inside DATA)
ends the send with its message, files nothing and leaves no upload."""

import email
import email.policy
import email.utils
import os
import random
import socket
import subprocess
import threading

import pytest

STATUS = {"sent": 0, "no_recipient": 1, "refused": 4, "rcpt_refused": 5, "not_accepted": 11}


def escape(value):
    out = []
    for b in value if isinstance(value, bytes) else value.encode("latin-1"):
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif b < 32 or b >= 127:
            out.append(f"\\x{b:02x}")
        else:
            out.append(c)
    return "".join(out)


@pytest.fixture
def send(qb_build_dir, tmp_path):
    path = os.path.join(qb_build_dir, "tests", "tools", "smtp_send_driver")
    if not os.access(path, os.X_OK):
        pytest.skip("smtp_send_driver is not built")

    def run(server=None, uploads=(), **items):
        desc = tmp_path / "message.txt"
        lines = []
        if server is not None:
            items.setdefault("host", server.host)
            items.setdefault("port", server.port)
        items.setdefault("copy", str(tmp_path / "self.tmp"))
        for k, v in items.items():
            lines.append(f"{k}\t{escape(v if isinstance(v, bytes) else str(v))}")
        for u in uploads:
            lines.append("upload\t" + escape(b"|".join(x if isinstance(x, bytes) else x.encode("latin-1")
                                                       for x in u)))
        desc.write_text("\n".join(lines) + "\n", encoding="latin-1")
        p = subprocess.run([path, str(desc)], capture_output=True, timeout=300)
        out = {"replies": [], "notes": [], "stderr": p.stderr.decode(errors="replace")}
        for line in p.stdout.decode("latin-1").splitlines():
            key, _, value = line.partition(" ")
            if key == "reply":
                out["replies"].append(value)
            elif key == "note":
                out["notes"].append(value)
            else:
                out[key] = value
        out["status"] = int(out["status"])
        return out
    run.dir = tmp_path
    return run


def upload_file(dirpath, name, data):
    p = dirpath / name
    p.write_bytes(data)
    return str(p)


def parse(msg):
    return email.message_from_bytes(msg.data, policy=email.policy.default)


def assert_clean_wire(data, qp_body=False):
    """No bare CR or LF, and no encoded line longer than 76 characters."""
    text = data.replace(b"\r\n", b"")
    assert b"\r" not in text and b"\n" not in text
    if qp_body:
        head, _, body = data.partition(b"\r\n\r\n")
        for line in body.split(b"\r\n"):
            assert len(line) <= 76, line[:100]


def test_plain_message_headers_and_dot_lines(smtp_server, send):
    body = ".\n.starts with a dot\n..two dots\nend."
    r = send(smtp_server, to="amy@x.example, Jo Smith <jo@y.example>", cc="carl", bcc="hidden@z.example",
             subject="Plain hello", message=body, real_name="Bob Builder",
             **{"from": "reply@elsewhere.example", "login": "bob@mail.example"})
    assert r["status"] == STATUS["sent"], r
    (msg,) = smtp_server.wait_for_messages(1)
    assert msg.mail_from == "bob@mail.example"
    assert msg.rcpt_tos == ["amy@x.example", "jo@y.example", "carl@mail.example", "hidden@z.example"]
    assert_clean_wire(msg.data)
    m = parse(msg)
    assert not m.defects
    assert str(m["From"]) == "Bob Builder <reply@elsewhere.example>"
    assert str(m["Sender"]) == "bob@mail.example"
    assert str(m["Reply-To"]) == "reply@elsewhere.example"
    assert str(m["To"]) == "amy@x.example, Jo Smith <jo@y.example>"
    assert str(m["Cc"]) == "carl@mail.example"
    assert m["Bcc"] is None and b"hidden@z.example" not in msg.data
    assert str(m["Subject"]) == "Plain hello"
    assert str(m["X-Mailer"]).startswith("Quorbane Web to Mail Gateway 2.8e")
    assert email.utils.parsedate_to_datetime(str(m["Date"])) is not None
    assert str(m["Message-Id"]).endswith("@mail.example>")
    assert m["Content-Transfer-Encoding"] == "7bit"
    assert m.get_content().replace("\r\n", "\n") == body + "\n"
    copy_path, lines, attachments = r["copy"].split()
    copy = open(copy_path, "rb").read()
    assert b"\n.starts with a dot\n..two dots\n" in copy and b"\r" not in copy
    assert attachments == "0"


@pytest.mark.parametrize("body, form_bytes, encoding", [
    # Mostly ASCII: quoted-printable is the shorter form.
    ("caf\xe9 cr\xe8me = " + "long " * 400 + "\nend ", "utf-8", "quoted-printable"),
    # Mostly non-ASCII: base64 is.
    ("caf\xe9 cr\xe8me = " + "\xe9" * 300 + "\n\u2713 \u2013 \u041f\u0440\u0438\u0432\u0435\u0442 \u3053\u3093 \U0001F600",
     "utf-8", "base64"),
    # A text posted by an older form in ISO-8859-1 goes out in UTF-8 too.
    ("caf\xe9 cr\xe8me = " + "long " * 400, "latin-1", "quoted-printable"),
], ids=["mostly-ascii", "mostly-other", "latin-1-form"])
def test_eight_bit_text_goes_out_in_utf8_in_the_shorter_encoding(smtp_server, send, body, form_bytes, encoding):
    r = send(smtp_server, to="amy@x.example", subject="Cr\xe8me br\xfbl\xe9e \u2713".encode("utf-8"),
             message=body.encode(form_bytes),
             wrap="-1")
    assert r["status"] == STATUS["sent"], r
    (msg,) = smtp_server.wait_for_messages(1)
    assert_clean_wire(msg.data, qp_body=True)
    assert b"&#" not in msg.data
    m = parse(msg)
    assert m["Content-Transfer-Encoding"] == encoding
    assert m.get_content_charset() == "utf-8"
    assert str(m["Subject"]) == "Cr\xe8me br\xfbl\xe9e \u2713"
    assert m.get_payload(decode=True).decode("utf-8").replace("\r\n", "\n") == body + "\n"


def test_ascii_text_is_labelled_us_ascii(smtp_server, send):
    r = send(smtp_server, to="amy@x.example", subject="plain", message="just words")
    assert r["status"] == STATUS["sent"], r
    (msg,) = smtp_server.wait_for_messages(1)
    m = parse(msg)
    assert m.get_content_charset() == "us-ascii"
    assert m["Content-Transfer-Encoding"] == "7bit"
    assert b"iso-8859-1" not in msg.data.lower()


def test_attachments_come_back_byte_for_byte(smtp_server, send):
    rnd = random.Random(7)
    files = {
        "notes.txt": b"line one\r\n.line with a dot\r\nline three\n",
        "all-bytes.bin": bytes(range(256)) * 40,
        "big.dat": rnd.randbytes(10 * 1024 * 1024),
        'say "hi" there.txt': b"quoted name\n",
        "caf\xe9 \xfcber.bin".encode("latin-1"): b"\x00\xff\x00eight-bit name",
    }
    uploads, paths = [], []
    for i, (name, data) in enumerate(files.items()):
        path = upload_file(send.dir, f"upload{i}", data)
        paths.append(path)
        uploads.append((path, name if isinstance(name, bytes) else name.encode("latin-1"),
                        b"application/octet-stream"))
    r = send(smtp_server, uploads=uploads[:4], to="amy@x.example", subject="files",
             message="see the files", html="<p>see <b>the</b> files</p>")
    assert r["status"] == STATUS["sent"], r
    r2 = send(smtp_server, uploads=uploads[4:], to="amy@x.example", subject="file", message="one file")
    assert r2["status"] == STATUS["sent"], r2
    first, second = smtp_server.wait_for_messages(2)
    for msg in (first, second):
        assert_clean_wire(msg.data)
        for line in msg.data.split(b"\r\n"):
            assert len(line) <= 998
    got = {}
    for msg in (first, second):
        m = parse(msg)
        for part in m.walk():
            if part.get_filename() is not None:
                got[part.get_filename()] = part.get_payload(decode=True)
    want = {(k.decode("latin-1") if isinstance(k, bytes) else k): v for k, v in files.items()}
    assert got.keys() == want.keys()
    for name in want:
        assert got[name] == want[name], name
    # The HTML alternative sits inside the mixed message, before the files.
    m = parse(first)
    assert m.get_content_type() == "multipart/mixed"
    alt = m.get_payload()[0]
    assert alt.get_content_type() == "multipart/alternative"
    assert [p.get_content_type() for p in alt.get_payload()] == ["text/plain", "text/html"]
    assert "<b>the</b>" in alt.get_payload()[1].get_content()
    assert all(not os.path.exists(p) for p in paths)
    assert r["copy"].split()[2] == "1"


def test_forwarded_parts_are_attached(smtp_server, send):
    original = (b"From: a@b.example\r\nSubject: orig\r\nMIME-Version: 1.0\r\n"
                b"Content-Type: multipart/mixed; boundary=\"orig-b\"\r\n\r\npreamble\r\n"
                b"--orig-b\r\nContent-Type: text/plain\r\n\r\nthe original text\r\n"
                b"--orig-b\r\nContent-Type: application/pdf; name=\"doc.pdf\"\r\n"
                b"Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfs\r\n--orig-b--\r\n")
    path = send.dir / "orig.msg"
    path.write_bytes(original)
    r = send(smtp_server, to="amy@x.example", subject="Fwd: orig", message="forwarding", forward=str(path))
    assert r["status"] == STATUS["sent"], r
    (msg,) = smtp_server.wait_for_messages(1)
    m = parse(msg)
    parts = [p for p in m.walk() if p.get_filename()]
    assert [p.get_filename() for p in parts] == ["doc.pdf"]
    assert parts[0].get_payload(decode=True) == b"%PDF-1.4\n%\xc7\xec"
    assert b"the original text" not in msg.data


def test_request_text_cannot_add_headers_or_recipients(smtp_server, send):
    evil = "x\r\nBcc: victim@evil.example\r\n\r\n.\r\nrcpt to:<victim@evil.example>"
    path = upload_file(send.dir, "u", b"data")
    r = send(smtp_server, uploads=[(path, evil.encode(), b"text/plain\r\nBcc: victim@evil.example")],
             to="amy@x.example", subject=evil, real_name=evil, priority=evil, message=evil,
             body_add="from_template", body_add_form=evil)
    assert r["status"] == STATUS["sent"], r
    (msg,) = smtp_server.wait_for_messages(1)
    assert msg.rcpt_tos == ["amy@x.example"]
    assert_clean_wire(msg.data)
    m = parse(msg)
    for part in m.walk():
        assert part["Bcc"] is None
    head = msg.data.split(b"\r\n\r\n")[0]
    assert all(not line.startswith(b"Bcc:") for line in head.split(b"\r\n"))


def test_auth_login(smtp_auth_server, send):
    r = send(smtp_auth_server, auth=1, auth_user=smtp_auth_server.user, auth_password=smtp_auth_server.password,
             to="amy@x.example", subject="authenticated", message="hi", **{"set.log": "send"})
    assert r["status"] == STATUS["sent"], r["stderr"]
    (msg,) = smtp_auth_server.wait_for_messages(1)
    assert msg.auth_login == smtp_auth_server.user
    assert smtp_auth_server.password not in r["stderr"]
    r = send(smtp_auth_server, auth=1, auth_user=smtp_auth_server.user, auth_password="wrong",
             to="amy@x.example", subject="refused", message="hi")
    assert r["status"] == STATUS["refused"]
    assert r["message"].startswith("W1: Send failed 530")
    assert len(smtp_auth_server.messages()) == 1


class RefusingServer:
    """One-connection SMTP server that refuses at a chosen point: "mail", "rcpt", "data" (the command),
    "data_end" (the final dot), "drop" (the connection inside DATA) or "silent" (never answers)."""

    def __init__(self, mode):
        self.mode = mode
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.host, self.port = self.sock.getsockname()
        self.commands = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(30)
        conn, _ = self.sock.accept()
        f = conn.makefile("rb")
        if self.mode == "silent":  # no greeting: the client gives up
            while f.readline():
                pass
            conn.close()
            return
        conn.sendall(b"220 refusing.test\r\n")
        while True:
            line = f.readline()
            if not line:
                break
            cmd = line.rstrip(b"\r\n").decode("latin-1")
            self.commands.append(cmd)
            low = cmd.lower()
            if self.mode == "silent":
                continue  # the client's wait runs out
            if low.startswith("mail") and self.mode == "mail":
                conn.sendall(b"553 5.7.1 sender refused\r\n")
            elif low.startswith("rcpt") and self.mode == "rcpt":
                conn.sendall(b"550 5.1.1 no such user\r\n")
            elif low == "data" and self.mode == "data":
                conn.sendall(b"554 5.3.0 no data now\r\n")
            elif low == "data":
                conn.sendall(b"354 go on\r\n")
                got = 0
                while True:
                    dl = f.readline()
                    got += len(dl)
                    if self.mode == "drop" and got > 5000:
                        conn.close()
                        return
                    if dl in (b".\r\n", b""):
                        break
                conn.sendall(b"554 5.6.0 refused\r\n" if self.mode == "data_end" else b"250 ok\r\n")
            elif low == "quit":
                conn.sendall(b"221 bye\r\n")
                break
            else:
                conn.sendall(b"250 ok\r\n")
        conn.close()

    def close(self):
        self.thread.join(timeout=30)
        self.sock.close()


@pytest.mark.parametrize("mode,status,message", [
    ("rcpt", "rcpt_refused", "Rcpt to amy@x.example failed:550 5.1.1 no such user"),
    ("data_end", "not_accepted", "Sorry I could not send the message (554 5.6.0 refused)"),
    ("drop", "not_accepted", "Sorry I could not send the message ()"),
])
def test_refusing_server(send, mode, status, message):
    server = RefusingServer(mode)
    path = upload_file(send.dir, "up", os.urandom(200000))
    try:
        r = send(server, uploads=[(path, b"a.bin", b"application/octet-stream")], to="amy@x.example",
                 subject="refused", message="text\n" * 2000)
    finally:
        server.close()
    assert r["status"] == STATUS[status], r
    assert r["message"].strip() == message
    assert "copy" not in r
    assert not (send.dir / "self.tmp").exists()
    assert not os.path.exists(path)
    if mode == "rcpt":
        assert "data" not in server.commands and server.commands[-1] == "quit"
