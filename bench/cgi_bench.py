"""Requests per second of CGI programs through a private lighttpd, measured
in one run with a keep-alive HTTP client; the first program is the yardstick.

    /usr/bin/python3 bench/cgi_bench.py SECONDS [--file NAME=PATH] NAME=PATH[?QUERY] ...

--file copies a file beside the programs (a program's configuration);
"{work}" in it becomes the server's work directory.
"""

import http.client
import os
import sys
import time
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from fixtures import Lighttpd  # noqa: E402

ROUND = 0.5  # seconds per turn; the programs take turns so drift hits all alike


def one_turn(conn, path, seconds, statuses):
    count = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        conn.request("GET", path)
        r = conn.getresponse()
        r.read()
        statuses[r.status] += 1
        count += 1
    return count


def main():
    seconds = float(sys.argv[1])
    programs = []
    files = []
    args = sys.argv[2:]
    while args and args[0] == "--file":
        files.append(args[1].split("=", 1))
        args = args[2:]
    for arg in args:
        name, rest = arg.split("=", 1)
        path, _, query = rest.partition("?")
        programs.append((name, path, query))
    with Lighttpd(cgi={name: path for name, path, _ in programs}) as web:
        for name, path in files:
            with open(path) as f:
                web.add_file(name, f.read().replace("{work}", web.work_dir))
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        paths = {name: f"/cgi-bin/{name}" + (f"?{q}" if q else "") for name, _, q in programs}
        counts = Counter()
        busy = Counter()
        statuses = {name: Counter() for name, _, _ in programs}
        for name in paths:  # warm up (page cache, first exec)
            one_turn(conn, paths[name], 0.2, Counter())
        turns = max(1, round(seconds / ROUND))
        for _ in range(turns):
            for name, path in paths.items():
                t0 = time.perf_counter()
                counts[name] += one_turn(conn, path, ROUND, statuses[name])
                busy[name] += time.perf_counter() - t0
        conn.close()
    base = programs[0][0]
    base_rate = counts[base] / busy[base]
    for name, _, _ in programs:
        rate = counts[name] / busy[name]
        codes = ", ".join(f"{c}x{n}" for c, n in sorted(statuses[name].items()))
        print(f"{name:12s} {rate:9.1f} req/s  {1000 / rate:7.3f} ms/req  "
              f"ratio to {base}: {base_rate / rate:5.2f}  (HTTP {codes})")


if __name__ == "__main__":
    main()
