"""Filtering rules and forwarding through lighttpd, Dovecot and the SMTP
fixture: rules read from the user's user.dat move, copy, delete and
forward mail during a real check (a move into a full folder keeps the
message); the forward command sends three messages chosen on the list
page; a stub is completed from the server before it goes, and a stub
whose body cannot be fetched stops the command with nothing deleted;
rule forwards count against the daily limit and name the user as resender."""
import email
import email.policy
import os
import re
import time
import urllib.parse

import pytest

from fixtures import Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite

USER, PASSWORD = "rita", "Rules-pw-5"
LOGIN = f"{USER}@127.0.0.1"
FULL_RECORDS = 9997


def message(n, subject, body=None):
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: {USER}@example.test\r\n"
            f"Subject: {subject}\r\nDate: Tue, 12 Jan 1999 13:04:{n:02d} +0000\r\n"
            f"Message-ID: <r{n}@example.test>\r\n\r\n{body or f'body of message {n}'}\r\n").encode()


class Forms:
    """The forms of a page with their fields as a browser sends them unchanged and their buttons."""

    def __init__(self, text):
        import html.parser

        forms = []

        class P(html.parser.HTMLParser):
            def handle_starttag(self, tag, attrs):
                a = dict(attrs)
                if tag == "form":
                    forms.append({"fields": {}, "buttons": {}, "boxes": []})
                elif not forms:
                    return
                elif tag == "input":
                    kind = a.get("type", "text")
                    if kind == "checkbox":
                        forms[-1]["boxes"].append(a["name"])
                        if "checked" in a:
                            forms[-1]["fields"][a["name"]] = a.get("value", "on")
                    elif "name" in a:
                        forms[-1]["fields"][a["name"]] = a.get("value", "")
                elif tag == "textarea" and "name" in a:
                    forms[-1]["fields"][a["name"]] = ""
                elif tag == "button" and "name" in a:
                    forms[-1]["buttons"][a["name"]] = a.get("value", "")

        P().feed(text)
        self.forms = forms


@pytest.fixture
def site(tmp_path):
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        s = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                      extra=f"separator ||\nfetch_min 0\nno_trash false\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain example.test\n")
        s.pop, s.smtp = pop, smtp
        yield s


def login(site):
    page = site.request("")
    (form,) = Forms(page.text).forms
    fields = dict(form["fields"], user=USER, **{"pass": PASSWORD})
    fields["nflogin"] = form["buttons"]["nflogin"]
    resp = site.request(form=fields)
    tokens = set(re.findall(r'utoken=([^"&]+)', resp.text))
    assert len(tokens) == 1, resp.text + site.log_text()[-3000:]
    return resp, urllib.parse.unquote(tokens.pop())


def user_dir(site):
    return site.user_dat(LOGIN).parent


def add_settings(site, lines):
    """Adds lines before the file's closing line count, which grows by as many."""
    path = site.user_dat(LOGIN)
    old = path.read_text(errors="replace").splitlines()
    (last,) = [i for i, line in enumerate(old) if line.startswith("checksum ")]
    count = int(old[last].split()[1]) + len(lines)
    path.write_text("\n".join(old[:last] + lines + [f"checksum {count}"] + old[last + 1:]) + "\n")


def subjects(site, folder):
    path = user_dir(site) / str(folder) / "index.dat"
    if not path.exists():
        return []
    out = []
    for line in path.read_text(errors="replace").splitlines():
        f = line.split("\t")
        if len(f) > 4 and f[2] != "deleted,":
            out.append(f[4])
    return sorted(out)


def flags_of(site, folder, subject):
    for line in (user_dir(site) / str(folder) / "index.dat").read_text(errors="replace").splitlines():
        f = line.split("\t")
        if f[4] == subject:
            return f[2]
    return None


def parsed(smtp_message):
    return email.message_from_bytes(smtp_message.data, policy=email.policy.default)


def content(msg):
    return msg.get_content().replace("\r\n", "\n")


