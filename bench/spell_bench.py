"""The spelling check of a 10 KB message with the full English word list
(the CGI's spell_check: the dictionary loaded, the text scanned, the work
files and user.dat written, the list page shown) against the static hello
CGI and a hello that sleeps 1 ms (the floor of a page that takes the user
lock), through one private lighttpd in one run, and against `hunspell -l`
on the same text in the same run (its dictionary load included, as the
CGI's is). Then the dictionary load alone (`quorbane -spell` with no input)
for growing parts of the list, with its cost per thousand words: it should
stay flat (a linear load).

    /usr/bin/python3 bench/spell_bench.py SECONDS HELLO HELLO_1MS QUORBANE TEMPLATES WORDS
"""
import http.client
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from bench_common import POSTED, fetch, login, set_up_quorbane, timed_turns
from fixtures import Dovecot, Lighttpd  # on the path through bench_common

MESSAGE_BYTES = 10 * 1024


def message(words):
    rnd = random.Random(28)
    out, size = [], 0
    while size < MESSAGE_BYTES:
        w = rnd.choice(words)
        if rnd.random() < 0.05 and len(w) > 4:  # a typo: two letters swapped
            i = rnd.randrange(1, len(w) - 2)
            w = w[:i] + w[i + 1] + w[i] + w[i + 2:]
        out.append(w)
        size += len(w) + 1
    lines = [" ".join(out[i:i + 12]) + "." for i in range(0, len(out), 12)]
    return "\n".join(lines)[:MESSAGE_BYTES]


def run_cpu(args, stdin_text, cwd=None):
    """Wall and CPU (user+sys) milliseconds of one run of a program."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(args, input=stdin_text, capture_output=True, text=True, cwd=cwd, check=False)
    wall = (time.perf_counter() - t) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return wall, cpu


def main():
    seconds, hello, hello_1ms, quorbane, templates, words_path = float(sys.argv[1]), *sys.argv[2:7]
    words = open(words_path, encoding="utf-8", errors="replace").read().split()
    text = message([w for w in words if w.isalpha()])
    cgi = {"hello": hello, "hello_1ms": hello_1ms, "quorbane": quorbane}
    with Dovecot() as pop, Lighttpd(cgi=cgi) as web:
        set_up_quorbane(web, pop, templates, "smtphost smtp.bench.example\n", ignore_key=True)
        shutil.copy(words_path, os.path.join(web.dir, "templates", "words.dat"))
        os.chmod(os.path.join(web.dir, "templates", "words.dat"), 0o644)
        conn = http.client.HTTPConnection(web.host, web.port, timeout=30)
        token = urllib.parse.unquote(login(conn, page="help"))
        check = urllib.parse.urlencode({"utoken": token, "spell_check": "on", "to": "amy@example.org",
                                        "subject": "bench", "message": text})
        reqs = {"hello": ("GET", "/cgi-bin/hello"),
                "hello_1ms": ("GET", "/cgi-bin/hello_1ms"),
                "spell_check": ("POST", "/cgi-bin/quorbane", check, POSTED)}
        _, page = fetch(conn, *reqs["spell_check"])
        assert b"Words not found in the dictionary" in page, page[-2000:]
        fig = timed_turns(conn, web.proc.pid, reqs, seconds)
        conn.close()
    for name in reqs:
        print(f"{name:14s} {fig.rate(name):8.1f} req/s {fig.ms(name):7.3f} ms/req"
              f"  x hello {fig.times(name, 'hello'):5.2f}  x hello+1ms {fig.times(name, 'hello_1ms'):5.2f}"
              f"  cpu {fig.cpu_ms(name):6.3f} ms/req  (HTTP {fig.codes(name)})")

    # hunspell -l on the same text, its dictionary load included.
    runs = max(5, int(seconds * 20))
    hs = [run_cpu(["hunspell", "-d", "en_US", "-l"], text) for _ in range(runs)]
    hs_wall = sorted(w for w, _ in hs)[len(hs) // 2]
    hs_cpu = sum(c for _, c in hs) / len(hs)
    print(f"hunspell -l     {hs_wall:7.3f} ms/run (median)  cpu {hs_cpu:6.3f} ms/run")
    print(f"spell_check / hunspell -l: {fig.ms('spell_check') / hs_wall:5.2f} (target at most 1.5)")

    # The dictionary load against the list size.
    with tempfile.TemporaryDirectory() as d:
        for part in (4, 2, 1):
            n = len(words) // part
            with open(os.path.join(d, "words.dat"), "w", encoding="utf-8") as f:
                f.write("\n".join(words[:n]) + "\n")
            runs_load = [run_cpu([quorbane, "-spell"], "", cwd=d) for _ in range(max(5, runs // 2))]
            wall = sorted(w for w, _ in runs_load)[len(runs_load) // 2]
            print(f"load {n:7d} words {wall:7.3f} ms  {wall / n * 1000:6.3f} ms per 1000 words")


if __name__ == "__main__":
    main()
