"""The settings page and its save against the static hello CGI and a hello
that sleeps 1 ms (the floor of a page that takes the user lock: the pause
after a lock is taken), through one private lighttpd in one run; the
session comes from one real login against a private Dovecot. Prints the
rate, the time per request, both ratios and the CPU time per request
(user+sys of the CGI processes, which lighttpd reaps).

    /usr/bin/python3 bench/settings_bench.py SECONDS HELLO HELLO_1MS QUORBANE TEMPLATES
"""
import http.client
import sys
import urllib.parse

from bench_common import POSTED, fetch, login, set_up_quorbane, timed_turns
from fixtures import Dovecot, Lighttpd  # on the path through bench_common


def main():
    seconds, hello, hello_1ms, quorbane, templates = float(sys.argv[1]), *sys.argv[2:6]
    cgi = {"hello": hello, "hello_1ms": hello_1ms, "quorbane": quorbane}
    with Dovecot() as pop, Lighttpd(cgi=cgi) as web:
        set_up_quorbane(web, pop, templates, "use_page_size true\n", ignore_key=True)
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        token = urllib.parse.unquote(login(conn, page="help"))
        _, check = fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=config&utoken={urllib.parse.quote(token)}")
        assert b"<h1>Settings</h1>" in check, "the settings page did not pass its session check"
        save = urllib.parse.urlencode({"utoken": token, "saveconfig": "Save", "real_name": "Bench User",
                                       "sig": "Regards,\nBench", "page_size": "20", "sort_on": "arrival",
                                       "setcookie": "off"})
        reqs = {"hello": ("GET", "/cgi-bin/hello"),
                "hello_1ms": ("GET", "/cgi-bin/hello_1ms"),
                "settings_page": ("GET", f"/cgi-bin/quorbane?cmd=config&utoken={urllib.parse.quote(token)}"),
                "settings_save": ("POST", "/cgi-bin/quorbane", save, POSTED)}
        _, saved = fetch(conn, *reqs["settings_save"])
        assert b"<h1>New Mail</h1>" in saved, "the save did not end on the list"
        fig = timed_turns(conn, web.proc.pid, reqs, seconds)
        conn.close()
    for name in reqs:
        print(f"{name:14s} {fig.rate(name):8.1f} req/s {fig.ms(name):7.3f} ms/req"
              f"  x hello {fig.times(name, 'hello'):5.2f}  x hello+1ms {fig.times(name, 'hello_1ms'):5.2f}"
              f"  cpu {fig.cpu_ms(name):6.3f} ms/req  (HTTP {fig.codes(name)})")


if __name__ == "__main__":
    main()
