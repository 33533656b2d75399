"""The setup wizard as a site administrator runs it: from an unpacked
distribution, answering through a real terminal (tmux) and with piped
answers; what it writes, with which modes and owners, and nothing outside
the answered directories; an install that lighttpd then serves, with a
Dovecot login through it; planted links and files of another user."""
import os
import pwd
import re
import subprocess
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.common import chown_unprivileged, scratch_dir, remove_tree
from login_site import numbered_message
from klsetup_site import DIST, Tmux, answers, install_answers, run, tree, unpack

pytestmark = pytest.mark.skipif(not (DIST / "klsetup").exists(), reason="the distribution is not built")

NOBODY = pwd.getpwnam("nobody")
ARG_HELP = "Usage: klsetup [option]"


@pytest.fixture
def scratch():
    d = scratch_dir("qb-klsetup-")
    yield Path(d)
    remove_tree(d)


@pytest.fixture
def dist(scratch):
    return unpack(scratch)


# -- the command line --------------------------------------------------------

@pytest.mark.parametrize("args, status, shown, absent", [
    (["-version"], 0, ["klsetup, version 3.0h\n", "Please press enter to quit..."], ["Options:"]),
    (["-VERSION"], 0, ["klsetup, version 3.0h\n"], []),
    (["help"], 0, [ARG_HELP, "For more information, e-mail: postmaster@localhost"], ["Please press enter"]),
    (["?"], 0, [ARG_HELP], ["Please press enter"]),
    (["? "], 1, ["Error: Invalid Argument\n", ARG_HELP], ["Please press enter"]),
    (["-bogus"], 1, ["Error: Invalid Argument\n", ARG_HELP], ["Options:"]),
    (["-debug", "-make"], 0, ["Error: Too many command line arguments\n", ARG_HELP, "Please press enter to quit...\n"],
     ["Options:"]),
    # -header asks for an absolute directory: the suggestion is refused, the end of input ends the run.
    (["-header"], 1, ["Directory for templates [./tpl]? ", "No root given! please enter a directory from the root\n"],
     ["Options:", "Updating headers"]),
    (["-checksum"], 0, ["Directory for tempates [./tpl]?", "\nUpdating checksums", "\nUpdate complete.\n"],
     ["Options:", "Directory for templates"]),
])
def test_command_line(dist, args, status, shown, absent):
    rc, out = run(dist, "\n", args)
    assert rc == status, out
    for text in shown:
        assert text in out, out
    for text in absent:
        assert text not in out, out


# -- the menu with piped answers ----------------------------------------------

MENU = ("Options:\n 1 Install quorbane, version {v}\n 2 Upgrade from earlier version of quorbane to quorbane, "
        "version {v}\n 3 Remove quorbane and associated files\n 4 Quit without install\n\nWhat do you want to do [1]? ")


@pytest.mark.parametrize("typed, status, shown", [
    (["4"], 0, ["\n----------------------------------------------------------\nGoodbye\n\n"]),
    (["9", "4"], 0, ["That is not a valid choice, please choose again\n"]),
    (["?", "4"], 0, ["No specific help is available for this question.\nFor more information, e-mail: "
                     "quorbane-support@localhost\n"]),
    (["2", "q", ""], 0, ["Upgrading quorbane to version ", "Please answer the following questions so I can upgrade "
                         "quorbane\ncorrectly on your system\n", "Would you like to replace the old templates [NO]? "]),
    (["3", "q", ""], 0, ["Please answer the following questions so I can remove quorbane correctly from\nyour system\n"
                         "You will be asked for directories then prompted to delete them\n",
                         "Where are the cgi files\n(this will be a scripts or cgi directory setup for the webserver)\n"
                         "[/usr/lib/cgi-bin]? "]),
    (["q", ""], 0, ["Please press enter to quit...\n"]),
    ([], 1, ["Please press enter to quit...\n"]),  # the end of input at the first question
])
def test_menu(dist, typed, status, shown):
    rc, out = run(dist, answers(*typed))
    assert rc == status, out
    version = subprocess.run([str(dist / "quorbane.cgi"), "-version"], capture_output=True,
                             text=True, env={}).stdout.split(" v", 1)[1].strip()
    assert MENU.format(v=version) in out, out
    # The distribution's defaults load (no error) and suggest Debian's directories.
    assert "Can't open file" not in out, out
    for text in shown:
        assert text in out, out
    # Quitting saves nothing and copies no log: only the wizard's own log is new.
    assert sorted(p.name for p in dist.iterdir() if p.name.startswith("klsetup")) == [
        "klsetup", "klsetup.log", "klsetup1.log"]
    assert oct(os.stat(dist / "klsetup.log").st_mode & 0o777) == "0o600"



