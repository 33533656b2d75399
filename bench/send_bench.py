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
import http.client
import os
import shutil
import smtplib
import sys
import tempfile
import time
import urllib.parse

from bench_common import (LOCK_PAUSE_US, build_hellos, children_cpu, default_templates, fetch, login,
                          quorbane_program, set_up_quorbane, timed_turns)
from fixtures import Dovecot, Lighttpd, SmtpRecorder  # on the path through bench_common
from compose_site import multipart

SIZE = 10 * 1024 * 1024


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    scratch = tempfile.mkdtemp(prefix="qb-send-bench.")
    try:
        hellos = build_hellos(scratch, {"hello": 0, "hello_lock": LOCK_PAUSE_US})
        run(rounds, seconds, quorbane_program(), hellos["hello"], hellos["hello_lock"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(rounds, seconds, quorbane, hello, hello_lock):
    data = os.urandom(SIZE)
    cgis = {"quorbane": quorbane, "hello": hello, "hello_lock": hello_lock}
    with Dovecot() as pop, SmtpRecorder() as smtp, Lighttpd(cgi=cgis) as web:
        set_up_quorbane(web, pop, default_templates(),
                        f"smtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain mail.test\n")
        conn = http.client.HTTPConnection(web.host, web.port, timeout=300)
        token = urllib.parse.unquote(login(conn, page="help"))
        body, ctype = multipart({"utoken": token, "cmd": "send", "to": "dest@example.org", "subject": "big",
                                 "message": "a big file"}, [("attach", "big.bin", data, "application/octet-stream")])

        def cgi_send():
            status, page = fetch(conn, "POST", "/cgi-bin/quorbane", body, {"Content-Type": ctype})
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
        c0 = children_cpu(pid)
        for _ in range(rounds):
            t0 = time.perf_counter()
            cgi_send()
            times["cgi"].append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            smtplib_send()
            times["smtplib"].append(time.perf_counter() - t0)
        time.sleep(0.5)
        cpu = children_cpu(pid) - c0  # only the CGI runs as lighttpd's child
        got = smtp.wait_for_messages(2 * rounds + 2)

        # The compose page against the hello CGIs.
        paths = {"hello": "/cgi-bin/hello", "hello_lock": "/cgi-bin/hello_lock",
                 "compose": f"/cgi-bin/quorbane?cmd=send&utoken={urllib.parse.quote(token)}"}
        status, page = fetch(conn, "GET", paths["compose"])
        assert status == 200 and b'name="cmd" value="send"' in page, page[-2000:]
        fig = timed_turns(conn, pid, paths, seconds, warm_up=0)
        assert all(set(fig.statuses[name]) == {200} for name in paths), fig.statuses
        conn.close()
    assert len(got) == 2 * rounds + 2
    best = {k: min(v) for k, v in times.items()}
    mean = {k: sum(v) / len(v) for k, v in times.items()}
    print(f"10 MB attachment, {rounds} sends each, turn about")
    for k in times:
        print(f"{k:8s} best {1000 * best[k]:8.1f} ms  mean {1000 * mean[k]:8.1f} ms")
    print(f"cgi / smtplib: best {best['cgi'] / best['smtplib']:.2f}x  mean {mean['cgi'] / mean['smtplib']:.2f}x")
    print(f"cgi cpu (user+sys) {1000 * cpu / rounds:.1f} ms per send")
    print(f"compose page ({len(page)} bytes), {seconds:.0f} s per page")
    for name in paths:
        print(f"{name:10s} {fig.rate(name):8.1f} req/s  {fig.ms(name):7.3f} ms/req  "
              f"cpu {fig.cpu_ms(name):6.3f} ms/req  "
              f"x hello {fig.times(name, 'hello'):5.2f}  x hello_lock {fig.times(name, 'hello_lock'):5.2f}")


if __name__ == "__main__":
    main()
