"""The message page of a 1 MB message and the download of its attachment,
against the static hello CGI and a hello that pauses 1 ms, through one
private lighttpd in one run; the message comes from a private Dovecot
through a real login with a new-mail check. CPU time per request is the
user+sys time of lighttpd's finished children (the CGI processes) over a
turn, divided by its requests.

    /usr/bin/python3 bench/message_bench.py SECONDS HELLO HELLO_PAUSE QUORBANE TEMPLATES
"""
import base64
import glob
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

ROUND = 0.5


def fetch(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, r.read()


def children_cpu(pid):
    """User+sys seconds of the finished, waited-for children of a process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[13]) + int(fields[14])) / tick


def profile(web, query_path):
    """perf's view of one message page request, run as the web server runs it."""
    import subprocess
    prog = os.path.join(web.cgi_dir, "quorbane")
    env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "SCRIPT_NAME": "/cgi-bin/quorbane",
           "SERVER_NAME": web.host, "SERVER_PORT": str(web.port), "REMOTE_ADDR": "127.0.0.1",
           "QUERY_STRING": query_path.split("?", 1)[1], "PATH": "/usr/bin:/bin"}
    data = os.path.join(web.dir, "perf.data")
    subprocess.run(["perf", "record", "-q", "-F", "20000", "-g", "-o", data, prog], env=env, cwd=web.cgi_dir,
                   stdout=subprocess.DEVNULL, check=False)
    rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--percent-limit", "2",
                          "-g", "none"], capture_output=True, text=True)
    print("\n".join(line for line in rep.stdout.splitlines() if line and not line.startswith("#")))


def one_megabyte_message():
    text = "".join(f"Line {i} of the text part, with some words to wrap and link http://example.test/{i}\r\n"
                   for i in range(4000))
    html = "".join(f"<p>Paragraph <b>{i}</b> <a href=\"https://example.test/{i}\">link</a></p>\r\n"
                   for i in range(4000))
    att = base64.encodebytes(os.urandom(420 * 1024)).decode().replace("\n", "\r\n")
    return ("From: Big <big@example.test>\r\nTo: bench@example.test\r\nSubject: one megabyte\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=mb\r\n\r\n"
            "--mb\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
            f"--alt\r\nContent-Type: text/plain\r\n\r\n{text}--alt\r\nContent-Type: text/html\r\n\r\n{html}--alt--\r\n"
            "--mb\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            f"Content-Transfer-Encoding: base64\r\n\r\n{att}--mb--\r\n").encode()


def main():
    seconds, hello, pause, quorbane, templates = (float(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4],
                                                  sys.argv[5])
    msg = one_megabyte_message()
    with Dovecot() as pop, Lighttpd(cgi={"hello": hello, "pause": pause, "quorbane": quorbane}) as web:
        pop.add_user("bench", "bench-pw")
        pop.drop_message("bench", msg)
        tpl = os.path.join(web.dir, "templates")
        shutil.copytree(templates, tpl, ignore=shutil.ignore_patterns("hide.key"))
        for d, _, files in os.walk(tpl):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                     f"log_file {web.work_dir}/quorbane.log\nnotest true\n"
                                     f"default_max_dkbytes 100000\ndefault_quota 100000\npophost 127.0.0.1\nport {pop.port}\n")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        form = urllib.parse.urlencode({"cmd": "login", "user": "bench", "pass": "bench-pw", "tcode": tcode,
                                       "nflogin": "on", "checknew": "1"})
        _, page = fetch(conn, "POST", "/cgi-bin/quorbane", form,
                        {"Content-Type": "application/x-www-form-urlencoded"})
        token = re.search(rb"utoken=([^&\"]+)", page).group(1).decode()
        files = glob.glob(os.path.join(web.work_dir, "*", "*", "0", "m_*.dat"))
        assert files, "the message was not fetched"
        item = os.path.basename(files[0])[2:-4]
        base = f"/cgi-bin/quorbane?cmd=item&item={item}&fld=0&utoken={token}"
        paths = {"hello": "/cgi-bin/hello", "hello_1ms": "/cgi-bin/pause", "item_page": base,
                 "attachment": base + "&part=4"}
        status, check = fetch(conn, "GET", paths["item_page"])
        assert b"Paragraph <b>3999</b>" in check, check[-2000:]
        if os.environ.get("QB_PROFILE"):
            profile(web, base)
        sizes = {name: len(fetch(conn, "GET", p)[1]) for name, p in paths.items()}
        counts, busy, cpu = Counter(), Counter(), Counter()
        statuses = {name: Counter() for name in paths}
        for _ in range(max(1, round(seconds / ROUND))):
            for name, path in paths.items():
                c0, t0 = children_cpu(web.proc.pid), time.perf_counter()
                end = t0 + ROUND
                while time.perf_counter() < end:
                    s, _ = fetch(conn, "GET", path)
                    statuses[name][s] += 1
                    counts[name] += 1
                busy[name] += time.perf_counter() - t0
                cpu[name] += children_cpu(web.proc.pid) - c0
        conn.close()
    rate = {n: counts[n] / busy[n] for n in paths}
    for name in paths:
        codes = ", ".join(f"{c}x{k}" for c, k in sorted(statuses[name].items()))
        print(f"{name:10s} {rate[name]:8.1f} req/s {1000 / rate[name]:8.3f} ms/req"
              f"  x hello {rate['hello'] / rate[name]:5.2f}  x hello_1ms {rate['hello_1ms'] / rate[name]:5.2f}"
              f"  cpu {1000 * cpu[name] / counts[name]:7.3f} ms/req  {sizes[name]} bytes  (HTTP {codes})")


if __name__ == "__main__":
    main()
