"""The new-mail check against Dovecot, through the check driver: messages
dropped into a mailbox land in folder 0 with their index records and
message files; server copies are kept or deleted as the account says; only
new messages are fetched again; size limits, quota, a connection cut in the
middle of a download, two accounts, and a corpus of varied real-world mail."""

import base64
import os
import socket
import subprocess
import threading

import pytest

FIELDS = ["_id", "x-uidl", "_flags", "message-id:", "subject:", "from:", "lines:", "to:", "date:", "cc:",
          "x-priority:", "_pophost", "_remote", "_popuser", "bytes:", "content-type:",
          "content-disposition:", "sender:", "reply-to:", "tqflags:", "resent-from:", "child-to:",
          "pop_port", "status:"]


@pytest.fixture
def driver(qb_build_dir, tmp_path):
    path = os.path.join(qb_build_dir, "tests", "tools", "newmail_driver")
    if not os.access(path, os.X_OK):
        pytest.skip("newmail_driver is not built")
    user_dir = tmp_path / "user"
    user_dir.mkdir()

    def run(*args, ok=True):
        p = subprocess.run([path, str(user_dir)] + [str(a) for a in args], capture_output=True, timeout=120)
        out = p.stdout.decode(errors="replace")
        if ok:
            assert p.returncode == 0, out + p.stderr.decode(errors="replace")
        return out
    run.dir = user_dir
    return run


def slot(server, user, password, delete=0, n=0, port=None):
    return f"slot{n}={server.host}:{port or server.port}:{user}:{password}:{delete}"


def index(user_dir, folder=0):
    path = user_dir / str(folder) / "index.dat"
    if not path.exists():
        return []
    recs = []
    for line in path.read_bytes().decode(errors="replace").split("\n"):
        if not line:
            continue
        parts = line.split("\t")
        recs.append(dict(zip(FIELDS, parts)))
    return recs


def item(user_dir, rec, folder=0):
    return (user_dir / str(folder) / f"m_{rec['_id']}.dat").read_bytes()


