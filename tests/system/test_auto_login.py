"""The auto-login hand-over through the CGI: a logged-in user's
send_auto_login writes a one-time pass file and redirects the browser to the
receiving installation's login, which logs in with it once."""
import http.client
import re
import urllib.parse

import pytest

from fixtures import Dovecot, Lighttpd
from login_site import LoginSite, make_pages

USER, PASSWORD = "olga", "Hand-over-9"


@pytest.fixture
def site(tmp_path):
    pages = make_pages(tmp_path / "pages")
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        url = f"http://127.0.0.1:{web.port}/cgi-bin/quorbane"
        yield LoginSite(web, pop.port, templates=pages,
                        extra=f"auto_login 1 {url} $(workarea) lang=en\nauto_login 2 {url}\n")


def get(site, query):
    conn = http.client.HTTPConnection(site.web.host, site.web.port, timeout=30)
    conn.request("GET", site.url(query).split(str(site.web.port), 1)[1])
    r = conn.getresponse()
    body = r.read().decode(errors="replace")
    conn.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body


def pass_files(site):
    return sorted(p.name for p in site.work.glob("pf_*.tmp"))


def test_hand_over_logs_in_once(site):
    token = site.token_of(site.login(USER, PASSWORD))
    assert token
    status, headers, body = get(site, f"cmd=send_auto_login&n=1&utoken={urllib.parse.quote(token)}")
    location = headers.get("location", "")
    assert "cmd=auto_login&user=olga&pass_file=pf_" in location and location.endswith("&lang=en&&"), (status, headers, body)
    files = pass_files(site)
    assert len(files) == 1 and re.fullmatch(r"pf_[A-Za-z0-9]{16}\.tmp", files[0])
    # The password is not in the file in the clear.
    assert PASSWORD not in (site.work / files[0]).read_text(errors="replace")
    query = location.split("?", 1)[1]
    status, headers, body = get(site, query)
    assert site.token_of(type("R", (), {"text": body})()), body + site.log_text()[-3000:]
    assert pass_files(site) == []
    assert "Signal: " not in site.log_text()
    # The pass file works once only.
    status, headers, body = get(site, query)
    assert not site.token_of(type("R", (), {"text": body})()), body


@pytest.mark.parametrize("query", ["cmd=send_auto_login&n=0", "cmd=send_auto_login&n=11",
                                   "cmd=send_auto_login&n=3", "cmd=send_auto_login&n=2"])
def test_refused_hand_overs_write_nothing(site, query):
    token = site.token_of(site.login(USER, PASSWORD))
    n = re.search(r"n=(\d+)", query).group(1)
    status, headers, body = get(site, f"{query}&utoken={urllib.parse.quote(token)}")
    assert "location" not in headers
    assert f"Transfer {n} failed" in body
    assert pass_files(site) == []


def test_hand_over_needs_a_session(site):
    status, headers, body = get(site, "cmd=send_auto_login&n=1")
    assert "location" not in headers
    assert pass_files(site) == []
