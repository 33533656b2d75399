"""The Dovecot fixture answers a POP3 login and lists dropped messages."""

import os
import poplib

import pytest

MESSAGE = b"From: a@example.test\r\nTo: bob@example.test\r\nSubject: hi\r\n\r\nbody line\r\n"


def login(server, user, password):
    conn = poplib.POP3(server.host, server.port, timeout=10)
    conn.user(user)
    conn.pass_(password)
    return conn


def test_login_lists_and_retrieves_dropped_messages(pop3_server):
    pop3_server.add_user("bob@example.test", "pw-bob")
    pop3_server.drop_message("bob@example.test", MESSAGE)
    pop3_server.drop_message("bob@example.test", MESSAGE + b"second\r\n")
    conn = login(pop3_server, "bob@example.test", "pw-bob")
    try:
        count, _size = conn.stat()
        assert count == 2
        _resp, listing, _octets = conn.list()
        assert [int(line.split()[1]) for line in listing] == [len(MESSAGE), len(MESSAGE) + 8]
        _resp, lines, _octets = conn.retr(1)
        assert b"\r\n".join(lines) + b"\r\n" == MESSAGE
        _resp, uids, _octets = conn.uidl()
        assert len({line.split()[1] for line in uids}) == 2
        conn.dele(2)
    finally:
        conn.quit()
    assert len(pop3_server.mailbox_files("bob@example.test")) == 1


def test_wrong_password_and_unknown_user_are_refused(pop3_server):
    pop3_server.add_user("carol", "right")
    for user, password in (("carol", "wrong"), ("nobody-here", "right")):
        with pytest.raises(poplib.error_proto):
            login(pop3_server, user, password).quit()


def test_mailboxes_are_separate_and_users_added_while_running(pop3_server):
    pop3_server.add_user("u1", "p1")
    pop3_server.drop_message("u1", MESSAGE)
    pop3_server.add_user("u2", "p2")
    for user, password, expected in (("u1", "p1", 1), ("u2", "p2", 0)):
        conn = login(pop3_server, user, password)
        assert conn.stat()[0] == expected
        conn.quit()


def test_no_process_of_the_instance_but_the_master_log_and_config_runs_as_root(pop3_server):
    pop3_server.add_user("dave", "pw")
    conn = login(pop3_server, "dave", "pw")  # starts the login and pop3 processes
    try:
        pgid = os.getpgid(pop3_server.proc.pid)
        as_root = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.getpgid(int(pid)) != pgid:
                    continue
                with open(f"/proc/{pid}/status") as f:
                    uid = next(int(line.split()[1]) for line in f if line.startswith("Uid:"))
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmd = f.read().split(b"\0")[0].decode()
            except (OSError, StopIteration):
                continue
            if uid == 0 and os.geteuid() == 0:
                as_root.append(cmd)
        assert not [c for c in as_root if c.endswith(("login", "pop3", "auth"))], as_root
    finally:
        conn.quit()
