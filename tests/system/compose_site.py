"""A logged-in CGI under lighttpd that sends through an SMTP recorder:
small compose and confirmation pages that show their variables, the
multipart POST a browser makes for the compose form with files, and
look-ups in the user's directory (the copies folder, the upload files)."""
import re
import secrets
import urllib.error
import urllib.request

from login_site import PAGES, LoginSite, Response

USER, PASSWORD = "alice", "s3cret-Pw"
LOGIN = f"{USER}@127.0.0.1"
DOMAIN = "mail.test"
COPIES = "Copies to self"  # the folder every user gets for sent mail

SEND = ("<html><body>COMPOSE token=%%utoken%%\nSIG[%%sig%%]\nHFROM[%%h_from%%]\nAFROM[%%a_from%%]\n"
        "HREPLY[%%h_reply%%]\nAREPLY[%%a_reply%%]\nSUBJ[%%h_subject%%]\nQBODY[%%q_body%%]\n"
        "TOLIST[%%tolist%%]\nERR[%%error%%]\nTO[%%a_from%%]\nCC[%%h_cc%%]\nBCC[%%h_bcc%%]\n"
        "TEXT[%%typed_message%%]\n</body></html>\n")
SENTOK = ("<html><body>SENT\nTO[%%h_to%%]\nCC[%%h_cc%%]\nBCC[%%h_bcc%%]\nDATE[%%h_date%%]\n"
          "ERR[%%error%%]\n</body></html>\n")


def pages(directory, **more):
    directory.mkdir()
    texts = dict(PAGES, **{"send.tpl": SEND, "sentok.tpl": SENTOK, "list.tpl": "<html><body>LIST\n%%error%%\n"
                                                                                "</body></html>\n"})
    texts.update({f"{k}.tpl": v for k, v in more.items()})
    for name, text in texts.items():
        (directory / name).write_text(text)
    return directory


def smtp_lines(smtp, more=""):
    return f"smtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain {DOMAIN}\n{more}"


def multipart(fields, files=()):
    """The body and content type of a multipart/form-data POST: fields is a
    dict of text items (latin-1), files (item, client name, bytes, type)."""
    boundary = "----qbform" + secrets.token_hex(12)
    out = []
    for k, v in fields.items():
        out.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n'.encode())
        out.append(v if isinstance(v, bytes) else str(v).encode("latin-1"))
        out.append(b"\r\n")
    for item, name, data, ctype in files:
        head = (f'--{boundary}\r\nContent-Disposition: form-data; name="{item}"; filename="{name}"\r\n'
                f"Content-Type: {ctype}\r\n\r\n")
        out += [head.encode("latin-1"), data, b"\r\n"]
    out.append(f"--{boundary}--\r\n".encode())
    return b"".join(out), f"multipart/form-data; boundary={boundary}"


def post_multipart(site, fields, files=(), timeout=120):
    body, ctype = multipart(fields, files)
    req = urllib.request.Request(site.url(""), data=body, headers={"Content-Type": ctype})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return Response(r.status, r.getheaders(), r.read())
    except urllib.error.HTTPError as e:
        return Response(e.code, e.headers.items(), e.read())


class ComposeSite(LoginSite):
    def logged_in(self):
        r = self.login(USER, PASSWORD)
        token = self.token_of(r)
        assert token, r.text + self.log_text()[-2000:]
        return token

    def send(self, token, files=(), **fields):
        form = {"utoken": token, "cmd": "send"}
        form.update(fields)
        return post_multipart(self, form, files)

    def user_dir(self):
        return self.user_dat(LOGIN).parent

    def setting(self, key):
        m = re.search(rf"^{key} (.*)$", self.user_dat(LOGIN).read_text(), re.M)
        return m.group(1) if m else None

    def folders(self):
        text = self.user_dat(LOGIN).read_text()
        return {m.group(2): int(m.group(1)) for m in re.finditer(r"^folder (\d+) (.*)$", text, re.M)}

    def index_lines(self, folder):
        f = self.user_dir() / str(folder) / "index.dat"
        return [line.split("\t") for line in f.read_text().splitlines() if line] if f.exists() else []

    def upload_files(self):
        """The CGI's upload files left in the work area."""
        return sorted(p.name for p in self.work.iterdir() if p.name.startswith("at"))

    def copies(self):
        """(index record, message bytes) of every message in the copies folder."""
        out = []
        for name, slot in self.folders().items():
            if name == COPIES:
                for rec in self.index_lines(slot):
                    path = self.user_dir() / str(slot) / f"m_{rec[0]}.dat"
                    out.append((rec, path.read_bytes() if path.exists() else None))
        return out


def compose_again(text):
    """The variables of a compose page shown again after a failed send: ERR, TO, CC, BCC, SUBJ, TEXT."""
    if "COMPOSE" not in text:
        return None
    return {k: v.replace("<br>", "").strip()
            for k, v in re.findall(r"^(ERR|TO|CC|BCC|SUBJ|TEXT)\[(.*?)\]$", text, re.M | re.S)}


def error_of(text):
    m = re.search(r"ERROR PAGE\n(.*)\n</body>", text, re.S)
    return m.group(1).replace("<br>", "").strip() if m else None



FIELDS = 24  # fields of an index record


def put_message(site, folder, item, mid, text=None):
    """Files a message into a folder as a download would: its file and index line."""
    from fixtures.common import chown_unprivileged
    d = site.user_dir() / str(folder)
    d.mkdir(exist_ok=True)
    chown_unprivileged(d)
    body = text or f"Message-ID: {mid}\nFrom: Quinn <quinn@example.org>\nSubject: s{item}\n\nbody {item}\n"
    path = d / f"m_{item}.dat"
    path.write_text(body)
    chown_unprivileged(path)
    rec = [""] * FIELDS
    rec[0], rec[3], rec[4], rec[5], rec[12], rec[14] = str(item), mid, f"s{item}", "quinn@example.org", "0", str(len(body))
    index = d / "index.dat"
    with open(index, "a") as f:
        f.write("\t".join(rec) + "\t\n")
    chown_unprivileged(index)
    return path
