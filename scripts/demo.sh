#!/usr/bin/env bash
# The demo: installs what is missing, builds the programs and serves the CGI
# through lighttpd on 127.0.0.1 with a generated configuration and work area,
# until Ctrl-C. Safe to run again. QB_DEMO_SECONDS=N stops it after N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8

echo
for p in build/web/quorbane build/setup/klsetup; do
  if [[ -x $p ]]; then echo "built: $p"; fi
done

# Serve the CGI: lighttpd runs it as an unprivileged user, with the
# configuration beside the program and a work area of its own.
/usr/bin/python3 - "$PWD" <<'PY'
import os, shutil, signal, sys, time
root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "tests", "system"))
from fixtures import Lighttpd

web = Lighttpd(cgi={"quorbane": os.path.join(root, "build", "web", "quorbane")}).start()
try:
    tpl = os.path.join(web.dir, "templates")
    src = os.path.join(root, "templates")
    if os.path.isdir(src):
        shutil.copytree(src, tpl)
    else:
        os.mkdir(tpl)
    for d, _, files in os.walk(tpl):
        os.chmod(d, 0o755)
        for f in files:
            os.chmod(os.path.join(d, f), 0o644)
    with open(os.path.join(root, "scripts", "quorbane-demo.ini")) as f:
        ini = f.read().replace("{templates}", tpl).replace("{work}", web.work_dir)
    web.add_file("quorbane.ini", ini)
    print(f"serving: {web.cgi_url('quorbane')}")
    print(f"work area: {web.work_dir}   (Ctrl-C ends the demo)", flush=True)
    seconds = float(os.environ.get("QB_DEMO_SECONDS", "0"))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    end = time.time() + seconds if seconds > 0 else None
    while end is None or time.time() < end:
        time.sleep(0.5)
except KeyboardInterrupt:
    pass
finally:
    web.stop()
PY
