"""Listing an inbox of 1,000 messages through lighttpd: requests per second
of the list command (one page, and every row) against a static C hello CGI,
in one run, taking turns so drift hits both alike. The inbox is filled by a
real login with a new-mail check from a private Dovecot. A second inbox of
as many messages whose senders and subjects are encoded words in the
character sets of tests/system/charset_corpus.py is listed in the same run
("mixed" rows), against the ASCII inbox.

    /usr/bin/python3 bench/list_bench.py [BUILD_DIR] [SECONDS] [COUNT]

With QB_BENCH_CALLGRIND=FILE set, one more one-page list request runs
directly under valgrind's callgrind after the timing, its profile in FILE;
with QB_BENCH_CALLGRIND_HELP=FILE the same for a session page without folder
work, and with QB_BENCH_CALLGRIND_LOGIN=FILE for one login POST (its POP3
check finds the server empty, then it lists the inbox).
"""

import http.client
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("QB_SOURCE_DIR", str(HERE.parent))

ROUND = 0.5


def message(n):
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: bob@example.test\r\nSubject: message number {n}\r\n"
            f"Date: Tue, 12 Jan 1999 13:04:05 +0000\r\nMessage-ID: <m{n}@example.test>\r\n\r\nbody {n}\r\n").encode()


def mixed_message(n):
    from charset_corpus import LETTERS, _b_word, _q_word  # noqa: E402
    name, cs, words, sender, *_ = LETTERS[n % len(LETTERS)]
    subject = " ".join((_q_word if k == "Q" else _b_word)(t, cs) for t, k in words)
    return (f"From: {_b_word(sender, cs)} <s{n}@example.test>\r\nTo: eve@example.test\r\n"
            f"Subject: {subject} number {n}\r\nDate: Tue, 12 Jan 1999 13:04:05 +0000\r\n"
            f"Message-ID: <x{n}@example.test>\r\nContent-Type: text/plain; charset={cs}\r\n\r\nbody {n}\r\n").encode()


