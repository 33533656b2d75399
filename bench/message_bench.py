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
import sys

from bench_common import fetch, login, set_up_quorbane, timed_turns
from fixtures import Dovecot, Lighttpd  # on the path through bench_common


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
        set_up_quorbane(web, pop, templates, "default_max_dkbytes 100000\ndefault_quota 100000\n", ignore_key=True)
        pop.drop_message("bench", msg)
        conn = http.client.HTTPConnection(web.host, web.port, timeout=60)
        token = login(conn, checknew="1")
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
        fig = timed_turns(conn, web.proc.pid, paths, seconds, warm_up=0)
        conn.close()
    for name in paths:
        print(f"{name:10s} {fig.rate(name):8.1f} req/s {fig.ms(name):8.3f} ms/req"
              f"  x hello {fig.times(name, 'hello'):5.2f}  x hello_1ms {fig.times(name, 'hello_1ms'):5.2f}"
              f"  cpu {fig.cpu_ms(name):7.3f} ms/req  {sizes[name]} bytes  (HTTP {fig.codes(name)})")

if __name__ == "__main__":
    main()
