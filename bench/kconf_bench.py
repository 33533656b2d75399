"""The assistant's settings page (kconf, the user's kuser.dat read and shown)
and its save (savekconf, the file replaced and user.dat written) against the
static hello CGI and a hello that sleeps 1 ms (the floor of a page that
takes the user lock: the pause after a lock is taken), through one private
lighttpd in one run; the session comes from one real login against a
private Dovecot. Prints the rate, the time per request, both ratios and the
CPU time per request (user+sys of the CGI processes, which lighttpd reaps).

    /usr/bin/python3 bench/kconf_bench.py SECONDS HELLO HELLO_1MS QUORBANE TEMPLATES
"""
import http.client
import sys
import urllib.parse

from bench_common import POSTED, fetch, login, set_up_quorbane, timed_turns
from fixtures import Dovecot, Lighttpd  # on the path through bench_common

FRIENDS = "\n".join(f"friend{n}@example.test" for n in range(200))
OFFER = "\n".join(f"Line {n} of the introduction offer the assistant sends." for n in range(20))


def main():
    seconds, hello, hello_1ms, quorbane, templates = float(sys.argv[1]), *sys.argv[2:6]
    cgi = {"hello": hello, "hello_1ms": hello_1ms, "quorbane": quorbane}
    with Dovecot() as pop, Lighttpd(cgi=cgi) as web:
        set_up_quorbane(web, pop, templates, "use_page_size true\nsmtphost smtp.bench.example\n", ignore_key=True)
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        token = urllib.parse.unquote(login(conn, page="help"))
        page = f"/cgi-bin/quorbane?cmd=kconf&utoken={urllib.parse.quote(token)}"
        _, check = fetch(conn, "GET", page)
        assert b"<h1>Assistant settings</h1>" in check, "the assistant page did not pass its session check"
        save = urllib.parse.urlencode({"utoken": token, "savekconf": "Save", "k_check_mins": "30",
                                       "k_report_days": "5", "k_hold_days": "5", "refresh": "0",
                                       "k_offer": OFFER, "k_friends": FRIENDS, "k_wild_friends": "*@ok.example",
                                       "k_hostile": "spam@example.test", "k_wild_hostile": "*@bulk.example"})
        reqs = {"hello": ("GET", "/cgi-bin/hello"),
                "hello_1ms": ("GET", "/cgi-bin/hello_1ms"),
                "kconf_page": ("GET", page),
                "kconf_save": ("POST", "/cgi-bin/quorbane", save, POSTED)}
        _, saved = fetch(conn, *reqs["kconf_save"])
        assert b"Kovrin settings saved" in saved, "the save did not end on the list"
        _, shown = fetch(conn, "GET", page)
        assert b"friend199@example.test" in shown, "the page does not show the saved list"
        fig = timed_turns(conn, web.proc.pid, reqs, seconds)
        conn.close()
    for name in reqs:
        print(f"{name:14s} {fig.rate(name):8.1f} req/s {fig.ms(name):7.3f} ms/req"
              f"  x hello {fig.times(name, 'hello'):5.2f}  x hello+1ms {fig.times(name, 'hello_1ms'):5.2f}"
              f"  cpu {fig.cpu_ms(name):6.3f} ms/req  (HTTP {fig.codes(name)})")


if __name__ == "__main__":
    main()
