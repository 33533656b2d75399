"""The login page and a session-checked page (no POP3 work) of quorbane
against the static hello CGI, through one private lighttpd in one run; the
session comes from one real login against a private Dovecot.

    /usr/bin/python3 bench/login_bench.py SECONDS HELLO QUORBANE TEMPLATES
"""
import http.client
import sys

from bench_common import fetch, login, set_up_quorbane, timed_turns
from fixtures import Dovecot, Lighttpd  # on the path through bench_common


def main():
    seconds, hello, quorbane, templates = float(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "quorbane": quorbane}) as web:
        set_up_quorbane(web, pop, templates, ignore_key=True)
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        token = login(conn, page="help")
        paths = {"hello": "/cgi-bin/hello", "login_page": "/cgi-bin/quorbane",
                 "session_page": f"/cgi-bin/quorbane?cmd=help&utoken={token}"}
        _, check = fetch(conn, "GET", paths["session_page"])
        assert b"<h1>Help</h1>" in check, "the session page did not pass its session check"
        fig = timed_turns(conn, web.proc.pid, paths, seconds)
        conn.close()
    for name in paths:
        print(f"{name:13s} {fig.rate(name):9.1f} req/s  {fig.ms(name):7.3f} ms/req  ratio to hello: "
              f"{fig.times(name, 'hello'):5.2f}  (HTTP {fig.codes(name)})")


if __name__ == "__main__":
    main()
