"""A bounded load through real peers: 50 clients of 5 users hammer the CGI
under lighttpd for a fixed time (lists, message pages, moves to a folder
and back, new-mail checks, sends) while a background thread keeps
dropping new mail into the users' Dovecot mailboxes. Afterwards every
dropped message is in exactly one folder of its user, every settings file
and folder index is whole, nothing of a lock, a temporary file or an
upload is left in the work area, the SMTP server got exactly the sends
answered as sent, and no request got a 5xx answer or crashed the CGI.
A request answered "Server busy" (the user lock held by another request
of the same user) did nothing, and the expectations count it so; the
share of such answers is printed."""
import collections
import http.client
import os
import random
import re
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

from compose_site import multipart
from fixtures import Dovecot, Lighttpd, SmtpRecorder
from login_site import PAGES, LoginSite

LOAD_SECONDS = 60          # the load itself; CI runs the whole test in under 90 s
USERS = 5
CLIENTS = 50               # threads, CLIENTS / USERS for each user
DROP_EVERY = 0.1           # seconds between two messages dropped into some mailbox
REQUEST_TIMEOUT = 45       # seconds one request may take at most
FINAL_CHECK_TRIES = 20     # new-mail checks per user after the load until one is not busy
PASSWORD = "Load-pw-7"
SINK = "sink@example.test"
BUSY = "Server busy, please try again."
FOLDER = "Load"
INDEX_FIELDS = 24
CRASH_SIGNALS = (4, 6, 7, 8, 11)  # SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV

# Small pages that show what the clients need: the token, the rows of a
# folder, a message's subject, the folder slots, the outcome of a send,
# and on every page the error text (where "Server busy" appears).
LOAD_PAGES = {
    "hello.tpl": "<html><body>HELLO token=%%utoken%%\nERR[%%pre_error%%|%%error%%]\n</body></html>\n",
    "list.tpl": ("<html><body>LIST fld=%%fld%% nitems=%%nitems%% nnew=%%nnew%%\n"
                 "ERR[%%pre_error%%|%%error%%]\n%%begin_list%%\nROW[%%item%%|%%h_subject%%]\n%%end_list%%\n"
                 "</body></html>\n"),
    "item.tpl": "<html><body>ITEM[%%item%%]\nSUBJ[%%h_subject_raw%%]\nERR[%%pre_error%%|%%error%%]\n</body></html>\n",
    "folders.tpl": ("<html><body>FOLDERS\nERR[%%pre_error%%|%%error%%]\n%%begin_flist%%\n"
                    "FROW[%%f_id%%|%%f_name%%]\n%%end_flist%%\n</body></html>\n"),
    "send.tpl": "<html><body>COMPOSE\nERR[%%pre_error%%|%%error%%]\n</body></html>\n",
    "sentok.tpl": "<html><body>SENT TO[%%h_to%%]\nERR[%%pre_error%%|%%error%%]\n</body></html>\n",
    "error.tpl": "<html><body>ERROR PAGE\n%%pre_error%%\n%%error%%\n</body></html>\n",
}
ROW = re.compile(r"ROW\[(\d+)\|([^\]]*)\]")
DROP_MARK = re.compile(r"LM(\d+)x(\d+)")
SEND_MARK = re.compile(r"LS(\d+)x(\d+)")
# What no request may leave behind in the work area.
LEFTOVER = re.compile(r"(_lock$|\.tmp$|\.tmp\d+$|^at[A-Za-z0-9]{6}$|^move\.dat$|^user_\d+\.dat$)")


def drop_text(user, n):
    mark = f"LM{user}x{n}"
    return (f"From: Dropper <drop@example.test>\r\nTo: u{user}@example.test\r\n"
            f"Subject: dropped {mark}\r\nX-Load-Mark: {mark}\r\n"
            f"Date: {time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime())}\r\n"
            f"Message-ID: <{mark}@load.test>\r\n\r\nbody of {mark}\r\n" + "filler line\r\n" * (n % 20)).encode()


class Tally:
    """Answers of all clients: counts by kind, and what must not happen."""

    def __init__(self):
        self.lock = threading.Lock()
        self.kinds = collections.Counter()
        self.requests = 0
        self.busy = 0
        self.faults = []          # (what, detail) that fail the test
        self.sent = []            # (mark, copyself) of sends answered as sent
        self.drops = collections.defaultdict(list)  # user -> marks dropped
        self.samples = collections.defaultdict(list)  # what -> error pages not "busy", a few

    def answer(self, what, resp):
        with self.lock:
            self.requests += 1
            self.kinds[(what, resp.kind)] += 1
            if resp.busy:
                self.busy += 1
            elif resp.kind == "error" and len(self.samples[what]) < 3:
                self.samples[what].append(re.sub(r"\s+", " ", resp.text)[-200:])
            if resp.status >= 500 or resp.kind in ("login", "logged out", "timeout", "other"):
                self.faults.append((what, f"{resp.status} {resp.kind}: {resp.text[-600:]}"))

    def fault(self, what, detail):
        with self.lock:
            self.faults.append((what, detail))