def test_distribution_ships(dist):
    """The sample configurations, the wizard's defaults and what the install
    needs from them."""
    names = set(re.findall(r'X\(\w+, "([^"]+)"\)', (Path(__file__).parents[2] / "lib" / "setting_keys.h").read_text()))
    sample = (dist / "quorbane.ini").read_text()
    pairs = [line.split(None, 1) for line in sample.splitlines() if line.strip() and not line.startswith("#")]
    assert pairs and all(p[0] in names for p in pairs), [p for p in pairs if p[0] not in names]
    values = {p[0]: (p[1] if len(p) > 1 else "") for p in pairs}
    for secret in ("manager_password", "hide_key", "testweb_password", "testweb2_password"):
        assert values.get(secret, "") == "", secret
    assert values["notest"] == "true" and values["separator"] == "||"
    assert "vhost" not in values  # the lines the wizard appends apply to every host
    for managed in ("domain", "pophost", "smtphost", "templates", "workarea", "tqimg", "original_pophost"):
        assert managed not in values, managed
    assert (dist / "dunwick.ini").read_text().startswith(sample)
    assert (dist / "dunwick.ini").read_text()[len(sample):].rstrip().endswith("\nwml true")
    defaults = (dist / "kldflt.dat").read_text()
    assert defaults.startswith("# file written by klsetup, version 3.0h\n")
    for line in ("cgi_path /usr/lib/cgi-bin\n", "tqimg_dir /var/www/html/tqimg\n", "templates /var/lib/quorbane\n",
                 "prod_name quorbane\n"):
        assert line in defaults, line
    assert "/home/httpd" not in defaults and "\nwml " not in defaults
    assert oct(os.stat(dist / "kldflt.dat").st_mode & 0o777) == "0o644"


def test_questions_refuse_and_take_as_described(dist, scratch):
    cgi = scratch / "cgi"
    cgi.mkdir()
    rc, out = run(dist, answers("1", "relative/dir", str(scratch / "missing"), "?", str(cgi), "./tpl",
                                "yes", "q", ""))
    assert rc == 0, out
    assert "No root given! please enter a directory from the root\n" in out
    assert f"{scratch}/missing does not exist... please enter a valid directory\n" in out
    assert "The directory from which your web server runs CGI programs" in out  # its help text
    # The templates directory may be missing; "yes" to it is taken as TRUE.
    assert "Directory for templates [/var/lib/quorbane]? " in out
    assert "No root given! please enter a directory from the root" in out.split("Directory for templates")[1]
    assert "\nDirectory for .gif, .jpg and .wav files\n[/var/www/html/tqimg]? " in out


def test_make_writes_a_defaults_file(dist):
    rc, out = run(dist, answers("2.9", "", "UNIX", "NO", "YES", "site.test", "", "", "NO", "mydefaults", ""),
                  ["-make"])
    assert rc == 0, out
    assert "mydefaults.dat saved\n" in out
    text = (dist / "mydefaults.dat").read_text()
    assert text.startswith("# file written by klsetup, version 3.0h\n# library: INI v1.3c\n\n")
    assert "domain site.test\n" in text and "pophost mail.site.test\n" in text
    assert "smtphost mail.site.test\n" in text and "imaphost" not in text
    assert oct(os.stat(dist / "mydefaults.dat").st_mode & 0o777) == "0o600"
    rc, out = run(dist, answers("2.9", "", "UNIX", "NO", "NO", "NO", "other.txt", ""), ["-make"])
    assert "other.txt not valid: klsetup will only read .dat files" in out
    assert not (dist / "other.txt").exists()


# -- install -----------------------------------------------------------------

def check_install(dist, cgi, templates, images, status=0):
    """The files an install leaves: modes, owners, the saved answers."""
    t = tree(cgi, templates, images)
    for path, (mode, uid, kind) in t.items():
        assert kind != "link", path
        assert not mode & 0o002, path  # nothing writable by others
        name = os.path.basename(path)
        if name == "klsetup.dat":
            assert (mode, uid) == (0o600, 0), path
        elif kind == "dir":
            assert (mode, uid) == (0o770, NOBODY.pw_uid), path
        elif name in ("quorbane.cgi", "klsetup"):
            assert (mode, uid) == (0o770, NOBODY.pw_uid), path
        else:
            assert (mode, uid) == (0o660, NOBODY.pw_uid), path
        assert not name.startswith(".klsetup-"), path
    assert os.stat(templates).st_mode & 0o777 == 0o770
    assert os.stat(images).st_mode & 0o777 == 0o755
    saved = (dist / "klsetup.dat").read_text()
    assert "action upgrade\n" in saved
    for gone in ("replace_tmplts", "replace_ini", "del_users", "separator", "imaphost", "body_add", "\nset "):
        assert gone not in saved, gone
    return t


