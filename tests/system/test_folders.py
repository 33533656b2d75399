"""Folder commands through the CGI with a logged-in session: creating and
deleting folders, moving, copying and deleting messages by selection, and
the disk use kept in user.dat. The folder list page itself comes with the
new-mail check; until then the commands end on its "not available" page,
so these tests look at index.dat, the message files and user.dat."""
import re
import time

import pytest

from fixtures import Dovecot, Lighttpd
from fixtures.common import chown_unprivileged
from login_site import PAGES, LoginSite

USER, PASSWORD = "alice", "s3cret-Pw"
LOGIN = f"{USER}@127.0.0.1"

FIELDS = 24


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


@pytest.fixture
def site(pop, tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    for name, text in PAGES.items():
        (pages / name).write_text(text)
    (pages / "folders.tpl").write_text("<html><body>FOLDERS\n%%error%%\n</body></html>\n")
    (pages / "flist.tpl").write_text("<html><body>FLIST[%%fldlist%%]\n%%error%%\n</body></html>\n")
    (pages / "rejsel.tpl").write_text("<html><body>REJSEL[%%rej_senders%%|%%rej_count%%|%%rej_items%%]\n"
                                      "%%error%%\n</body></html>\n")
    with Lighttpd() as web:
        yield LoginSite(web, pop.port, extra="no_trash false\n", templates=pages)


def logged_in(site):
    r = site.login(USER, PASSWORD)
    token = site.token_of(r)
    assert token, r.text
    return token


def folders(site):
    text = site.user_dat(LOGIN).read_text()
    return {m.group(2): int(m.group(1)) for m in re.finditer(r"^folder (\d+) (.*)$", text, re.M)}


def trash_slot(site):
    return folders(site)["Trash Can"]  # the waste_name folder every user gets


def diskuse(site):
    m = re.search(r"^diskuse (\d+)$", site.user_dat(LOGIN).read_text(), re.M)
    return int(m.group(1)) if m else 0


def post(site, token, **form):
    return site.request(form={"utoken": token, **form}, cookies=False)


def put_messages(site, folder, mids, senders=None):
    """Files messages into a folder as a download would: index lines and files."""
    d = site.user_dat(LOGIN).parent / str(folder)
    d.mkdir(exist_ok=True)
    chown_unprivileged(d)
    lines = []
    for i, mid in enumerate(mids, start=100):
        body = f"Message-ID: {mid}\nSubject: s{i}\n\nbody {i}\n"
        (d / f"m_{i}.dat").write_text(body)
        chown_unprivileged(d / f"m_{i}.dat")
        rec = [""] * FIELDS
        rec[0], rec[3], rec[4], rec[12], rec[14] = str(i), mid, f"s{i}", "0", str(len(body))
        if senders:
            rec[5] = senders[i - 100]
        lines.append("\t".join(rec) + "\t\n")
    (d / "index.dat").write_text("".join(lines))
    chown_unprivileged(d / "index.dat")
    return d


def index_mids(site, folder):
    f = site.user_dat(LOGIN).parent / str(folder) / "index.dat"
    if not f.exists():
        return []
    return [line.split("\t")[3] for line in f.read_text().splitlines() if line]


def test_create_and_delete_folders(site):
    token = logged_in(site)
    r = post(site, token, fld_create="Create", newname="Projects")
    assert "FOLDERS" in r.text, r.text
    slot = folders(site)["Projects"]
    r = post(site, token, fld_create="Create", newname="projects")
    assert "Sorry, that folder already exists" in r.text
    # a folder holding a message is not deleted; an empty one goes with its directory
    put_messages(site, slot, ["<keep@x>"])
    r = post(site, token, fld_delete="Delete", dstfld=str(slot))
    assert "Cannot delete folder Projects as it contains 1 items" in r.text, r.text
    (site.user_dat(LOGIN).parent / str(slot) / "m_100.dat").unlink()
    (site.user_dat(LOGIN).parent / str(slot) / "index.dat").write_text("")
    r = post(site, token, fld_delete="Delete", dstfld=str(slot))
    assert "FOLDERS" in r.text, r.text
    assert "Projects" not in folders(site)
    left = site.user_dat(LOGIN).parent / str(slot)
    assert not left.exists(), (list(left.iterdir()), site.log_text()[-3000:])


def test_move_copy_and_delete_a_selection(site):
    token = logged_in(site)
    post(site, token, fld_create="Create", newname="A")
    post(site, token, fld_create="Create", newname="B")
    f = folders(site)
    a, b = f["A"], f["B"]
    trash = trash_slot(site)
    placed = put_messages(site, a, ["<m1@x>", "<m2@x>", "<m3@x>"])
    uncounted = sum(p.stat().st_size for p in placed.glob("m_*.dat"))  # filed behind the CGI's back
    post(site, token, movesel="Move", fld=str(a), dstfld=str(b), sel_100="on", sel_102="on")
    assert index_mids(site, a) == ["<m2@x>"]
    assert index_mids(site, b) == ["<m1@x>", "<m3@x>"]
    assert not (site.user_dat(LOGIN).parent / str(a) / "m_100.dat").exists()
    ids_b = [line.split("\t")[0] for line in (site.user_dat(LOGIN).parent / str(b) / "index.dat").read_text().splitlines()]
    post(site, token, copysel="Copy", fld=str(b), dstfld=str(a), **{f"sel_{ids_b[0]}": "on"})
    assert index_mids(site, a) == ["<m2@x>", "<m1@x>"]
    # deleting goes through the trash (no_trash false)
    post(site, token, delsel="Delete", fld=str(a), **{"sel_101": "on"})
    assert index_mids(site, a) == ["<m1@x>"]
    assert "<m2@x>" in index_mids(site, trash)
    # the disk use follows every file the commands wrote and removed
    total = sum(p.stat().st_size for p in site.user_dat(LOGIN).parent.glob("*/m_*.dat"))
    assert diskuse(site) == total - uncounted


def test_move_to_the_same_folder_is_refused(site):
    token = logged_in(site)
    post(site, token, fld_create="Create", newname="A")
    a = folders(site)["A"]
    put_messages(site, a, ["<m1@x>"])
    r = post(site, token, movesel="Move", fld=str(a), dstfld=str(a), sel_100="on")
    assert "Source=Destination  Select a different destination folder" in r.text, r.text
    assert index_mids(site, a) == ["<m1@x>"]


def test_folder_option_list_on_pages(site):
    token = logged_in(site)
    post(site, token, fld_create="Create", newname="<b>&co")
    slot = folders(site)["<b>&co"]
    r = site.request(f"cmd=show&page=flist&utoken={token}", cookies=False)
    m = re.search(r"FLIST\[(.*?)\]", r.text, re.S)
    assert m, r.text
    text = m.group(1)
    assert text.startswith('<option value="0">New Mail</option>\n'), text
    assert f'<option value="{slot}">&lt;b&gt;&amp;co' in text, text
    assert "<b>" not in text


def test_rejected_senders_match_only_themselves(site):
    token = logged_in(site)
    post(site, token, fld_create="Create", newname="A")
    a = folders(site)["A"]
    put_messages(site, a, ["<m1@x>", "<m2@x>", "<m3@x>"],
                 senders=["Spam Co <sp*m@bad.example>", "x@y,*", "Ann <ann@ok.example>"])
    r = post(site, token, rejsel="Reject", fld=str(a), sel_100="on", sel_101="on", sel_102="on")
    # Asked first: the senders that can be refused are named and nothing changes yet.
    m = re.search(r"REJSEL\[(.*?)\|(\d+)\|(.*?)\]", r.text)
    assert m and m.groups() == ("sp*m@bad.example, ann@ok.example", "3", "100,101,102"), r.text
    assert re.findall(r"^rf: (.*)$", site.user_dat(LOGIN).read_text(), re.M) == []
    assert index_mids(site, a) == ["<m1@x>", "<m2@x>", "<m3@x>"]
    # A confirmation naming no message of the folder changes nothing either.
    post(site, token, rejsel="Reject", fld=str(a), rejsel_items="999,x,-1")
    assert index_mids(site, a) == ["<m1@x>", "<m2@x>", "<m3@x>"]
    post(site, token, rejsel="Reject", fld=str(a), rejsel_items=m.group(3))
    rf = re.findall(r"^rf: (.*)$", site.user_dat(LOGIN).read_text(), re.M)
    assert rf == ["ann@ok.example", "sp\\*m@bad.example"], rf
    assert index_mids(site, a) == []


def test_folders_page_lists_every_folder(site):
    import os
    token = logged_in(site)
    page = site.tpl / "folders.tpl"
    page.write_text("<html><body>FOLDERS\n%%begin_flist%%\nROW[%%f_name%%|%%f_msgs%%]\n%%end_flist%%\n"
                    "%%error%%\n</body></html>\n")
    os.chmod(page, 0o644)
    post(site, token, fld_create="Create", newname="Projects")
    put_messages(site, folders(site)["Projects"], ["<a@x>", "<b@x>"])
    r = post(site, token, fld_manage="Folders")
    rows = re.findall(r"ROW\[([^|\]]*)\|(\d*)\]", r.text)
    names = [n for n, _ in rows]
    assert "Projects" in names and "Trash Can" in names, r.text
    assert dict(rows)["Projects"] == "2", r.text


def test_row_blocks_on_a_page_shown_by_name(site):
    """A page that no folder command prepared (cmd=show) renders the folder rows and the current
    folder's message rows after the session check, and none without a session."""
    import os
    token = logged_in(site)
    post(site, token, fld_create="Create", newname="Projects")
    put_messages(site, 0, ["<a@x>", "<b@x>"])
    page = site.tpl / "rows.tpl"
    page.write_text("<html><body>\n%%begin_flist%%\nFROW[%%f_name%%|%%f_msgs%%]\n%%end_flist%%\n"
                    "%%begin_list%%\nMROW[%%h_subject%%]\n%%end_list%%\n</body></html>\n")
    os.chmod(page, 0o644)
    r = site.request(f"cmd=show&page=rows&utoken={token}", cookies=False)
    frows = dict(re.findall(r"FROW\[([^|\]]*)\|(\d*)\]", r.text))
    assert frows.get("Projects") == "0", r.text
    assert "2" in frows.values(), r.text  # folder 0 holds the two messages
    assert sorted(re.findall(r"MROW\[([^\]]*)\]", r.text)) == ["s100", "s101"], r.text
    r = site.request("cmd=show&page=rows&utoken=nobody_00", cookies=False)
    assert "FROW[" not in r.text and "MROW[" not in r.text, r.text


def test_web_server_ending_a_finished_request_cuts_only_its_pause(site):
    """lighttpd sends SIGTERM to a program whose response is complete; a
    request that took the user lock then ends its release pause at once, and
    the closing steps still run: the lock file is gone and the process ends
    by itself (it logs the early end and nothing of a signal)."""
    site.write_ini("log lock\n")
    token = logged_in(site)
    before = site.log_text()
    site.request(f"cmd=list&utoken={token}")
    for _ in range(100):
        tail = site.log_text()[len(before):]
        if "lock: pause ended by SIGTERM" in tail:
            break
        time.sleep(0.05)
    assert "lock: pause ended by SIGTERM" in tail
    assert "Signal: 15" not in tail
    assert not list(site.user_dat(LOGIN).parent.glob("user_lock*"))