def message(n, size=0, subject=None):
    body = "".join(f"line {i} of message {n}\r\n" for i in range(max(1, size // 30)))
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: bob@example.test\r\n"
            f"Subject: {subject or f'message {n}'}\r\nDate: Tue, 12 Jan 1999 13:04:{n % 60:02d} +0000\r\n"
            f"Message-ID: <m{n}@example.test>\r\n\r\n{body}").encode()


def test_fetch_keep_delete_and_only_new(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    for n in (1, 2):
        pop3_server.drop_message("bob", message(n))
    out = driver(slot(pop3_server, "bob", "pw"), "check")
    assert "nnew=2" in out
    recs = index(driver.dir)
    assert [r["subject:"] for r in recs] == ["message 1", "message 2"]
    for r, n in zip(recs, (1, 2)):
        assert r["_flags"] == "unseen,"
        assert r["_remote"] == "1"
        assert r["_pophost"] == pop3_server.host and r["_popuser"] == "bob"
        assert item(driver.dir, r) == message(n).replace(b"\r\n", b"\n")
        assert r["bytes:"] == str(len(item(driver.dir, r)))
    assert len(pop3_server.mailbox_files("bob")) == 2  # kept on the server

    pop3_server.drop_message("bob", message(3))
    out = driver(slot(pop3_server, "bob", "pw"), "check")
    assert "nnew=1" in out
    recs = index(driver.dir)
    assert [r["subject:"] for r in recs] == ["message 1", "message 2", "message 3"]
    assert len({r["_id"] for r in recs}) == 3

    # With delete-from-server the next check takes nothing new, and the
    # server copies stay (only downloads are deleted).
    out = driver(slot(pop3_server, "bob", "pw", delete=1), "check")
    assert "nnew=0" in out
    pop3_server.drop_message("bob", message(4))
    out = driver(slot(pop3_server, "bob", "pw", delete=1), "check")
    assert "nnew=1" in out
    recs = index(driver.dir)
    assert recs[-1]["subject:"] == "message 4" and recs[-1]["_remote"] == "0"
    assert "xdel," in recs[-1]["_flags"]
    assert len(pop3_server.mailbox_files("bob")) == 3


def test_message_deleted_elsewhere_leaves_the_cache(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    pop3_server.drop_message("bob", message(1))
    driver(slot(pop3_server, "bob", "pw"), "check")
    (rec,) = index(driver.dir)
    path = driver.dir / "0" / f"m_{rec['_id']}.dat"
    assert path.exists()
    for sub in ("new", "cur"):
        d = os.path.join(pop3_server.maildir("bob"), sub)
        for name in os.listdir(d):
            os.unlink(os.path.join(d, name))
    driver(slot(pop3_server, "bob", "pw"), "check")
    assert index(driver.dir) == []
    assert not path.exists()


def test_size_limit_stub_then_body(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    big = message(1, size=3000)
    pop3_server.drop_message("bob", big)
    out = driver(slot(pop3_server, "bob", "pw"), "max_download_kbytes=2", "check")
    assert "I8: Message of 2 kbytes too large to download" in out
    (rec,) = index(driver.dir)
    assert "rbody," in rec["_flags"] and rec["_remote"] == "1"
    assert rec["bytes:"] == str(len(big))
    stub = item(driver.dir, rec)
    assert b"Brisel_flags: rbody,\n" in stub and b"too large to download" in stub
    out = driver(slot(pop3_server, "bob", "pw"), "remote=0")
    assert "fetched=1" in out
    (rec,) = index(driver.dir)
    assert "rbody," not in rec["_flags"]
    assert item(driver.dir, rec) == big.replace(b"\r\n", b"\n")


def test_quota_exceeded_leaves_mail_on_the_server(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    for n in (1, 2, 3):
        pop3_server.drop_message("bob", message(n, size=600))
    out = driver(slot(pop3_server, "bob", "pw"), "disk_quota=1", "check")
    assert "I10: Disk quota exceeded leaving rest on POP server" in out
    recs = index(driver.dir)
    assert 1 <= len(recs) < 3
    assert all("new," not in r["_flags"] for r in recs)
    # Quota raised: the rest comes, nothing twice.
    out = driver(slot(pop3_server, "bob", "pw"), "disk_quota=100", "check")
    assert [r["subject:"] for r in index(driver.dir)] == ["message 1", "message 2", "message 3"]


class CuttingProxy:
    """Forwards a POP3 connection to the server and cuts it (both ways) when
    the client sends the command `cut_at`, once."""

    def __init__(self, host, port, cut_at):
        self.target = (host, port)
        self.cut_at = cut_at.encode()
        self.cut = False
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            threading.Thread(target=self.pump, args=(server, client, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(client, server, True), daemon=True).start()

    def pump(self, src, dst, from_client):
        buf = b""
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if from_client and not self.cut:
                    buf += data
                    if self.cut_at in buf.lower():
                        self.cut = True
                        break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.listener.close()


def test_connection_cut_mid_download_loses_and_duplicates_nothing(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    for n in (1, 2, 3):
        pop3_server.drop_message("bob", message(n))
    proxy = CuttingProxy(pop3_server.host, pop3_server.port, "retr 2\r\n")
    try:
        out = driver(f"slot0=127.0.0.1:{proxy.port}:bob:pw:1", "check")
    finally:
        proxy.close()
    assert "Unable to fetch message" in out
    got = [r["subject:"] for r in index(driver.dir)]
    assert "message 2" not in got and "message 1" in got
    # The next check (direct) brings what is left, each message once.
    driver(slot(pop3_server, "bob", "pw", delete=1), "check")
    subjects = sorted(r["subject:"] for r in index(driver.dir))
    assert subjects == ["message 1", "message 2", "message 3"]
    files = [f for f in os.listdir(driver.dir / "0") if f.startswith("m_")]
    assert len(files) == 3
    # The cut connection never sent QUIT, so the server kept message 1 whose
    # DELE was lost with it; it stays cached locally and is not fetched again.
    assert len(pop3_server.mailbox_files("bob")) <= 1
    driver(slot(pop3_server, "bob", "pw", delete=1), "check")
    assert sorted(r["subject:"] for r in index(driver.dir)) == subjects


def test_two_accounts_with_popall(pop3_server, driver):
    pop3_server.add_user("bob", "pw1")
    pop3_server.add_user("ann", "pw2")
    pop3_server.drop_message("bob", message(1))
    pop3_server.drop_message("ann", message(2))
    pop3_server.drop_message("ann", message(3))
    args = [slot(pop3_server, "bob", "pw1"), slot(pop3_server, "ann", "pw2", n=1), "popall=1"]
    out = driver(*args, "check")
    assert "opened=2" in out
    recs = index(driver.dir)
    assert sorted((r["_popuser"], r["subject:"]) for r in recs) == [
        ("ann", "message 2"), ("ann", "message 3"), ("bob", "message 1")]
    # A second check of both keeps everything and adds nothing.
    driver(*args, "check")
    assert len(index(driver.dir)) == 3


def test_screening_rejects_and_deletes_on_the_server(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    pop3_server.drop_message("bob", message(1))
    pop3_server.drop_message("bob", message(2))
    out = driver(slot(pop3_server, "bob", "pw"), "reject=s2@example.test", "set.stream_max=5", "check")
    assert "nrej=1" in out
    assert [r["subject:"] for r in index(driver.dir)] == ["message 1"]
    assert len(pop3_server.mailbox_files("bob")) == 1


def corpus():
    """At least 50 varied messages: multipart, 8-bit headers, RFC 2047,
    missing Date, huge headers, bare LF, long lines, odd structure."""
    msgs = []
    for i in range(10):
        b = f"b{i}xyz"
        msgs.append((f"From: Multi {i} <m{i}@example.test>\r\nTo: bob@example.test\r\nSubject: multipart {i}\r\n"
                     f"Date: Wed, {i + 1} Feb 2023 10:{i:02d}:00 +0100\r\nMIME-Version: 1.0\r\n"
                     f"Content-Type: multipart/mixed; boundary=\"{b}\"\r\n\r\npreamble\r\n--{b}\r\n"
                     f"Content-Type: text/plain\r\n\r\nhello {i}\r\n--{b}\r\nContent-Type: application/octet-stream; "
                     f"name=\"f{i}.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                     f"{base64.b64encode(os.urandom(300)).decode()}\r\n--{b}--\r\n").encode())
    for i in range(8):
        msgs.append(("From: J\u00fcrgen M\u00fcller <jm@example.test>\r\nTo: bob@example.test\r\n"
                     f"Subject: 8-bit \u00e4\u00f6\u00fc header {i}\r\nDate: Thu, 2 Mar 2023 11:00:00 +0000\r\n"
                     "\r\nK\u00f6rper\r\n").encode("latin-1" if i % 2 else "utf-8"))
    encoded = ["=?utf-8?q?caf=C3=A9_au_lait?=", "=?iso-8859-1?b?" + base64.b64encode("d\u00e9j\u00e0 vu".encode("latin-1")).decode() + "?=",
               "=?utf-8?b?" + base64.b64encode("\u65e5\u672c\u8a9e".encode()).decode() + "?=",
               "=?bogus?x?broken?=", "=?utf-8?q?<script>alert(1)</script>?=", "=?utf-8?q?unterminated"]
    for i, s in enumerate(encoded * 2):
        msgs.append((f"From: =?utf-8?q?Ren=C3=A9?= <r{i}@example.test>\r\nTo: bob@example.test\r\nSubject: {s}\r\n"
                     "Date: Fri, 3 Mar 2023 12:00:00 +0000\r\n\r\nbody\r\n").encode())
    for i in range(6):
        msgs.append(f"From: nodate{i}@example.test\r\nSubject: no date {i}\r\n\r\nno date here\r\n".encode())
    for i in range(5):
        hdr = "".join(f"X-Filler-{k}: {'v' * 200}\r\n" for k in range(100 + i * 50))
        long_subject = "Subject: " + ("long subject " * 80) + "\r\n\t continued\r\n"
        msgs.append((f"From: huge{i}@example.test\r\n{hdr}{long_subject}\r\nbody\r\n").encode())
    for i in range(5):
        msgs.append(f"From: lf{i}@example.test\nSubject: bare LF {i}\nDate: Sat, 4 Mar 2023 09:00:00 GMT\n\nline one\nline two\n".encode())
    for i in range(5):
        msgs.append((f"From: wide{i}@example.test\r\nSubject: long lines {i}\r\n\r\n" + ("x" * (3000 + i * 1500)) +
                     "\r\n" + "." * 10 + "\r\n.\r\n..leading dots\r\n").encode())
    msgs.append(b"Subject: no from at all\r\n\r\nbody\r\n")
    msgs.append(b"From: \r\nSubject: \r\nDate: \r\n\r\n")
    msgs.append(b"\r\nbody without any header\r\n")
    msgs.append(b"From: tabs@example.test\r\nSubject: tab\there\tand\tthere\r\nX-Priority: 1 (Highest)\r\n\r\nx\r\n")
    return msgs


def test_corpus_fetched_and_listed(pop3_server, driver):
    pop3_server.add_user("bob", "pw")
    msgs = corpus()
    assert len(msgs) >= 50
    for m in msgs:
        pop3_server.drop_message("bob", m)
    out = driver(slot(pop3_server, "bob", "pw"), "check")
    assert f"nnew={len(msgs)}" in out, out
    recs = index(driver.dir)
    assert len(recs) == len(msgs)
    for r in recs:
        assert len(r) == len(FIELDS) or len(r) >= 14
        assert (driver.dir / "0" / f"m_{r['_id']}.dat").exists()
    assert sum("file," in r["_flags"] for r in recs) >= 10
    listing = driver("list")
    rows = [line for line in listing.split("\n") if line]
    assert len(rows) == len(msgs)  # without use_page_size every row
    assert "<script>" not in listing
    # Paging: 10 rows a page, newest first, every message once.
    seen = []
    for upto in range(len(msgs) - 1, -1, -10):
        page = [line for line in driver("set.use_page_size=1", f"upto={upto}", "list").split("\n") if line]
        assert len(page) == min(10, upto + 1)
        seen += [int(line.split("|")[0]) for line in page]
    assert seen == list(range(1, len(msgs) + 1))
    # Long lines arrive whole, with every character and no added line
    # break (the reader hands them over in pieces), dots unstuffed.
    wide = [r for r in recs if r["subject:"].startswith("long lines")]
    assert len(wide) == 5
    for r in wide:
        body = item(driver.dir, r)
        text = body.split(b"\n\n", 1)[1]
        assert text.count(b"x") == 3000 + 1500 * int(r["subject:"][-1])
        assert text.split(b"\n")[0] == b"x" * (3000 + 1500 * int(r["subject:"][-1]))
        assert body.endswith(b"\n" + b"." * 10 + b"\n.\n..leading dots\n")
    # A second check finds nothing new.
    out = driver(slot(pop3_server, "bob", "pw"), "check")
    assert "nnew=0" in out
    assert len(index(driver.dir)) == len(msgs)
