"""The setup wizard run from an unpacked copy of the distribution that the
build makes (build/dist/quorbane), with piped answers or through a real
terminal in tmux, and what its runs leave behind."""
import os
import shutil
import stat
import subprocess
import time
from pathlib import Path

BUILD = Path(os.environ.get("QB_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
DIST = BUILD / "dist" / "quorbane"
TMUX = shutil.which("tmux") or "/usr/bin/tmux"


def unpack(where):
    """A root-owned copy of the distribution in <where>/dist (as an
    administrator unpacks it with tar --no-same-owner)."""
    dist = Path(where) / "dist"
    shutil.copytree(DIST, dist)
    for p in [dist, *dist.rglob("*")]:
        os.chown(p, 0, 0, follow_symlinks=False)
    return dist


def run(dist, answers="", args=(), timeout=60):
    """Runs ./klsetup in dist with the answers on standard input: (exit status, console text)."""
    r = subprocess.run(["./klsetup", *args], cwd=dist, input=answers.encode(), capture_output=True,
                       timeout=timeout, env={"PATH": "/usr/bin:/bin"})
    return r.returncode, r.stdout.decode(errors="replace")


def answers(*lines):
    return "".join(f"{a}\n" for a in lines)


def install_answers(cgi, templates, images, pophost, smtphost=None, domain="example.test", url="",
                    originals="YES", delete="YES"):
    """The answers of a whole install from the menu on: script directory,
    templates, images, images URL (empty: the suggestion), domain, hosts,
    no WML copy, the summary accepted, originals, clean-up, the last Enter."""
    return answers("1", cgi, templates, images, url, domain, pophost, smtphost or "", "NO", "NO", originals,
                   delete, "")


def tree(*roots):
    """{path: (mode, uid, kind)} of every entry below the roots, links not followed."""
    out = {}
    for root in roots:
        for dirpath, dirs, files in os.walk(root):
            for n in dirs + files:
                p = os.path.join(dirpath, n)
                st = os.lstat(p)
                kind = "link" if stat.S_ISLNK(st.st_mode) else "dir" if stat.S_ISDIR(st.st_mode) else "file"
                out[p] = (stat.S_IMODE(st.st_mode), st.st_uid, kind)
    return out


class Tmux:
    """The wizard in a detached tmux session of its own, as an administrator
    meets it in a terminal: answer() waits until the next prompt is on the
    screen (capture-pane), then types the reply (send-keys). The shell line
    around the wizard prints its exit status when it ends."""

    def __init__(self, cwd, args=(), width=100, height=50):
        self.name = "klsetup"
        self.socket = os.path.join(os.path.dirname(str(cwd)), ".tmux-test")
        self.pos = 0
        line = " ".join(["./klsetup", *args]) + "; echo EXIT=$?; sleep 600"
        subprocess.run([TMUX, "-S", self.socket, "new-session", "-d", "-s", self.name, "-x", str(width), "-y",
                        str(height), "-c", str(cwd), "/bin/sh", "-c", line], check=True,
                       env={"PATH": "/usr/bin:/bin", "TERM": "xterm"})

    def screen(self):
        r = subprocess.run([TMUX, "-S", self.socket, "capture-pane", "-p", "-J", "-S", "-", "-t", self.name],
                           capture_output=True)
        return r.stdout.decode(errors="replace")

    def wait_for(self, text, timeout=30.0):
        """The screen once the text shows after what was answered already."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.screen()
            at = s.find(text, self.pos)
            if at >= 0:
                self.pos = at + len(text)
                return s
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not on the screen:\n{self.screen()}")

    def answer(self, prompt, line):
        self.wait_for(prompt)
        subprocess.run([TMUX, "-S", self.socket, "send-keys", "-t", self.name, "-l", line], check=True)
        subprocess.run([TMUX, "-S", self.socket, "send-keys", "-t", self.name, "Enter"], check=True)

    def close(self):
        subprocess.run([TMUX, "-S", self.socket, "kill-server"], capture_output=True)
