"""Runs the quorbane program directly, as a web server starts a CGI:
environment variables and the body on standard input."""
import os
import subprocess
from pathlib import Path

BUILD = Path(os.environ.get("QB_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
PROGRAM = BUILD / "web" / "quorbane"
SOURCE = Path(os.environ.get("QB_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TEMPLATES = SOURCE / "templates" / "default"


class Site:
    """A configuration, template directory and work area in a temporary directory."""

    def __init__(self, root: Path, extra: str = "", program: Path = PROGRAM):
        self.root = root
        self.program = program
        self.work = root / "work"
        self.tpl = TEMPLATES
        self.work.mkdir(exist_ok=True)
        self.log = root / "quorbane.log"
        self.write_ini(extra)

    def write_ini(self, extra: str = ""):
        (self.root / "quorbane.ini").write_text(
            f"templates {self.tpl}\nseparator ||\nworkarea {self.work}\nlog_file {self.log}\ndebug true\n"
            "notest true\n" + extra)

    def run(self, query="", method="GET", body=b"", content_type="", args=(), env=None, gateway=True,
            script="/cgi-bin/quorbane"):
        e = {"PATH": "/usr/bin:/bin", "SCRIPT_NAME": script, "SERVER_NAME": "localhost",
             "REQUEST_METHOD": method, "QUERY_STRING": query, "REMOTE_ADDR": "127.0.0.1",
             "CONTENT_LENGTH": str(len(body))}
        if gateway:
            e["GATEWAY_INTERFACE"] = "CGI/1.1"
        if content_type:
            e["CONTENT_TYPE"] = content_type
        if env:
            e.update(env)
        argv = [str(self.program), "-ini", str(self.root / "quorbane")] if not gateway else [str(self.program)]
        p = subprocess.run(argv + list(args), input=body, env=e, cwd=self.root, capture_output=True, timeout=30)
        return p

    def upload_files(self):
        return sorted(p.name for p in self.work.glob("at*"))

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""


def split_response(out: bytes):
    head, _, body = out.partition(b"\n\n")
    return head.decode(), body


def multipart(parts, boundary="QbBoundary42"):
    out = b""
    for name, value, filename in parts:
        out += f"--{boundary}\r\n".encode()
        disp = f'Content-Disposition: form-data; name="{name}"'
        if filename:
            disp += f'; filename="{filename}"'
        out += disp.encode() + b"\r\n"
        if filename:
            out += b"Content-Type: application/octet-stream\r\n"
        out += b"\r\n" + value + b"\r\n"
    out += f"--{boundary}--\r\n".encode()
    return out, f"multipart/form-data; boundary={boundary}"
