"""The setup wizard's template stamps, upgrade and remove as a site
administrator runs them from an unpacked distribution: piped answers and
one upgrade typed into a terminal (tmux); an install, one edited page, the
upgrade that keeps and lists it while lighttpd still serves a Dovecot
login, then the remove that cleans the web root and keeps the users'
directories unless asked; planted links, modes and owners after each run."""
import os
import pwd
import re
import urllib.request
from pathlib import Path

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.common import chown_unprivileged, scratch_dir, remove_tree
from klsetup_site import DIST, Tmux, answers, install_answers, run, tree, unpack
from login_site import numbered_message
from test_klsetup import check_install, login

pytestmark = pytest.mark.skipif(not (DIST / "klsetup").exists(), reason="the distribution is not built")

NOBODY = pwd.getpwnam("nobody")
HEADER_20A = "||header: modified=false tpl_set=qbn_s2 tpl_version=2.0a||\n"


@pytest.fixture
def scratch():
    d = scratch_dir("qb-klup-")
    yield Path(d)
    remove_tree(d)


@pytest.fixture
def dist(scratch):
    return unpack(scratch)


def stamp(dist, directory, set_name="qbn_s2", version="2.0a"):
    """-header (then the checksums) over a directory, with piped answers."""
    return run(dist, answers(str(directory), set_name, version, str(directory), ""), ["-header"])


def checksum_ok(text):
    """The checksum verification written from the page's own definition."""
    total, stored, offset = 0, 0, 0
    for line in text.splitlines(keepends=True):
        if "||checksum=" in line:
            stored = int(re.search(r"\|\|checksum=(-?\d+)", line).group(1))
        else:
            for i, b in enumerate(line.encode()):
                if b not in (10, 13):
                    total += (b - 256 if b > 127 else b) << ((offset + i) % 3)
        offset += len(line.encode())
    return ((total - stored) & 0xFFFFFFFF) == 0


# -- stamps --------------------------------------------------------------------

def test_distribution_pages_are_stamped():
    pages = sorted(p for p in (DIST / "tpl").iterdir() if p.suffix in (".tpl", ".wml", ".inc"))
    assert pages
    for p in pages:
        text = p.read_text()
        assert HEADER_20A in "".join(text.splitlines(keepends=True)[:5]), p
        assert text.endswith("||\n") and checksum_ok(text), p
        if p.suffix == ".wml":
            assert text.startswith("<?xml "), p  # the XML declaration stays first


@pytest.mark.parametrize("files, typed, shown", [
    ({}, [], ["No files found in {d}"]),
    ({"a.txt": "x\n"}, [], ["No files found in {d}"]),
    # The suggestion is relative: refused until a directory from the root is typed.
    ({"a.tpl": "x\n"}, ["", "rel/dir"], ["No root given! please enter a directory from the root\n",
                                          "\nUpdating headers.\nUpdate complete.\n"]),
])
def test_header_dialogue(dist, scratch, files, typed, shown):
    d = scratch / "pages"
    d.mkdir()
    for name, text in files.items():
        (d / name).write_text(text)
    rc, out = run(dist, answers(*typed, str(d), "", "", str(d), ""), ["-header"])
    assert rc == 0, out
    assert "\nNew templates set[brs_s2]? " in out and "\nNew templates version[2.0a]? " in out
    for text in shown:
        assert text.format(d=d) in out, out
    if "a.tpl" in files:
        text = (d / "a.tpl").read_text()
        assert text.startswith("||header: modified=false tpl_set=brs_s2 tpl_version=2.0a||\nx\n"), text
        assert checksum_ok(text)
    else:
        assert sorted(os.listdir(d)) == sorted(files)