def test_install_through_a_terminal(dist, scratch):
    cgi, templates, images = scratch / "cgi", scratch / "spool", scratch / "img"
    cgi.mkdir()
    before = set(os.listdir(scratch))
    term = Tmux(dist)
    try:
        term.answer("What do you want to do [1]? ", "1")
        term.answer("Webserver directory for cgi-files (This must be a valid script directory)\n"
                    "[/usr/lib/cgi-bin]? ", str(cgi))
        term.answer("Directory for templates [/var/lib/quorbane]? ", str(templates))
        term.wait_for(f"{templates} does not exist... klsetup will create it")
        term.answer("Directory for .gif, .jpg and .wav files\n[/var/www/html/tqimg]? ", str(templates))
        term.wait_for("For efficiency, quorbane now source graphic and wav files from an images directory\n"
                      "that can be accessed from the cgi.\nPlease enter a directory with such a path. "
                      "For more information type '?' then press enter.")
        term.answer("Directory for .gif, .jpg and .wav files\n[/var/www/html/tqimg]? ", str(images))
        term.answer("Relative URL for HTML references to these images\n[/]? ", "/tqimg")
        term.answer("What is your domain name [your.domain]? ", "10.1.2.3")
        # A numeric domain suggests itself as the host.
        term.answer("What is the name of your pop host [10.1.2.3]? ", "")
        term.answer("What is the name of your smtp host [10.1.2.3]? ", "smtp.example.test")
        term.answer("Do you want to install/upgrade the dunwick cgi [NO]? ", "maybe")
        term.wait_for('Please enter either "YES" or "NO"')
        term.answer("Do you want to install/upgrade the dunwick cgi [NO]? ", "")
        s = term.wait_for("Do you want to change any of your answers [NO]? ")
        assert ("klsetup is ready to install quorbane, to version " in s and
                f"webserver directory: {cgi}\nimages directory:    {images}\ntemplates directory: {templates}\n"
                "ini file settings\npop host:            10.1.2.3\nsmtp host:           smtp.example.test\n"
                "domain name:         10.1.2.3\nrelative images URL: /tqimg\n" in s), s
        term.answer("", "")
        term.answer('Make a copy of the original templates to "' + str(templates) + '/originals" [YES]? ', "")
        term.answer("Shall I delete the temporary files [YES]? ", "NO")
        s = term.wait_for("install successful")
        assert "Installation successful." in s
        assert "http://10.1.2.3/cgi/quorbane.cgi" in s
        term.answer("Please press enter to quit...", "")
        term.wait_for("EXIT=0")
    finally:
        term.close()
    assert set(os.listdir(scratch)) - {".tmux-test"} == before | {"spool", "img"}
    check_install(dist, cgi, templates, images)
    assert sorted(os.listdir(cgi)) == ["quorbane.cgi", "quorbane.ini"]
    assert (templates / "login.tpl").read_bytes() == (DIST / "tpl" / "login.tpl").read_bytes()
    assert (templates / "login.wml").exists() and (templates / "originals" / "login.tpl").exists()
    assert not (templates / "originals" / "login.wml").exists()
    ini = (cgi / "quorbane.ini").read_text()
    assert ini.startswith("# quorbane.ini created by klsetup, version 3.0h for quorbane, version ")
    assert ini.endswith(f"\n\ndomain 10.1.2.3\npophost 10.1.2.3\nsmtphost smtp.example.test\n"
                        f"templates {templates}\nworkarea {templates}\ntqimg /tqimg\n"
                        "# Never change the next line, even if you change pophost\noriginal_pophost 10.1.2.3\n")
    assert (templates / "quorbane.ini").read_text() == ini
    # The distribution stays (NO to the clean-up) beside the wizard's log and answers.
    assert (dist / "quorbane.cgi").exists()
    log = (dist / "klsetup.log").read_text()
    assert "Info:  * klsetup, version 3.0h started *" in log and "Info:  * klsetup finished *" in log


