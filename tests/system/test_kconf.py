"""The assistant's settings page of the default template set through
lighttpd after a Dovecot login: the page shows a kuser.dat written in the
engine's format (long lines, CR LF ends), a save round-trips every value and
keeps what the page does not edit, a missing file is made from the site's
kdefault.dat, the defaults button replaces the file on purpose, a file the
program cannot read is left alone, the WML deck saves what the HTML form
saves, and a save killed at any system call leaves the old or the new file
whole with the old file's mode."""
import html
import os
import re
import shutil
import socket
import stat
import time
import urllib.parse
import xml.dom.minidom
from pathlib import Path

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.common import chown_unprivileged
from login_site import SOURCE, LoginSite
from test_settings import settings_form, token_on

USER, PASSWORD = "kora", "Kconf-pw-4"
LOGIN = f"{USER}@127.0.0.1"
SMTP_HOST = "smtp.assist.example"
LAST_CHECK = 934552800
LONG_OFFER = "x" * 505 + " friend planted@example.test " + "y" * 300

ENGINE_FILE = (
    "# ini file written by the engine\r\n# library: KCOM2 v1.2c\r\n\r\n"
    "smtp_address mail.engine.example\r\n"
    f"last_check {LAST_CHECK}\r\ncheck_mins 45\r\nlast_report 934000000\r\nreport_days 6\r\nhold_days 8\r\n"
    "hostiles_removed 17\r\ncurrent_held 3\r\nintros_sent 11\r\n"
    "\r\n# Introduction Offer\r\n"
    f"offer {LONG_OFFER}\r\noffer Second line of the offer\r\n"
    "\r\n# Message Placed on Hold\r\nmpoh Your message waits.\r\n"
    "\r\n# Kovrin Report\r\nreport Report of the week\r\n"
    "\r\n# Notification of Introduction Received\r\nnir An introduction came.\r\n"
    "\r\n# Notification of Introduction Received (no Messages)\r\nnirm An introduction, nothing held.\r\n"
    "\r\n# Inform Friend of Acceptance\r\nifoa Welcome, friend.\r\n"
    "\r\n# List of Friends\r\nfriend ann@example.test\r\nfriend <b>bold</b>@example.test\r\n"
    "\r\n# List of Generic Friends\r\ngen_friend *@friends.example\r\n"
    "\r\n# List of Hostiles\r\nhostile spam@example.test\r\n"
    "\r\n# List of Generic Hostiles\r\ngen_hostile *@bulk.example\r\n"
    "\r\n# Introduction Offers\r\nintro_header carl@example.test 1 2 3\r\nintro_header short 1 2\r\n"
    "report_id 4321\r\noffer_id 1234\r\n")

DEFAULT_FILE = ("# the site's defaults\r\ncheck_mins 120\r\nreport_days 2\r\nhold_days 3\r\n"
                "offer This mailbox is screened: please answer to be let through.\r\n"
                "mpoh Held for now.\r\nfriend postmaster@site.example\r\n")


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


def make_site(pop, web, extra=f"smtphost {SMTP_HOST}\n"):
    return LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\n" + extra,
                     templates=SOURCE / "templates" / "default")


@pytest.fixture
def site(pop):
    with Lighttpd() as web:
        yield make_site(pop, web)


def log_in(site):
    return token_on(site.login(USER, PASSWORD, page=None))


def udir(site):
    return site.user_dat(LOGIN).parent


def put_file(path, text, mode=0o600):
    path.write_bytes(text.encode())
    chown_unprivileged(path)
    os.chmod(path, mode)


def kuser(site):
    return udir(site) / "kuser.dat"


def ktext(site):
    """The file's text with its line ends as written."""
    return kuser(site).read_bytes().decode()


def parse(text):
    """The file's lines as the engine reads them: (key, value) pairs."""
    out = []
    for line in text.split("\r\n"):
        if line and not line.startswith("#") and " " in line:
            out.append(tuple(line.split(" ", 1)))
    return out