class Answer:
    def __init__(self, status, text):
        self.status = status
        self.text = text
        self.busy = BUSY in text
        for word, kind in (("LIST fld=", "list"), ("ITEM[", "item"), ("SENT TO[", "sent"),
                           ("FOLDERS", "folders"), ("COMPOSE", "compose"), ("ERROR PAGE", "error"),
                           ("LOGIN PAGE", "login"), ("LOGGED OUT", "logged out"), ("HELLO", "hello")):
            if word in text:
                self.kind = kind
                break
        else:
            self.kind = "timeout" if status == 0 else "other"

    def rows(self):
        return [(int(i), s) for i, s in ROW.findall(self.text)]


class Client:
    """One browser of a user: its own keep-alive connection to lighttpd, the
    user's session token as an item of every request, no Origin header."""

    def __init__(self, web, path, token, tally):
        self.web, self.path, self.token, self.tally = web, path, token, tally
        self.conn = None

    def _send(self, method, target, body, headers):
        for attempt in (1, 2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(self.web.host, self.web.port, timeout=REQUEST_TIMEOUT)
                self.conn.request(method, target, body=body, headers=headers)
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("connection", "").lower() == "close":
                    self.close()
                return Answer(r.status, data.decode("utf-8", "replace"))
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError) as e:
                # A kept-alive connection the server closed between requests; a
                # fresh one is tried once (nothing was answered on the old one).
                self.close()
                if attempt == 2:
                    return Answer(0, f"no answer: {e!r}")
            except OSError as e:
                self.close()
                return Answer(0, f"no answer: {e!r}")
        return Answer(0, "no answer")

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def get(self, what, **query):
        q = urllib.parse.urlencode({**query, "utoken": self.token})
        a = self._send("GET", f"{self.path}?{q}", None, {})
        self.tally.answer(what, a)
        return a

    def post(self, what, form, files=()):
        body, ctype = multipart({**form, "utoken": self.token}, files)
        a = self._send("POST", self.path, body, {"Content-Type": ctype})
        self.tally.answer(what, a)
        return a


class Session:
    """What one client does in a round, step by step: list the inbox, read
    a message, move one or two to the user's folder and one or two of the
    folder (not always the same: the folder keeps some) back, check for new
    mail, send a message (now and then with a file, or a copy to self)."""

    def __init__(self, client, user, number, slot, tally):
        self.client, self.user, self.number, self.slot, self.tally = client, user, number, slot, tally
        self.rnd = random.Random(number)
        self.rows = []
        self.sends = 0

    def marked(self, answer):
        return [r for r in answer.rows() if DROP_MARK.search(r[1])]

    def list_inbox(self):
        self.rows = self.marked(self.client.get("list", cmd="list", fld="0"))

    def read(self):
        if not self.rows:
            return
        ident, subject = self.rnd.choice(self.rows)
        page = self.client.get("item", cmd="item", fld="0", item=str(ident))
        if page.kind == "item" and f"SUBJ[{subject}]" not in page.text and not page.busy:
            self.tally.fault("item", f"message {ident} of user {self.user} showed {page.text[-300:]!r}, "
                                     f"not {subject!r}")

    def move(self, what, rows, src, dst):
        picked = self.rnd.sample(rows, min(len(rows), self.rnd.choice((1, 1, 2))))
        self.client.post(what, {"movesel": "Move", "fld": str(src), "dstfld": str(dst),
                                **{f"sel_{ident}": "on" for ident, _ in picked}})

    def move_out(self):
        if self.rows:
            self.move("move", self.rows, 0, self.slot)

    def move_back(self):
        there = self.marked(self.client.get("list", cmd="list", fld=str(self.slot)))
        if there:
            self.move("move back", there, self.slot, 0)

    def check(self):
        self.client.post("check", {"cmd": "checknew"})

    def send(self):
        self.sends += 1
        mark = f"LS{self.number}x{self.sends}"
        copyself = self.rnd.random() < 0.3
        form = {"cmd": "send", "to": SINK, "subject": f"sent {mark}", "message": f"text of {mark}\r\n"}
        if copyself:
            form["copyself"] = "on"
        files = ()
        if self.rnd.random() < 0.3:
            files = [("attach", f"{mark}.bin", os.urandom(self.rnd.randrange(100, 4000)), "application/octet-stream")]
        a = self.client.post("send", form, files)
        if a.kind == "sent" and not a.busy:
            with self.tally.lock:
                self.tally.sent.append((mark, copyself))
        elif not a.busy:
            self.tally.fault("send", f"{mark}: {a.kind} {a.text[-400:]!r}")

    def run(self, deadline):
        steps = (self.list_inbox, self.read, self.move_out, self.move_back, self.check, self.send)
        try:
            while time.monotonic() < deadline:
                for step in steps:
                    if time.monotonic() >= deadline:
                        break
                    step()
        except Exception as e:  # a client that stops early is a fault of the test run
            self.tally.fault("client", f"client {self.number} stopped: {e!r}")
        finally:
            self.client.close()


