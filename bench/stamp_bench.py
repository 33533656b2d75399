"""The login page and a session-checked page of quorbane rendered from the
distribution's stamped templates (a header line and a checksum line in every
page and include) and from the unstamped source set, each against the static
hello CGI through the same private lighttpd in one run.

    /usr/bin/python3 bench/stamp_bench.py SECONDS HELLO HELLO_LOCK QUORBANE PLAIN_TEMPLATES STAMPED_TEMPLATES

HELLO_LOCK is the hello that pauses as long as a page that takes the user
lock: the floor of the session page.
"""
import http.client
import sys

from bench_common import fetch, login, set_up_quorbane, timed_turns
from fixtures import Dovecot, Lighttpd  # on the path through bench_common


def figures(seconds, hello, hello_lock, quorbane, templates):
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "hello_lock": hello_lock, "quorbane": quorbane}) as web:
        set_up_quorbane(web, pop, templates, ignore_key=True)
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        token = login(conn, page="help")
        paths = {"hello": "/cgi-bin/hello", "hello_lock": "/cgi-bin/hello_lock", "login_page": "/cgi-bin/quorbane",
                 "session_page": f"/cgi-bin/quorbane?cmd=help&utoken={token}"}
        _, check = fetch(conn, "GET", paths["session_page"])
        assert b"<h1>Help</h1>" in check, "the session page did not pass its session check"
        _, first = fetch(conn, "GET", paths["login_page"])
        assert b"header:" not in first and b"checksum" not in first, "a stamp reached the page"
        fig = timed_turns(conn, web.proc.pid, paths, seconds)
        conn.close()
    return paths, fig


def main():
    seconds, hello, hello_lock, quorbane = float(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    for label, templates in (("plain", sys.argv[5]), ("stamped", sys.argv[6])):
        paths, fig = figures(seconds, hello, hello_lock, quorbane, templates)
        for name in paths:
            floor = "hello_lock" if name == "session_page" else "hello"
            print(f"{label:8s} {name:13s} {fig.rate(name):9.1f} req/s  {fig.ms(name):7.3f} ms/req  ratio to {floor}: "
                  f"{fig.times(name, floor):5.2f}  cpu {fig.cpu_ms(name):6.3f} ms/req "
                  f"(hello {fig.cpu_ms('hello'):6.3f})  (HTTP {fig.codes(name)})")


if __name__ == "__main__":
    main()
