"""Fetching new mail: 1,000 messages of about 20 KB from a private Dovecot
into an empty folder 0 by the new-mail check (tests/tools/newmail_driver),
against a plain POP3 client that STATs, UIDLs and RETRs the same messages
and writes each to a file, in one run. Prints both times and the ratio.

    /usr/bin/python3 bench/newmail_bench.py [BUILD_DIR] [COUNT] [ROUNDS]
"""

import os
import poplib
import shutil
import subprocess
import tempfile
import time

from bench_common import driver_arguments, fill_mailbox
from fixtures import Dovecot  # on the path through bench_common

EXTRA = [a for a in os.environ.get("QB_BENCH_ARGS", "").split() if a]


def message(n, size=20 * 1024):
    line = "x" * 70
    body = "".join(f"{line} {n}\r\n" for _ in range(size // (len(line) + 8)))
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: bob@example.test\r\nSubject: message {n}\r\n"
            f"Date: Tue, 12 Jan 1999 13:04:05 +0000\r\nMessage-ID: <m{n}@example.test>\r\n\r\n{body}").encode()


def plain_client(host, port, out_dir):
    conn = poplib.POP3(host, port, timeout=60)
    conn.user("bob")
    conn.pass_("pw")
    count, _ = conn.stat()
    conn.uidl()
    for n in range(1, count + 1):
        conn.list(n)
        _resp, lines, _octets = conn.retr(n)
        with open(os.path.join(out_dir, f"m_{n}.dat"), "wb") as f:
            f.write(b"\n".join(lines) + b"\n")
    conn.quit()
    return count


def main():
    driver, count, rounds = driver_arguments()
    with Dovecot() as pop:
        fill_mailbox(pop, "bob", "pw", (message(n) for n in range(count)))
        times = {"plain": [], "check": []}
        for _ in range(rounds):
            scratch = tempfile.mkdtemp(prefix="qb-nmbench-")
            try:
                t0 = time.perf_counter()
                got = plain_client(pop.host, pop.port, scratch)
                times["plain"].append(time.perf_counter() - t0)
                assert got == count
                user_dir = os.path.join(scratch, "user")
                os.mkdir(user_dir)
                t0 = time.perf_counter()
                p = subprocess.run([driver, user_dir, f"slot0={pop.host}:{pop.port}:bob:pw:0",
                                    "set.mcache_kbytes=-1"] + EXTRA + ["check"], capture_output=True, timeout=600)
                times["check"].append(time.perf_counter() - t0)
                assert p.returncode == 0 and f"nnew={count}" in p.stdout.decode(), p.stdout.decode()
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
    plain, check = min(times["plain"]), min(times["check"])
    print(f"messages {count}, best of {rounds}")
    print(f"plain POP3 client: {plain:.3f} s")
    print(f"new-mail check:    {check:.3f} s")
    print(f"ratio check/plain: {check / plain:.2f} (target at most 1.3)")


if __name__ == "__main__":
    main()
