"""Instruction counts (valgrind's callgrind) of single CGI runs, the program
run directly as the web server runs it, after a real login through a private
lighttpd and Dovecot: the page of a 1 MB text message and the send of a
message with a 1 MB attachment (the multipart body on standard input, to a
private SMTP recorder). Prints the total instructions of each run and the
functions above 2% of it; QB_CALLGRIND_KEEP=DIR keeps callgrind's files and the pages
(NAME.out); QB_BUILD_DIR picks another build.

    /usr/bin/python3 bench/callgrind_pages.py [PAGE ...]     (pages: text, send; default both)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from bench_common import default_templates, fetch, login, quorbane_program, set_up_quorbane
from fixtures import Dovecot, Lighttpd, SmtpRecorder  # on the path through bench_common
from compose_site import multipart

TEXT_LINES = 16000
ATTACHMENT = 1024 * 1024


def one_megabyte_text():
    text = "".join(f"Line {i} of the text, with words to wrap and link http://example.test/{i} or "
                   f"write to user{i}@example.test.\r\n" for i in range(TEXT_LINES))
    return ("From: Big <big@example.test>\r\nTo: bench@example.test\r\nSubject: one megabyte of text\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + text).encode()


def cgi_env(web, method, query="", extra=None):
    env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": method, "SCRIPT_NAME": "/cgi-bin/quorbane",
           "SERVER_NAME": web.host, "SERVER_PORT": str(web.port), "REMOTE_ADDR": "127.0.0.1",
           "QUERY_STRING": query, "PATH": "/usr/bin:/bin"}
    env.update(extra or {})
    return env


def callgrind(web, name, env, body, keep):
    out = os.path.join(keep, f"callgrind.{name}")
    prog = os.path.join(web.cgi_dir, "quorbane")
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", prog], env=env,
                         cwd=web.cgi_dir, input=body, capture_output=True, check=False)
    page = run.stdout
    with open(os.path.join(keep, f"{name}.out"), "wb") as f:
        f.write(page)
    ann = subprocess.run(["callgrind_annotate", "--inclusive=no", "--auto=no", "--threshold=98", out],
                         capture_output=True, text=True).stdout
    total = re.search(r"([\d,]+)\s+\(100\.0%\)\s+PROGRAM TOTALS", ann)
    print(f"== {name}: {total.group(1) if total else '?'} instructions, {len(page)} bytes out")
    rows = [line for line in ann.splitlines() if re.match(r"\s*[\d,]+ \(\s*[\d.]+%\)\s+\S", line)
            and "PROGRAM TOTALS" not in line]
    for line in rows:
        pct = float(re.search(r"\(\s*([\d.]+)%\)", line).group(1))
        if pct >= 2.0:
            print("   " + line.strip()[:160])
    return page


def main():
    pages = sys.argv[1:] or ["text", "send"]
    keep = os.environ.get("QB_CALLGRIND_KEEP") or tempfile.mkdtemp(prefix="qb-callgrind.")
    os.makedirs(keep, exist_ok=True)
    with Dovecot() as pop, SmtpRecorder() as smtp, Lighttpd(cgi={"quorbane": quorbane_program()}) as web:
        set_up_quorbane(web, pop, default_templates(),
                        f"default_max_dkbytes 100000\ndefault_quota 100000\nsmtphost {smtp.host}\n"
                        f"smtp_port {smtp.port}\ndomain mail.test\n", ignore_key=True)
        pop.drop_message("bench", one_megabyte_text())
        import http.client
        conn = http.client.HTTPConnection(web.host, web.port, timeout=120)
        token = login(conn, checknew="1")
        conn.close()
        if "text" in pages:
            files = glob.glob(os.path.join(web.work_dir, "*", "*", "0", "m_*.dat"))
            assert files, "the message was not fetched"
            item = os.path.basename(files[0])[2:-4]
            page = callgrind(web, "text", cgi_env(web, "GET", f"cmd=item&item={item}&fld=0&utoken={token}"),
                             b"", keep)
            assert b"user15999@example.test" in page, page[-2000:]
        if "send" in pages:
            body, ctype = multipart({"utoken": urllib.parse.unquote(token), "cmd": "send",
                                     "to": "dest@example.org", "subject": "big", "message": "a big file"},
                                    [("attach", "big.bin", os.urandom(ATTACHMENT), "application/octet-stream")])
            env = cgi_env(web, "POST", extra={"CONTENT_TYPE": ctype, "CONTENT_LENGTH": str(len(body))})
            page = callgrind(web, "send", env, body, keep)
            assert b"Message sent" in page, page[-2000:]
            smtp.wait_for_messages(1)
    if not os.environ.get("QB_CALLGRIND_KEEP"):
        shutil.rmtree(keep, ignore_errors=True)


if __name__ == "__main__":
    main()
