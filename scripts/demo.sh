#!/usr/bin/env bash
# The demo: installs what is missing, builds the programs and serves the CGI
# through lighttpd on 127.0.0.1 with a generated configuration and work area,
# until Ctrl-C. Safe to run again. QB_DEMO_SECONDS=N stops it after N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the program the demo serves; the tests build with scripts/test.sh.
cmake --build build -j8 --target quorbane

echo
echo "built: build/web/quorbane"

# Serve the CGI: a private Dovecot with a demo mailbox (a few sample
# messages), an SMTP server that records what is sent, and lighttpd running
# the CGI as an unprivileged user with the configuration beside the program
# and a work area of its own. Every run starts fresh and stops everything it
# started when it ends.
/usr/bin/python3 - "$PWD" <<'PY'
import os, secrets, shutil, signal, sys, time
root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "tests", "system"))
from fixtures import Dovecot, Lighttpd, SmtpRecorder

SAMPLES = [
    ("Welcome to the demo", "Hello,\n\nthis mailbox belongs to the quorbane demo.\n"),
    ("Lunch on Friday?", "Shall we meet at noon?\n"),
    ("Minutes of the meeting", "1. Budget\n2. Holidays\n3. Anything else\n"),
]

pop = smtp = web = None
try:
    pop = Dovecot().start()
    user, password = "demo", "demo-" + secrets.token_hex(4)
    pop.add_user(user, password)
    for i, (subject, body) in enumerate(SAMPLES):
        pop.drop_message(user, (f"From: Demo Sender <sender{i}@example.org>\r\nTo: {user}@example.org\r\n"
                                f"Subject: {subject}\r\nDate: Mon, 21 Dec 2026 10:0{i}:00 +0000\r\n"
                                f"Message-ID: <demo{i}@example.org>\r\n\r\n" + body.replace("\n", "\r\n")))
    smtp = SmtpRecorder().start()
    web = Lighttpd(cgi={"quorbane": os.path.join(root, "build", "web", "quorbane")}).start()
    tpl = os.path.join(web.dir, "templates")
    src = os.path.join(root, "templates", "default")
    if os.path.isdir(src):
        shutil.copytree(src, tpl, ignore=shutil.ignore_patterns("hide.key"))
    else:
        os.mkdir(tpl)
    for d, _, files in os.walk(tpl):
        os.chmod(d, 0o755)
        for f in files:
            os.chmod(os.path.join(d, f), 0o644)
    with open(os.path.join(root, "scripts", "quorbane-demo.ini")) as f:
        ini = (f.read().replace("{templates}", tpl).replace("{work}", web.work_dir)
               .replace("{pop_port}", str(pop.port)).replace("{smtp_port}", str(smtp.port)))
    web.add_file("quorbane.ini", ini)
    print(f"serving: {web.cgi_url('quorbane')}")
    print(f"log in as: {user}   password: {password}   ({len(SAMPLES)} sample messages on the POP3 server)")
    print(f"POP3 127.0.0.1:{pop.port}   SMTP 127.0.0.1:{smtp.port}")
    print(f"work area: {web.work_dir}   (Ctrl-C ends the demo)", flush=True)
    seconds = float(os.environ.get("QB_DEMO_SECONDS", "0"))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    end = time.time() + seconds if seconds > 0 else None
    while end is None or time.time() < end:
        time.sleep(0.5)
except KeyboardInterrupt:
    pass
finally:
    for peer in (web, smtp, pop):
        if peer is not None:
            peer.stop()
PY