def dropper(pop, users, stop, tally):
    n = 0
    while not stop.wait(DROP_EVERY):
        n += 1
        user = n % len(users)
        pop.drop_message(users[user], drop_text(user, n))
        with tally.lock:
            tally.drops[user].append(f"LM{user}x{n}")


def cgi_processes(program):
    """Process ids of the CGI copy still running (in its release pause, say)."""
    out = []
    for p in Path("/proc").iterdir():
        if p.name.isdigit():
            try:
                if os.readlink(p / "exe") == program:
                    out.append(int(p.name))
            except OSError:
                pass
    return out


def settings_problems(path):
    """What makes a user.dat not whole: lines that are no "key value" pair,
    and a line count other than the one its checksum line records."""
    lines = path.read_text(errors="replace").split("\n")
    problems = []
    if lines[-1] != "":
        problems.append("no newline at the end")
    lines = lines[:-1]
    for line in lines:
        if not re.match(r"^[A-Za-z0-9_.:-]+ ", line):
            problems.append(f"line {line!r}")
    if not lines or lines[0] != "has_checksum -1" or not lines[-1].startswith("checksum "):
        problems.append("checksum lines missing")
    elif int(lines[-1].split()[1]) != len(lines):
        problems.append(f"checksum {lines[-1]} for {len(lines)} lines")
    return problems


def folder_slots(path):
    text = path.read_text(errors="replace")
    return {int(m.group(1)): m.group(2) for m in re.finditer(r"^folder (\d+) (.*)$", text, re.M)}


def index_records(directory, problems):
    """(id, subject) of every record of a folder's index; what is not whole goes to problems."""
    index = directory / "index.dat"
    if not index.exists():
        return []
    data = index.read_text(errors="replace")
    if data and not data.endswith("\n"):
        problems.append(f"{index}: no newline at the end")
    out, ids = [], set()
    for line in data.split("\n")[:-1]:
        pieces = line.split("\t")
        # Every field ends with a TAB; a rewrite leaves out the last field
        # unless the index is the extended one, an append writes them all.
        if len(pieces) not in (INDEX_FIELDS, INDEX_FIELDS + 1) or pieces[-1] != "" or not pieces[0].isdigit():
            problems.append(f"{index}: line of {len(pieces)} pieces {line[:200]!r}")
            continue
        if pieces[0] in ids:
            problems.append(f"{index}: id {pieces[0]} twice")
        ids.add(pieces[0])
        if not (directory / f"m_{pieces[0]}.dat").exists():
            problems.append(f"{index}: the file of message {pieces[0]} is missing")
        out.append((int(pieces[0]), pieces[4]))
    for f in directory.glob("m_*.dat"):
        if f.stem[2:] not in ids:
            problems.append(f"{f}: a message file without its record")
    return out