def values(text, key):
    return [v for k, v in parse(text) if k == key]


def open_page(site, token, query="cmd=kconf"):
    r = site.request(f"{query}&utoken=" + urllib.parse.quote(token))
    assert r.status == 200 and "<h1>Assistant settings</h1>" in r.text, r.text + site.log_text()[-2000:]
    return r


def save(site, token, fields, **more):
    form = dict(fields, utoken=token, savekconf="Save", **more)
    return site.request(form=form)


def test_the_page_shows_an_engine_file_with_long_lines(site):
    token = log_in(site)
    put_file(kuser(site), ENGINE_FILE, 0o640)
    r = open_page(site, token)
    form = settings_form(r.text)
    assert form.fields["k_offer"] == LONG_OFFER + "\nSecond line of the offer\n"
    assert form.fields["k_friends"] == "ann@example.test\n<b>bold</b>@example.test\n"
    assert "<b>bold</b>" not in r.text  # escaped on the page
    assert form.fields["k_wild_friends"] == "*@friends.example\n"
    assert form.fields["k_hostile"] == "spam@example.test\n"
    assert form.fields["k_wild_hostile"] == "*@bulk.example\n"
    assert (form.fields["k_check_mins"], form.fields["k_report_days"], form.fields["k_hold_days"]) == ("45", "6", "8")
    counts = re.sub(r"<[^>]+>", " ", r.text)
    for label, n in (("Messages held now", 3), ("Hostile messages removed", 17), ("Introduction offers sent", 11)):
        assert re.search(rf"{label}\s+{n}\b", counts), counts
    assert time.ctime(LAST_CHECK)[:16] in r.text
    # Showing the page writes nothing.
    assert kuser(site).read_bytes() == ENGINE_FILE.encode()


def test_a_save_round_trips_every_value_and_keeps_the_rest(site):
    token = log_in(site)
    put_file(kuser(site), ENGINE_FILE, 0o640)
    form = settings_form(open_page(site, token).text).fields
    typed = dict(form, k_check_mins="25", k_report_days="9", k_hold_days="14", refresh="300",
                 k_offer="Hello,\r\nplease answer.\r\n\r\n" + "z" * 900,
                 k_friends="dora@example.test\r\n<i>eve</i>@example.test",
                 k_wild_friends="*@a.example\n*@b.example", k_hostile="", k_wild_hostile="*@c.example")
    r = save(site, token, typed)
    assert r.status == 200 and "Kovrin settings saved" in r.text, r.text + site.log_text()[-2000:]
    text = ktext(site)
    assert text.startswith("# ini file written by Quorbane 2.8e\r\n# library: KCOM2 v1.2c\r\n")
    assert "\n" not in text.replace("\r\n", "")
    assert values(text, "check_mins") == ["25"] and values(text, "report_days") == ["9"]
    assert values(text, "hold_days") == ["14"]
    assert values(text, "offer") == ["Hello,", "please answer.", "z" * 900]
    assert values(text, "friend") == ["dora@example.test", "<i>eve</i>@example.test"]
    assert values(text, "gen_friend") == ["*@a.example", "*@b.example"]
    assert values(text, "hostile") == []
    assert values(text, "gen_hostile") == ["*@c.example"]
    # What the page does not edit is kept as read.
    for key, want in (("smtp_address", ["mail.engine.example"]), ("last_check", [str(LAST_CHECK)]),
                      ("hostiles_removed", ["17"]), ("current_held", ["3"]), ("intros_sent", ["11"]),
                      ("mpoh", ["Your message waits."]), ("report", ["Report of the week"]),
                      ("nir", ["An introduction came."]), ("nirm", ["An introduction, nothing held."]),
                      ("ifoa", ["Welcome, friend."]), ("intro_header", ["carl@example.test 1 2 3"]),
                      ("report_id", ["4321"]), ("offer_id", ["1234"])):
        assert values(text, key) == want, key
    assert stat.S_IMODE(kuser(site).stat().st_mode) == 0o640
    assert re.search(r"^refresh 300$", site.user_dat(LOGIN).read_text(), re.M)
    assert sorted(p.name for p in udir(site).glob("kuser*")) == ["kuser.dat"]
    # The page shows what was saved.
    again = settings_form(open_page(site, token).text).fields
    for name in ("k_check_mins", "k_report_days", "k_hold_days", "refresh"):
        assert again[name] == typed[name], name
    assert again["k_friends"] == "dora@example.test\n<i>eve</i>@example.test\n"
    assert again["k_offer"] == "Hello,\nplease answer.\n" + "z" * 900 + "\n"


