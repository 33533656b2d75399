"""This program beside two other web mails, on 127.0.0.1 only, with one
generated mailbox of COUNT messages loaded into each:

  - quorbane under lighttpd's CGI (the mailbox fetched by POP3 from a
    private Dovecot, whose copy is then emptied);
  - Roundcube (PHP under php-fpm, lighttpd's FastCGI) over the same
    Dovecot's IMAP;
  - sqwebmail (its CGI under the same lighttpd, its resident daemon and
    courier-authlib's userdb) reading a copy of the mailbox directly;
  - and the static hello CGI, with and without the 1 ms pause of a
    request that takes the user lock, as the floors.

Prints, per request kind and system, the median and p90 time of one
client, the throughput of 8 clients (sharing one session where a system
keeps one session a user; each inbox page they get is checked) and the
server CPU per request (every
server process: the web server and its CGIs, php-fpm, Dovecot, the
sqwebmail daemons), the systems taking turns in rounds.

    bench/peer_setup.sh                      (once: the packages)
    /usr/bin/python3 bench/peer_bench.py [BUILD_DIR] [ROUNDS] [COUNT]

Runs as root. Every file it writes lies in its own scratch directory; the
sqwebmail daemons insist on /etc/courier and /run/courier, so the bench runs
in a private mount namespace where scratch directories are mounted over
those two. A peer that does not come up is reported and left out.
"""

import html.parser
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("QB_SOURCE_DIR", str(HERE.parent))

ROUND_REQUESTS = 40     # timed requests of one system in one turn
THREAD_SECONDS = 1.5    # the 8-client run of one system in one round
CLIENTS = 8
PAGE_ROWS = 50
PHP_FPM = "/usr/sbin/php-fpm8.2"
ROUNDCUBE_DIR = "/var/lib/roundcube"
SQWEBMAIL_CGI = "/usr/lib/courier/courier/webmail/webmail"
SQWEBMAILD = "/usr/lib/courier/courier/sqwebmaild"
AUTHDAEMOND = "/usr/sbin/authdaemond"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
SESSION_KINDS = ("inbox", "session page")  # the request kinds that run in a logged-in session


def message(n):
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: bob@example.test\r\nSubject: message number {n}\r\n"
            f"Date: Tue, 12 Jan 1999 13:04:05 +0000\r\nMessage-ID: <m{n}@example.test>\r\n\r\nbody {n}\r\n").encode()


# ---- the private mount namespace ---------------------------------------------------------

def in_private_namespace():
    return os.environ.get("QB_PEER_NAMESPACE") == "1"


def reexec_in_namespace():
    env = dict(os.environ, QB_PEER_NAMESPACE="1")
    argv = ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv
    os.execvpe("unshare", argv, env)


def mount_over(scratch_path, system_path):
    """Mounts a scratch directory over a system directory (inside the namespace only)."""
    os.makedirs(system_path, exist_ok=True) if not os.path.exists(system_path) else None
    subprocess.run(["mount", "--bind", scratch_path, system_path], check=True)


# ---- CPU of server process trees --------------------------------------------------------

TICK = os.sysconf("SC_CLK_TCK")


def _children():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append((int(pid), fields))
    return kids


def tree_cpu(roots):
    """Seconds of CPU of the processes under the root pids, the children they reaped included."""
    kids = _children()
    total = 0
    seen = set()
    stack = list(roots)
    own = {}
    for plist in kids.values():
        for pid, fields in plist:
            own[pid] = fields
    while stack:
        pid = stack.pop()
        if pid in seen or pid not in own:
            continue
        seen.add(pid)
        f = own[pid]
        total += int(f[11]) + int(f[12]) + int(f[13]) + int(f[14])
        stack.extend(p for p, _ in kids.get(pid, []))
    return total / TICK


# ---- the systems ----------------------------------------------------------------------------