@pytest.fixture
def peers(tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    for name, text in {**PAGES, **LOAD_PAGES}.items():
        (pages / name).write_text(text)
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        users = [f"load{u}" for u in range(USERS)]
        for u in users:
            pop.add_user(u, PASSWORD)
        site = LoginSite(web, pop.port, templates=pages, extra=(
            f"smtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain load.test\n"
            "fetch_min 0\nmax_sends 1000000\ndefault_max_dmsgs 100000\ndefault_max_dkbytes 100000\n"
            "default_quota 10000000\n"))
        yield site, pop, smtp, users


def test_bounded_load_loses_nothing_and_leaves_every_file_whole(peers, capsys):
    site, pop, smtp, users = peers
    web = site.web
    started = time.monotonic()
    tally = Tally()
    tokens, slots = [], []
    for u in users:
        r = site.login(u, PASSWORD)
        token = site.token_of(r)
        assert token, r.text + site.log_text()[-2000:]
        setup = Client(web, "/cgi-bin/quorbane", token, tally)
        r = setup.post("create", {"fld_create": "Create", "newname": FOLDER})
        found = dict((name, int(i)) for i, name in re.findall(r"FROW\[(\d+)\|([^\]]*)\]", r.text))
        assert FOLDER in found, r.text
        setup.close()
        tokens.append(token)
        slots.append(found[FOLDER])

    stop = threading.Event()
    drops = threading.Thread(target=dropper, args=(pop, users, stop, tally))
    deadline = time.monotonic() + LOAD_SECONDS
    threads = []
    for n in range(CLIENTS):
        u = n % USERS
        session = Session(Client(web, "/cgi-bin/quorbane", tokens[u], tally), u, n, slots[u], tally)
        threads.append(threading.Thread(target=session.run, args=(deadline,)))
    drops.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    drops.join()
    load_end = time.monotonic()

    # A last check per user takes in what is still on the server.
    for u in range(USERS):
        c = Client(web, "/cgi-bin/quorbane", tokens[u], tally)
        for _ in range(FINAL_CHECK_TRIES):
            a = c.post("final check", {"cmd": "checknew"})
            if a.kind == "list" and not a.busy and "nnew=0" in a.text:
                break
            time.sleep(0.2)
        else:
            tally.fault("final check", f"user {u}: {a.text[-400:]!r}")
        c.close()
    program = os.path.join(web.cgi_dir, "quorbane")
    for _ in range(100):  # the last processes end their release pause
        if not cgi_processes(program):
            break
        time.sleep(0.1)

    share = tally.busy / max(1, tally.requests)
    log = site.log_text()
    with capsys.disabled():  # the report shows also when the test passes
        print(f"\nload: {CLIENTS} clients of {USERS} users for {LOAD_SECONDS} s ({load_end - started:.1f} s with "
              f"the logins and the last answers): {tally.requests} requests, {tally.busy} answered "
              f"\"Server busy\" ({share:.1%}), {len(tally.sent)} sends, "
              f"{sum(len(v) for v in tally.drops.values())} messages dropped, "
              f"{log.count(': Signal: 15')} programs ended by the web server's SIGTERM")
        for (what, kind), n in sorted(tally.kinds.items()):
            print(f"  {what:12} {kind:10} {n}")
        for what, texts in tally.samples.items():
            print(f"  {what}: error pages not busy: {texts}")

    assert not tally.faults, tally.faults[:20]
    errors = web.error_log_text()
    assert not re.search(r"died|signal|crash|abort", errors, re.I), errors[-3000:]
    stderr = web.cgi_log_text()
    assert not re.search(r"Sanitizer|Segmentation|terminate called|Aborted|runtime error", stderr), stderr[-3000:]
    crashes = [line for line in log.splitlines()
               if re.search(r": Signal: (\d+)$", line) and int(line.rsplit(" ", 1)[1]) in CRASH_SIGNALS]
    assert not crashes, crashes[:10]

    problems = []
    for u, name in enumerate(users):
        dat = site.user_dat(f"{name}@127.0.0.1")
        assert dat is not None, site.user_dirs()
        problems += [f"{dat}: {p}" for p in settings_problems(dat)]
        where = collections.defaultdict(list)
        copies = collections.Counter()
        for slot in folder_slots(dat):
            for ident, subject in index_records(dat.parent / str(slot), problems):
                m = DROP_MARK.search(subject)
                if m:
                    where[m.group(0)].append(slot)
                m = SEND_MARK.search(subject)
                if m:
                    copies[m.group(0)] += 1
        wanted = collections.Counter(mark for mark, copyself in tally.sent
                                     if copyself and int(SEND_MARK.match(mark).group(1)) % USERS == u)
        if copies != wanted:
            problems.append(f"user {name}: sent copies {sorted((copies - wanted).items())[:5]} too many, "
                            f"{sorted((wanted - copies).items())[:5]} missing")
        for mark in tally.drops[u]:
            if len(where.get(mark, [])) != 1:
                problems.append(f"user {name}: {mark} in folders {where.get(mark, [])}")
        strays = set(where) - set(tally.drops[u])
        if strays:
            problems.append(f"user {name}: marks of other users {sorted(strays)[:5]}")
    assert not problems, "\n".join(problems[:30])

    leftovers = [str(p) for p in Path(site.work).rglob("*") if LEFTOVER.search(p.name)]
    assert not leftovers, leftovers

    received = smtp.messages()
    got = collections.Counter(m.group(0) for msg in received
                              for m in [SEND_MARK.search(msg.data.decode("utf-8", "replace"))] if m)
    assert len(received) == len(tally.sent), (len(received), len(tally.sent))
    assert got == collections.Counter(mark for mark, _ in tally.sent)