# Each value of the page: the form item, what is typed, the line or setting it becomes.
FORM_VALUES = [
    ("k_check_mins", "90", ("kuser", "check_mins", ["90"])),
    ("k_check_mins", "soon", ("kuser", "check_mins", ["0"])),
    ("k_report_days", "3", ("kuser", "report_days", ["3"])),
    ("k_report_days", "", ("kuser", "report_days", ["0"])),
    ("k_hold_days", "21 days", ("kuser", "hold_days", ["21"])),
    ("k_offer", "one\r\ntwo", ("kuser", "offer", ["one", "two"])),
    ("k_friends", "f@x.example", ("kuser", "friend", ["f@x.example"])),
    ("k_wild_friends", "*@x.example", ("kuser", "gen_friend", ["*@x.example"])),
    ("k_hostile", "h@x.example\r\n\r\n", ("kuser", "hostile", ["h@x.example"])),
    ("k_wild_hostile", "*@h.example", ("kuser", "gen_hostile", ["*@h.example"])),
    ("refresh", "45", ("user", "refresh", ["45"])),
    ("refresh", "5", ("user", "refresh", ["5"])),  # as typed: no fetch_min floor here
]


@pytest.mark.parametrize("item,typed,where", FORM_VALUES, ids=[f"{i}={t!r}" for i, t, _ in FORM_VALUES])
def test_each_value_of_the_page(site, item, typed, where):
    token = log_in(site)
    put_file(kuser(site), ENGINE_FILE)
    form = settings_form(open_page(site, token).text).fields
    r = save(site, token, dict(form, **{item: typed}))
    assert "Kovrin settings saved" in r.text, r.text
    kind, key, want = where
    if kind == "kuser":
        assert values(ktext(site), key) == want
    else:
        assert re.findall(rf"^{key} (.*)$", site.user_dat(LOGIN).read_text(), re.M) == want


# The configuration settings the assistant's files follow: the SMTP host a new file names.
HOSTS = [
    (f"smtphost {SMTP_HOST}\n", SMTP_HOST),
    ("smtphost $pophost\n", "127.0.0.1"),
    ("", socket.gethostname()),
]


@pytest.mark.parametrize("extra,host", HOSTS, ids=["smtphost", "pophost", "unset"])
def test_a_missing_file_is_made_from_the_site_defaults(pop, extra, host):
    with Lighttpd() as web:
        site = make_site(pop, web, extra)
        put_file(site.work / "kdefault.dat", DEFAULT_FILE, 0o644)
        token = log_in(site)
        assert not kuser(site).exists()
        form = settings_form(open_page(site, token).text).fields
        assert form["k_check_mins"] == "120" and form["k_friends"] == "postmaster@site.example\n"
        text = ktext(site)
        assert values(text, "smtp_address") == [host]
        assert values(text, "mpoh") == ["Held for now."]
        ids = [int(v) for v in values(text, "report_id") + values(text, "offer_id")]
        assert len(ids) == 2 and all(1 <= i <= 32000 for i in ids)
        assert stat.S_IMODE(kuser(site).stat().st_mode) == 0o600
        # Opened again, the file stays as written.
        open_page(site, token)
        assert ktext(site) == text