class System:
    """One web mail: fresh() makes a session, the request methods return (status, body)."""
    name = ""
    roots = ()  # pids whose process trees are its server side
    one_session = False  # True where a new login ends the user's session before
    session_page = None  # a logged-in page without folder work, where the system has one

    def __init__(self, host, port):
        self.host, self.port = host, port

    def conn(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=60)

    @staticmethod
    def fetch(conn, method, path, body=None, headers=None):
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.getheaders(), r.read()


def cookies_of(headers, jar):
    for k, v in headers:
        if k.lower() == "set-cookie":
            name, _, rest = v.partition("=")
            value = rest.split(";", 1)[0]
            if value and value != "deleted":
                jar[name.strip()] = value
            else:
                jar.pop(name.strip(), None)
    return jar


def cookie_header(jar):
    return {"Cookie": "; ".join(f"{k}={v}" for k, v in jar.items())} if jar else {}


class Hello(System):
    name = "hello CGI"

    def login_page(self, conn, _s):
        return self.fetch(conn, "GET", "/cgi-bin/hello")


class Floor(Hello):
    """The hello CGI with the 1 ms pause of a request that takes the user lock."""
    name = "floor CGI"

    def login_page(self, conn, _s):
        return self.fetch(conn, "GET", "/cgi-bin/floor")


class Quorbane(System):
    name = "quorbane"
    one_session = True  # a new login ends the session before

    def __init__(self, host, port, user, password):
        super().__init__(host, port)
        self.user, self.password = user, password

    def login_page(self, conn, _s):
        return self.fetch(conn, "GET", "/cgi-bin/quorbane")

    def prepare_login(self, conn):
        _, _, page = self.login_page(conn, None)
        tcode = re.search(rb'name="tcode" value="(\d+)"', page).group(1).decode()
        return urllib.parse.urlencode({"cmd": "login", "user": self.user, "pass": self.password, "tcode": tcode,
                                       "nflogin": "on"})

    def login_post(self, conn, form):
        status, headers, body = self.fetch(conn, "POST", "/cgi-bin/quorbane", form, FORM)
        m = re.search(rb"utoken=([^&\"]+)", body)
        session = {"token": m.group(1).decode() if m else "", "jar": cookies_of(headers, {})}
        return status, headers, body, session

    def session(self, conn):
        return self.login_post(conn, self.prepare_login(conn))[3]

    def inbox(self, conn, s):
        return self.fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=list&utoken={s['token']}", None,
                          cookie_header(s["jar"]))

    def session_page(self, conn, s):
        """The help page: a session check and a page, no folder work."""
        return self.fetch(conn, "GET", f"/cgi-bin/quorbane?cmd=help&utoken={s['token']}", None,
                          cookie_header(s["jar"]))

    @staticmethod
    def rows(body):
        return body.count(b"message number")


class Roundcube(System):
    name = "Roundcube"
    base = "/roundcube/"

    def __init__(self, host, port, user, password):
        super().__init__(host, port)
        self.user, self.password = user, password

    def login_page(self, conn, _s):
        return self.fetch(conn, "GET", self.base)

    def prepare_login(self, conn):
        _, headers, page = self.login_page(conn, None)
        token = re.search(rb'name="_token" value="([^"]+)"', page).group(1).decode()
        jar = cookies_of(headers, {})
        form = urllib.parse.urlencode({"_token": token, "_task": "login", "_action": "login", "_timezone": "UTC",
                                       "_url": "", "_user": self.user, "_pass": self.password})
        return form, jar

    def login_post(self, conn, prepared):
        form, jar = prepared
        status, headers, body = self.fetch(conn, "POST", self.base + "?_task=login", form,
                                           {**FORM, **cookie_header(jar)})
        jar = cookies_of(headers, dict(jar))
        return status, headers, body, {"jar": jar}

    def session(self, conn):
        status, headers, body, s = self.login_post(conn, self.prepare_login(conn))
        # The mail page carries the request token the list request sends back.
        _, _, page = self.fetch(conn, "GET", self.base + "?_task=mail&_mbox=INBOX", None, cookie_header(s["jar"]))
        m = re.search(rb'"request_token":"([^"]+)"', page)
        s["token"] = m.group(1).decode() if m else ""
        return s

    def inbox(self, conn, s):
        headers = {**cookie_header(s["jar"]), "X-Roundcube-Request": s["token"], "X-Requested-With": "XMLHttpRequest"}
        return self.fetch(conn, "GET", self.base + "?_task=mail&_action=list&_mbox=INBOX&_page=1&_remote=1"
                                                   f"&_refresh=1&_uid=&_=1", None, headers)

    @staticmethod
    def rows(body):
        return body.count(b"message number")


