"""The address-book page ("pick", cmd=pick_edit) with a 5,000-entry book
against the static hello CGI and the hello CGI that pauses 1 ms (the floor
of a page that takes the user lock), through one private lighttpd in one
run, after one real login against a private Dovecot. Gives requests per
second, the ratios and the CPU time per request (user+sys of the CGI
processes, from lighttpd's waited-for children).

    /usr/bin/python3 bench/abook_bench.py [SECONDS]
"""
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from collections import Counter

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
from fixtures import Dovecot, Lighttpd  # noqa: E402

ROUND = 0.5  # seconds per turn; the pages take turns so drift hits all alike
ENTRIES = 5000
TICK = os.sysconf("SC_CLK_TCK")


def fetch(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, r.read()


def child_cpu(pid):
    """user+sys seconds of the waited-for children of pid."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / TICK


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    quorbane = os.path.join(ROOT, "build", "web", "quorbane")
    scratch = tempfile.mkdtemp(prefix="qb-abook-bench.")
    try:
        hello, hello_lock = os.path.join(scratch, "hello"), os.path.join(scratch, "hello_lock")
        src = os.path.join(ROOT, "bench", "hello_cgi.c")
        subprocess.run(["cc", "-O2", "-static", "-o", hello, src], check=True)
        subprocess.run(["cc", "-O2", "-static", "-DHELLO_PAUSE_US=1000", "-o", hello_lock, src], check=True)
        run(seconds, hello, hello_lock, quorbane)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(seconds, hello, hello_lock, quorbane):
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "hello_lock": hello_lock, "quorbane": quorbane}) as web:
        pop.add_user("bench", "bench-pw")
        tpl = os.path.join(web.dir, "templates")
        shutil.copytree(os.path.join(ROOT, "templates", "default"), tpl)
        for d, _, files in os.walk(tpl):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                     f"log_file {web.work_dir}/quorbane.log\nnotest true\n"
                                     f"pophost 127.0.0.1\nport {pop.port}\n")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        form = {"cmd": "login", "user": "bench", "pass": "bench-pw", "tcode": tcode, "nflogin": "on", "page": "help"}
        post = {"Content-Type": "application/x-www-form-urlencoded"}
        _, page = fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(form), post)
        token = urllib.parse.unquote(re.search(rb"utoken=([^&\"]+)", page).group(1).decode())
        book = "".join(f"Person {i:05d} <p{i:05d}@example.org>\n" for i in range(ENTRIES))
        save = {"utoken": token, "cmd": "pick_set", "page": "pick", "abook_edit": "big", "abook": book}
        fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(save), post)
        pick = f"/cgi-bin/quorbane?cmd=pick_edit&utoken={urllib.parse.quote(token)}"
        _, check = fetch(conn, "GET", pick)
        assert check.count(b"@example.org&gt;\n") >= ENTRIES, "the pick page does not show the whole book"
        paths = {"hello": "/cgi-bin/hello", "hello_lock": "/cgi-bin/hello_lock", "pick_page": pick}
        counts, busy, cpu = Counter(), Counter(), Counter()
        statuses = {name: Counter() for name in paths}
        pid = web.proc.pid
        for path in paths.values():
            fetch(conn, "GET", path)
        for _ in range(max(1, round(seconds / ROUND))):
            for name, path in paths.items():
                c0, t0 = child_cpu(pid), time.perf_counter()
                end = t0 + ROUND
                while time.perf_counter() < end:
                    status, _ = fetch(conn, "GET", path)
                    statuses[name][status] += 1
                    counts[name] += 1
                busy[name] += time.perf_counter() - t0
                cpu[name] += child_cpu(pid) - c0
        conn.close()
    rate = {name: counts[name] / busy[name] for name in paths}
    print(f"pick page with a {ENTRIES}-entry book ({len(check)} bytes), {seconds:.0f} s per page")
    for name in paths:
        codes = ", ".join(f"{c}x{n}" for c, n in sorted(statuses[name].items()))
        print(f"{name:11s} {rate[name]:8.1f} req/s  {1000 / rate[name]:7.3f} ms/req  "
              f"cpu {1000 * cpu[name] / counts[name]:6.3f} ms/req  "
              f"x hello {rate['hello'] / rate[name]:5.2f}  x hello_lock {rate['hello_lock'] / rate[name]:5.2f}"
              f"  (HTTP {codes})")


if __name__ == "__main__":
    main()
