"""Filtering rules on a new-mail check: 1,000 messages of about 20 KB from a
private Dovecot into an empty folder 0 by the check driver
(tests/tools/newmail_driver), once with no rules and once against 50 rules
(10 Body rules and 39 header rules that match nothing, and one Copy rule
that files about a tenth of the messages into a folder), in one run.
Prints both times and the ratio (target at most 1.2).

    /usr/bin/python3 bench/rules_bench.py [BUILD_DIR] [COUNT] [ROUNDS]
"""

import os
import shutil
import subprocess
import tempfile
import time

from bench_common import driver_arguments, fill_mailbox
from fixtures import Dovecot  # on the path through bench_common
from newmail_bench import message

FIELDS = ["From", "Subject", "To", "Sender", "CC"]


def rule_lines():
    lines = []
    for i in range(10):
        lines.append(f"{len(lines)} Body\tno such text {i}\tCopy\tNines\t\t0")
    for i in range(39):
        field = FIELDS[i % len(FIELDS)]
        action = ["Move", "Copy", "Delete", "Forward"][i % 4]
        lines.append(f"{len(lines)} {field}\tnobody-{i}@nowhere\t{action}\tNines\tx@example.test\t{i % 2}")
    lines.append(f"{len(lines)} Subject\tmessage 9\tCopy\tNines\t\t0")
    return lines


def run_check(driver, pop, extra):
    scratch = tempfile.mkdtemp(prefix="qb-rulebench-")
    try:
        user_dir = os.path.join(scratch, "user")
        os.mkdir(user_dir)
        args = [driver, user_dir, f"slot0={pop.host}:{pop.port}:bob:pw:0", "set.mcache_kbytes=-1",
                "folder=2:Nines"]
        if extra:
            rules = os.path.join(scratch, "rules.txt")
            with open(rules, "w") as f:
                f.write("\n".join(rule_lines()) + "\n")
            args.append(f"rules={rules}")
        t0 = time.perf_counter()
        p = subprocess.run(args + ["check"], capture_output=True, timeout=600)
        elapsed = time.perf_counter() - t0
        cpu = os.times()
        out = p.stdout.decode()
        assert p.returncode == 0, out
        return elapsed, out, cpu
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    driver, count, rounds = driver_arguments()
    with Dovecot() as pop:
        fill_mailbox(pop, "bob", "pw", (message(n) for n in range(count)))
        times = {"plain": [], "rules": []}
        cpu = {"plain": [], "rules": []}
        actions = None
        for _ in range(rounds):
            for kind in ("plain", "rules"):
                before = os.times()
                elapsed, out, after = run_check(driver, pop, kind == "rules")
                assert f"nnew={count}" in out, out
                times[kind].append(elapsed)
                cpu[kind].append((after.children_user - before.children_user) +
                                 (after.children_system - before.children_system))
                if kind == "rules":
                    actions = [line for line in out.splitlines() if line.startswith("rule_actions=")]
    plain, rules = min(times["plain"]), min(times["rules"])
    print(f"messages {count}, 50 rules, best of {rounds}")
    print(f"check, no rules: {plain:.3f} s (cpu {min(cpu['plain']):.3f} s)")
    print(f"check, 50 rules: {rules:.3f} s (cpu {min(cpu['rules']):.3f} s) {actions[0] if actions else ''}")
    print(f"ratio rules/none: {rules / plain:.2f} (target at most 1.2)")


if __name__ == "__main__":
    main()