class Sqwebmail(System):
    name = "sqwebmail"
    one_session = True  # a second login of the user ends the session before
    cgi = "/cgi-bin/sqwebmail"

    def __init__(self, host, port, user, password):
        super().__init__(host, port)
        self.user, self.password = user, password

    def login_page(self, conn, _s):
        return self.fetch(conn, "GET", self.cgi)

    def prepare_login(self, conn):
        self.login_page(conn, None)
        return urllib.parse.urlencode({"username": self.user, "password": self.password, "sameip": "1",
                                       "do.login": "Log in", "timezone": "UTC"})

    def login_post(self, conn, form):
        status, headers, body = self.fetch(conn, "POST", self.cgi + "/login", form, FORM)
        jar = cookies_of(headers, {})
        loc = dict((k.lower(), v) for k, v in headers).get("location", "")
        m = re.search(rb'(/cgi-bin/sqwebmail/login/[^"\'<> ?]+)', body) or re.search(
            r"(/cgi-bin/sqwebmail/login/[^\"'<> ?]+)", loc)
        path = m.group(1) if m else b""
        path = path.decode() if isinstance(path, bytes) else path
        return status, headers, body, {"jar": jar, "path": path}

    def session(self, conn):
        s = self.login_post(conn, self.prepare_login(conn))[3]
        # The page the login leads to takes the new mail into the folder.
        if s["path"]:
            self.fetch(conn, "GET", s["path"] + "?folder=INBOX&form=refreshfr", None, cookie_header(s["jar"]))
        return s

    def inbox(self, conn, s):
        return self.fetch(conn, "GET", s["path"].rstrip("/") + "?form=folder&folder=INBOX", None,
                          cookie_header(s["jar"]))

    def set_page_size(self, conn, s, rows):
        """Saves its preferences form as a user does, with ROWS messages a page."""
        _, _, body = self.inbox(conn, s)
        m = re.search(rb'href="([^"]*form=preferences[^"]*)"', body)
        if not m:
            raise RuntimeError("its folder page has no preferences link")
        _, _, page = self.fetch(conn, "GET", local_path(m.group(1).decode().replace("&amp;", "&")), None,
                                cookie_header(s["jar"]))
        form = FormFields("preferences")
        form.feed(page.decode("utf-8", "replace"))
        if form.action is None or "pagesize" not in form.fields:
            raise RuntimeError("its preferences page has no page size")
        form.fields["pagesize"] = str(rows)
        form.fields["do.changeprefs"] = "Update preferences"
        self.fetch(conn, "POST", local_path(form.action), urllib.parse.urlencode(form.fields), {
            **FORM, **cookie_header(s["jar"])})

    @staticmethod
    def rows(body):
        return body.count(b'class="message-number"')


def local_path(url):
    """The path and query of an absolute or local address."""
    if url.startswith("http://") or url.startswith("https://"):
        return "/" + url.split("/", 3)[3]
    return url


