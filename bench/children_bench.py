"""The child page (cmd=child_show) and the accept of a message a child's
screening forwarded (cmd=child_accept: the parent check on the child's
file, the line appended under the child's lock, the resend to the child
through SMTP, the DELE on the POP3 server, the next message's page) against
the static hello CGI and the hello CGI that pauses 1 ms (the floor of a
page that takes the user lock), through one private lighttpd in one run,
with a private Dovecot (a second listener on 127.0.0.N:110 for the child's
password check, so run it as root) and the SMTP recorder. Gives requests
per second, the ratios and the CPU time per request (user+sys of the CGI
processes, from lighttpd's waited-for children).

    /usr/bin/python3 bench/children_bench.py [SECONDS] [ACCEPTS]
"""
import http.client
import os
import re
import shutil
import sys
import tempfile
import time
import urllib.parse

from bench_common import (BENCH_PASSWORD, BENCH_USER, LOCK_PAUSE_US, POSTED, build_hellos, children_cpu,
                          default_templates, fetch, login, quorbane_program, set_up_quorbane, timed_turns)
from fixtures import Dovecot, Lighttpd, SmtpRecorder  # on the path through bench_common

CHILD, CHILD_PW = "kid", "kid-pw-1"


def main():
    if os.geteuid() != 0:
        sys.exit("the child check uses POP3 port 110: run this bench as root")
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    accepts = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    scratch = tempfile.mkdtemp(prefix="qb-children-bench.")
    try:
        hellos = build_hellos(scratch, {"hello": 0, "hello_lock": LOCK_PAUSE_US})
        run(seconds, accepts, hellos["hello"], hellos["hello_lock"], quorbane_program())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def forwarded(n, child_login):
    return (f"From: Sender {n} <s{n}@example.org>\r\nTo: {CHILD}@example.test\r\nSubject: screened {n}\r\n"
            f"Resent-from: {child_login}\r\nX-Child-To: {child_login}\r\nTqflags: 1\r\n"
            f"Message-ID: <f{n}@example.org>\r\n\r\nHello child {n}\r\n").encode()


def run(seconds, accepts, hello, hello_lock, quorbane):
    with Dovecot(check_listener=True) as pop, SmtpRecorder() as smtp, \
            Lighttpd(cgi={"hello": hello, "hello_lock": hello_lock, "quorbane": quorbane}) as web:
        set_up_quorbane(web, pop, default_templates())
        tpl = os.path.join(web.dir, "templates")
        web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                     f"log_file {web.work_dir}/quorbane.log\nnotest true\n"
                                     f"pophost {pop.check_host}\nport 110\nfetch_min 0\n"
                                     f"smtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain example.test\n"
                                     f"max_download_msgs 100000\n")
        pop.add_user(CHILD, CHILD_PW)
        child_login = f"{CHILD}@{pop.check_host}"
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        # The child logs in once (its file exists), then the parent registers it.
        _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(
            {"cmd": "login", "user": CHILD, "pass": CHILD_PW, "tcode": tcode, "nflogin": "on"}), POSTED)
        for n in range(accepts):
            pop.drop_message(BENCH_USER, forwarded(n, child_login))
        token = urllib.parse.unquote(login(conn, page="help"))
        q = urllib.parse.quote(token)
        _, page = fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(
            {"utoken": token, "child_load": "Add", "child_edit": CHILD, "child_pass": CHILD_PW}), POSTED)
        assert b"Lists of " + child_login.encode() in page, page[-2000:]
        index = os.path.join(web.work_dir, "u_be", f"bench@{pop.check_host.replace('.', '_')}", "0", "index.dat")
        ids = []
        for _ in range(accepts // 50 + 2):  # a check takes a limited number of messages
            fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=checknew&utoken={q}")
            ids = [line.split("\t")[0] for line in open(index, errors="replace") if "\tscreened " in line]
            if len(ids) >= accepts:
                break
        assert len(ids) == accepts, f"{len(ids)} of {accepts} messages in the parent's inbox"

        paths = {"hello": "/cgi-bin/hello", "hello_lock": "/cgi-bin/hello_lock",
                 "child_show": f"/cgi-bin/quorbane?cmd=child_show&utoken={q}"}
        for path in paths.values():
            fetch(conn, "GET", path)
        fig = timed_turns(conn, web.proc.pid, paths, seconds, warm_up=0)

        # The accepts, each on its own message, newest first (each shows the next older one).
        c0, t0 = children_cpu(web.proc.pid), time.perf_counter()
        codes = {}
        for item in reversed(ids):
            status, _ = fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=child_accept&item={item}&fld=0&utoken={q}")
            codes[status] = codes.get(status, 0) + 1
        busy = time.perf_counter() - t0
        cpu = children_cpu(web.proc.pid) - c0
        conn.close()
        sent = len(smtp.wait_for_messages(accepts, timeout=30))
        left = len(pop.mailbox_files(BENCH_USER))
        peers = peer_floor(pop, smtp, forwarded(0, child_login))
    print(f"child page and {accepts} accepts, {seconds:.0f} s per page; {sent} resent, {left} left on the server")
    for name in paths:
        print(f"{name:11s} {fig.rate(name):8.1f} req/s  {fig.ms(name):7.3f} ms/req  "
              f"cpu {fig.cpu_ms(name):6.3f} ms/req  "
              f"x hello {fig.times(name, 'hello'):5.2f}  x hello_lock {fig.times(name, 'hello_lock'):5.2f}"
              f"  (HTTP {fig.codes(name)})")
    rate = accepts / busy
    print(f"{'accept':11s} {rate:8.1f} req/s  {1000 / rate:7.3f} ms/req  cpu {1000 * cpu / accepts:6.3f} ms/req  "
          f"x hello {fig.rate('hello') / rate:5.2f}  x hello_lock {fig.rate('hello_lock') / rate:5.2f}"
          f"  (HTTP {', '.join(f'{c}x{n}' for c, n in sorted(codes.items()))})")
    print(f"peers alone (Python clients): POP3 login+STAT+UIDL+QUIT {peers[0]:.3f} ms, SMTP send {peers[1]:.3f} ms")


def peer_floor(pop, smtp, message, rounds=50):
    """Milliseconds of the peer dialogues an accept holds, from Python's own clients: a POP3 login with
    STAT, UIDL and QUIT (the DELE's session), and one SMTP send of the message (the resend)."""
    import poplib
    import smtplib
    for n in range(rounds):
        pop.drop_message(BENCH_USER, message)
    t0 = time.perf_counter()
    for _ in range(rounds):
        p = poplib.POP3(pop.check_host, 110, timeout=30)
        p.user(BENCH_USER)
        p.pass_(BENCH_PASSWORD)
        p.stat()
        p.uidl()
        p.quit()
    pop_ms = 1000 * (time.perf_counter() - t0) / rounds
    t0 = time.perf_counter()
    for _ in range(rounds):
        with smtplib.SMTP(smtp.host, smtp.port, timeout=30) as c:
            c.sendmail("bench@example.test", [CHILD + "@example.test"], message)
    return pop_ms, 1000 * (time.perf_counter() - t0) / rounds


if __name__ == "__main__":
    main()