def test_install_into_the_distribution_directory(dist, scratch):
    """The templates directory is the unpacked distribution itself: no file
    is copied onto itself, the tree is not copied into itself, and the
    install succeeds without offering to delete the sources."""
    cgi, images = scratch / "cgi", scratch / "img"
    cgi.mkdir()
    before = {p.name: p.read_bytes() for p in dist.iterdir() if p.is_file() and p.name not in ("klsetup.log", "klsetup1.log", "quorbane.ini")}
    rc, out = run(dist, answers("1", str(cgi), str(dist), str(images), "", "example.test", "127.0.0.1", "", "NO",
                                "NO", "NO", ""))
    assert rc == 0, out
    assert "Installation successful." in out and "install successful" in out, out
    assert "Shall I delete the temporary files" not in out
    # The sources are intact (the sample configuration is replaced by the
    # configuration's copy into the templates directory).
    for name, data in before.items():
        assert (dist / name).read_bytes() == data, name
    assert (dist / "quorbane.ini").read_text() == (cgi / "quorbane.ini").read_text()
    assert not (dist / "tpl" / "tpl").exists()
    assert (dist / "login.tpl").read_bytes() == (DIST / "tpl" / "login.tpl").read_bytes()
    assert (dist / "klsetup.log").stat().st_size > 0 and "action upgrade\n" in (dist / "klsetup.dat").read_text()
    assert sorted(os.listdir(cgi)) == ["quorbane.cgi", "quorbane.ini"]


def login(base_url, user, password):
    """The default login form posted as a browser sends it."""
    with urllib.request.urlopen(base_url, timeout=30) as r:
        page = r.read().decode()
    code = re.search(r'name="tcode" value="(\d+)"', page).group(1)
    form = urllib.parse.urlencode({"cmd": "login", "user": user, "pass": password, "tcode": code,
                                   "checknew": "on", "nflogin": "on"}).encode()
    with urllib.request.urlopen(urllib.request.Request(base_url, data=form), timeout=30) as r:
        return r.read().decode(), r.headers.get_all("Set-Cookie") or []


def test_installed_site_serves_a_login(dist, scratch):
    secret = "Site-secret-7"
    with (dist / "quorbane.ini").open("a") as f:
        f.write(f"manager_password {secret}\n")
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user("ivy", "Ivy-pw-1")
        pop.drop_message("ivy", numbered_message("ivy", 1, "Installed hello", "i"))
        os.rmdir(web.work_dir)
        templates, images = Path(web.dir) / "spool", Path(web.doc_root) / "tqimg"
        rc, out = run(dist, install_answers(web.cgi_dir, str(templates), str(images), f"127.0.0.1:{pop.port}",
                                            smtphost="127.0.0.1"))
        assert rc == 0, out
        assert "Installation successful." in out and "install successful" in out, out
        check_install(dist, web.cgi_dir, templates, images)
        # The clean-up left the wizard, its log and its answers only.
        assert sorted(os.listdir(dist)) == ["klsetup", "klsetup.dat", "klsetup.log", "klsetup1.log"]
        ini = (Path(web.cgi_dir) / "quorbane.ini").read_text()
        assert f"pophost 127.0.0.1\nport {pop.port}\nsmtphost 127.0.0.1\n" in ini
        assert "tqimg /tqimg\n" in ini
        version = subprocess.run([os.path.join(web.cgi_dir, "quorbane.cgi"), "-version"], capture_output=True,
                                 text=True, env={})
        assert version.stdout.startswith("Version: ") and version.returncode == 0
        page, cookies = login(web.cgi_url("quorbane.cgi"), "ivy", "Ivy-pw-1")
        assert "Installed hello" in page, page
        assert any(c.startswith("utok=") for c in cookies)
        assert any(p.name.startswith("u_") or p.is_dir() for p in templates.iterdir())
        # The secret is only in the two configuration files, neither readable by others.
        holders = []
        for root in (web.cgi_dir, templates, dist):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    p = os.path.join(dirpath, n)
                    if os.path.islink(p) or secret.encode() not in open(p, "rb").read():
                        continue
                    holders.append(p)
                    assert not os.stat(p).st_mode & 0o004, p
        assert sorted(holders) == sorted([os.path.join(web.cgi_dir, "quorbane.ini"), str(templates / "quorbane.ini")])


# -- hostile installs ----------------------------------------------------------