class FormFields(html.parser.HTMLParser):
    """The action and the current values of one named form of a page, as a browser would submit
    them (text and hidden values, ticked boxes, the selected option of each list; no buttons)."""

    def __init__(self, name):
        super().__init__()
        self.name, self.inside, self.action, self.fields = name, False, None, {}
        self.select, self.first_option = None, None

    def handle_starttag(self, tag, attrs):
        a = {k: (v or "") for k, v in attrs}
        if tag == "form":
            self.inside = a.get("name") == self.name
            if self.inside:
                self.action = a.get("action", "")
        if not self.inside:
            return
        if tag == "input" and a.get("name"):
            kind = a.get("type", "text").lower()
            if kind in ("text", "hidden", "password") or (kind in ("checkbox", "radio") and "checked" in a):
                self.fields[a["name"]] = a.get("value", "on" if kind == "checkbox" else "")
        elif tag == "select":
            self.select, self.first_option = a.get("name"), None
        elif tag == "option" and self.select:
            if self.first_option is None:
                self.first_option = a.get("value", "")
                self.fields.setdefault(self.select, self.first_option)
            if "selected" in a:
                self.fields[self.select] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "form":
            self.inside = False
        elif tag == "select":
            self.select = None


# ---- the servers -----------------------------------------------------------------------------

def imap_dovecot(pop3_fixture, imap_port):
    """The fixture's Dovecot with IMAP on one more port."""
    pop3_fixture._CONFIG = pop3_fixture._CONFIG.replace("protocols = pop3", "protocols = pop3 imap") + (
        "service imap-login {{\n  inet_listener imap {{\n    address = 127.0.0.1\n"
        "    port = " + str(imap_port) + "\n  }}\n  inet_listener imaps {{\n    port = 0\n  }}\n}}\n")


def lighttpd_extra(web_fixture, php_socket):
    web_fixture._CONFIG += (
        'server.modules += ("mod_fastcgi")\n'
        f'alias.url += ("/roundcube/" => "{ROUNDCUBE_DIR}/")\n'
        '$HTTP["url"] =~ "^/roundcube/" {{\n'
        '  index-file.names = ("index.php")\n'
        f'  fastcgi.server = (".php" => (("socket" => "{php_socket}", "check-local" => "disable")))\n'
        '}}\n')


def start_roundcube(scratch, imap_port, uid, gid):
    """php-fpm with a private pool and a private Roundcube configuration; its process, or None."""
    rc = scratch / "roundcube"
    for d in ("config", "logs", "temp"):
        (rc / d).mkdir(parents=True, exist_ok=True)
    shutil.copy("/etc/roundcube/defaults.inc.php", rc / "config" / "defaults.inc.php")
    shutil.copy("/etc/roundcube/mimetypes.php", rc / "config" / "mimetypes.php")
    db = rc / "roundcube.db"
    subprocess.run(["sqlite3", str(db)], stdin=open(f"{ROUNDCUBE_DIR}/SQL/sqlite.initial.sql"), check=True)
    (rc / "config" / "config.inc.php").write_text(f"""<?php
$config = [];
$config['db_dsnw'] = 'sqlite:///{db}?mode=0640';
$config['imap_host'] = '127.0.0.1:{imap_port}';
$config['smtp_host'] = '';
$config['support_url'] = '';
$config['des_key'] = 'qbPeerBenchKey0123456789';
$config['plugins'] = [];
$config['log_dir'] = '{rc}/logs/';
$config['temp_dir'] = '{rc}/temp/';
$config['mail_pagesize'] = {PAGE_ROWS};
$config['max_pagesize'] = {PAGE_ROWS};
$config['login_rate_limit'] = 0;
$config['enable_installer'] = false;
$config['enable_spellcheck'] = false;
$config['skin'] = 'elastic';
""")
    for p in [rc, *rc.rglob("*")]:
        os.chown(p, uid, gid)
    sock = rc / "php.sock"
    (rc / "php-fpm.conf").write_text(f"""[global]
pid = {rc}/php-fpm.pid
error_log = {rc}/logs/php-fpm.log
daemonize = no
[rc]
user = nobody
group = nogroup
listen = {sock}
listen.owner = nobody
listen.group = nogroup
pm = static
pm.max_children = {CLIENTS}
clear_env = no
env[ROUNDCUBE_CONFIG_DIR] = {rc}/config
php_admin_value[error_log] = {rc}/logs/php-errors.log
php_admin_value[session.save_path] = {rc}/temp
php_admin_value[upload_tmp_dir] = {rc}/temp
""")
    proc = subprocess.Popen([PHP_FPM, "-F", "-y", str(rc / "php-fpm.conf")], stdout=open(rc / "logs" / "out", "w"),
                            stderr=subprocess.STDOUT, env=dict(os.environ, ROUNDCUBE_CONFIG_DIR=str(rc / "config")))
    for _ in range(100):
        if sock.exists():
            return proc, sock
        time.sleep(0.05)
    proc.terminate()
    return None, sock


