"""The reply-line reader against real servers: a POP3 greeting, login and
multi-line replies from Dovecot (with a dot-stuffed line and a line longer
than the reader's limit), and an SMTP EHLO multi-line reply."""

import os
import subprocess

import pytest

LONG = "x" * 2500
MESSAGE = ("From: a@example.test\r\nTo: bob@example.test\r\nSubject: probe\r\n\r\n"
           ".leading dot\r\n" + LONG + "\r\nlast line\r\n")


@pytest.fixture
def probe(qb_build_dir):
    path = os.path.join(qb_build_dir, "tests", "tools", "line_probe")
    if not os.access(path, os.X_OK):
        pytest.skip("line_probe is not built")

    def run(host, port, script):
        done = subprocess.run([path, host, str(port)], input="\n".join(script) + "\n",
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines(), done.stderr
    return run


def test_pop3_greeting_login_and_multi_line_replies(pop3_server, probe):
    pop3_server.add_user("bob", "pw-bob")
    pop3_server.drop_message("bob", MESSAGE)
    pop3_server.drop_message("bob", "Subject: two\r\n\r\nsecond\r\n")
    rc, out, err = probe(pop3_server.host, pop3_server.port, [
        "<", "> user bob", "<", "> pass pw-bob", "<",
        "> uidl", "<.", "> retr 1", "<.", "> quit", "<"])
    assert rc == 0, err
    assert out[0].startswith("L:+OK")
    assert out[1].startswith("L:+OK") and out[2].startswith("L:+OK")
    uidl = out[3:out.index("L:.") + 1]
    assert uidl[0].startswith("L:+OK") and len(uidl) == 4
    assert [line.split()[0] for line in uidl[1:3]] == ["L:1", "L:2"]

    retr = [line[2:] for line in out[out.index("L:.") + 1:-1]]
    assert retr[0].startswith("+OK") and retr[-1] == "."
    body = retr[1:-1]
    assert "..leading dot" in body  # the reader leaves the stuffing to POP3
    start = body.index("..leading dot") + 1
    end = body.index("last line")
    pieces = body[start:end]
    assert len(pieces) >= 2 and "".join(pieces) == LONG
    assert all(len(p) <= 1989 for p in pieces)
    assert out[-1].startswith("L:+OK")
    assert "Line too long" in err


def test_pop3_refused_value_sends_nothing(pop3_server, probe):
    pop3_server.add_user("carol", "pw")
    rc, out, err = probe(pop3_server.host, pop3_server.port,
                         ["<", "> user carol\rpass pw", "> user carol", "<", "> pass pw", "<",
                          "> quit", "<"])
    assert rc == 0, err
    assert out[1] == "REFUSED"
    # Nothing of the refused command reached the server: the next replies
    # are those of the next commands.
    assert out[2] == "L:+OK"
    assert out[3].startswith("L:+OK Logged in")


def test_smtp_ehlo_multi_line_reply(smtp_server, probe):
    rc, out, err = probe(smtp_server.host, smtp_server.port,
                         ["<<", "> EHLO probe.test", "<<", "> QUIT", "<<"])
    assert rc == 0, err
    assert out[0].startswith("R:220")
    assert out[1].startswith("R:250 ")  # the last line of the multi-line reply
    assert out[2].startswith("R:221")
