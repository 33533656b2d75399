"""Address books through the CGI under lighttpd after a real POP3 login:
creating, editing, saving and deleting books on the address-book page, the
public books of another user as group books, and a large book that loads
and saves without losing a line."""
import html
import re

import pytest

from fixtures import Dovecot, Lighttpd
from login_site import PAGES, LoginSite

ALICE, BOB, PASSWORD = "alice", "bob", "s3cret-Pw"

PICK = ("<html><body>PICK token=%%utoken%%\nEDIT[%%abook_edit%%]\nBOOKS[%%addr_books%%]\n"
        "ONLY[%%abook_only%%]\nGADDR[%%gaddr_books%%]\nTOLIST[%%tolist%%]\n"
        "<textarea name=\"abook\">%%abook%%</textarea>\nERR[%%error%%]\n</body></html>\n")


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(ALICE, PASSWORD)
        d.add_user(BOB, PASSWORD)
        yield d


@pytest.fixture
def site(pop, tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    for name, text in PAGES.items():
        (pages / name).write_text(text)
    (pages / "pick.tpl").write_text(PICK)
    with Lighttpd() as web:
        yield LoginSite(web, pop.port, templates=pages)


def login(site, user):
    site.cookies.clear()
    r = site.login(user, PASSWORD, page="pick")
    assert "PICK" in r.text, r.text
    token = site.token_of(r)
    assert token, r.text
    return token


def post(site, token, **form):
    return site.request(form={"utoken": token, **form}, cookies=False)


def user_dir(site, user):
    return site.user_dat(f"{user}@127.0.0.1").parent


def book_in_page(text):
    m = re.search(r'<textarea name="abook">(.*?)</textarea>', text, re.S)
    assert m, text
    return html.unescape(m.group(1))


def setting(site, user, key):
    m = re.search(rf"^{key} (.*)$", site.user_dat(f"{user}@127.0.0.1").read_text(), re.M)
    return m.group(1) if m else None


def test_create_edit_save_and_delete_books(site):
    token = login(site, ALICE)
    r = post(site, token, cmd="pick_set", page="pick", abook_edit="friends",
             abook="zoe@example.org\r\nAnn <ann@example.org>\r\n\r\nteam = a@example.org, b@example.org\r\n")
    assert "EDIT[friends]" in r.text, r.text
    assert "no-store" in dict((k.lower(), v) for k, v in r.headers).get("cache-control", ""), r.headers
    assert (user_dir(site, ALICE) / "friends.abk").read_text() == (
        "Ann <ann@example.org>\nteam = a@example.org, b@example.org\nzoe@example.org\n")
    assert book_in_page(r.text) == (user_dir(site, ALICE) / "friends.abk").read_text()
    assert '<option value="team">team' in r.text  # a list alias is offered by its name
    assert setting(site, ALICE, "addr_books") == "friends"
    assert setting(site, ALICE, "add_book") == "friends"

    post(site, token, cmd="pick_set", page="pick", abook_edit="work", abook="boss@example.org\n")
    assert setting(site, ALICE, "addr_books") == "work,friends"
    r = post(site, token, cmd="pick_set", edit_abook="on", abook_edit="friends")
    assert "EDIT[friends]" in r.text and "zoe@example.org" in book_in_page(r.text)
    r = post(site, token, cmd="pick_set", page="pick", abook_edit="friends", abook="only@example.org\n")
    assert setting(site, ALICE, "addr_books") == "friends,work"
    assert (user_dir(site, ALICE) / "friends.abk").read_text() == "only@example.org\n"

    # a refused name saves nothing and leaves the main book alone
    r = post(site, token, cmd="pick_set", page="pick", abook_edit="../friends", abook="evil@example.org\n")
    assert "Invalid address book name ../friends" in r.text
    assert (user_dir(site, ALICE) / "friends.abk").read_text() == "only@example.org\n"
    assert not (user_dir(site, ALICE) / "main.abk").exists()

    r = post(site, token, cmd="pick_set", del_abook="on", abook_edit="work")
    assert not (user_dir(site, ALICE) / "work.abk").exists()
    assert setting(site, ALICE, "addr_books") == "friends,"
    assert "EDIT[friends]" in r.text


def test_group_books_of_another_user(site):
    bob = login(site, BOB)
    post(site, bob, cmd="pick_set", page="pick", abook_edit="public_team",
         abook="crew = x@example.org\nCarol <carol@example.org>\n")
    post(site, bob, cmd="pick_set", page="pick", abook_edit="private", abook="secret@example.org\n")
    assert (user_dir(site, BOB) / "public_team.abk").exists()

    alice = login(site, ALICE)
    r = post(site, alice, cmd="pick_set", page="pick", gaddr_books="bob@127.0.0.1/nothere")
    assert "Can't open global address book" in r.text
    assert setting(site, ALICE, "gaddr_books") is None
    r = post(site, alice, cmd="pick_set", page="pick", gaddr_books="bob@127.0.0.1/private")
    assert "Can't open global address book" in r.text  # only public_ books are shared
    r = post(site, alice, cmd="pick_set", page="pick", gaddr_books="bob@127.0.0.1/../alice/team")
    assert "Can't open global address book" in r.text
    r = post(site, alice, cmd="pick_set", page="pick", gaddr_books="bob@127.0.0.1/team")
    assert "Can't open" not in r.text, r.text
    assert setting(site, ALICE, "gaddr_books") == "bob@127.0.0.1/team"
    assert "GADDR[bob@127.0.0.1/team]" in r.text
    tolist = r.text[r.text.index("TOLIST["):]
    assert "--public--" in tolist
    assert '<option value=" x@example.org">crew' in tolist  # the value as written after "="
    assert "carol@example.org" in tolist and "secret@example.org" not in tolist


def test_a_book_of_5000_entries_loads_and_saves_whole(site):
    token = login(site, ALICE)
    entries = [f"Person {i:05d} <p{i:05d}@example.org>" for i in range(5000)]
    text = "\r\n".join(reversed(entries)) + "\r\n"
    r = post(site, token, cmd="pick_set", page="pick", abook_edit="big", abook=text)
    saved = (user_dir(site, ALICE) / "big.abk").read_text()
    assert saved == "".join(e + "\n" for e in entries)
    assert book_in_page(r.text) == saved
    r = post(site, token, cmd="pick_set", edit_abook="on", abook_edit="big")
    assert book_in_page(r.text) == saved
    # saved again unchanged from the page, every line stays
    post(site, token, cmd="pick_set", page="pick", abook_edit="big", abook=book_in_page(r.text))
    assert (user_dir(site, ALICE) / "big.abk").read_text() == saved