def start_sqwebmail(scratch, maildir_home, uid, gid, user, password):
    """authdaemond with a private userdb and the sqwebmail daemon, both on
    scratch copies of /etc/courier and /run/courier; their processes."""
    etc, run = scratch / "etc-courier", scratch / "run-courier"
    shutil.copytree("/etc/courier", etc, symlinks=True)
    run.mkdir()
    mount_over(str(etc), "/etc/courier")
    os.makedirs("/run/courier", exist_ok=True)
    mount_over(str(run), "/run/courier")
    for d in ("/run/courier/authdaemon",):
        os.makedirs(d, exist_ok=True)
    # Its login cache, written by the daemon's children as the user.
    cache = scratch / "cache-sqwebmail"
    cache.mkdir()
    os.chmod(cache, 0o1777)
    mount_over(str(cache), "/var/cache/sqwebmail")
    rc = Path("/etc/courier/authdaemonrc")
    text = re.sub(r'(?m)^authmodulelist=.*$', 'authmodulelist="authuserdb"', rc.read_text())
    rc.write_text(text)
    crypted = subprocess.run(["userdbpw", "-md5"], input=f"{password}\n{password}\n", capture_output=True,
                             text=True, check=True).stdout.strip()
    userdb = Path("/etc/courier/userdb")
    userdb.write_text(f"{user}\tuid={uid}|gid={gid}|home={maildir_home}|mail={maildir_home}/Maildir|"
                      f"systempw={crypted}\n")
    os.chmod(userdb, 0o600)
    subprocess.run(["makeuserdb"], check=True)
    procs = []
    log = open(scratch / "sqwebmail.log", "w")
    procs.append(subprocess.Popen([AUTHDAEMOND, "start"], stdout=log, stderr=subprocess.STDOUT))
    procs[-1].wait(timeout=10)
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "MAILDIRPATH": "Maildir"}
    procs.append(subprocess.Popen([SQWEBMAILD], stdout=log, stderr=subprocess.STDOUT, env=env))
    for _ in range(100):
        if os.path.exists("/run/courier/sqwebmail.sock"):
            break
        time.sleep(0.05)
    return procs


def daemon_pids(names):
    out = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if any(exe == n for n in names):
                out.append(int(pid))
    return out


# ---- measuring -------------------------------------------------------------------------------

def percentile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q * (len(v) - 1))))] if v else float("nan")


class Results:
    def __init__(self):
        self.times = {}   # (kind, system) -> [seconds]
        self.cpu = {}     # (kind, system) -> [cpu seconds, requests]
        self.rate = {}    # (kind, system) -> [requests per second]

    def add_time(self, key, t):
        self.times.setdefault(key, []).append(t)

    def add_cpu(self, key, cpu, n):
        c = self.cpu.setdefault(key, [0.0, 0])
        c[0] += cpu
        c[1] += n


