"""The lighttpd fixture runs a CGI as an unprivileged user."""

import os
import subprocess
import urllib.request

import pytest


@pytest.fixture
def hello_cgi(qb_source_dir, tmp_path):
    """The benchmark's C hello CGI, built for the test."""
    exe = tmp_path / "hello"
    subprocess.run(["cc", "-O2", "-o", str(exe), os.path.join(qb_source_dir, "bench", "hello_cgi.c")],
                   check=True)
    return str(exe)


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.status, r.headers, r.read()


def test_c_cgi_output_is_served(make_web_server, hello_cgi):
    web = make_web_server(cgi={"hello": hello_cgi})
    status, headers, body = fetch(web.cgi_url("hello", "a=1"))
    assert status == 200
    assert headers["Content-Type"].startswith("text/html")
    assert b"Hello from CGI" in body
    assert b'<p id="query">a=1</p>' in body


SCRIPT = """#!/bin/sh
printf 'Content-Type: text/plain\\r\\n\\r\\n'
echo "uid=$(id -u) work=$QB_WORK_DIR extra=$QB_EXTRA method=$REQUEST_METHOD"
echo written > "$QB_WORK_DIR/out.txt" && echo wrote
echo "to stderr" >&2
"""


def test_cgi_gets_env_writes_work_dir_and_runs_unprivileged(make_web_server, tmp_path):
    script = tmp_path / "env.sh"
    script.write_text(SCRIPT)
    web = make_web_server(cgi={"env.sh": str(script)}, env={"QB_EXTRA": "x1"})
    _, _, body = fetch(web.cgi_url("env.sh"))
    text = body.decode()
    assert f"work={web.work_dir} extra=x1 method=GET" in text
    assert "wrote" in text
    with open(os.path.join(web.work_dir, "out.txt")) as f:
        assert f.read() == "written\n"
    if os.geteuid() == 0:
        assert "uid=0 " not in text
    assert "to stderr" in web.cgi_log_text()


def test_static_file_and_cgi_added_while_running(web_server, hello_cgi):
    web_server.add_file("index.html", "<title>static</title>", where="htdocs")
    assert b"<title>static</title>" in fetch(web_server.url("/"))[2]
    web_server.add_cgi("late", hello_cgi)
    assert b"Hello from CGI" in fetch(web_server.cgi_url("late"))[2]