def test_stamping_keeps_modes_owners_and_refuses_links(dist, scratch):
    d, victim_dir = scratch / "pages", scratch / "victim"
    d.mkdir()
    victim_dir.mkdir()
    victim = victim_dir / "file.tpl"
    victim.write_text("untouched\n")
    (d / "page.tpl").write_text("||header: modified=true tpl_set=old tpl_version=0||\n<p>page</p>\n")
    (d / "deck.wml").write_text('<?xml version="1.0"?>\n<wml></wml>\n')
    (d / "part.inc").write_text("<hr>")
    os.chmod(d / "page.tpl", 0o640)
    chown_unprivileged(d / "page.tpl")
    os.symlink(victim, d / "link.tpl")
    os.mkdir(d / "dir.tpl")
    chown_unprivileged(d)
    rc, out = stamp(dist, d, "qbn_s3", "3.0")
    assert rc == 0, out
    # Sorted listing: deck.wml, dir.tpl, link.tpl, page.tpl, part.inc.
    assert "\nUpdating headers.xx..\nUpdate complete.\n" in out, out
    assert "\nUpdating checksums.xx..\nUpdate complete.\n" in out, out
    assert victim.read_text() == "untouched\n" and os.path.islink(d / "link.tpl")
    page = (d / "page.tpl").read_text()
    assert page.startswith("||header: modified=false tpl_set=qbn_s3 tpl_version=3.0||\n<p>page</p>\n")
    assert page.count("||header:") == 1 and checksum_ok(page)
    st = os.stat(d / "page.tpl")
    assert (st.st_mode & 0o777, st.st_uid) == (0o640, NOBODY.pw_uid)
    assert (d / "deck.wml").read_text().startswith('<?xml version="1.0"?>\n||header: ')
    assert (d / "part.inc").read_text().startswith("||header: ") and checksum_ok((d / "part.inc").read_text())
    assert not [n for n in os.listdir(d) if n.startswith(".klsetup-")]
    log = (dist / "klsetup.log").read_text()
    assert f"Can't open {d}/link.tpl, Too many levels of symbolic links" in log
    # A second stamping leaves one more empty line before the checksum line and still verifies.
    stamp(dist, d, "qbn_s3", "3.0")
    again = (d / "page.tpl").read_text()
    assert again.endswith("\n\n\n||checksum=" + again.rsplit("||checksum=", 1)[1]) and checksum_ok(again)


# -- install, edit, upgrade, remove -------------------------------------------

UPGRADE_CATEGORIES = (
    "klsetup has scanned your template directory, comparing them to the templates\n"
    "in the current distribution set and has found some templates that have an\n"
    "upgraded template available. These templates have been put into one of three\n"
    "categories:\n"
    "1. Templates that have not been modified and are safe to change now.\n"
    "2. Templates have been modified but need to be inspected for any changes.\n"
    "3. Templates belonging to a different template set from the ones currently.\n"
    "   in the distribution set.\n")


def remove_answers(cgi, users="NO", images="YES"):
    return answers("3", cgi, "", "", "", images, "", users, "", "", "")


