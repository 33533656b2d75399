"""The administrator area through lighttpd: the manager page, its password,
the key edit over users' settings files, the deletion of accounts and the
purge of unused accounts, with users laid out on disk as logins leave them."""
import fcntl
import html
import os
import re
import time

import pytest

from fixtures import Lighttpd
from fixtures.common import chown_unprivileged
from login_site import SOURCE, LoginSite

ADMIN_PASS = "Adm1n-S3cret"
DAY = 86400


@pytest.fixture
def site():
    with Lighttpd() as web:
        yield LoginSite(web, 1, extra=f"separator ||\nmanager_password {ADMIN_PASS}\nauto_logout_mins 60\n",
                        templates=SOURCE / "templates" / "default")


def make_user(site, name, lines):
    d = site.work / f"u_{name[:2]}" / name
    d.mkdir(parents=True, exist_ok=True)
    (d / "user.dat").write_text("has_checksum 0\n" + "".join(f"{k} {v}\n" for k, v in lines))
    for p in (d.parent, d, d / "user.dat"):
        chown_unprivileged(str(p))
    return d


def manager_page(site):
    r = site.request("cmd=manager")
    assert r.status == 200 and "<h1>Site administration</h1>" in r.text, r.text
    return r


def submit(site, page, mcmd="run", **typed):
    code = re.search(r'name="tcode" value="([^"]*)"', page.text).group(1)
    form = {"cmd": "domanager", "tcode": code, "pass": ADMIN_PASS, "mcmd": mcmd}
    form.update(typed)
    return site.request(form=form)


def info_of(page):
    m = re.search(r'<p class="info" role="status">(.*?)</p>', page.text, re.S)
    return html.unescape(m.group(1)) if m else ""


def test_password_address_and_replay_are_checked(site):
    make_user(site, "ann", [("refresh", "5")])
    page = manager_page(site)
    wrong = submit(site, page, **{"pass": "nope", "uwild": "*", "uset": "refresh", "uval": "9"})
    assert "Manager login failed." in wrong.text
    assert ADMIN_PASS not in site.log_text()
    ok = submit(site, page, uwild="*", uset="refresh", uval="9")
    assert "refresh 9" in (site.work / "u_an/ann/user.dat").read_text(), info_of(ok)
    again = submit(site, page, uwild="*", uset="refresh", uval="7")
    assert "refresh 7" not in (site.work / "u_an/ann/user.dat").read_text(), again.text
    assert ok.status == 200
    site.write_ini("manager_ip 10.9.9.9\n")
    assert "Site administration" not in site.request("cmd=manager").text


def test_key_edit_over_many_users(site):
    for i in range(200):
        make_user(site, f"us{i:03d}", [("refresh", "5"), ("sig", "refresh 1")])
    r = submit(site, manager_page(site), uwild="us*", uset="refresh", uval="42\nlogin_name x")
    assert "200 lines from 200 user.dat files" in info_of(r), r.text
    for i in (0, 199):
        text = (site.work / f"u_us/us{i:03d}/user.dat").read_text()
        assert "refresh 42 login_name x\n" in text and "\nlogin_name" not in text
        assert "sig refresh 1\n" in text
    bad = submit(site, manager_page(site), uwild="*", uset="login_name", uval="x")
    assert "Invalid key" in bad.text


def test_purge_removes_unused_skips_used_and_busy(site):
    now = int(time.time())
    old = make_user(site, "old", [("log_time", now - 40 * DAY), ("last_login", 0)])
    used = make_user(site, "used", [("log_time", now - 2 * DAY), ("last_login", 0)])
    busy = make_user(site, "busy", [("log_time", now - 40 * DAY), ("last_login", 0)])
    outside = site.work.parent / "outside_dir"
    outside.mkdir()
    (outside / "user.dat").write_text("log_time 1\nlast_login 0\n")
    os.symlink(outside, site.work / "u_li", target_is_directory=True)
    lock = open(busy / "user_lock", "w")
    chown_unprivileged(str(busy / "user_lock"))
    fcntl.flock(lock, fcntl.LOCK_EX)
    lock.write(f"PID={os.getpid()}, DATA=test\n")
    lock.flush()
    try:
        r = submit(site, manager_page(site), uwild="*", upurge="on", ukill_days="30")
    finally:
        fcntl.flock(lock, fcntl.LOCK_UN)
        lock.close()
    assert not old.exists(), r.text
    assert used.exists() and busy.exists() and outside.exists()
    assert "Removed files for 1 unused accounts" in info_of(r), r.text
    assert "Skipped 1 busy users" in info_of(r)


def test_delete_by_wildcard(site):
    a = make_user(site, "dela", [("refresh", "1")])
    keep = make_user(site, "keep", [("refresh", "1")])
    r = submit(site, manager_page(site), mcmd="delete accounts", dwild="del*")
    assert "1 of 1 matching user directories deleted" in info_of(r), r.text
    assert not a.exists() and keep.exists()