def test_planted_links_are_not_followed(dist, scratch):
    cgi, templates, images = scratch / "cgi", scratch / "spool", scratch / "img"
    victim_dir = scratch / "victim"
    for d in (cgi, templates, victim_dir):
        d.mkdir()
    victim = victim_dir / "file"
    victim.write_text("untouched\n")
    os.chmod(victim, 0o644)
    # The installation owner's directory with links in place of files and a directory.
    chown_unprivileged(templates)
    os.chmod(templates, 0o770)
    for name in ("login.tpl", "quorbane.ini"):
        os.symlink(victim, templates / name)
    os.symlink(victim_dir, templates / "originals")
    os.symlink(victim_dir, templates / "tpl")
    # Links in place of the wizard's log files.
    os.symlink(victim, dist / "klsetup.log")
    os.symlink(victim, dist / "init.log")
    rc, out = run(dist, install_answers(str(cgi), str(templates), str(images), "127.0.0.1", delete="NO"))
    assert rc == 0, out
    assert victim.read_text() == "untouched\n" and sorted(os.listdir(victim_dir)) == ["file"]
    assert os.stat(victim).st_mode & 0o777 == 0o644 and os.stat(victim).st_uid == 0
    # The files were replaced by new ones; the planted directory links made their copies fail.
    assert not (templates / "login.tpl").is_symlink() and (templates / "login.tpl").stat().st_uid == NOBODY.pw_uid
    assert f"Error creating template set directory {templates}/tpl." in out
    assert "Installation unsuccessful." in out
    assert os.path.islink(templates / "originals")
    assert not (dist / "klsetup.log").is_symlink()


def test_saved_answers_of_another_user_are_ignored(dist, scratch):
    cgi, templates = scratch / "cgi", scratch / "spool"
    cgi.mkdir()
    templates.mkdir()
    # The distribution's defaults (root's) name the templates directory; the
    # installation owner planted saved answers there.
    (dist / "kldflt.dat").write_text(f"templates {templates}\ncgi_name ../../tmp/evil\nwml_name a*\n")
    planted = templates / "klsetup.dat"
    planted.write_text(f"cgi_path {scratch}/victim\ninstall_dir /etc\nversion planted\nprod_name evil\n")
    chown_unprivileged(planted)
    rc, out = run(dist, answers("4"), ["-debug"])
    assert rc == 0, out
    log = (dist / "klsetup.log").read_text()
    assert f"file {{{planted}}} could not be opened for ini settings" in log
    assert "ini setting skipped {cgi_name=../../tmp/evil}" in log
    assert "ini setting skipped {wml_name=a*}" in log
    assert "planted" not in out and "What version of" not in out
    assert "Getting version from [./quorbane.cgi -version]" in log
    # Group-writable saved answers in the working directory are refused too.
    (dist / "klsetup.dat").write_text("prod_name brisel\n")
    os.chmod(dist / "klsetup.dat", 0o664)
    rc, out = run(dist, answers("4"))
    assert 'Error: Can\'t open file "klsetup.dat": owned or writable by another user\n' in out
    assert "Install quorbane" in out


def test_old_configuration_gives_only_its_settings(dist, scratch):
    cgi, templates, images = scratch / "cgi", scratch / "spool", scratch / "img"
    cgi.mkdir()
    (cgi / "quorbane.ini").write_text("domain old.example\ninstall_dir /etc\ncgi_name evil\n"
                                      "manager_password Old-secret-3\ntpl_set 1 a b c Set\n"
                                      "cgi_path /cgi-bin/mail\npophost renamed.example\n"
                                      "original_pophost first.example\n")
    chown_unprivileged(cgi / "quorbane.ini")
    rc, out = run(dist, install_answers(str(cgi), str(templates), str(images), "127.0.0.1", domain="",
                                        delete="NO"), ["-debug"])
    assert rc == 0, out
    assert "What is your domain name [old.example]? " in out
    saved = (dist / "klsetup.dat").read_text()
    assert "install_dir" not in saved and "cgi_name quorbane\n" in saved and "Old-secret-3" not in saved
    # The configuration's cgi_path (a URL) does not replace the script directory answered.
    assert f"cgi_path {cgi}\n" in saved and "Installation successful." in out, out
    assert sorted(os.listdir(cgi)) == ["quorbane.cgi", "quorbane.ini"]
    # The users' directories stay named after the first host.
    ini = (cgi / "quorbane.ini").read_text()
    assert ini.endswith("# Never change the next line, even if you change pophost\noriginal_pophost first.example\n")
    # With -debug the log passes its size limit and is rotated during the run.
    log = "".join(p.read_text() for p in [*dist.glob("klsetup*.log"), *templates.glob("klsetup*.log")])
    assert "Old-secret-3" not in log and "ini setting skipped {manager_password=xxxxx}" in log
    assert "ini setting skipped {install_dir=/etc}" in log