def test_install_edit_upgrade_remove_served_by_lighttpd(dist, scratch):
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user("ivy", "Ivy-pw-1")
        pop.drop_message("ivy", numbered_message("ivy", 1, "Upgraded hello", "i"))
        os.rmdir(web.work_dir)
        cgi = Path(web.cgi_dir)
        templates, images = Path(web.dir) / "spool", Path(web.doc_root) / "tqimg"
        outside = set(os.listdir(web.dir)) | {"spool"}
        rc, out = run(dist, install_answers(str(cgi), str(templates), str(images), f"127.0.0.1:{pop.port}",
                                            smtphost="127.0.0.1", delete="NO"))
        assert rc == 0 and "Installation successful." in out, out
        ini_before = (cgi / "quorbane.ini").read_bytes()
        cgi_inode = os.stat(cgi / "quorbane.cgi").st_ino

        # The site's own edit of one page; the new distribution's pages are version 2.0b.
        edited = (templates / "login.tpl").read_text().replace("Log in", "Sign in to the site", 1)
        (templates / "login.tpl").write_text(edited)
        rc, out = stamp(dist, dist / "tpl", "qbn_s2", "2.0b")
        assert rc == 0 and "Update complete." in out, out
        (dist / "tpl" / "brandnew.tpl").write_text("||header: modified=false tpl_set=qbn_s2 tpl_version=2.0b||\nnew\n")

        term = Tmux(dist)
        try:
            term.answer("What do you want to do [2]? ", "2")
            term.wait_for("Upgrading quorbane to version ")
            term.wait_for("Please answer the following questions so I can upgrade quorbane\ncorrectly on your system\n")
            term.answer("Would you like to replace the old templates [NO]? ", "")
            term.answer("Where are the cgi files\n(this will be a scripts or cgi directory setup for the webserver)\n"
                        f"[{cgi}]? ", "")
            term.answer(f"Where are your template files (this must be an existing directory)\n[{templates}]? ", "")
            term.answer(f"Where are the .gif, .jpg and .wav files\n[{images}]? ", "")
            term.answer("Relative URL for HTML references to these images\n", "/tqimg")
            term.answer("Do you want to install/upgrade the dunwick cgi [NO]? ", "")
            s = term.wait_for("Do you want to change any of your answers [NO]? ")
            assert "klsetup is ready to upgrade quorbane" in s and "templates WILL NOT be overwritten\n" in s, s
            term.answer("", "")
            s = term.answer("Do you want to view these categories now [YES]? ", "")
            s = term.wait_for("(category 1 templates)[YES]? ")
            assert UPGRADE_CATEGORIES in s, s
            listing = s.split("Templates that have been modified but have an upgrade available and should be\n"
                              "inspected for any changes:\n\n", 1)[1]
            assert listing.startswith("login.tpl          Current template set: qbn_s2 version 2.0a\n"
                                      "              Distribution template set: qbn_s2 version 2.0b\n"), listing
            assert "Templates that belong to a different template set from the ones currently in\n" \
                   "the distribution set:\n\nNo files in this category\n" in s
            term.answer("", "")
            term.answer("Please press enter to continue with the upgrade...", "")
            term.answer(f'Make a copy of the original templates to "{templates}/originals" \n'
                        "(This will not overwrite any templates already in this directory) [YES]? ", "NO")
            term.answer("Shall I delete the temporary files [YES]? ", "NO")
            s = term.wait_for("upgrade successful")
            assert "Upgrade successful." in s and "Thank-you for upgrading quorbane" in s, s
            term.answer("Please press enter to quit...", "")
            term.wait_for("EXIT=0")
        finally:
            term.close()

        # The edited page kept, the unmodified ones and the new one updated, the list written.
        assert (templates / "login.tpl").read_text() == edited
        assert (templates / "head.inc").read_bytes() == (dist / "tpl" / "head.inc").read_bytes()
        assert (templates / "brandnew.tpl").read_text().endswith("new\n")
        lst = (templates / "tmptlist.txt").read_text()
        assert lst.startswith('# "tmptlist.txt" created by klsetup, version 3.0h\n#\n# Categories:\n')
        entries = [l for l in lst.splitlines() if re.match(r"\d\. ", l)]
        assert entries == ["2. login.tpl          Current template set: qbn_s2 version 2.0a"], lst
        st = os.stat(templates / "tmptlist.txt")
        assert (st.st_mode & 0o777, st.st_uid) == (0o660, NOBODY.pw_uid)
        assert os.stat(dist / "tmptlist.txt").st_mode & 0o777 == 0o600
        # The old configuration untouched, the new one beside it; the CGI replaced by a rename.
        assert (cgi / "quorbane.ini").read_bytes() == ini_before
        new = (cgi / "quorbane.new").read_text()
        assert f"pophost 127.0.0.1\nport {pop.port}\n" in new and "original_pophost 127.0.0.1\n" in new
        st = os.stat(cgi / "quorbane.new")
        assert (st.st_mode & 0o777, st.st_uid) == (0o660, NOBODY.pw_uid)
        assert os.stat(cgi / "quorbane.cgi").st_ino != cgi_inode
        assert sorted(os.listdir(cgi)) == ["quorbane.cgi", "quorbane.ini", "quorbane.new"]
        for path, (mode, uid, kind) in tree(cgi, templates, images).items():
            assert kind != "link" and not mode & 0o002 and not os.path.basename(path).startswith(".klsetup-"), path
        assert set(os.listdir(web.dir)) == outside
        # The stamps never reach a page; the edited login page is the one served.
        with urllib.request.urlopen(web.cgi_url("quorbane.cgi"), timeout=30) as r:
            first = r.read().decode()
        assert "Sign in to the site" in first and "header:" not in first and "checksum" not in first, first
        page, cookies = login(web.cgi_url("quorbane.cgi"), "ivy", "Ivy-pw-1")
        assert "header:" not in page and "checksum" not in page
        assert "Upgraded hello" in page and any(c.startswith("utok=") for c in cookies), page
        user_dirs = sorted(p.name for p in templates.iterdir() if p.name.startswith("u_"))
        assert user_dirs

        # Users of the other layout, a planted link and the key file stay when not asked for.
        victim = scratch / "victim"
        victim.mkdir()
        (victim / "keep").write_text("keep\n")
        (templates / "n_ab").mkdir()
        (templates / "n_ab" / "user.dat").write_text("x\n")
        os.symlink(victim, templates / "u_link")
        (templates / "hide.key").write_text("k\n")
        (images / "logo.gif").write_bytes(b"GIF89a")
        (images / "sub").mkdir()
        (images / "sub" / "ring.wav").write_bytes(b"RIFF")
        os.symlink(victim / "keep", images / "planted.jpg")
        rc, out = run(dist, remove_answers(str(cgi), users="NO"))
        assert rc == 0, out
        assert "remove successful" in out, out
        assert "\nRemove quorbane CGI files from " + str(cgi) + " [YES]? " in out
        assert "\nRemove dunwick CGI files from " + str(cgi) + " [YES]? " in out
        assert (f"\nRemove template files and subdirectories from {templates} \n"
                "(This will not include any user information directories) [YES]? ") in out
        assert os.listdir(cgi) == []
        assert not images.exists()
        # The users' directories of both layouts and the key stay; a link is
        # removed as an entry, never followed.
        left = sorted(os.listdir(templates))
        assert left == sorted(user_dirs + ["n_ab", "hide.key"]), left
        assert (victim / "keep").exists()
        assert (templates / "n_ab" / "user.dat").exists()
        # Nothing of a remove is saved.
        assert "action upgrade\n" in (dist / "klsetup.dat").read_text()