def test_rules_file_the_mail_of_a_real_check(site):
    resp, token = login(site)
    # Folders and rules as the administrator's tools put them into user.dat.
    full = user_dir(site) / "5"
    full.mkdir()
    (full / "index.dat").write_text("".join(f"{i}\tu{i}\t\t\tfiller {i}" + "\t" * 19 + "\n"
                                            for i in range(1, FULL_RECORDS + 1)))
    add_settings(site, [
        "folder 3 Work", "folder 4 Lists", "folder 5 Full",
        "rule 0 Subject\tinvoice\tMove\tWork\t\t0",
        "rule 1 From\ts2@\tCopy\tLists\t\t0",
        "rule 2 Body\tcheap pills\tDelete\t\t\t0",
        "rule 3 Subject\tplease forward\tForward\t\tboss@example.test\t0",
        "rule 4 Subject\tbig\tMove\tFull\t\t0",
    ])
    mails = [message(1, "INVOICE 77"), message(2, "Weekly news"),
             message(3, "Offer", "buy CHEAP PILLS now"), message(4, "please forward this", "line one\r\n.dot"),
             message(5, "big one"), message(6, "nothing special")]
    for m in mails:
        site.pop.drop_message(USER, m)
    resp = site.request("cmd=checknew&utoken=" + urllib.parse.quote(token))
    assert resp.status == 200, resp.text
    log = site.log_text()[-4000:]
    assert subjects(site, 3) == ["INVOICE 77"], log
    assert subjects(site, 4) == ["Weekly news"], log
    assert subjects(site, 1) == ["Offer"], log
    # A move into the full folder keeps the message in the inbox.
    assert len(subjects(site, 5)) == FULL_RECORDS
    assert subjects(site, 0) == ["Weekly news", "big one", "nothing special", "please forward this"], log
    # The server keeps the messages the inbox still shows; moved and deleted ones are gone there.
    assert len(site.pop.mailbox_files(USER)) == 4
    # The page tells what the rules did.
    assert "Moving (INVOICE 77" in resp.text and "Deleted (Offer" in resp.text, resp.text
    # The forward rule's resend, as the SMTP server took it.
    (got,) = site.smtp.wait_for_messages(1)
    assert got.rcpt_tos == ["boss@example.test"]
    msg = parsed(got)
    assert msg["Subject"] == "please forward this"
    assert msg["Resent-to"] == "boss@example.test"
    assert msg["From"] == "Sender 4 <s4@example.test>"
    assert content(msg) == "line one\n.dot\n"


def list_form(page):
    forms = [f for f in Forms(page.text).forms if "forward" in f["buttons"]]
    assert forms, page.text
    return forms[0]


def test_forward_three_chosen_messages(site):
    for n in (1, 2, 3, 4):
        site.pop.drop_message(USER, message(n, f"Chosen {n}"))
    resp, token = login(site)
    form = list_form(resp)
    boxes = [b for b in form["boxes"] if b.startswith("sel_")]
    assert len(boxes) == 4, resp.text
    fields = dict(form["fields"], **{b: "on" for b in boxes[:3]}, forward=form["buttons"]["forward"])
    page = site.request(form=fields)
    assert "Forward 3 message(s)" in page.text, page.text + site.log_text()[-2000:]
    (fwd,) = [f for f in Forms(page.text).forms if "doforward" in f["buttons"]]
    fields = dict(fwd["fields"], to="amy@example.test", fwd_note="Have a look.",
                  doforward=fwd["buttons"]["doforward"])
    done = site.request(form=fields)
    assert "Forwarded" in done.text, done.text + site.log_text()[-3000:]
    got = site.smtp.wait_for_messages(3)
    assert len(got) == 3
    chosen = set()
    for g in got:
        assert g.rcpt_tos == ["amy@example.test"]
        msg = parsed(g)
        assert msg["Resent-to"] == "amy@example.test"
        text = content(msg)
        assert text.startswith("Have a look.\n****** Forwarded Message Follows *******\n\nbody of message"), text
        chosen.add(msg["Subject"])
    assert len(chosen) == 3
    for s in chosen:
        assert "forwarded," in flags_of(site, 0, s)
    left = ({"Chosen 1", "Chosen 2", "Chosen 3", "Chosen 4"} - chosen).pop()
    assert "forwarded," not in flags_of(site, 0, left)


def test_forward_to_an_address_picked_from_the_list(site):
    site.pop.drop_message(USER, message(1, "Picked"))
    resp, token = login(site)
    form = list_form(resp)
    boxes = [b for b in form["boxes"] if b.startswith("sel_")]
    page = site.request(form=dict(form["fields"], **{boxes[0]: "on"}, forward=form["buttons"]["forward"]))
    assert '<select name="tolist">' in page.text, page.text
    (fwd,) = [f for f in Forms(page.text).forms if "doforward" in f["buttons"]]
    fields = dict(fwd["fields"], to="", tolist="amy@example.test", doforward=fwd["buttons"]["doforward"])
    done = site.request(form=fields)
    assert "Forwarded" in done.text, done.text + site.log_text()[-3000:]
    (got,) = site.smtp.wait_for_messages(1)
    assert got.rcpt_tos == ["amy@example.test"]


