"""Requests per second of CGI programs through a private lighttpd, measured
in one run with a keep-alive HTTP client; the first program is the yardstick.

    /usr/bin/python3 bench/cgi_bench.py SECONDS [--file NAME=PATH] NAME=PATH[?QUERY] ...

--file copies a file beside the programs (a program's configuration);
"{work}" in it becomes the server's work directory.
"""

import http.client
import sys

from bench_common import timed_turns
from fixtures import Lighttpd  # on the path through bench_common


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
        fig = timed_turns(conn, web.proc.pid, paths, seconds)
        conn.close()
    base = programs[0][0]
    for name, _, _ in programs:
        print(f"{name:12s} {fig.rate(name):9.1f} req/s  {fig.ms(name):7.3f} ms/req  "
              f"ratio to {base}: {fig.times(name, base):5.2f}  (HTTP {fig.codes(name)})")


if __name__ == "__main__":
    main()