def timed_turn(system, kind, res):
    """ROUND_REQUESTS requests of one kind, each timed; the server CPU over the turn."""
    conn = system.conn()
    s = system.session(conn) if kind in SESSION_KINDS else None
    cpu0 = tree_cpu(system.roots)
    n = 0
    for _ in range(ROUND_REQUESTS):
        if kind == "login POST":
            prepared = system.prepare_login(conn)
            c0 = tree_cpu(system.roots)
            t0 = time.perf_counter()
            status = system.login_post(conn, prepared)[0]
            res.add_time((kind, system.name), time.perf_counter() - t0)
            res.add_cpu((kind, system.name), tree_cpu(system.roots) - c0, 1)
        else:
            t0 = time.perf_counter()
            if kind == "login page":
                status, _, body = system.login_page(conn, s)
            elif kind == "session page":
                status, _, body = system.session_page(conn, s)
            else:
                status, _, body = system.inbox(conn, s)
            res.add_time((kind, system.name), time.perf_counter() - t0)
        if status >= 400:
            raise RuntimeError(f"{system.name} {kind}: HTTP {status}")
        n += 1
    if kind != "login POST":
        res.add_cpu((kind, system.name), tree_cpu(system.roots) - cpu0, n)
    conn.close()


def threaded_turn(system, kind, res):
    """CLIENTS clients for THREAD_SECONDS, each with its own connection and session."""
    counts = [0] * CLIENTS
    stop = time.perf_counter() + THREAD_SECONDS
    errors = []

    # A system that keeps one session a user (a new login ends the one before)
    # gives its clients one shared session; the others log each client in.
    shared = None
    if kind in SESSION_KINDS and system.one_session:
        c = system.conn()
        shared = system.session(c)
        c.close()

    def client(i):
        try:
            conn = system.conn()
            s = (shared or system.session(conn)) if kind in SESSION_KINDS else None
            while time.perf_counter() < stop:
                if kind == "login POST":
                    system.login_post(conn, system.prepare_login(conn))
                elif kind == "login page":
                    system.login_page(conn, s)
                elif kind == "session page":
                    system.session_page(conn, s)
                else:
                    body = system.inbox(conn, s)[2]
                    if system.rows(body) != PAGE_ROWS:
                        raise RuntimeError(f"an inbox page showed {system.rows(body)} rows")
                counts[i] += 1
            conn.close()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    start = time.perf_counter()
    threads = [threading.Thread(target=client, args=(i,)) for i in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError(f"{system.name} {kind}: {errors[0]}")
    res.rate.setdefault((kind, system.name), []).append(sum(counts) / (time.perf_counter() - start))


def waiting_rss(cgi_path, cgi_dir, env, uid, gid):
    """VmRSS (kB) of one list request run directly (no web server to end its
    release pause with SIGTERM), sampled after its page has been read."""
    p = subprocess.Popen([cgi_path], env=env, cwd=cgi_dir, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         user=uid, group=gid, extra_groups=[])
    body = p.stdout.read()
    seen = []
    for _ in range(20):
        try:
            with open(f"/proc/{p.pid}/status") as f:
                m = re.search(r"VmRSS:\s+(\d+)", f.read())
        except OSError:
            break
        if m:
            seen.append(int(m.group(1)))
        time.sleep(0.002)
    p.wait(timeout=10)
    if Quorbane.rows(body) != PAGE_ROWS:
        raise RuntimeError("the direct list request did not list the inbox")
    return seen


# ---- main ------------------------------------------------------------------------------------

def main():
    if os.geteuid() != 0:
        sys.exit("peer_bench runs as root (it mounts private directories in its own namespace)")
    if not in_private_namespace():
        reexec_in_namespace()
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parent / "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    os.environ["QB_BUILD_DIR"] = str(build)
    from fixtures import Dovecot, Lighttpd, common  # noqa: E402
    from fixtures import pop3 as pop3_fixture, web as web_fixture  # noqa: E402
    from login_site import LoginSite  # noqa: E402

    scratch = Path(tempfile.mkdtemp(prefix="qb-peers-"))
    os.chmod(scratch, 0o755)
    _, _, uid, gid = common.unprivileged_ids()
    hello = scratch / "hello"
    subprocess.run(["cc", "-O2", "-static", "-o", str(hello), str(HERE / "hello_cgi.c")], check=True)
    floor_cgi = scratch / "floor"
    subprocess.run(["cc", "-O2", "-static", "-DHELLO_PAUSE_US=1000", "-o", str(floor_cgi),
                    str(HERE / "hello_cgi.c")], check=True)
    imap_port = common.free_port()
    imap_dovecot(pop3_fixture, imap_port)
    php_socket = scratch / "roundcube" / "php.sock"
    lighttpd_extra(web_fixture, php_socket)
    notes, procs = [], []
    try:
        with Dovecot() as mail, Lighttpd() as web:
            for user in ("bob", "carol", "dave"):
                mail.add_user(user, "pw-" + user)
            for n in range(count):
                for user in ("bob", "carol"):
                    mail.drop_message(user, message(n))
            # sqwebmail reads its own copy of the mailbox.
            dave_home = Path(mail.maildir("dave")).parent
            for f in Path(mail.maildir("carol"), "new").iterdir():
                copy = Path(mail.maildir("dave"), "cur", f.name + ":2,")
                shutil.copy(f, copy)
                os.chown(copy, uid, gid)
            web.add_cgi("hello", str(hello))
            web.add_cgi("floor", str(floor_cgi))
            site = LoginSite(web, mail.port, extra=f"separator ||\nfetch_min 0\ndebug false\nuse_page_size true\n",
                             templates=HERE.parent / "templates" / "default")
            r = site.login("bob", "pw-bob", page=None, checknew="1", page_size=str(PAGE_ROWS))
            for _ in range(count // 100 + 2):
                if f"{count} messages" in r.text:
                    break
                m = re.search(r"utoken=([^&\"]+)", r.text)
                r = site.request(f"cmd=checknew&utoken={m.group(1)}")
            if f"{count} messages" not in r.text:
                sys.exit("quorbane did not fetch the mailbox")
            # Its POP3 copy is emptied: the login checks an empty server, as after a fetch that deletes.
            for sub in ("new", "cur"):
                for f in Path(mail.maildir("bob"), sub).iterdir():
                    f.unlink()
            lighttpd_pid = web.proc.pid
            dovecot_pid = mail.proc.pid
            systems = [Hello(web.host, web.port), Floor(web.host, web.port),
                       Quorbane(web.host, web.port, "bob", "pw-bob")]
            for s in systems:
                s.roots = (lighttpd_pid, dovecot_pid)
            try:
                fpm, sock = start_roundcube(scratch, imap_port, uid, gid)
                if fpm is None:
                    raise RuntimeError("php-fpm did not open its socket (see " + str(scratch / "roundcube/logs") + ")")
                procs.append(fpm)
                rc = Roundcube(web.host, web.port, "carol", "pw-carol")
                rc.roots = (lighttpd_pid, dovecot_pid, fpm.pid)
                c = rc.conn()
                got = rc.rows(rc.inbox(c, rc.session(c))[2])
                if got != PAGE_ROWS:
                    raise RuntimeError(f"its inbox list showed {got} rows, not {PAGE_ROWS}")
                systems.append(rc)
            except Exception as e:  # noqa: BLE001
                notes.append(f"Roundcube left out: {e}")
            try:
                procs += start_sqwebmail(scratch, dave_home, uid, gid, "dave", "pw-dave")
                web.add_cgi("sqwebmail", SQWEBMAIL_CGI)
                sq = Sqwebmail(web.host, web.port, "dave", "pw-dave")
                sq.roots = (lighttpd_pid, *daemon_pids([SQWEBMAILD, "/usr/lib/courier-authlib/authdaemond",
                                                       AUTHDAEMOND]))
                c = sq.conn()
                s = sq.session(c)
                if not s["path"]:
                    raise RuntimeError("its login gave no session address")
                sq.set_page_size(c, s, PAGE_ROWS)
                got = sq.rows(sq.inbox(c, s)[2])
                if got == 0:
                    raise RuntimeError("its folder page listed no message")
                if got != PAGE_ROWS:
                    notes.append(f"sqwebmail lists {got} rows a page")
                systems.append(sq)
            except Exception as e:  # noqa: BLE001
                notes.append(f"sqwebmail left out: {e}")

            kinds = ["login page", "login POST", "session page", "inbox"]

            def takes(system, kind):
                if isinstance(system, Hello):
                    return kind == "login page"
                return kind != "session page" or system.session_page is not None

            res = Results()
            for system in systems:  # warm-up
                for kind in kinds:
                    if takes(system, kind):
                        conn = system.conn()
                        if kind == "inbox":
                            system.inbox(conn, system.session(conn))
                        elif kind == "session page":
                            system.session_page(conn, system.session(conn))
                        elif kind == "login POST":
                            system.login_post(conn, system.prepare_login(conn))
                        else:
                            system.login_page(conn, None)
                        conn.close()
            for _ in range(rounds):
                for kind in kinds:
                    for system in systems:
                        if not takes(system, kind):
                            continue
                        timed_turn(system, kind, res)
                        threaded_turn(system, kind, res)
            q = next(s for s in systems if isinstance(s, Quorbane))
            cgi = os.path.join(web.cgi_dir, "quorbane")
            conn = q.conn()
            s = q.session(conn)
            env = {"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET",
                   "QUERY_STRING": f"cmd=list&utoken={s['token']}", "SCRIPT_NAME": "/cgi-bin/quorbane",
                   "SERVER_NAME": web.host, "SERVER_PORT": str(web.port), "REMOTE_ADDR": "127.0.0.1",
                   "HTTP_COOKIE": cookie_header(s["jar"]).get("Cookie", "")}
            rss = waiting_rss(cgi, web.cgi_dir, env, uid, gid)
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run([AUTHDAEMOND, "stop"], capture_output=True)
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"inbox of {count} messages, {PAGE_ROWS} rows a page, {rounds} rounds; "
          f"one client: median / p90 ms; {CLIENTS} clients: requests/s; server CPU ms per request")
    names = [s.name for s in systems]
    print(f"{'request':12s} " + " ".join(f"{n:>30s}" for n in names))
    for kind in kinds:
        cells = []
        for n in names:
            t = res.times.get((kind, n))
            if not t:
                cells.append(f"{'':>30s}")
                continue
            cpu, k = res.cpu[(kind, n)]
            rate = statistics.median(res.rate[(kind, n)])
            cells.append(f"{1000 * statistics.median(t):6.2f} /{1000 * percentile(t, 0.9):6.2f} {rate:7.0f}/s "
                         f"{1000 * cpu / k:5.1f}cpu")
        print(f"{kind:12s} " + " ".join(f"{c:>30s}" for c in cells))
    hello_time = statistics.median(res.times[("login page", "hello CGI")])
    floor = statistics.median(res.times[("login page", "floor CGI")])
    ours = statistics.median(res.times[("inbox", "quorbane")])
    print(f"inbox list / floor (hello with the 1 ms lock pause): {ours / floor:.2f} (target at most 1.5)")
    if ("inbox", "sqwebmail") in res.times:
        print(f"inbox list / sqwebmail's: {ours / statistics.median(res.times[('inbox', 'sqwebmail')]):.2f} "
              "(target at most 0.6)")
    print(f"session page / floor: {statistics.median(res.times[('session page', 'quorbane')]) / floor:.2f}"
          " (target at most 1.25)")
    print(f"login page / hello: {statistics.median(res.times[('login page', 'quorbane')]) / hello_time:.2f}"
          " (target at most 1.2)")
    if rss:
        print(f"resident size of a list request in its release pause: {max(rss)} kB (target at most 1536)")
    for n in notes:
        print("note:", n)


if __name__ == "__main__":
    main()
