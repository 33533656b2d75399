"""Accounts kept apart and access kept to the mailbox's owner, through
lighttpd with Dovecot: look-alike login names that map to one directory
name, a password changed on the POP server, a lock left by a killed
request, the modes of the files in a user directory, and what a page
tells of a missing template."""
import os
import re
import signal
import threading
import stat
import time
import urllib.parse

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.common import chown_unprivileged
from login_site import SOURCE, LoginSite, make_pages


def message(owner, n):
    return (f"From: s{n}@example.test\r\nTo: {owner}@example.test\r\nSubject: mail {n} of {owner}\r\n"
            f"Message-ID: <{owner}.{n}@example.test>\r\n\r\nbody {n} for {owner}\r\n").encode()


def subjects(text):
    return sorted(set(re.findall(r"mail \d+ of [\w.-]+", text)))


def test_look_alike_mailboxes_each_see_only_their_own_mail():
    pairs = [("ann.lee", "ann_lee"), ("bo-b", "bo.b")]
    with Dovecot() as pop, Lighttpd() as web:
        site = LoginSite(web, pop.port, extra="separator ||\npop_delete_default true\n",
                         templates=SOURCE / "templates" / "default")
        for pair in pairs:
            for owner in pair:
                pop.add_user(owner, f"pw-{owner}")
                for n in (1, 2):
                    pop.drop_message(owner, message(owner, n))
        for first, second in pairs:
            # The first fetches (and so takes off the server) its mail; the second logs in with its own password.
            for owner in (first, second, first, second):
                site.cookies.clear()
                r = site.login(owner, f"pw-{owner}", page="list", checknew="1")
                assert site.token_of(r) or "utoken=" in r.text, r.text[-2000:]
                assert subjects(r.text) == [f"mail 1 of {owner}", f"mail 2 of {owner}"], (owner, r.text[-3000:])
            assert pop.mailbox_files(first) == [] and pop.mailbox_files(second) == []
        # Every user directory records its own exact login name.
        recorded = sorted(re.search(r"^login_name (.*)$", p.read_text(), re.M).group(1)
                          for p in site.work.rglob("user.dat"))
        assert recorded == sorted(f"{o}@127.0.0.1" for pair in pairs for o in pair)


USER, PASSWORD, CHANGED = "carol", "Old-pw-1", "Changed-pw-22"
LOGIN = f"{USER}@127.0.0.1"


@pytest.fixture
def carol(tmp_path):
    with Dovecot() as pop:
        pop.add_user(USER, PASSWORD)
        pop.drop_message(USER, message(USER, 1))
        yield pop


def change_password(pop):
    pop.add_user(USER, CHANGED)
    time.sleep(1.1)  # the server looks at its password file at most once a second


def dat_keys(site):
    text = site.user_dat(LOGIN).read_text()
    return {line.split(" ", 1)[0] for line in text.splitlines()}


def test_a_password_changed_on_the_server_stops_the_old_one(carol, tmp_path):
    with Lighttpd() as web:
        site = LoginSite(web, carol.port, extra="fetch_min 0\n", templates=make_pages(tmp_path / "pages"))
        r = site.login(USER, PASSWORD, page="list", checknew="1")
        old_token = site.token_of(r)
        assert "LIST token=" in r.text and old_token, r.text
        change_password(carol)
        # Within auto_logout_mins the stored password still spares the POP login, but the check that
        # follows is refused: the stored password, its mark and the session go, the login page shows.
        r = site.login(USER, PASSWORD, page="list", checknew="1")
        assert "LOGIN PAGE" in r.text and "W11: User or Password incorrect" in r.text, site.log_text()[-2500:]
        assert not {"pass_checked", "session_key"} & dat_keys(site)
        assert "LIST token=" not in site.request(f"cmd=list&utoken={old_token}", cookies=False).text
        # Now the old password goes to the server, which refuses it.
        r = site.login(USER, PASSWORD)
        assert "HELLO user=carol" not in r.text and "W11: User or Password incorrect" in r.text, r.text
        assert "HELLO user=carol" in site.login(USER, CHANGED).text
        assert "pass_checked" in dat_keys(site)


def test_the_stored_password_spares_the_server_only_within_auto_logout_mins(carol, tmp_path):
    with Lighttpd() as web:
        site = LoginSite(web, carol.port, extra="auto_logout_mins 0\n", templates=make_pages(tmp_path / "pages"))
        assert "HELLO user=carol" in site.login(USER, PASSWORD).text
        change_password(carol)
        r = site.login(USER, PASSWORD)
        assert "HELLO user=carol" not in r.text and "W11: User or Password incorrect" in r.text, site.log_text()[-3000:]
        assert "pass_checked" not in dat_keys(site)
        assert "HELLO user=carol" in site.login(USER, CHANGED).text


