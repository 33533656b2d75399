"""The POP3 session against Dovecot: a good login with the mailbox listed
and a message deleted on the server, a wrong password, an unknown user and
a server that is not there."""

import os
import subprocess

import pytest

from fixtures.common import free_port

MESSAGE = "From: a@example.test\r\nSubject: one\r\n\r\nbody\r\n"
SETTINGS = ["pop_timeout=5", "pop_retry=0", "pop_busy=try again"]


@pytest.fixture
def probe(qb_build_dir):
    path = os.path.join(qb_build_dir, "tests", "tools", "pop_probe")
    if not os.access(path, os.X_OK):
        pytest.skip("pop_probe is not built")

    def run(host, port, user, password, *extra):
        done = subprocess.run([path, host, str(port), user, password, *SETTINGS, *extra],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return done.stdout.splitlines(), done.stderr
    return run


def test_good_login_lists_and_deletes_on_the_server(pop3_server, probe):
    pop3_server.add_user("bob", "pw-bob")
    pop3_server.drop_message("bob", MESSAGE)
    pop3_server.drop_message("bob", MESSAGE + "two\r\n")
    out, err = probe(pop3_server.host, pop3_server.port, "bob", "pw-bob")
    assert out[:2] == ["open=1", "count=2"], out
    uids = [line.split()[2] for line in out if line.startswith("uid ")]
    assert len(uids) == 2 and len(set(uids)) == 2
    assert not [line for line in out if line.startswith("pending:")]
    assert "pw-bob" not in err and "-> ****" in err
    assert "-> quit" in err

    out, err = probe(pop3_server.host, pop3_server.port, "bob", "pw-bob", "-delete", uids[1])
    assert "dele_sent=1" in out, out
    assert not [line for line in out if line.startswith("pending:")], out
    assert len(pop3_server.mailbox_files("bob")) == 1
    out, _err = probe(pop3_server.host, pop3_server.port, "bob", "pw-bob")
    assert out[1:3] == ["count=1", f"uid 1 {uids[0]}"], out


@pytest.mark.parametrize("user,password", [("carol", "wrong"), ("nobody-here", "pw-carol")])
def test_refused_login_shows_the_server_reply(pop3_server, probe, user, password):
    pop3_server.add_user("carol", "pw-carol")
    out, err = probe(pop3_server.host, pop3_server.port, user, password)
    assert out[-1] == "open=0"
    w10 = f"pending: W10: Cannot login to host ({pop3_server.host}:{pop3_server.port}) "
    assert w10 in out
    w11 = [line for line in out if line.startswith(f"pending: W11: User or Password incorrect for {user} (-ERR")]
    assert len(w11) == 1, out
    assert password not in err


def test_server_not_there(probe):
    port = free_port()
    out, _err = probe("127.0.0.1", port, "bob", "pw")
    assert out == [f"pending: Cannot connect to POP host 127.0.0.1:{port}", "open=0"]
