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


def nhash_dir(work, name):
    """The method 2 directory of a plain name: n_<s1>/<s2>/<name>."""
    s1 = sum(ord(c) for c in name[0::2]) % 256
    s2 = sum(ord(c) for c in name[1::2]) % 256
    pair = lambda s: chr(ord("a") + s // 10) + str(s % 10)
    return work / f"n_{pair(s1)}" / pair(s2) / name


def test_key_edit_in_the_hashed_layout(site):
    site.write_ini("hash_method nhash\n")
    dirs = []
    for i in range(200):
        d = nhash_dir(site.work, f"mx{i:03d}")
        d.mkdir(parents=True, exist_ok=True)
        (d / "user.dat").write_text("has_checksum 0\nrefresh 5\n")
        for p in (d.parent.parent, d.parent, d, d / "user.dat"):
            chown_unprivileged(str(p))
        dirs.append(d)
    r = submit(site, manager_page(site), uwild="*", uset="refresh", uval="", ub_only="", uadd="")
    assert "200 lines from 200 user.dat files" in info_of(r), r.text
    text = (dirs[17] / "user.dat").read_text()
    assert "refresh" not in text and text.endswith("has_checksum 0\n")


def test_walk_keeps_to_owned_real_directories(site):
    make_user(site, "ann", [("refresh", "5")])
    # A directory that records another login is not that name's: skipped.
    eve = make_user(site, "eve", [("login_name", "mallory"), ("refresh", "5")])
    # A link planted among the users, and one for a whole first level, lead outside the work area.
    outside = site.work.parent / "elsewhere"
    (outside / "u_zz" / "zed").mkdir(parents=True)
    (outside / "u_zz" / "zed" / "user.dat").write_text("refresh 5\n")
    os.symlink(outside / "u_zz" / "zed", site.work / "u_an" / "anx", target_is_directory=True)
    os.symlink(outside / "u_zz", site.work / "u_zz", target_is_directory=True)
    # Odd names: a dot entry and a plain file among the users.
    (site.work / "u_an" / ".hidden").mkdir()
    (site.work / "u_an" / "anfile").write_text("refresh 5\n")
    r = submit(site, manager_page(site), uwild="*", uset="refresh", uval="9")
    assert "1 lines from 1 user.dat files" in info_of(r), r.text
    assert "refresh 5" in (eve / "user.dat").read_text()
    assert (outside / "u_zz" / "zed" / "user.dat").read_text() == "refresh 5\n"
    assert (site.work / "u_an" / "anfile").read_text() == "refresh 5\n"


def test_delete_by_list_file(site):
    gone = make_user(site, "gone", [("refresh", "1")])
    stay = make_user(site, "stay", [("refresh", "1")])
    (site.tpl / "victims").write_text("gone\n../stay\n.stay\n/etc\n")
    os.chmod(site.tpl / "victims", 0o644)
    r = submit(site, manager_page(site), mcmd="delete accounts", dwild="@victims")
    assert "1 of 4 users from victims user directories deleted" in info_of(r), r.text
    assert not gone.exists() and stay.exists()


def test_refused_without_password_setting_and_with_no_manager(site):
    make_user(site, "ann", [("refresh", "5")])
    page = manager_page(site)
    site.extra = "separator ||\n"
    site.write_ini()
    r = submit(site, page, **{"pass": "", "uwild": "*", "uset": "refresh", "uval": "9"})
    assert "No manager access allowed." in r.text
    site.write_ini("no_manager true\n")
    assert "Site administration" not in site.request("cmd=manager").text
    assert "refresh 5" in (site.work / "u_an/ann/user.dat").read_text()


ACCESS_CASES = [
    # (label, settings, password typed, page shown, edit made)
    ("plain password", f"manager_password {ADMIN_PASS}\n", ADMIN_PASS, True, True),
    ("wrong case", f"manager_password {ADMIN_PASS}\n", ADMIN_PASS.lower(), True, False),
    ("longer typed", f"manager_password {ADMIN_PASS}\n", ADMIN_PASS + "x", True, False),
    ("no password set", "", "", True, False),
    ("address allowed", f"manager_password {ADMIN_PASS}\nmanager_ip 127.0.0.*\n", ADMIN_PASS, True, True),
    ("address refused", f"manager_password {ADMIN_PASS}\nmanager_ip 10.*\n", ADMIN_PASS, False, False),
    ("area off", f"manager_password {ADMIN_PASS}\nno_manager true\n", ADMIN_PASS, False, False),
    ("password file", "manager_password @mpass\n", "from-the-file", True, True),
    ("password file, setting text typed", "manager_password @mpass\n", "@mpass", True, False),
    ("password file missing", "manager_password @absent\n", "", True, False),
]


@pytest.mark.parametrize("label,settings,typed,shown,edited", ACCESS_CASES, ids=[c[0] for c in ACCESS_CASES])
def test_access_settings(site, label, settings, typed, shown, edited):
    (site.tpl / "mpass.dat").write_text("from-the-file\nsecond line\n")
    os.chmod(site.tpl / "mpass.dat", 0o644)
    make_user(site, "ann", [("refresh", "5")])
    site.extra = "separator ||\n" + settings
    site.write_ini()
    page = site.request("cmd=manager")
    assert ("<h1>Site administration</h1>" in page.text) == shown, page.text
    code = re.search(r'name="tcode" value="([^"]*)"', page.text)
    form = {"cmd": "domanager", "tcode": code.group(1) if code else "1", "pass": typed, "mcmd": "run",
            "uwild": "*", "uset": "refresh", "uval": "9"}
    site.request(form=form)
    assert ("refresh 9" in (site.work / "u_an/ann/user.dat").read_text()) == edited
    if typed:
        assert typed not in site.log_text()


def test_short_names_live_in_the_first_level(site):
    # A name shorter than hash_num lies directly in "u_<name>"; its folders are not users.
    short = site.work / "u_z"
    (short / "0").mkdir(parents=True)
    (short / "user.dat").write_text("has_checksum 0\nrefresh 5\n")
    (short / "0" / "user.dat").write_text("refresh 5\n")
    for p in (short, short / "0", short / "user.dat", short / "0" / "user.dat"):
        chown_unprivileged(str(p))
    ann = make_user(site, "ann", [("refresh", "5")])
    # A stray settings file beside the users of a first level hides none of them.
    (ann.parent / "user.dat").write_text("refresh 5\n")
    r = submit(site, manager_page(site), uwild="*", uset="refresh", uval="9")
    assert "2 lines from 2 user.dat files" in info_of(r), r.text
    assert "refresh 9" in (short / "user.dat").read_text()
    assert "refresh 9" in (ann / "user.dat").read_text()
    assert (short / "0" / "user.dat").read_text() == "refresh 5\n"
    assert (ann.parent / "user.dat").read_text() == "refresh 5\n"
