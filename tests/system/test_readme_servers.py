"""The README's nginx block, as written there, under a private nginx and
fcgiwrap on 127.0.0.1: the program answers at its own address and at
addresses below it (the path-info of template images, attachments and
inline pictures), which a location of the exact name alone would answer
with 404."""
import os
import re
import shutil
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from fixtures.common import free_port, remove_tree, scratch_dir, start_process, stop_process, wait_for_port

SOURCE = Path(__file__).resolve().parents[2]
# A 1x1 GIF.
GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")


def readme_block(after):
    """The indented block following the README paragraph that begins with `after`."""
    text = (SOURCE / "README.md").read_text()
    start = text.index(after)
    m = re.search(r"\n\n((?:    .*\n|\n)+?)\n(?! )", text[start:])
    assert m, after
    return "\n".join(line[4:] for line in m.group(1).splitlines())


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read()


@pytest.fixture
def nginx_site(qb_program):
    for tool in ("nginx", "fcgiwrap"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            pytest.skip(f"{tool} is not installed (scripts/deps.sh installs it)")
    root = scratch_dir("qb-nginx-")
    procs = []
    try:
        cgi_dir = os.path.join(root, "cgi-bin")
        os.mkdir(cgi_dir)
        program = os.path.join(cgi_dir, "quorbane")
        shutil.copy(qb_program("quorbane"), program)
        tpl = os.path.join(root, "templates")
        shutil.copytree(SOURCE / "templates" / "default", tpl)
        Path(tpl, "dot.gif").write_bytes(GIF)
        work = os.path.join(root, "work")
        os.mkdir(work, 0o700)
        Path(cgi_dir, "quorbane.ini").write_text(
            f"templates {tpl}\nseparator ||\nworkarea {work}\nlog_file {work}/quorbane.log\nnotest true\n")
        sock = os.path.join(root, "fcgiwrap.socket")
        procs.append(start_process(["fcgiwrap", "-c", "2", "-s", f"unix:{sock}"], os.path.join(root, "fcgiwrap.log")))
        for _ in range(100):
            if os.path.exists(sock):
                break
            subprocess.run(["sleep", "0.05"])
        block = readme_block("nginx, which runs CGI programs through fcgiwrap")
        assert "location" in block and "PATH_INFO" in block, block
        block = block.replace("/usr/lib/cgi-bin/quorbane", program).replace("unix:/run/fcgiwrap.socket", f"unix:{sock}")
        port = free_port()
        conf = os.path.join(root, "nginx.conf")
        shutil.copy("/etc/nginx/fastcgi_params", os.path.join(root, "fastcgi_params"))
        Path(conf).write_text(f"""daemon off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {root}/access.log;
    client_body_temp_path {root}/body;
    fastcgi_temp_path {root}/fastcgi;
    proxy_temp_path {root}/proxy;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    server {{
        listen 127.0.0.1:{port};
{block}
    }}
}}
""")
        if os.geteuid() == 0:
            # Workers would run as nobody: ours runs as we do, as fcgiwrap does.
            text = Path(conf).read_text().replace("daemon off;", "daemon off;\nuser root;")
            Path(conf).write_text(text)
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        procs.append(start_process([nginx, "-c", conf, "-p", root, "-e", f"{root}/error.log"],
                                   os.path.join(root, "nginx.log")))
        wait_for_port(port, procs[-1], logfile=os.path.join(root, "error.log"))
        yield f"http://127.0.0.1:{port}", root
    finally:
        for p in reversed(procs):
            stop_process(p)
        remove_tree(root)


def test_nginx_block_passes_the_path_info(nginx_site):
    base, root = nginx_site
    status, _, body = get(base + "/cgi-bin/quorbane")
    assert status == 200 and b'name="user"' in body, (status, body[:500])
    # A template image is served through the path-info.
    status, ctype, body = get(base + "/cgi-bin/quorbane/dot.gif")
    assert status == 200 and body == GIF, (status, ctype, body[:300], Path(root, "error.log").read_text()[-2000:])
    # A missing one answers the program's error page, not the server's 404.
    status, ctype, body = get(base + "/cgi-bin/quorbane/none.gif")
    assert status == 200 and b"No such GIF file" in body and b"<!DOCTYPE html>" in body, (status, body[:500])
    # Another program's name is not taken for this one.
    status, _, _ = get(base + "/cgi-bin/quorbanex")
    assert status == 404