def test_without_a_defaults_file_the_built_in_values_hold(site):
    token = log_in(site)
    form = settings_form(open_page(site, token).text).fields
    assert (form["k_check_mins"], form["k_report_days"], form["k_hold_days"]) == ("60", "5", "5")
    assert values(ktext(site), "smtp_address") == [SMTP_HOST]
    assert "Last check" in open_page(site, token).text and "Not yet" in open_page(site, token).text


def test_the_defaults_button_replaces_the_file_on_purpose(site):
    token = log_in(site)
    put_file(site.work / "kdefault.dat", DEFAULT_FILE, 0o644)
    put_file(kuser(site), ENGINE_FILE, 0o640)
    # Without the session token nothing changes.
    r = site.request(form={"dfltkconf": "Defaults"})
    assert "<h1>Assistant settings</h1>" not in r.text
    r = site.request("cmd=dfltkconf")
    assert "<h1>Assistant settings</h1>" not in r.text
    assert kuser(site).read_bytes() == ENGINE_FILE.encode()
    page = settings_form(open_page(site, token).text)
    r = site.request(form=dict(page.fields, utoken=token, dfltkconf="Defaults"))
    assert "<h1>Assistant settings</h1>" in r.text, r.text
    text = ktext(site)
    assert values(text, "friend") == ["postmaster@site.example"]
    assert values(text, "smtp_address") == [SMTP_HOST]
    assert values(text, "hostile") == [] and values(text, "current_held") == ["0"]
    assert stat.S_IMODE(kuser(site).stat().st_mode) == 0o640


def test_an_unreadable_file_is_left_alone(site):
    token = log_in(site)
    put_file(site.work / "kdefault.dat", DEFAULT_FILE, 0o644)
    put_file(kuser(site), ENGINE_FILE, 0o000)
    if os.access(kuser(site), os.R_OK) and os.geteuid() != 0:
        pytest.skip("this user reads a mode 000 file")
    form = settings_form(open_page(site, token).text).fields
    assert form["k_friends"] == "" and form["k_check_mins"] == "60"  # the built-in values, not the file's
    r = save(site, token, dict(form, k_friends="new@example.test"))
    assert "Error saving Kovrin settings" in r.text, r.text
    os.chmod(kuser(site), 0o600)
    assert kuser(site).read_bytes() == ENGINE_FILE.encode()
    assert "Cannot read kuser data (" in site.log_text()
    assert sorted(p.name for p in udir(site).glob("kuser*")) == ["kuser.dat"]


def test_nothing_is_read_or_written_after_a_failed_session_check(site):
    token = log_in(site)
    put_file(kuser(site), ENGINE_FILE, 0o640)
    r = save(site, token + "0", {"k_friends": "intruder@example.test", "k_check_mins": "1"})
    assert "Kovrin settings saved" not in r.text
    r = site.request("cmd=kconf&utoken=" + urllib.parse.quote(token + "0"))
    assert "ann@example.test" not in r.text
    assert kuser(site).read_bytes() == ENGINE_FILE.encode()


def wml_fields(body):
    """The values the deck's Save anchor posts: its postfields, $(name) taken from the inputs."""
    doc = xml.dom.minidom.parseString(body)
    inputs = {i.getAttribute("name"): i.getAttribute("value") for i in doc.getElementsByTagName("input")}
    for go in doc.getElementsByTagName("go"):
        fields = {p.getAttribute("name"): p.getAttribute("value") for p in go.getElementsByTagName("postfield")}
        if "savekconf" in fields:
            return inputs, {k: inputs[v[2:-1]] if v.startswith("$(") else v for k, v in fields.items()}
    raise AssertionError(body)


