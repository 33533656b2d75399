"""The settings page and its save against the static hello CGI and a hello
that sleeps 1 ms (the floor of a page that takes the user lock: the pause
after a lock is taken), through one private lighttpd in one run; the
session comes from one real login against a private Dovecot. Prints the
rate, the time per request, both ratios and the CPU time per request
(user+sys of the CGI processes, which lighttpd reaps).

    /usr/bin/python3 bench/settings_bench.py SECONDS HELLO HELLO_1MS QUORBANE TEMPLATES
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
TICK = os.sysconf("SC_CLK_TCK")


def fetch(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, r.read()


def children_cpu(pid):
    """User+sys seconds of the reaped children of the process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / TICK  # cutime, cstime


def one_turn(conn, req, seconds, statuses):
    count = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        status, _ = fetch(conn, *req)
        statuses[status] += 1
        count += 1
    return count


def main():
    seconds, hello, hello_1ms, quorbane, templates = float(sys.argv[1]), *sys.argv[2:6]
    cgi = {"hello": hello, "hello_1ms": hello_1ms, "quorbane": quorbane}
    with Dovecot() as pop, Lighttpd(cgi=cgi) as web:
        pop.add_user("bench", "bench-pw")
        tpl = os.path.join(web.dir, "templates")
        shutil.copytree(templates, tpl, ignore=shutil.ignore_patterns("hide.key"))
        for d, _, files in os.walk(tpl):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                     f"log_file {web.work_dir}/quorbane.log\nnotest true\nuse_page_size true\n"
                                     f"pophost 127.0.0.1\nport {pop.port}\n")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        form = urllib.parse.urlencode({"cmd": "login", "user": "bench", "pass": "bench-pw", "tcode": tcode,
                                       "nflogin": "on", "page": "help"})
        posted = {"Content-Type": "application/x-www-form-urlencoded"}
        _, page = fetch(conn, "POST", "/cgi-bin/quorbane", form, posted)
        token = urllib.parse.unquote(re.search(rb"utoken=([^&\"]+)", page).group(1).decode())
        _, check = fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=config&utoken={urllib.parse.quote(token)}")
        assert b"<h1>Settings</h1>" in check, "the settings page did not pass its session check"
        save = urllib.parse.urlencode({"utoken": token, "saveconfig": "Save", "real_name": "Bench User",
                                       "sig": "Regards,\nBench", "page_size": "20", "sort_on": "arrival",
                                       "setcookie": "off"})
        reqs = {"hello": ("GET", "/cgi-bin/hello"),
                "hello_1ms": ("GET", "/cgi-bin/hello_1ms"),
                "settings_page": ("GET", f"/cgi-bin/quorbane?cmd=config&utoken={urllib.parse.quote(token)}"),
                "settings_save": ("POST", "/cgi-bin/quorbane", save, posted)}
        _, saved = fetch(conn, *reqs["settings_save"])
        assert b"<h1>New Mail</h1>" in saved, "the save did not end on the list"
        counts, busy, cpu = Counter(), Counter(), Counter()
        statuses = {name: Counter() for name in reqs}
        for name in reqs:
            one_turn(conn, reqs[name], 0.2, Counter())
        for _ in range(max(1, round(seconds / ROUND))):
            for name, req in reqs.items():
                c0 = children_cpu(web.proc.pid)
                t0 = time.perf_counter()
                counts[name] += one_turn(conn, req, ROUND, statuses[name])
                busy[name] += time.perf_counter() - t0
                cpu[name] += children_cpu(web.proc.pid) - c0
        conn.close()
    ms = {name: 1000 * busy[name] / counts[name] for name in reqs}
    for name in reqs:
        codes = ", ".join(f"{c}x{n}" for c, n in sorted(statuses[name].items()))
        print(f"{name:14s} {counts[name] / busy[name]:8.1f} req/s {ms[name]:7.3f} ms/req"
              f"  x hello {ms[name] / ms['hello']:5.2f}  x hello+1ms {ms[name] / ms['hello_1ms']:5.2f}"
              f"  cpu {1000 * cpu[name] / counts[name]:6.3f} ms/req  (HTTP {codes})")


if __name__ == "__main__":
    main()
