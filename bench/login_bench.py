"""The login page and a session-checked page (no POP3 work) of quorbane
against the static hello CGI, through one private lighttpd in one run; the
session comes from one real login against a private Dovecot.

    /usr/bin/python3 bench/login_bench.py SECONDS HELLO QUORBANE TEMPLATES
"""
import http.client
import os
import re
import shutil
import sys
import time
import urllib.parse
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from fixtures import Dovecot, Lighttpd  # noqa: E402

ROUND = 0.5  # seconds per turn; the pages take turns so drift hits all alike


def fetch(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, r.read()


def one_turn(conn, path, seconds, statuses):
    count = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        status, _ = fetch(conn, "GET", path)
        statuses[status] += 1
        count += 1
    return count


def main():
    seconds, hello, quorbane, templates = float(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "quorbane": quorbane}) as web:
        pop.add_user("bench", "bench-pw")
        tpl = os.path.join(web.dir, "templates")
        shutil.copytree(templates, tpl, ignore=shutil.ignore_patterns("hide.key"))
        for d, _, files in os.walk(tpl):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                     f"log_file {web.work_dir}/quorbane.log\nnotest true\n"
                                     f"pophost 127.0.0.1\nport {pop.port}\n")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        form = urllib.parse.urlencode({"cmd": "login", "user": "bench", "pass": "bench-pw", "tcode": tcode,
                                       "nflogin": "on", "page": "help"})
        _, page = fetch(conn, "POST", "/cgi-bin/quorbane", form,
                        {"Content-Type": "application/x-www-form-urlencoded"})
        token = re.search(rb"utoken=([^&\"]+)", page).group(1).decode()
        paths = {"hello": "/cgi-bin/hello", "login_page": "/cgi-bin/quorbane",
                 "session_page": f"/cgi-bin/quorbane?cmd=help&utoken={token}"}
        _, check = fetch(conn, "GET", paths["session_page"])
        assert b"<h1>Help</h1>" in check, "the session page did not pass its session check"
        counts, busy = Counter(), Counter()
        statuses = {name: Counter() for name in paths}
        for name in paths:
            one_turn(conn, paths[name], 0.2, Counter())
        for _ in range(max(1, round(seconds / ROUND))):
            for name, path in paths.items():
                t0 = time.perf_counter()
                counts[name] += one_turn(conn, path, ROUND, statuses[name])
                busy[name] += time.perf_counter() - t0
        conn.close()
    base_rate = counts["hello"] / busy["hello"]
    for name in paths:
        rate = counts[name] / busy[name]
        codes = ", ".join(f"{c}x{n}" for c, n in sorted(statuses[name].items()))
        print(f"{name:13s} {rate:9.1f} req/s  {1000 / rate:7.3f} ms/req  ratio to hello: {base_rate / rate:5.2f}"
              f"  (HTTP {codes})")


if __name__ == "__main__":
    main()
