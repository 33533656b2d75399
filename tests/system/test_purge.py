"""The purge of idle users' new-mail caches against real logins: two Dovecot
mailboxes fetched into their caches by the login, one user then idle past
`auto_logout_mins`; the purge from the manager page and the periodic purge
after a login empty the idle user's cache only, and the login that runs the
periodic purge gets its page before the purge starts."""
import re
import time

import pytest

from fixtures import Dovecot, Lighttpd
from login_site import SOURCE, LoginSite
from test_manager import ADMIN_PASS, info_of, manager_page, submit

IDLE, ACTIVE, PASSWORD = "nina", "omar", "Purge-pw-5"


def message(user, n):
    return (f"From: s{n}@example.test\r\nTo: {user}@example.test\r\nSubject: cached {n}\r\n"
            f"Message-ID: <{user}{n}@example.test>\r\n\r\nbody {n}\r\n").encode()


def start(pop, web, more=""):
    for user in (IDLE, ACTIVE):
        pop.add_user(user, PASSWORD)
        for n in (1, 2):
            pop.drop_message(user, message(user, n))
    return LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                     extra=f"separator ||\nmanager_password {ADMIN_PASS}\nauto_logout_mins 60\n{more}")


def cached(site, user):
    udir = site.user_dat(f"{user}@127.0.0.1").parent
    return [line for p in udir.glob("0/index.dat") for line in p.read_text(errors="replace").splitlines()
            if "cached " in line]


def log_in_and_fetch(site, user):
    r = site.login(user, PASSWORD, page=None, checknew="on")
    assert r.status == 200, r.text
    assert len(cached(site, user)) == 2, site.log_text()[-2000:]


def make_idle(site, user, minutes):
    path = site.user_dat(f"{user}@127.0.0.1")
    with open(path, "a") as f:
        f.write(f"log_time {int(time.time()) - minutes * 60}\nhas_checksum 0\n")


def test_manager_purge_empties_idle_caches_only():
    with Dovecot() as pop, Lighttpd() as web:
        site = start(pop, web)
        log_in_and_fetch(site, IDLE)
        log_in_and_fetch(site, ACTIVE)
        make_idle(site, IDLE, 61)
        make_idle(site, ACTIVE, 60)
        r = submit(site, manager_page(site), uwild="*", upurge="on", ukill_days="0")
        assert "I4: Purged cached messaged for 1 of 2 users" in info_of(r), r.text
        assert cached(site, IDLE) == []
        assert len(cached(site, ACTIVE)) == 2
        # The server keeps its copies; the purged user's settings read back.
        assert len(pop.mailbox_files(IDLE)) == 2
        r = site.login(IDLE, PASSWORD, page=None)
        assert r.status == 200 and "<h1>" in r.text, r.text


def test_periodic_purge_runs_after_the_login_page_is_out():
    with Dovecot() as pop, Lighttpd() as web:
        site = start(pop, web, more="purge_mins 1\n")
        (site.work / "manager.dat").write_text(f"last_purge {int(time.time())}\n")
        log_in_and_fetch(site, IDLE)
        make_idle(site, IDLE, 90)
        # Not due yet: the login leaves the idle cache alone.
        log_in_and_fetch(site, ACTIVE)
        assert "auto_purge: not time" in site.log_text()
        assert len(cached(site, IDLE)) == 2
        (site.work / "manager.dat").write_text(f"last_purge {int(time.time()) - 61}\n")
        began = time.monotonic()
        r = site.login(ACTIVE, PASSWORD, page=None)
        took = time.monotonic() - began
        assert r.status == 200 and "<h1>" in r.text, r.text
        # The purge waits 5 s after its claim; the page came well before that.
        assert took < 4, took
        deadline = time.monotonic() + 30
        while "Purge complete updated" not in site.log_text() and time.monotonic() < deadline:
            time.sleep(0.2)
        assert "Purge complete updated 1 user accounts" in site.log_text(), site.log_text()[-3000:]
        assert cached(site, IDLE) == []
        assert len(cached(site, ACTIVE)) == 2
        m = re.search(r"^pid (\d+)$", (site.work / "manager.dat").read_text(), re.M)
        assert m and int(m.group(1)) > 0
