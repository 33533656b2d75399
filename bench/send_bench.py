"""Two figures of writing mail, each in one run. First, sending a message with a 10 MB attachment through the CGI (the compose
form posted as multipart/form-data to lighttpd, the POP3 login check
against a private Dovecot, the SMTP dialogue with the recorder) against
Python's smtplib sending the same file as a MIME message to the same SMTP
recorder, in one run, turn about. Gives the wall time per send, the ratio
and the CPU time of the CGI processes (user+sys of lighttpd's waited-for
children). Second, the compose page (cmd=send as a link) against the
static hello CGI and the hello that pauses 1 ms (the floor of a page that
takes the user lock), turn about: requests per second, the ratios and the
CPU time per request. The compose page writes user.dat at once (the
composing mark): that write's fsync and rename are most of its time over
the floor.

    /usr/bin/python3 bench/send_bench.py [ROUNDS [SECONDS]]
"""
import email.message
import os
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
from fixtures import Dovecot, Lighttpd, SmtpRecorder  # noqa: E402
from compose_site import multipart  # noqa: E402

SIZE = 10 * 1024 * 1024
ROUND = 0.5  # seconds per turn of the page comparison
TICK = os.sysconf("SC_CLK_TCK")


def child_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / TICK


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    quorbane = os.path.join(os.environ.get("QB_BUILD_DIR", os.path.join(ROOT, "build")), "web", "quorbane")
    scratch = tempfile.mkdtemp(prefix="qb-send-bench.")
    try:
        hello, hello_lock = os.path.join(scratch, "hello"), os.path.join(scratch, "hello_lock")
        src = os.path.join(ROOT, "bench", "hello_cgi.c")
        subprocess.run(["cc", "-O2", "-static", "-o", hello, src], check=True)
        subprocess.run(["cc", "-O2", "-static", "-DHELLO_PAUSE_US=1000", "-o", hello_lock, src], check=True)
        run(rounds, seconds, quorbane, hello, hello_lock)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(rounds, seconds, quorbane, hello, hello_lock):
    from collections import Counter
    data = os.urandom(SIZE)
    cgis = {"quorbane": quorbane, "hello": hello, "hello_lock": hello_lock}
    with Dovecot() as pop, SmtpRecorder() as smtp, Lighttpd(cgi=cgis) as web:
        import http.client
        pop.add_user("bench", "bench-pw")
        tpl = os.path.join(web.dir, "templates")
        shutil.copytree(os.path.join(ROOT, "templates", "default"), tpl)
        for d, _, files in os.walk(tpl):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                     f"log_file {web.work_dir}/quorbane.log\nnotest true\n"
                                     f"pophost 127.0.0.1\nport {pop.port}\nsmtphost {smtp.host}\n"
                                     f"smtp_port {smtp.port}\ndomain mail.test\n")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=300)

        def fetch(method, path, body=None, headers=None):
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.read()
        _, page = fetch("GET", "/cgi-bin/quorbane")
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        form = {"cmd": "login", "user": "bench", "pass": "bench-pw", "tcode": tcode, "nflogin": "on", "page": "help"}
        _, page = fetch("POST", "/cgi-bin/quorbane", urllib.parse.urlencode(form),
                        {"Content-Type": "application/x-www-form-urlencoded"})
        token = urllib.parse.unquote(re.search(rb"utoken=([^&\"]+)", page).group(1).decode())
        body, ctype = multipart({"utoken": token, "cmd": "send", "to": "dest@example.org", "subject": "big",
                                 "message": "a big file"}, [("attach", "big.bin", data, "application/octet-stream")])

        def cgi_send():
            status, page = fetch("POST", "/cgi-bin/quorbane", body, {"Content-Type": ctype})
            assert status == 200 and b"Message sent" in page, page[-2000:]

        def smtplib_send():
            m = email.message.EmailMessage()
            m["From"], m["To"], m["Subject"] = "bench@mail.test", "dest@example.org", "big"
            m.set_content("a big file")
            m.add_attachment(data, maintype="application", subtype="octet-stream", filename="big.bin")
            with smtplib.SMTP(smtp.host, smtp.port) as s:
                s.send_message(m)

        times = {"cgi": [], "smtplib": []}
        pid = web.proc.pid
        cgi_send()  # warm-up of both
        smtplib_send()
        time.sleep(0.5)  # lighttpd has waited for the warm-up's CGI
        c0 = child_cpu(pid)
        for _ in range(rounds):
            t0 = time.perf_counter()
            cgi_send()
            times["cgi"].append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            smtplib_send()
            times["smtplib"].append(time.perf_counter() - t0)
        time.sleep(0.5)
        cpu = child_cpu(pid) - c0  # only the CGI runs as lighttpd's child
        got = smtp.wait_for_messages(2 * rounds + 2)

        # The compose page against the hello CGIs.
        paths = {"hello": "/cgi-bin/hello", "hello_lock": "/cgi-bin/hello_lock",
                 "compose": f"/cgi-bin/quorbane?cmd=send&utoken={urllib.parse.quote(token)}"}
        status, page = fetch("GET", paths["compose"])
        assert status == 200 and b'name="cmd" value="send"' in page, page[-2000:]
        counts, busy, pcpu = Counter(), Counter(), Counter()
        for _ in range(max(1, round(seconds / ROUND))):
            for name, path in paths.items():
                c1, t1 = child_cpu(pid), time.perf_counter()
                while time.perf_counter() < t1 + ROUND:
                    status, _ = fetch("GET", path)
                    assert status == 200
                    counts[name] += 1
                busy[name] += time.perf_counter() - t1
                pcpu[name] += child_cpu(pid) - c1
        conn.close()
    assert len(got) == 2 * rounds + 2
    best = {k: min(v) for k, v in times.items()}
    mean = {k: sum(v) / len(v) for k, v in times.items()}
    print(f"10 MB attachment, {rounds} sends each, turn about")
    for k in times:
        print(f"{k:8s} best {1000 * best[k]:8.1f} ms  mean {1000 * mean[k]:8.1f} ms")
    print(f"cgi / smtplib: best {best['cgi'] / best['smtplib']:.2f}x  mean {mean['cgi'] / mean['smtplib']:.2f}x")
    print(f"cgi cpu (user+sys) {1000 * cpu / rounds:.1f} ms per send")
    rate = {name: counts[name] / busy[name] for name in counts}
    print(f"compose page ({len(page)} bytes), {seconds:.0f} s per page")
    for name in rate:
        print(f"{name:10s} {rate[name]:8.1f} req/s  {1000 / rate[name]:7.3f} ms/req  "
              f"cpu {1000 * pcpu[name] / counts[name]:6.3f} ms/req  "
              f"x hello {rate['hello'] / rate[name]:5.2f}  x hello_lock {rate['hello_lock'] / rate[name]:5.2f}")


if __name__ == "__main__":
    main()
