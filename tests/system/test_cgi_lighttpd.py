"""The CGI served by lighttpd on 127.0.0.1, reached with real HTTP clients."""
import os
import shutil
import subprocess
import tempfile
import urllib.request

import pytest

INI = """templates {tpl}
separator ||
workarea {work}
log_file {work}/quorbane.log
debug true
notest true
"""


@pytest.fixture
def cgi_site(make_web_server, qb_program, qb_source_dir):
    program = qb_program("quorbane")
    web = make_web_server(cgi={"quorbane": program})
    # The shipped template set, readable by the server's user.
    tpl = os.path.join(tempfile.mkdtemp(prefix="qb-tpl-"), "default")
    shutil.copytree(os.path.join(qb_source_dir, "templates", "default"), tpl)
    for d, _, files in os.walk(os.path.dirname(tpl)):
        os.chmod(d, 0o755)
        for n in files:
            os.chmod(os.path.join(d, n), 0o644)
    ini = INI.format(tpl=tpl, work=web.work_dir)
    web.add_file("quorbane.ini", ini)
    web.program = program
    web.ini_text = ini
    yield web
    shutil.rmtree(os.path.dirname(tpl), ignore_errors=True)


def fetch(url, data=None, headers=None):
    req = urllib.request.Request(url, data=data, headers=headers or {})
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.status, r.headers, r.read()


def upload_files(web):
    return sorted(n for n in os.listdir(web.work_dir) if n.startswith("at"))


def test_get_answers_a_sessionless_page(cgi_site):
    status, headers, body = fetch(cgi_site.cgi_url("quorbane", "cmd=manager"))
    assert status == 200
    assert headers["Content-Type"] == 'text/html; charset="UTF-8"'
    assert b"Site administration" in body


def test_query_words_are_no_options(cgi_site):
    _, _, body = fetch(cgi_site.cgi_url("quorbane", "-version"))
    assert b"Version:" not in body


def test_hacking_attempt(cgi_site):
    _, _, body = fetch(cgi_site.cgi_url("quorbane", "a=" + "x" * 2100))
    assert b"*** Hacking attempt from 127.0.0.1  reported to sysadmin ***" in body


def curl_upload(url, path, extra=()):
    p = subprocess.run(["curl", "-sS", "--max-time", "60", "-F", "cmd=send", "-F", f"attach1=@{path}",
                        *extra, url], capture_output=True, check=True)
    return p.stdout


@pytest.fixture
def big_file(tmp_path):
    path = tmp_path / "big.bin"
    data = os.urandom(3 * 1024 * 1024 + 17)
    # Line ends and boundary-like text inside the data.
    data += b"\r\n--\r\n\r\n\r" + b"\r\n" * 300 + b"\r"
    path.write_bytes(data)
    return path, data


def test_upload_removed_at_request_end(cgi_site, big_file):
    path, _ = big_file
    body = curl_upload(cgi_site.cgi_url("quorbane"), path)
    assert b"User token not available" in body
    assert upload_files(cgi_site) == []


PROBE = """#!/bin/sh
exec strace -f -qq -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:retval=0 \
  "$(dirname "$0")/quorbane.bin" "$@"
"""


def test_upload_stored_byte_for_byte(cgi_site, big_file, tmp_path):
    # The request removes its uploads at its end; the probe runs the program
    # with file removal turned into a no-op, so the stored file can be read.
    if not shutil.which("strace"):
        pytest.skip("strace is not installed")
    probe = tmp_path / "probe.sh"
    probe.write_text(PROBE)
    cgi_site.add_cgi("quorbane.bin", cgi_site.program)
    cgi_site.add_cgi("quorbane-probe", str(probe))
    cgi_site.add_file("quorbane-probe.ini", cgi_site.ini_text)
    path, data = big_file
    body = curl_upload(cgi_site.cgi_url("quorbane-probe"), path)
    if b"User token not available" not in body:
        pytest.skip("the program could not be traced here: " + body[:200].decode(errors="replace"))
    files = upload_files(cgi_site)
    assert len(files) == 1
    stored = os.path.join(cgi_site.work_dir, files[0])
    assert os.stat(stored).st_mode & 0o777 == 0o600
    with open(stored, "rb") as f:
        assert f.read() == data
