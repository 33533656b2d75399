"""The request cycle of the CGI, run directly as a web server runs it."""
import os
import signal
import stat
import subprocess
import time

import pytest

from cgi_direct import PROGRAM, Site, multipart, split_response


@pytest.fixture
def site(tmp_path):
    # The configuration is looked for in the program's directory first, so
    # each test runs a copy of the program in its own site directory.
    prog = tmp_path / "quorbane"
    prog.write_bytes(PROGRAM.read_bytes())
    prog.chmod(0o755)
    return Site(tmp_path, program=prog)


def run(site, **kw):
    return site.run(**kw)


def test_version_option_only_from_a_shell(site):
    p = subprocess.run([str(site.program), "-version"], capture_output=True, env={"PATH": "/bin"})
    assert p.returncode == 0
    assert p.stdout == b"Version: Quorbane v2.8e (build 01)\n"
    # Under a web server the arguments are words of the query: no option acts.
    p = run(site, query="-version", args=("-version",))
    assert b"Version:" not in p.stdout
    assert p.stdout.startswith(b"Content-type: text/html")


def test_missing_configuration_answers_header_only(site):
    (site.root / "quorbane.ini").unlink()
    p = run(site, query="cmd=list")
    assert p.returncode == 0
    assert p.stdout == (b"Content-type: text/html\nCache-Control: no-store\nReferrer-Policy: no-referrer\n"
                        b"Content-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n\n")


def test_sessionless_command_answers_its_page(site):
    p = run(site, query="cmd=manager")
    assert p.returncode == 0
    head, body = split_response(p.stdout)
    # The header announces UTF-8, the set of every page.
    assert head == ('Content-type: text/html; charset="UTF-8"\nCache-Control: no-store\nReferrer-Policy: no-referrer\n'
                    "Content-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN")
    assert b"Site administration" in body
    assert "Finished cmd=manager" in site.log_text()


def test_login_page_route_for_empty_and_unknown_commands(site):
    for q in ("", "cmd=nosuchcommand"):
        p = run(site, query=q)
        assert p.returncode == 0
        assert b"Log in to your mail" in p.stdout


@pytest.mark.parametrize("length,attack", [(2048, False), (2049, True)])
def test_query_length_limit(site, length, attack):
    q = "a=" + "x" * (length - 2)
    p = run(site, query=q)
    assert p.returncode == (1 if attack else 0)
    if attack:
        assert b"*** Hacking attempt from 127.0.0.1  reported to sysadmin ***" in p.stdout
        assert b"Error processing command" in p.stdout
        assert "Hacking attempt from 127.0.0.1" in site.log_text()
    else:
        assert b"Hacking" not in p.stdout


def test_query_mode_has_no_header_and_no_line_breaks(site):
    p = run(site, gateway=False, query="", args=("-query", "cmd=check"))
    assert p.returncode == 0
    assert p.stdout.endswith(b"-ERR Error: User token not available.{}\n")
    assert b"<br>" not in p.stdout


def test_unknown_setting_shown_on_the_page(site):
    site.write_ini("bogus_setting 1\n")
    p = run(site, query="cmd=list")
    head, body = split_response(p.stdout)
    assert head.startswith("Content-type: text/html")
    assert b"Unknown ini file setting line 6 {bogus_setting}" in body


def test_wml_error_page(site):
    site.write_ini("wml true\n")
    p = run(site, query="cmd=list")
    head, body = split_response(p.stdout)
    # One Cache-Control line, which keeps WAP gateways from storing the deck.
    assert [line for line in head.splitlines() if line.startswith("Cache-Control:")] == ["Cache-Control: no-store"]
    assert "Content-type: text/vnd.wap.wml" in head
    assert b"<wml>" in body and b"User token not available.{}<br/>" in body


def test_vhost_item_selects_section_only_when_well_formed(site):
    site.write_ini("vhost other.example\nwml true\nvend\n")
    p = run(site, query="cmd=list&vhost=Other.Example")
    assert b"text/vnd.wap.wml" in p.stdout
    p = run(site, query="cmd=list&vhost=other.example%0D%0Ax")
    assert b"text/vnd.wap.wml" not in p.stdout


def test_post_with_cmd_in_query_does_not_read_the_body(site):
    body = b"cmd=send&x=1"
    p = run(site, query="cmd=list", method="POST", body=body, content_type="application/x-www-form-urlencoded")
    assert p.returncode == 0
    assert "Method is post" not in site.log_text()
    assert "Query cmd = list" in site.log_text()


def test_post_without_match_needs_a_session(site):
    p = run(site, method="POST", body=b"nothing=1", content_type="application/x-www-form-urlencoded")
    assert p.returncode == 0
    assert b"User token not available" in p.stdout and b"Log in to your mail" in p.stdout
    assert "Method is post, cmd=()" in site.log_text()