def test_remove_with_users_and_from_another_name(dist, scratch):
    cgi, templates, images, victim = scratch / "cgi", scratch / "spool", scratch / "img", scratch / "victim"
    cgi.mkdir()
    victim.mkdir()
    (victim / "keep").write_text("keep\n")
    rc, out = run(dist, install_answers(str(cgi), str(templates), str(images), "127.0.0.1", delete="NO"))
    assert rc == 0, out
    check_install(dist, cgi, templates, images)
    os.rename(cgi / "quorbane.cgi", cgi / "webmail.cgi")
    os.rename(cgi / "quorbane.ini", cgi / "webmail.ini")
    (cgi / "other.cgi").write_text("another program\n")
    for d in ("u_00", "n_ab", "n_ab/ivy"):
        (templates / d).mkdir()
    (templates / "n_ab" / "ivy" / "user.dat").write_text("x\n")
    os.symlink(victim, templates / "u_link")
    (templates / "hide.key").write_text("k\n")
    os.symlink(victim / "keep", images / "planted.gif")
    (images / "logo.gif").write_bytes(b"GIF89a")
    # The cgi named with a wildcard is refused; its real name with the extension is taken without it.
    rc, out = run(dist, answers("3", str(cgi), "we*", "webmail.cgi", "", "NO", "", "", "", "YES", "", "", ""))
    assert rc == 0, out
    assert "klsetup cannot find an old version of quorbane in this directory. If you\n" in out
    assert "is no previous version of quorbane, please enter Q to quit" in out
    assert "Invalid name we*\n" in out
    assert f"\nRemove webmail CGI files from {cgi} [YES]? " in out
    assert sorted(os.listdir(cgi)) == ["other.cgi"]
    # NO to the images: untouched.
    assert sorted(os.listdir(images)) == ["logo.gif", "planted.gif"]
    assert (victim / "keep").read_text() == "keep\n"
    # The users' directories gone (a link in their place passed over, then
    # unlinked with the templates, never followed), the templates directory with them.
    assert not templates.exists()
    assert sorted(os.listdir(victim)) == ["keep"]
    assert "remove successful" in out
    log = (dist / "klsetup.log").read_text()
    assert "Removing quorbane, version " in log


