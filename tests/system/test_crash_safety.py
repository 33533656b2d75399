"""Mail survives a hostile environment, through lighttpd with Dovecot: a
new-mail check killed (SIGKILL) at random moments, and a work area whose
disk fills up during a check. After each round every index parses, each
message is there exactly once, each record has its file or a server copy,
and no message file lies outside the index."""
import os
import random
import re
import signal
import subprocess
import threading
import time

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.common import chown_unprivileged
from login_site import LoginSite, make_pages

USER, PASSWORD = "kim", "Crash-pw-5"
LOGIN = f"{USER}@127.0.0.1"
FIELDS = 24


def message(n, size=400):
    body = "".join(f"line {i} of message {n}\r\n" for i in range(max(1, size // 24)))
    return (f"From: s{n}@example.test\r\nTo: {USER}@example.test\r\nSubject: crash {n}\r\n"
            f"Message-ID: <crash.{n}@example.test>\r\n\r\n{body}").encode()


def records(folder_dir):
    """The records of a folder's index; every line must parse into its fields."""
    path = folder_dir / "index.dat"
    if not path.exists():
        return []
    out = []
    for line in path.read_text(errors="replace").split("\n"):
        if not line:
            continue
        parts = line.split("\t")
        assert len(parts) >= FIELDS, f"unparsable index line in {path}: {line!r}"
        out.append(parts)
    return out


def check_store(udir, pop, expected):
    """Each message exactly once over the folders, each record with its file or a server copy, no orphan file."""
    on_server = server_ids(pop)
    seen = []
    for folder_dir in sorted(p for p in udir.iterdir() if p.is_dir()):
        recs = records(folder_dir)
        ids = {r[0] for r in recs}
        assert len(ids) == len(recs), f"one number for two records in {folder_dir.name}"
        for r in recs:
            has_file = (folder_dir / f"m_{r[0]}.dat").exists()
            assert has_file or r[3] in on_server, (folder_dir.name, r[:5])
            seen.append(r[3])
        files = {p.name[2:-4] for p in folder_dir.glob("m_*.dat")}
        assert files <= ids, f"orphan files in {folder_dir.name}: {sorted(files - ids)[:10]}"
        if expected is not None:  # a killed download's temporary file goes at the next check
            assert not list(folder_dir.glob("m_*.tmp*")), "leftover download"
    dup = {m for m in seen if seen.count(m) > 1}
    assert not dup, f"messages twice: {sorted(dup)[:5]}"
    if expected is not None:
        assert sorted(seen) == sorted(expected)
    return seen


def server_ids(pop):
    """The Message-IDs of the messages the server holds. The POP server of a killed request may still be
    renaming files (new to cur, flags), so a file gone between listing and reading starts the scan again."""
    for _attempt in range(20):
        ids = set()
        try:
            for sub in ("new", "cur"):
                d = os.path.join(pop.maildir(USER), sub)
                for name in os.listdir(d):
                    with open(os.path.join(d, name), "rb") as f:
                        m = re.search(rb"^Message-ID: (\S+)", f.read(), re.M)
                    if m:
                        ids.add(m.group(1).decode())
        except FileNotFoundError:
            time.sleep(0.05)
            continue
        return ids
    raise AssertionError("the maildir kept changing")


def cgi_pid(lock):
    try:
        m = re.match(r"PID=(\d+)", lock.read_text())
    except OSError:
        return None
    return int(m.group(1)) if m else None


def kill_during(site, query, lock, delay, form=None):
    """Runs the request and kills its CGI with SIGKILL after delay seconds (if it still runs)."""
    done = threading.Event()

    def run():
        try:
            site.request(query, form=form, cookies=False)
        except Exception:  # the connection of a killed CGI
            pass
        done.set()
    t = threading.Thread(target=run)
    t.start()
    deadline = time.time() + 10
    while not lock.exists() and not done.is_set() and time.time() < deadline:
        time.sleep(0.005)
    time.sleep(delay)
    pid = cgi_pid(lock)
    if pid and not done.is_set():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    t.join(60)
    return done.is_set()


@pytest.fixture
def mailbox():
    with Dovecot() as pop:
        pop.add_user(USER, PASSWORD)
        yield pop


def test_checks_killed_at_random_moments_lose_and_double_nothing(mailbox, tmp_path):
    total = 200
    for n in range(1, total + 1):
        mailbox.drop_message(USER, message(n, 12000))
    expected = [f"<crash.{n}@example.test>" for n in range(1, total + 1)]
    with Lighttpd() as web:
        site = LoginSite(web, mailbox.port, extra="fetch_min 0\npop_delete_default true\ndefault_max_dmsgs 1000\nmcache_kbytes 1000\n",
                         templates=make_pages(tmp_path / "pages"))
        token = site.token_of(site.login(USER, PASSWORD))
        assert token
        udir = site.user_dat(LOGIN).parent
        lock = udir / "user_lock"
        rng = random.Random(14)
        start = time.time()
        for _round in range(12):
            kill_during(site, f"cmd=list&checknew=1&utoken={token}", lock, rng.uniform(0.0, 0.25))
            check_store(udir, mailbox, None)
            if not mailbox.mailbox_files(USER):
                break
        assert time.time() - start < 300
        # A check that runs to its end stores every message exactly once, and the server is empty.
        r = site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False)
        assert "LIST token=" in r.text, r.text
        check_store(udir, mailbox, expected)
        assert mailbox.mailbox_files(USER) == []
        assert all((udir / "0" / f"m_{r[0]}.dat").exists() for r in records(udir / "0"))


@pytest.fixture
def small_disk():
    """Mounts a 2 MB tmpfs on a directory for the test (needs root and mount); unmounted at the end."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mounted = []

    def mount(where):
        mode = oct(os.stat(where).st_mode & 0o777)[2:]
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=2m,mode={mode}", "tmpfs", str(where)],
                           capture_output=True, text=True)
        if p.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {p.stderr.strip()}")
        mounted.append(where)
        chown_unprivileged(where)
    yield mount
    for where in mounted:
        subprocess.run(["umount", "-l", str(where)], capture_output=True)


def test_a_full_disk_stops_the_check_with_its_cause_and_loses_nothing(mailbox, tmp_path, small_disk):
    total = 40
    for n in range(1, total + 1):
        mailbox.drop_message(USER, message(n, 100_000))  # 4 MB in all, twice the disk
    expected = {f"<crash.{n}@example.test>" for n in range(1, total + 1)}
    with Lighttpd() as web:
        site = LoginSite(web, mailbox.port, extra="fetch_min 0\npop_delete_default true\nmcache_kbytes 1000\n",
                         templates=make_pages(tmp_path / "pages"))
        small_disk(site.work)  # the work area
        token = site.token_of(site.login(USER, PASSWORD))
        assert token, site.log_text()[-2000:]
        r = site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False)
        assert "New mail could not be stored (No space left on device)" in r.text, r.text
        # Nothing was deleted on the server; what was not stored has no record: the next check fetches it.
        assert server_ids(mailbox) == expected
        udir = site.user_dat(LOGIN).parent
        check_store(udir, mailbox, None)
        recs = records(udir / "0")
        assert 0 < len(recs) < total
        without = [r[:3] for r in recs if not (udir / "0" / f"m_{r[0]}.dat").exists()]
        assert without == [], without
        # While the disk stays full, a second check lists nothing without its file either.
        r = site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False)
        check_store(udir, mailbox, None)
        assert all((udir / "0" / f"m_{r[0]}.dat").exists() for r in records(udir / "0"))


def fetched_with_archive(mailbox, web, tmp_path, total, delete):
    """total messages fetched by a login's check (deleted from the server or kept there), checked, and a
    folder "Archive" made: the site, the token, the user directory, the expected ids and the folder."""
    for n in range(1, total + 1):
        mailbox.drop_message(USER, message(n, 6000))
    expected = [f"<crash.{n}@example.test>" for n in range(1, total + 1)]
    site = LoginSite(web, mailbox.port, extra=f"fetch_min 0\npop_delete_default {delete}\ndefault_max_dmsgs 1000\n"
                     "mcache_kbytes 1000\n", templates=make_pages(tmp_path / "pages"))
    token = site.token_of(site.login(USER, PASSWORD, page="list", checknew="1"))
    udir = site.user_dat(LOGIN).parent
    check_store(udir, mailbox, expected)
    site.request(form={"utoken": token, "fld_create": "Create", "newname": "Archive"}, cookies=False)
    archive = int(re.search(r"^folder (\d+) Archive$", site.user_dat(LOGIN).read_text(), re.M).group(1))
    return site, token, udir, expected, archive


def test_moves_killed_at_random_moments_leave_every_message_once_with_its_body(mailbox, tmp_path):
    with Lighttpd() as web:
        site, token, udir, expected, archive = fetched_with_archive(mailbox, web, tmp_path, 150, "true")
        lock = udir / "user_lock"
        rng = random.Random(15)
        src, dst = 0, archive
        for _round in range(10):
            ids = [r[0] for r in records(udir / str(src))]
            if not ids:
                src, dst = dst, src
                continue
            form = {"utoken": token, "movesel": "Move", "fld": str(src), "dstfld": str(dst)}
            form.update({f"sel_{i}": "on" for i in ids})
            kill_during(site, "", lock, rng.uniform(0.0, 0.3), form=form)
            # The next load of a folder mends what the killed move left.
            site.request(f"cmd=list&fld={src}&utoken={token}", cookies=False)
            check_store(udir, mailbox, expected)
            src, dst = dst, src
        assert not (udir / "move.dat").exists()


def test_killed_moves_of_mail_kept_on_the_server_never_bring_it_back(mailbox, tmp_path):
    """A message kept on the server that a move took out of the inbox is deleted there, also when the move
    was killed and the next load finished it: the next check never fetches it again."""
    with Lighttpd() as web:
        site, token, udir, expected, archive = fetched_with_archive(mailbox, web, tmp_path, 60, "false")
        assert all(r[12] == "1" for r in records(udir / "0"))  # every message kept on the server
        lock = udir / "user_lock"
        rng = random.Random(16)
        for _round in range(8):
            ids = [r[0] for r in records(udir / "0")]
            if not ids:
                break
            pick = rng.sample(ids, max(1, len(ids) // 2))
            form = {"utoken": token, "movesel": "Move", "fld": "0", "dstfld": str(archive)}
            form.update({f"sel_{i}": "on" for i in pick})
            kill_during(site, "", lock, rng.uniform(0.0, 0.3), form=form)
            site.request(f"cmd=list&fld=0&utoken={token}", cookies=False)  # mends the killed move
            r = site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False)
            assert "LIST token=" in r.text, r.text
            check_store(udir, mailbox, expected)
            archived = {r[3] for r in records(udir / str(archive))}
            assert not archived & server_ids(mailbox), "an archived message is still on the server"
        assert not (udir / "move.dat").exists()


def add_settings(site, lines):
    """Adds lines to user.dat before its closing line count, which grows by as many."""
    path = site.user_dat(LOGIN)
    old = path.read_text(errors="replace").splitlines()
    (last,) = [i for i, line in enumerate(old) if line.startswith("checksum ")]
    count = int(old[last].split()[1]) + len(lines)
    path.write_text("\n".join(old[:last] + lines + [f"checksum {count}"] + old[last + 1:]) + "\n")


@pytest.mark.parametrize("delete", ["true", "false"])
def test_checks_killed_during_rule_moves_leave_every_message_once_and_none_on_the_server(mailbox, tmp_path, delete):
    """A Move rule files each new message as the check downloads it; a check killed at any moment, and the
    next check, leave every message exactly once in the folders and none of the moved ones on the server,
    whether the account deletes downloaded mail or keeps it there."""
    with Lighttpd() as web:
        site = LoginSite(web, mailbox.port, extra=f"fetch_min 0\npop_delete_default {delete}\ndefault_max_dmsgs 1000\n"
                         "mcache_kbytes 1000\n", templates=make_pages(tmp_path / "pages"))
        token = site.token_of(site.login(USER, PASSWORD))
        assert token, site.log_text()[-2000:]
        udir = site.user_dat(LOGIN).parent
        add_settings(site, ["folder 3 Archive", "rule 0 Subject\tcrash\tMove\tArchive\t\t0"])
        lock = udir / "user_lock"
        rng = random.Random(17)
        expected = []
        per = 40
        for batch in range(6):
            for n in range(batch * per + 1, (batch + 1) * per + 1):
                mailbox.drop_message(USER, message(n, 12000))
                expected.append(f"<crash.{n}@example.test>")
            kill_during(site, f"cmd=list&checknew=1&utoken={token}", lock, rng.uniform(0.02, 0.15))
            # The next load finishes what the killed check moved: filed once, and gone from the server.
            site.request(f"cmd=list&fld=0&utoken={token}", cookies=False)
            check_store(udir, mailbox, None)
            archived = {r[3] for r in records(udir / "3")}
            assert not archived & server_ids(mailbox), f"an archived message is still on the server in round {batch}"
            r = site.request(f"cmd=list&checknew=1&utoken={token}", cookies=False)
            assert "LIST token=" in r.text, r.text
            check_store(udir, mailbox, expected)
            assert server_ids(mailbox) == set(), f"moved messages still on the server after round {batch}"
            assert records(udir / "0") == [], [r[:5] for r in records(udir / "0")]
            assert sorted(r[3] for r in records(udir / "3")) == sorted(expected)
            assert not (udir / "move.dat").exists()