def test_the_wml_deck_saves_what_the_html_form_saves(site):
    token = log_in(site)
    put_file(kuser(site), ENGINE_FILE, 0o640)
    html_fields = set(settings_form(open_page(site, token).text).fields) - {"ctok"}
    site.write_ini("wml true\n")
    try:
        r = site.request("cmd=config&utoken=" + urllib.parse.quote(token))
        assert "cmd=kconf" in r.text, r.text
        r = site.request("cmd=kconf&utoken=" + urllib.parse.quote(token))
        assert r.status == 200 and b"<wml>" in r.body, r.text
        inputs, posted = wml_fields(r.body)
        assert html_fields <= set(posted), html_fields - set(posted)
        assert inputs["k_friends"] == "ann@example.test\n<b>bold</b>@example.test\n"
        posted["k_hostile"] = inputs["k_hostile"] + "more@example.test\n"
        r = site.request(form=posted)
        assert r.status == 200 and b"<wml>" in r.body, r.text
        xml.dom.minidom.parseString(r.body)
        assert "Kovrin settings saved" in r.text
        text = ktext(site)
        assert values(text, "friend") == ["ann@example.test", "<b>bold</b>@example.test"]
        assert values(text, "hostile") == ["spam@example.test", "more@example.test"]
        assert values(text, "offer") == [LONG_OFFER, "Second line of the offer"]
    finally:
        site.write_ini()


PROBE = """#!/bin/sh
spec="$(cat "$(dirname "$0")/kill.spec")"
exec strace -f -qq -o /dev/null -e trace="$spec" -e inject="$spec":signal=KILL:when="$(cat "$(dirname "$0")/kill.when")" \
  "$(dirname "$0")/quorbane" "$@"
"""

# The system calls by which a save changes files.
SYSCALLS = ["openat", "write", "fsync", "chmod", "rename", "unlink"]


def test_a_save_killed_at_any_call_leaves_the_old_or_the_new_file_whole(site, tmp_path):
    if not shutil.which("strace"):
        pytest.skip("strace is not installed")
    token = log_in(site)
    old = ENGINE_FILE.encode()
    put_file(kuser(site), ENGINE_FILE, 0o640)
    form = settings_form(open_page(site, token).text).fields
    typed = dict(form, k_friends="killed@example.test\r\nsecond@example.test", k_check_mins="33",
                 utoken=token, savekconf="Save")
    probe = tmp_path / "probe.sh"
    probe.write_text(PROBE)
    site.web.add_cgi("quorbane-probe", str(probe))
    # Without debug lines the log takes fewer writes to kill at.
    ini = (Path(site.web.cgi_dir) / "quorbane.ini").read_text().replace("debug true\n", "")
    site.web.add_file("quorbane-probe.ini", ini)
    url = site.url().replace("/quorbane", "/quorbane-probe")

    def run(call, when):
        site.web.add_file("kill.spec", call)
        site.web.add_file("kill.when", str(when))
        return site_request(url, typed)
    if not run("openat", 65000):
        pytest.skip("the program could not be traced here")
    put_file(kuser(site), ENGINE_FILE, 0o640)
    news, left_old, left_new = set(), 0, 0
    for call in SYSCALLS:
        for when in range(1, 400):
            saved = run(call, when)
            data = kuser(site).read_bytes()
            assert data == old or values(data.decode(), "check_mins") == ["33"], (call, when, data[:300])
            if data != old:
                assert values(data.decode(), "friend") == ["killed@example.test", "second@example.test"]
                assert data.endswith(b"offer_id 1234\r\n"), (call, when)
                news.add(data)
            assert stat.S_IMODE(kuser(site).stat().st_mode) == 0o640, (call, when)
            put_file(kuser(site), ENGINE_FILE, 0o640)
            if saved:
                break
            if data == old:
                left_old += 1
            else:
                left_new += 1
        else:
            raise AssertionError(f"every save was killed at {call}")
    # Kills before the rename left the old file, kills after it the new one, and the new one is always the same.
    assert left_old and left_new and len(news) == 1, (left_old, left_new, len(news))


def site_request(url, form):
    """Posts the form; True when the page came back whole."""
    import urllib.request
    req = urllib.request.Request(url, data=urllib.parse.urlencode(form).encode())
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return b"</html>" in r.read()
    except Exception:
        return False
