"""The password page against the locked floor: the static hello CGI and a
hello that sleeps 1 ms (the pause after the user lock is taken), through
one private lighttpd in one run, with the CPU time per request (user+sys of
the CGI processes, which lighttpd reaps). Timed: the password form opened
from the settings page's button (`pass0`), and a whole change (`do_ch_pass`)
through a scripted poppassd on 127.0.0.1:106 (root; the port's lock of the
system tests is taken) with the settings written after it.

    /usr/bin/python3 bench/password_bench.py [SECONDS]
"""
import http.client
import re
import sys
import tempfile
import urllib.parse

from bench_common import (BENCH_PASSWORD, BENCH_USER, LOCK_PAUSE_US, POSTED, build_hellos, default_templates,
                          fetch, login, quorbane_program, set_up_quorbane, timed_turns)
from fixtures import Dovecot, Lighttpd, ScriptedPoppassd  # on the path through bench_common


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    with tempfile.TemporaryDirectory(prefix="qb-bench-") as scratch:
        cgi = build_hellos(scratch, {"hello": 0, "hello_1ms": LOCK_PAUSE_US})
        cgi["quorbane"] = quorbane_program()
        with Dovecot() as pop, Lighttpd(cgi=cgi) as web, ScriptedPoppassd() as service:
            set_up_quorbane(web, pop, default_templates(), "valid_pop 127.0.0.1\n", ignore_key=True)
            conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
            token = urllib.parse.unquote(login(conn, page="config"))
            _, page = fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=config&utoken={urllib.parse.quote(token)}")
            ctok = re.search(rb'name="ctok" value="([^"]*)"', page).group(1).decode()
            form = {"utoken": token, "ctok": ctok}
            open_form = urllib.parse.urlencode(dict(form, pass0="Change"))
            change = urllib.parse.urlencode(dict(form, do_ch_pass="Change", pop_name="127.0.0.1", pop_user=BENCH_USER,
                                                 old_pass=BENCH_PASSWORD, new_pass1=BENCH_PASSWORD,
                                                 new_pass2=BENCH_PASSWORD))
            reqs = {"hello": ("GET", "/cgi-bin/hello"),
                    "hello_1ms": ("GET", "/cgi-bin/hello_1ms"),
                    "password_form": ("POST", "/cgi-bin/quorbane", open_form, POSTED),
                    "password_change": ("POST", "/cgi-bin/quorbane", change, POSTED)}
            _, shown = fetch(conn, *reqs["password_form"])
            assert b"<h1>Change password</h1>" in shown, shown[-2000:]
            _, changed = fetch(conn, *reqs["password_change"])
            assert b"Password change succeeded" in changed, changed[-2000:]
            fig = timed_turns(conn, web.proc.pid, reqs, seconds)
            conn.close()
            dialogues = service.connections
    for name in reqs:
        print(f"{name:16s} {fig.rate(name):8.1f} req/s {fig.ms(name):7.3f} ms/req"
              f"  x hello {fig.times(name, 'hello'):5.2f}  x hello+1ms {fig.times(name, 'hello_1ms'):5.2f}"
              f"  cpu {fig.cpu_ms(name):6.3f} ms/req  (HTTP {fig.codes(name)})")
    print(f"poppassd dialogues: {dialogues}")


if __name__ == "__main__":
    main()