def test_forward_edit_completes_a_stub_first(site):
    for n in (1, 2):
        site.pop.drop_message(USER, message(n, f"Edit stub {n}", f"the stub body {n}"))
    site.write_ini("set_status true\n")
    _resp, token = login(site)
    ids = inbox_ids(site)
    assert all("rbody," in f for _i, f in ids.values()), ids
    site.write_ini()
    page = site.request(f"cmd=forward_edit&fld=0&item={ids['Edit stub 1'][0]}&utoken={token}")
    assert "the stub body 1" in page.text, page.text + site.log_text()[-3000:]
    assert "rbody," not in inbox_ids(site)["Edit stub 1"][1]
    # A stub whose server copy is gone: the page says so and the record stays a stub.
    for sub in ("new", "cur"):
        d = os.path.join(site.pop.maildir(USER), sub)
        for name in os.listdir(d):
            if b"Edit stub 2" in open(os.path.join(d, name), "rb").read():
                os.remove(os.path.join(d, name))
    page = site.request(f"cmd=forward_edit&fld=0&item={ids['Edit stub 2'][0]}&utoken={token}")
    assert "pop read of remote msg failed in forward edit" in page.text, page.text
    assert "rbody," in inbox_ids(site)["Edit stub 2"][1]


def inbox_ids(site):
    out = {}
    for line in (user_dir(site) / "0" / "index.dat").read_text(errors="replace").splitlines():
        f = line.split("\t")
        out[f[4]] = (f[0], f[2])
    return out


def test_stubs_are_completed_before_they_go(site):
    for n in (1, 2):
        site.pop.drop_message(USER, message(n, f"Stub {n}", f"the whole body {n}"))
    site.write_ini("set_status true\n")
    _resp, token = login(site)
    ids = inbox_ids(site)
    assert all("rbody," in f for _i, f in ids.values()), ids
    site.write_ini()
    # The first stub's body is fetched, then the message goes.
    form = {"cmd": "doforward", "utoken": token, "fld": "0", "fwd_list": ids["Stub 1"][0] + ",", "to": "amy@example.test"}
    done = site.request(form=form)
    assert "Forwarded" in done.text, done.text + site.log_text()[-3000:]
    (got,) = site.smtp.wait_for_messages(1)
    assert content(parsed(got)) == "the whole body 1\n"
    assert "rbody," not in inbox_ids(site)["Stub 1"][1]
    # The second one's server copy is gone: nothing is sent, nothing deleted.
    for sub in ("new", "cur"):
        d = os.path.join(site.pop.maildir(USER), sub)
        for name in os.listdir(d):
            if b"Stub 2" in open(os.path.join(d, name), "rb").read():
                os.remove(os.path.join(d, name))
    before = len(site.pop.mailbox_files(USER))
    form["fwd_list"] = ids["Stub 1"][0] + "," + ids["Stub 2"][0] + ","
    form["action_senddel"] = "on"
    resp = site.request(form=form)
    assert "Cannot get message to forward" in resp.text, resp.text
    assert "Forwarding failed" in resp.text
    assert len(site.smtp.wait_for_messages(2, timeout=2)) == 2  # the first one went again, the stub did not
    assert set(inbox_ids(site)) == {"Stub 1", "Stub 2"}
    assert len(site.pop.mailbox_files(USER)) == before


def test_rule_forwards_count_against_the_daily_limit_and_name_the_user(site):
    """A forward rule's resends are recipients of the day like any send, and say who resent them."""
    site.write_ini("max_sends 2\n")
    resp, token = login(site)
    add_settings(site, ["rule 0 Subject\tplease forward\tForward\t\tboss@example.test\t0"])
    for n in (1, 2, 3):
        site.pop.drop_message(USER, message(n, f"please forward {n}"))
    resp = site.request("cmd=checknew&utoken=" + urllib.parse.quote(token))
    assert resp.status == 200, resp.text
    # Two go, the third would pass the limit: it is not sent, and the page says why.
    got = site.smtp.wait_for_messages(3, timeout=3)
    assert len(got) == 2, [parsed(g)["Subject"] for g in got]
    assert "send failed not allowed > 2 messages in 1 day" in resp.text, resp.text
    text = site.user_dat(LOGIN).read_text()
    assert re.search(r"^sends 2$", text, re.M), text
    assert re.search(rf"^send_day {time.localtime().tm_yday - 1}$", text, re.M), text
    for g in got:
        msg = parsed(g)
        assert g.rcpt_tos == ["boss@example.test"]
        # The address a send of the user's has as From.
        assert msg["Resent-From"] == f"{USER}@example.test", g.data[:600]
        assert msg["From"].startswith("Sender ")
    # The whole messages stay in the inbox.
    assert subjects(site, 0) == ["please forward 1", "please forward 2", "please forward 3"]