def logged_in_list(site, user, count):
    """The token and cookies of a login whose checks filled the inbox."""
    site.cookies.clear()
    r = site.login(user, "pw", page=None, checknew="1")
    for _ in range(count // 100 + 1):
        if f"{count} messages" in r.text:
            break
        m = re.search(r"utoken=([^&\"]+)", r.text)
        r = site.request(f"cmd=checknew&utoken={m.group(1)}")
    m = re.search(r"utoken=([^&\"]+)", r.text)
    if not m or f"{count} messages" not in r.text:
        sys.exit(f"login of {user} with a check did not list the inbox:\n" + r.text[-6000:-1500])
    return m.group(1), "; ".join(f"{k}={v}" for k, v in site.cookies.items())


def turn(conn, path, headers, seconds):
    count, end = 0, time.perf_counter() + seconds
    while time.perf_counter() < end:
        conn.request("GET", path, headers=headers)
        r = conn.getresponse()
        body = r.read()
        if r.status != 200:
            raise RuntimeError(f"{path}: HTTP {r.status}")
        count += 1
    return count, body


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parent / "build"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    os.environ["QB_BUILD_DIR"] = str(build)
    from fixtures import Dovecot, Lighttpd  # noqa: E402
    from login_site import LoginSite  # noqa: E402

    scratch = tempfile.mkdtemp(prefix="qb-listbench-")
    hello = os.path.join(scratch, "hello")
    subprocess.run(["cc", "-O2", "-static", "-o", hello, str(HERE / "hello_cgi.c")], check=True)
    # The floor of a request that takes the user lock: hello with the same 1 ms pause.
    floor = os.path.join(scratch, "floor")
    subprocess.run(["cc", "-O2", "-static", "-DHELLO_PAUSE_US=1000", "-o", floor, str(HERE / "hello_cgi.c")],
                   check=True)
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user("bob", "pw")
        pop.add_user("eve", "pw")
        for n in range(count):
            pop.drop_message("bob", message(n))
            pop.drop_message("eve", mixed_message(n))
        web.add_cgi("hello", hello)
        web.add_cgi("floor", floor)
        site = LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\nfetch_min 0\n",
                         templates=HERE.parent / "templates" / "default")
        mixed_token, mixed_cookie = logged_in_list(site, "eve", count)
        site.cookies.clear()
        r = site.login("bob", "pw", page=None, checknew="1")
        # The login check takes at most the configured number; the rest come with further checks.
        for _ in range(count // 100 + 1):
            if f"{count} messages" in r.text:
                break
            m = re.search(r"utoken=([^&\"]+)", r.text)
            r = site.request(f"cmd=checknew&utoken={m.group(1)}")
        m = re.search(r"utoken=([^&\"]+)", r.text)
        if not m or f"{count} messages" not in r.text:
            sys.exit("login with a check did not list the inbox:\n" + r.text[-6000:-1500])
        token = m.group(1)
        cookie = "; ".join(f"{k}={v}" for k, v in site.cookies.items())
        paths = {
            "hello": "/cgi-bin/hello",
            "floor": "/cgi-bin/floor",
            "help": f"/cgi-bin/quorbane?cmd=help&utoken={token}",
            "list page": f"/cgi-bin/quorbane?cmd=list&utoken={token}",
            "list all": f"/cgi-bin/quorbane?cmd=list&utoken={token}&page_size=0",
            "mixed page": f"/cgi-bin/quorbane?cmd=list&utoken={mixed_token}",
            "mixed all": f"/cgi-bin/quorbane?cmd=list&utoken={mixed_token}&page_size=0",
        }
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        headers = {"Cookie": cookie}
        mixed_headers = {"Cookie": mixed_cookie}
        for name, p in paths.items():
            turn(conn, p, mixed_headers if name.startswith("mixed") else headers, 0.2)
        counts = {k: 0 for k in paths}
        busy = {k: 0.0 for k in paths}
        for _ in range(max(1, round(seconds / ROUND))):
            for name, p in paths.items():
                t0 = time.perf_counter()
                n, body = turn(conn, p, mixed_headers if name.startswith("mixed") else headers, ROUND)
                busy[name] += time.perf_counter() - t0
                counts[name] += n
                if name.startswith("list") and b"message number" not in body:
                    sys.exit(f"{name}: not a list page")
                if name.startswith("mixed") and "Привет из Москвы number".encode() not in body:
                    sys.exit(f"{name}: the subjects are not shown in UTF-8")
        conn.close()
        def profiled(profile, query, body=None, expect=b"message number"):
            env = {"QUERY_STRING": query, "REQUEST_METHOD": "GET", "HTTP_COOKIE": cookie,
                   "SCRIPT_NAME": "/cgi-bin/quorbane", "SERVER_NAME": "127.0.0.1", "REMOTE_ADDR": "127.0.0.1",
                   "SERVER_PORT": str(web.port), "PATH": "/usr/bin:/bin"}
            if body is not None:
                env.update(REQUEST_METHOD="POST", QUERY_STRING="", CONTENT_LENGTH=str(len(body)),
                           CONTENT_TYPE="application/x-www-form-urlencoded")
            out = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={profile}",
                                  os.path.join(web.cgi_dir, "quorbane")], env=env, cwd=web.cgi_dir,
                                 input=body, stdout=subprocess.PIPE, check=True).stdout
            if expect not in out:
                sys.exit(f"the profiled request {query or 'login'} did not give its page")

        if os.environ.get("QB_BENCH_CALLGRIND"):
            profiled(os.environ["QB_BENCH_CALLGRIND"], f"cmd=list&utoken={token}")
        if os.environ.get("QB_BENCH_CALLGRIND_HELP"):
            profiled(os.environ["QB_BENCH_CALLGRIND_HELP"], f"cmd=help&utoken={token}", expect=b"<h1>Help</h1>")
        if os.environ.get("QB_BENCH_CALLGRIND_LOGIN"):
            form = urllib.parse.urlencode({"cmd": "login", "user": "bob", "pass": "pw",
                                           "tcode": site.login_page_code(), "nflogin": "on"}).encode()
            profiled(os.environ["QB_BENCH_CALLGRIND_LOGIN"], "", form)
    base = counts["hello"] / busy["hello"]
    low = counts["floor"] / busy["floor"]
    print(f"inbox of {count} messages")
    for name in paths:
        rate = counts[name] / busy[name]
        print(f"{name:10s} {rate:8.1f} req/s  {1000 / rate:7.3f} ms/req  ratio to hello: {base / rate:5.2f}"
              f"  to the floor: {low / rate:5.2f}")
    for kind in ("page", "all"):
        ascii_rate = counts[f"list {kind}"] / busy[f"list {kind}"]
        mixed_rate = counts[f"mixed {kind}"] / busy[f"mixed {kind}"]
        print(f"mixed sets / ASCII, list {kind}: {ascii_rate / mixed_rate:5.2f}x the time")
    print('"floor": hello with the 1 ms pause of a request that takes the user lock; '
          '"help": a session request without folder work')


if __name__ == "__main__":
    main()