def test_multipart_upload_leaves_no_file(site):
    data = bytes(range(256)) * 4000
    body, ct = multipart([("cmd", b"send", None), ("attach1", data, "a.bin")])
    p = run(site, method="POST", body=body, content_type=ct)
    assert p.returncode == 0
    assert site.upload_files() == []


@pytest.mark.parametrize("body,reason", [
    (b"--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\npartial", b"closing boundary"),
    (b"--B\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\ndata\r\n--B--\r\n", b"no name"),
    (b"--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\ndata\n--B--\r\n", b"inside its headers"),
])
def test_malformed_multipart_is_an_error_end(site, body, reason):
    p = run(site, method="POST", body=body, content_type="multipart/form-data; boundary=B")
    assert p.returncode == 1
    assert b"Malformed form data" in p.stdout and reason in p.stdout
    assert site.upload_files() == []


def test_multipart_without_boundary(site):
    p = run(site, method="POST", body=b"--B\r\n", content_type="multipart/form-data")
    assert p.returncode == 1
    assert b"t find boundary in mime contents multipart/form-data" in p.stdout
    assert b"E9: Can" in p.stdout


def test_dump_and_replay(site):
    site.write_ini("dump true\n")
    body = b"cmd=list&password=x"
    p = run(site, method="POST", body=body, content_type="application/x-www-form-urlencoded",
            env={"HTTP_COOKIE": "utok=abc"})
    assert p.returncode == 0
    assert p.stdout == b'Content-type: text/html\n\nData dumped\n'
    for name in ("dump.env", "dump.in"):
        assert stat.S_IMODE(os.stat(site.root / name).st_mode) == 0o600
    assert (site.root / "dump.in").read_bytes() == body
    assert b"HTTP_COOKIE=utok=abc" in (site.root / "dump.env").read_bytes()
    # The replay serves the saved request (the dump setting does not act under -test).
    p = subprocess.run([str(site.program), "-test"], cwd=site.root, capture_output=True, env={"PATH": "/bin"})
    assert p.returncode == 0
    assert b"User token not available.{abc}" in p.stdout
    assert "Method is post, cmd=(list)" in site.log_text()


def test_replay_without_dump_file_is_silent(site):
    p = subprocess.run([str(site.program), "-test"], cwd=site.root, capture_output=True, env={"PATH": "/bin"})
    assert p.returncode == 0 and p.stdout == b""


def test_signal_logs_and_removes_uploads(site):
    head = (b"--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n" + b"y" * 5000)
    env = {"PATH": "/bin", "SCRIPT_NAME": "/cgi-bin/quorbane", "REQUEST_METHOD": "POST", "GATEWAY_INTERFACE": "CGI/1.1",
           "CONTENT_TYPE": "multipart/form-data; boundary=B", "CONTENT_LENGTH": "100000"}
    p = subprocess.Popen([str(site.program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=site.root)
    p.stdin.write(head)
    p.stdin.flush()
    for _ in range(100):
        if site.upload_files():
            break
        time.sleep(0.05)
    assert site.upload_files(), "the upload file was not made"
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=10)
    assert p.returncode == 0
    assert site.upload_files() == []
    assert ": Signal: 15" in site.log_text()


def test_secrets_not_in_log(site):
    site.write_ini("log query,query_string,form,cookie\n")
    run(site, query="cmd=list&pass=qsecret&utoken=alice_0011", env={"HTTP_COOKIE": "utok=csecret"})
    run(site, method="POST", body=b"password=fsecret&cmd=x", content_type="application/x-www-form-urlencoded")
    log = site.log_text()
    for secret in ("qsecret", "alice_0011", "fsecret"):
        assert secret not in log
    assert "pass=****" in log


@pytest.mark.parametrize("page,expect", [
    ("login", b"&lt;form"),                       # the page file, shown as text
    ("", b"Null template file name"),
    ("../quorbane", b"Invalid template file name"),
    ("nosuchpage", b"Can't open"),
])
def test_template_source_page(site, page, expect):
    p = run(site, query=f"cmd=show_tpl&page={page}")
    assert p.returncode in (0, 1)
    head, body = split_response(p.stdout)
    assert expect in body, body[:2000]
    assert b"<form" not in body or page != "login"


def test_request_text_adds_no_line_to_the_log(site):
    run(site, query="cmd=x%0AFAKE_LINE%0D%0Aother")
    log = site.log_text()
    assert "FAKE_LINE" in log
    assert not any(line.startswith(("FAKE_LINE", "other")) for line in log.splitlines())


@pytest.mark.parametrize("value", ["java%09script:alert(1)", "java%0Ascript:alert(1)", "JaVa%0D%0AScRiPt:alert(1)"])
def test_script_url_split_by_control_characters_is_removed(site, value):
    p = run(site, query=f"page=list&set_b_list_prev={value}")
    head, body = split_response(p.stdout)
    flat = body.replace(b"\t", b"").replace(b"\r", b"").replace(b"\n", b"").lower()
    assert b"javascript:alert" not in flat