def test_a_lock_left_by_a_killed_check_stalls_nobody(tmp_path):
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, message(USER, n))
        site = LoginSite(web, pop.port, extra="fetch_min 0\n", templates=make_pages(tmp_path / "pages"))
        token = site.token_of(site.login(USER, PASSWORD))
        assert token
        lock = site.user_dat(LOGIN).parent / "user_lock"
        # A check that waits after its POP login (pop_delay) holds the user lock.
        site.write_ini("pop_delay 20\n")
        holder = threading.Thread(target=lambda: site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False))
        holder.start()
        deadline = time.time() + 10
        while not lock.exists() and time.time() < deadline:
            time.sleep(0.05)
        assert lock.exists(), site.log_text()[-2000:]
        # Meanwhile a list request runs read-only and says why.
        r = site.request(f"cmd=list&utoken={token}", cookies=False)
        assert "LIST token=" in r.text and "Server busy, please try again." in r.text, r.text
        pid = int(re.match(r"PID=(\d+)", lock.read_text()).group(1))
        os.kill(pid, signal.SIGKILL)
        holder.join(30)
        assert lock.exists()  # the killed holder left it
        site.write_ini()
        r = site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False)
        assert "Server busy" not in r.text, r.text
        inbox = site.user_dat(LOGIN).parent / "0" / "index.dat"
        assert len(inbox.read_text().splitlines()) == 3, site.log_text()[-2000:]
        assert not lock.exists()


def test_every_file_of_a_user_directory_is_the_users_alone(tmp_path):
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, message(USER, n))
        site = LoginSite(web, pop.port, extra="no_trash false\n", templates=make_pages(tmp_path / "pages"))
        token = site.token_of(site.login(USER, PASSWORD, page="list", checknew="1"))
        udir = site.user_dat(LOGIN).parent
        ids = [line.split("\t")[0] for line in (udir / "0" / "index.dat").read_text().splitlines()]
        assert len(ids) == 3
        # A delete moves a message into the trash folder: new files and a new folder directory.
        site.request(form={"utoken": token, "cmd": "delsel", f"item_del_{ids[0]}": "on"}, cookies=False)
        paths = [udir] + list(udir.rglob("*"))
        assert any(p.name.startswith("m_") for p in paths)
        wrong = {str(p.relative_to(site.work)): oct(p.stat().st_mode & 0o777) for p in paths
                 if (p.stat().st_mode & 0o777) != (0o700 if p.is_dir() else 0o600)}
        assert wrong == {}


def test_a_missing_template_is_named_within_its_set_and_its_path_is_logged(carol, tmp_path):
    with Lighttpd() as web:
        site = LoginSite(web, carol.port, templates=make_pages(tmp_path / "pages"))
        token = site.token_of(site.login(USER, PASSWORD))
        r = site.request(f"cmd=show&page=nothere&utoken={token}", cookies=False)
        assert "Cannot open {nothere.tpl}" in r.text, r.text
        assert str(site.tpl) not in r.text and "/tmp/" not in r.text, r.text
        assert f"{site.tpl}/nothere.tpl" in site.log_text()


def test_a_request_that_cannot_lock_the_user_is_told_busy_and_changes_nothing(tmp_path):
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        # The error page shows whether the session is kept (its token) or ended (logged_out).
        pages = make_pages(tmp_path / "pages",
                           error="<html><body>ERROR PAGE token=%%utoken%% out=%%logged_out%%\n%%error%%\n</body></html>\n")
        site = LoginSite(web, pop.port, extra="fetch_min 0\nlock_wait 1\nlock_id webone\n", templates=pages)
        token = site.token_of(site.login(USER, PASSWORD))
        assert token
        udir = site.user_dat(LOGIN).parent
        lock = udir / "user_lock"
        # A living process of this host holds the user's lock, as the lock library writes it.
        lock.write_text(f"PID={os.getpid()}, DATA=test, HOST=webone\n")
        chown_unprivileged(str(lock))

        def snapshot():
            return {p.relative_to(udir): p.read_bytes() for p in sorted(udir.rglob("*"))
                    if p.is_file() and p.name != "user_lock"}

        before = snapshot()
        for form in ({"fld_create": "Create", "newname": "Wanted"},
                     {"cmd": "list", "delsel": "Delete", "fld": "0"},
                     {"cmd": "list", "uvar1": "changed"}):
            r = site.request(form={"utoken": token, **form}, cookies=False)
            assert "Server busy, please try again." in r.text, (form, r.text)
            assert "LOGIN PAGE" not in r.text and "LOGGED OUT" not in r.text, (form, r.text)
            assert f"ERROR PAGE token={token} out=\n" in urllib.parse.unquote(r.text), (form, r.text)
            assert "log in" not in r.text.lower() and "login again" not in r.text.lower(), (form, r.text)
            assert snapshot() == before, form
        lock.unlink()
        # The session lives on: the same request goes through once the lock is free.
        r = site.request(form={"utoken": token, "fld_create": "Create", "newname": "Wanted"}, cookies=False)
        assert "Server busy" not in r.text and "LOGIN PAGE" not in r.text, r.text
        assert snapshot() != before
