"""The address-book page ("pick", cmd=pick_edit) with a 5,000-entry book
against the static hello CGI and the hello CGI that pauses 1 ms (the floor
of a page that takes the user lock), through one private lighttpd in one
run, after one real login against a private Dovecot. Gives requests per
second, the ratios and the CPU time per request (user+sys of the CGI
processes, from lighttpd's waited-for children).

    /usr/bin/python3 bench/abook_bench.py [SECONDS]
"""
import http.client
import shutil
import sys
import tempfile
import urllib.parse

from bench_common import (LOCK_PAUSE_US, POSTED, build_hellos, default_templates, fetch, login, quorbane_program,
                          set_up_quorbane, timed_turns)
from fixtures import Dovecot, Lighttpd  # on the path through bench_common

ENTRIES = 5000


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    scratch = tempfile.mkdtemp(prefix="qb-abook-bench.")
    try:
        hellos = build_hellos(scratch, {"hello": 0, "hello_lock": LOCK_PAUSE_US})
        run(seconds, hellos["hello"], hellos["hello_lock"], quorbane_program())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(seconds, hello, hello_lock, quorbane):
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "hello_lock": hello_lock, "quorbane": quorbane}) as web:
        set_up_quorbane(web, pop, default_templates())
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        token = urllib.parse.unquote(login(conn, page="help"))
        book = "".join(f"Person {i:05d} <p{i:05d}@example.org>\n" for i in range(ENTRIES))
        save = {"utoken": token, "cmd": "pick_set", "page": "pick", "abook_edit": "big", "abook": book}
        fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(save), POSTED)
        pick = f"/cgi-bin/quorbane?cmd=pick_edit&utoken={urllib.parse.quote(token)}"
        _, check = fetch(conn, "GET", pick)
        assert check.count(b"@example.org&gt;\n") >= ENTRIES, "the pick page does not show the whole book"
        paths = {"hello": "/cgi-bin/hello", "hello_lock": "/cgi-bin/hello_lock", "pick_page": pick}
        for path in paths.values():
            fetch(conn, "GET", path)
        fig = timed_turns(conn, web.proc.pid, paths, seconds, warm_up=0)
        conn.close()
    print(f"pick page with a {ENTRIES}-entry book ({len(check)} bytes), {seconds:.0f} s per page")
    for name in paths:
        print(f"{name:11s} {fig.rate(name):8.1f} req/s  {fig.ms(name):7.3f} ms/req  "
              f"cpu {fig.cpu_ms(name):6.3f} ms/req  "
              f"x hello {fig.times(name, 'hello'):5.2f}  x hello_lock {fig.times(name, 'hello_lock'):5.2f}"
              f"  (HTTP {fig.codes(name)})")


if __name__ == "__main__":
    main()
