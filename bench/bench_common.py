"""What the page benches share: the hello CGIs built from hello_cgi.c, the
quorbane set-up under a private lighttpd (templates, configuration, one real
login), the timing turns with the CPU time of the CGI processes, and the
figures printed from them. Importing it puts tests/system on the path, so a
bench imports the fixtures after it.
"""
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))

ROUND = 0.5  # seconds per turn; the pages take turns so drift hits all alike
WARM_UP = 0.2  # seconds of each page before the timing (page cache, first exec)
LOCK_PAUSE_US = 1000  # the hello that pauses as long as a page that takes the user lock
TICK = os.sysconf("SC_CLK_TCK")
POSTED = {"Content-Type": "application/x-www-form-urlencoded"}
BENCH_USER, BENCH_PASSWORD = "bench", "bench-pw"


def quorbane_program():
    """build/web/quorbane, or the one under QB_BUILD_DIR."""
    return os.path.join(os.environ.get("QB_BUILD_DIR", os.path.join(ROOT, "build")), "web", "quorbane")


def default_templates():
    return os.path.join(ROOT, "templates", "default")


def build_hellos(scratch, programs):
    """Builds the static hello CGI once per name of programs ({name: pause in µs, 0 for none}) into scratch;
    returns {name: path}."""
    src = os.path.join(HERE, "hello_cgi.c")
    paths = {}
    for name, pause_us in programs.items():
        paths[name] = os.path.join(scratch, name)
        flags = [f"-DHELLO_PAUSE_US={pause_us}"] if pause_us else []
        subprocess.run(["cc", "-O2", "-static", *flags, "-o", paths[name], src], check=True)
    return paths


def fetch(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, r.read()


def children_cpu(pid):
    """User+sys seconds of the finished, waited-for children of a process (cutime, cstime)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / TICK


def set_up_quorbane(web, pop, templates, extra="", ignore_key=False):
    """Copies the templates beside the server, readable by its user, and writes quorbane.ini against the
    Dovecot pop; extra lines end with a newline. With ignore_key, no hide.key goes with the templates."""
    pop.add_user(BENCH_USER, BENCH_PASSWORD)
    tpl = os.path.join(web.dir, "templates")
    shutil.copytree(templates, tpl, ignore=shutil.ignore_patterns("hide.key") if ignore_key else None)
    for d, _, files in os.walk(tpl):
        os.chmod(d, 0o755)
        for f in files:
            os.chmod(os.path.join(d, f), 0o644)
    web.add_file("quorbane.ini", f"templates {tpl}\nseparator ||\nworkarea {web.work_dir}\n"
                                 f"log_file {web.work_dir}/quorbane.log\nnotest true\n"
                                 f"pophost 127.0.0.1\nport {pop.port}\n{extra}")


def login(conn, **fields):
    """Logs the bench user in through the login page's form (fields added to it); returns the utoken as it
    stands in the answer's links (still URL-encoded)."""
    _, page = fetch(conn, "GET", "/cgi-bin/quorbane")
    tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
    form = {"cmd": "login", "user": BENCH_USER, "pass": BENCH_PASSWORD, "tcode": tcode, "nflogin": "on", **fields}
    _, page = fetch(conn, "POST", "/cgi-bin/quorbane", urllib.parse.urlencode(form), POSTED)
    return re.search(rb"utoken=([^&\"]+)", page).group(1).decode()


def one_turn(conn, req, seconds, statuses):
    """Requests req ((method, path[, body, headers]) or a path to GET) for seconds; returns how many."""
    req = ("GET", req) if isinstance(req, str) else req
    count = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        status, _ = fetch(conn, *req)
        statuses[status] += 1
        count += 1
    return count


class Figures:
    """Counts, busy seconds, CPU seconds and HTTP statuses per request name, from the turns."""

    def __init__(self, names):
        self.counts, self.busy, self.cpu = Counter(), Counter(), Counter()
        self.statuses = {name: Counter() for name in names}

    def rate(self, name):
        return self.counts[name] / self.busy[name]

    def ms(self, name):
        return 1000 / self.rate(name)

    def cpu_ms(self, name):
        return 1000 * self.cpu[name] / self.counts[name]

    def times(self, name, floor):
        """Time per request of name over that of floor."""
        return self.rate(floor) / self.rate(name)

    def codes(self, name):
        return ", ".join(f"{c}x{n}" for c, n in sorted(self.statuses[name].items()))


def timed_turns(conn, pid, reqs, seconds, warm_up=WARM_UP):
    """Takes turns of ROUND seconds over reqs ({name: request as for one_turn}) for about seconds each,
    with the CPU time of pid's children (the CGI processes, which lighttpd reaps) per turn; each request
    first runs warm_up seconds untimed (none for 0)."""
    figures = Figures(reqs)
    if warm_up:
        for req in reqs.values():
            one_turn(conn, req, warm_up, Counter())
    for _ in range(max(1, round(seconds / ROUND))):
        for name, req in reqs.items():
            c0, t0 = children_cpu(pid), time.perf_counter()
            figures.counts[name] += one_turn(conn, req, ROUND, figures.statuses[name])
            figures.busy[name] += time.perf_counter() - t0
            figures.cpu[name] += children_cpu(pid) - c0
    return figures


def driver_arguments(default_count=1000, default_rounds=3):
    """[BUILD_DIR] [COUNT] [ROUNDS] of the new-mail benches: returns the check driver, count and rounds."""
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else default_count
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else default_rounds
    driver = os.path.join(build, "tests", "tools", "newmail_driver")
    if not os.access(driver, os.X_OK):
        sys.exit(f"{driver} is not built")
    return driver, count, rounds


def fill_mailbox(pop, user, password, messages):
    """Adds user to the Dovecot pop with the messages (bytes each) in its inbox."""
    pop.add_user(user, password)
    for m in messages:
        pop.drop_message(user, m)
