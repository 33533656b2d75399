"""The login and logout look after the new-mail cache: a login clears the
"unseen," marks of the inbox, a logout empties the cache of messages that
stay on the server."""
import pytest

from fixtures import Dovecot, Lighttpd
from login_site import LoginSite, make_pages

USER, PASSWORD = "nina", "Cache-pw-3"
LOGIN = f"{USER}@127.0.0.1"


def message(n):
    return (f"From: s{n}@example.test\r\nTo: {USER}@example.test\r\nSubject: cached {n}\r\n"
            f"Message-ID: <c{n}@example.test>\r\n\r\nbody {n}\r\n").encode()


@pytest.fixture
def site(tmp_path):
    pages = make_pages(tmp_path / "pages")
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, message(n))
        s = LoginSite(web, pop.port, templates=pages)
        s.pop = pop
        yield s


def inbox_records(site):
    udir = site.user_dat(LOGIN).parent
    hits = [p for p in udir.rglob("index.dat")]
    lines = []
    for p in hits:
        lines += [line for line in p.read_text(errors="replace").splitlines() if "cached " in line]
    return lines


def test_logout_empties_the_cache_and_login_clears_unseen(site):
    r = site.login(USER, PASSWORD, page="list", checknew="1")
    token = site.token_of(r)
    assert token, r.text
    recs = inbox_records(site)
    assert len(recs) == 3, site.log_text()[-2000:]
    assert all("unseen," in rec for rec in recs), recs
    # A second login clears the marks of the messages already seen.
    r = site.login(USER, PASSWORD, page="hello")
    token = site.token_of(r)
    recs = inbox_records(site)
    assert len(recs) == 3 and not any("unseen," in rec for rec in recs), recs
    # Logging out empties the cache; the server keeps its copies.
    site.request(f"cmd=logout&utoken={token}")
    assert inbox_records(site) == [], site.log_text()[-2000:]
    assert len(site.pop.mailbox_files(USER)) == 3