# -- upgrade cases with piped answers -------------------------------------------

def installed(dist, scratch):
    """An install kept beside its distribution, one page edited there, and
    the distribution's pages restamped as version 2.0b."""
    cgi, templates, images = scratch / "cgi", scratch / "spool", scratch / "img"
    cgi.mkdir()
    rc, out = run(dist, install_answers(str(cgi), str(templates), str(images), "127.0.0.1", delete="NO"))
    assert rc == 0 and "Installation successful." in out, out
    (templates / "login.tpl").write_text((templates / "login.tpl").read_text().replace("Log in", "Enter", 1))
    rc, out = stamp(dist, dist / "tpl", "qbn_s2", "2.0b")
    assert rc == 0, out
    return cgi, templates, images


@pytest.mark.parametrize("replace, safe, wml, login_is_dist, listed, shown, absent", [
    ("NO", "YES", "NO", False, ["2. login.tpl"], ["Upgrade successful.", "\nUpdating unmodified template files"], []),
    ("NO", "NO", "NO", False, ["1. ch_pass.tpl", "2. login.tpl"], ["Upgrade successful."],
     ["Updating unmodified template files"]),
    ("YES", None, "NO", True, None, ["Upgrade successful.", "templates WILL be overwritten\n"],
     ["Do you want to view these categories now"]),
    ("YES", None, "YES", True, None, ["Upgrade successful."], ["\nCreating dunwick.ini file"]),
])
def test_upgrade_cases(dist, scratch, replace, safe, wml, login_is_dist, listed, shown, absent):
    cgi, templates, images = installed(dist, scratch)
    victim = scratch / "victim"
    victim.write_text("untouched\n")
    os.symlink(victim, cgi / "dunwick.ini")  # an existing WML configuration (a link) stays as it is
    ini_before = (cgi / "quorbane.ini").read_bytes()
    typed = ["2", replace, "", "", "", "/tqimg", wml, ""]
    if replace == "NO":
        typed += ["", safe, ""]
    typed += ["NO", "NO", ""]
    rc, out = run(dist, answers(*typed))
    assert rc == 0, out
    for text in shown:
        assert text in out, out
    for text in absent:
        assert text not in out, out
    assert ((templates / "login.tpl").read_bytes() == (dist / "tpl" / "login.tpl").read_bytes()) == login_is_dist
    lst = templates / "tmptlist.txt"
    if listed is None:
        assert not lst.exists() and not (dist / "tmptlist.txt").exists()
    else:
        entries = [l.split("Current")[0].rstrip() for l in lst.read_text().splitlines() if re.match(r"\d\. ", l)]
        for e in listed:
            assert e in entries, entries
        assert all(e.startswith("1. ") for e in entries if e != "2. login.tpl")
        assert (safe == "YES") == (entries == ["2. login.tpl"])
    assert (cgi / "quorbane.ini").read_bytes() == ini_before
    assert (cgi / "quorbane.new").exists()
    assert victim.read_text() == "untouched\n" and (cgi / "dunwick.ini").is_symlink()
    assert (cgi / "dunwick.cgi").exists() == (wml == "YES")
    assert "action upgrade\n" in (dist / "klsetup.dat").read_text()


@pytest.mark.parametrize("typed, shown", [
    # Enter switches to the install questions.
    (["", "q", ""], ["Please answer the following questions so I can setup quorbane\ncorrectly on your system\n"]),
    # A name must be a plain one; a good one continues under that name.
    (["bad/name.cgi", "q", ""], ["Invalid name bad/name\n"]),
])
def test_upgrade_without_an_old_installation(dist, scratch, typed, shown):
    empty = scratch / "empty"
    empty.mkdir()
    rc, out = run(dist, answers("2", "", str(empty), *typed))
    assert rc == 0, out
    assert ("\nklsetup cannot find an old version of quorbane in this directory. If you\n"
            "have changed the name of the cgi, please enter the new name now. If there\n"
            "is no previous version of quorbane, please press enter now to switch to the\n"
            "install questions [YES]? ") in out, out
    for text in shown:
        assert text in out, out
    assert os.listdir(empty) == []
