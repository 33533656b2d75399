"""The login with the periodic purge due against the same login without it,
through one private lighttpd in one run against a private Dovecot: before
each login manager.dat is set so that the purge is due (or not); the purge
then claims, waits and walks after the page has gone out. Prints the median
time to the whole answer of N logins of each kind and their ratio (target:
within 10%), and the static hello CGI as the floor. A work area of USERS
planted user directories gives the purge something to walk.

    /usr/bin/python3 bench/purge_login_bench.py N USERS HELLO QUORBANE TEMPLATES
"""
import http.client
import os
import re
import statistics
import sys
import time
import urllib.parse

from bench_common import BENCH_PASSWORD, BENCH_USER, POSTED, fetch, set_up_quorbane
from fixtures import Dovecot, Lighttpd  # on the path through bench_common
from fixtures.common import chown_unprivileged


def plant(work, users):
    now = int(time.time())
    for i in range(users):
        name = f"p{i:05d}"
        d = os.path.join(work, "u_" + name[:2], name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "user.dat"), "w") as f:
            f.write(f"has_checksum 0\nlogin_name {name}\nlast_login {now - 7200}\nlog_time {now - 7200}\n")
        chown_unprivileged(d)
        chown_unprivileged(os.path.join(d, "user.dat"))
    for top in os.listdir(work):
        if top.startswith("u_"):
            chown_unprivileged(os.path.join(work, top))


def timed_login(conn):
    _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
    tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
    form = {"cmd": "login", "user": BENCH_USER, "pass": BENCH_PASSWORD, "tcode": tcode, "nflogin": "on"}
    began = time.perf_counter()
    status, page = fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(form), POSTED)
    took = time.perf_counter() - began
    assert status == 200 and b"utoken=" in page, page[:400]
    return took


def main():
    n, users, hello, quorbane, templates = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:6]
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "quorbane": quorbane}) as web:
        set_up_quorbane(web, pop, templates, "purge_mins 1\nauto_logout_mins 60\n", ignore_key=True)
        plant(web.work_dir, users)
        manager = os.path.join(web.work_dir, "manager.dat")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        times = {"due": [], "not_due": [], "hello": []}
        for _ in range(n):
            for kind in ("not_due", "due"):
                last = 0 if kind == "due" else int(time.time())
                with open(manager, "w") as f:
                    f.write(f"last_purge {last}\n")
                chown_unprivileged(manager)
                times[kind].append(timed_login(conn))
            began = time.perf_counter()
            fetch(conn, "GET", "/cgi-bin/hello")
            times["hello"].append(time.perf_counter() - began)
        conn.close()
        # The purges still running finish before the server goes.
        time.sleep(6)
    med = {k: statistics.median(v) * 1000 for k, v in times.items()}
    for k in ("hello", "not_due", "due"):
        print(f"{k:8s} median {med[k]:8.3f} ms over {len(times[k])} requests")
    print(f"due / not_due: {med['due'] / med['not_due']:.3f}")


if __name__ == "__main__":
    main()
