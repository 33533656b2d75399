"""pytest fixtures for the system tests: real peers on 127.0.0.1 (see
fixtures/), each stopped at the end of the test, also when it fails."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fixtures import Browser, Dovecot, Lighttpd, SmtpRecorder  # noqa: E402

SOURCE_DIR = os.environ.get(
    "QB_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("QB_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))

SMTP_USER = "smtpuser"
SMTP_PASSWORD = "smtp-secret"


@pytest.fixture
def qb_source_dir():
    return SOURCE_DIR


@pytest.fixture
def qb_build_dir():
    return BUILD_DIR


@pytest.fixture
def qb_program():
    """qb_program("quorbane") -> path of a built program; skips the test
    when it has not been built."""
    def find(name):
        for sub in ("web", "setup", ""):
            path = os.path.join(BUILD_DIR, sub, name)
            if os.access(path, os.X_OK) and os.path.isfile(path):
                return path
        pytest.skip(f"{name} is not built in {BUILD_DIR}")
    return find


@pytest.fixture
def pop3_server():
    """A started Dovecot: .host, .port, .add_user(name, pw), .drop_message(user, bytes)."""
    with Dovecot() as server:
        yield server


@pytest.fixture
def smtp_server():
    """A started SMTP recorder without AUTH: .host, .port, .messages(), .wait_for_messages(n)."""
    with SmtpRecorder() as server:
        yield server


@pytest.fixture
def smtp_auth_server():
    """A started SMTP recorder requiring AUTH LOGIN as .user / .password."""
    with SmtpRecorder(auth=(SMTP_USER, SMTP_PASSWORD)) as server:
        yield server


def _server_factory(server_class):
    """Yields make(...) -> server_class(...).start(); stops every server it
    started when the test ends."""
    started = []

    def make(*args, **kwargs):
        server = server_class(*args, **kwargs).start()
        started.append(server)
        return server
    yield make
    for server in started:
        server.stop()


@pytest.fixture
def make_smtp_server():
    """Factory: make_smtp_server(auth=None | (user, password)) -> started recorder."""
    yield from _server_factory(SmtpRecorder)


@pytest.fixture
def make_web_server():
    """Factory: make_web_server(cgi={name: path}, env={...}) -> started lighttpd."""
    yield from _server_factory(Lighttpd)


@pytest.fixture
def web_server():
    """A started lighttpd without programs; add them with .add_cgi(name, path)."""
    with Lighttpd() as server:
        yield server


@pytest.fixture
def browser():
    """A started headless Chromium: .get(url), .driver, .console_errors()."""
    with Browser() as b:
        yield b
