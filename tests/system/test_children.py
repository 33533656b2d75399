"""Child accounts through lighttpd with two Dovecot users, a parent and a
child (and a third user who is neither): registration checks the child's
real POP3 password on port 110 (a second Dovecot listener on 127.0.0.N:110,
so these tests need root); the child's screening forwards a message to the
parent through the SMTP fixture; the parent's accept resends it to the
child and the sender joins the child's accept list, a reject adds the
sender to the reject list; save and release change only the child's
screening lines; a user who is not the registered parent cannot read or
change the child's lists, whatever reply address the request names; the
child changing its own settings while the parent saves its lists keeps both."""
import copy
import email
import email.policy
import html
import os
import re
import threading
import urllib.parse

import pytest

from fixtures import Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite

PARENT, PARENT_PW = "pam", "Parent-pw-7"
CHILD, CHILD_PW = "kid", "Child-pw-3"
OTHER, OTHER_PW = "eve", "Other-pw-9"


@pytest.fixture
def family():
    if os.geteuid() != 0:
        pytest.skip("the child check always uses POP3 port 110: a listener there needs root")
    with Dovecot(check_listener=True) as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        for user, pw in ((PARENT, PARENT_PW), (CHILD, CHILD_PW), (OTHER, OTHER_PW)):
            pop.add_user(user, pw)
        site = LoginSite(web, 110, pophost=pop.check_host, templates=SOURCE / "templates" / "default",
                         extra=(f"separator ||\nfetch_min 0\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\n"
                                f"domain example.test\nlog lock,dotlock\n"))
        site.pop, site.smtp = pop, smtp
        yield site


class Session:
    """One browser's cookies and token on the site."""

    def __init__(self, site, user, password):
        self.site = copy.copy(site)
        self.site.cookies = {}
        self.user = user
        self.login = f"{user}@{site.pophost}"
        page = self.site.request("")
        code = re.search(r'name="tcode" value="(\d+)"', page.text).group(1)
        resp = self.site.request(form={"cmd": "login", "user": user, "pass": password, "tcode": code,
                                       "nflogin": "Log in"})
        tokens = set(re.findall(r'utoken=([^"&]+)', resp.text))
        assert len(tokens) == 1, resp.text + site.log_text()[-3000:]
        self.token = urllib.parse.unquote(tokens.pop())
        self.first_page = resp

    def post(self, **form):
        return self.site.request(form={"utoken": self.token, **form})

    def get(self, **query):
        return self.site.request(urllib.parse.urlencode({"utoken": self.token, **query}))

    def dat(self):
        return self.site.user_dat(self.login)

    def lines(self):
        return self.dat().read_text(errors="replace").splitlines()


def keyed(lines, key):
    return [line.split(" ", 1)[1] if " " in line else "" for line in lines if line.split(" ", 1)[0] == key]


def register(parent, password=CHILD_PW):
    return parent.post(child_load="Add", child_edit=CHILD, child_pass=password)


def test_registration_checks_the_childs_password_on_the_pop_server(family):
    pam = Session(family, PARENT, PARENT_PW)
    # The child has never logged in: no file to record the parent in.
    page = register(pam)
    assert "Cant append to user.dat for child" in page.text, page.text
    kid = Session(family, CHILD, CHILD_PW)
    before = kid.dat().read_text()
    page = register(pam, password="wrong-pw")
    assert kid.dat().read_text() == before
    assert keyed(pam.lines(), "ch:") in ([], [kid.login])  # the first try listed it; a wrong one adds nothing
    page = register(pam)
    assert "Lists of " + kid.login in page.text, page.text
    lines = kid.lines()
    assert keyed(lines, "parent") == [keyed(lines, "parent")[-1]] and "@" in keyed(lines, "parent")[0]
    assert lines[-1] == "has_checksum 0"
    assert keyed(pam.lines(), "ch:") == [kid.login]
    # The password was checked on port 110 of the child's host; it never reaches the log.
    assert f"Open socket to {family.pop.check_host}:110" in family.log_text()
    assert CHILD_PW not in family.log_text()
    # The child's own next read takes the changed file and its parent.
    assert "Settings" in kid.get(cmd="config").text
    assert keyed(kid.lines(), "parent")


def test_save_and_release_change_only_the_screening_lines(family):
    kid = Session(family, CHILD, CHILD_PW)
    kid.post(saveconfig="Save", real_name="Kid Kept", sig="line one\nline two")
    pam = Session(family, PARENT, PARENT_PW)
    register(pam)
    # No password this time: the recorded parent line lets the save pass.
    page = pam.post(child_save="Save", child_edit=kid.login, ch_accept_from="a@x.test\nA. Sender <b@x.test>\n",
                    ch_reject_from="spam@y.test\n")
    assert "a@x.test" in page.text and "spam@y.test" in page.text, page.text + family.log_text()[-2000:]
    lines = kid.lines()
    assert sorted(keyed(lines, "af:")) == ["A. Sender <b@x.test>", "a@x.test"]
    assert keyed(lines, "rf:") == ["spam@y.test"]
    assert len(keyed(lines, "parent")) == 1
    assert lines[-1] == "has_checksum 0"
    assert keyed(lines, "real_name") == ["Kid Kept"]
    # The child page shows the bare addresses.
    show = pam.get(cmd="child_show")
    assert "b@x.test" in show.text and "A. Sender" not in show.text, show.text
    # The child's screening now takes them (its own reader reads the changed file).
    config = kid.get(cmd="config")
    assert "b@x.test" in config.text and "spam@y.test" in config.text, config.text
    before = [line for line in kid.lines() if line.split(" ", 1)[0] not in ("af:", "rf:", "parent", "has_checksum")]
    page = pam.post(child_release="Release", child_edit=kid.login)
    lines = kid.lines()
    assert not keyed(lines, "af:") and not keyed(lines, "rf:") and not keyed(lines, "parent")
    assert [line for line in lines if line.split(" ", 1)[0] != "has_checksum"] == before
    assert lines[-1] == "has_checksum 0"
    assert keyed(pam.lines(), "ch:") == []
    # Released: a save without the password is refused.
    page = pam.post(child_save="Save", child_edit=kid.login, ch_accept_from="c@x.test")
    assert "Not registered as parent of " + kid.login in page.text
    assert not keyed(kid.lines(), "af:")


def screened_to_parent(family, kid, pam, sender, subject):
    """A message from the sender to the child, screened by the child's check and forwarded to the
    parent through the SMTP fixture, delivered into the parent's mailbox. Returns the parent's item id."""
    seen = len(family.smtp.messages())
    family.pop.drop_message(CHILD, (f"From: {sender}\r\nTo: {CHILD}@example.test\r\nSubject: {subject}\r\n"
                                    f"Message-ID: <{subject.replace(' ', '.')}@x.test>\r\n\r\nHello child\r\n"))
    kid.get(cmd="checknew")
    got = family.smtp.wait_for_messages(seen + 1)
    assert len(got) > seen, family.log_text()[-6000:]
    fwd = got[seen]
    msg = email.message_from_bytes(fwd.data, policy=email.policy.default)
    assert msg["X-Child-To"] == kid.login and msg["Tqflags"] == "1", fwd.data
    family.pop.drop_message(PARENT, fwd.data)
    pam.get(cmd="checknew")
    for line in (pam.dat().parent / "0" / "index.dat").read_text(errors="replace").splitlines():
        f = line.split("\t")
        if len(f) > 4 and f[4] == subject:
            return f[0]
    raise AssertionError(f"{subject} not in the parent's inbox\n" + family.log_text()[-3000:])


def action_link(page, name):
    m = re.search(r'href="([^"]*cmd=' + name + r'[^"]*)"', page.text)
    assert m, page.text
    return html.unescape(m.group(1)).split("?", 1)[1]


def test_accept_resends_to_the_child_and_reject_refuses_the_sender(family):
    kid = Session(family, CHILD, CHILD_PW)
    pam = Session(family, PARENT, PARENT_PW)
    register(pam)
    item = screened_to_parent(family, kid, pam, "A. Sender <a@x.test>", "Please accept")
    page = pam.get(cmd="item", item=item, fld="0")
    accept = action_link(page, "child_accept")
    assert "cmd=child_reject" in page.text
    seen = len(family.smtp.messages())
    done = family_request(pam, accept)
    got = family.smtp.wait_for_messages(seen + 1)
    resent = email.message_from_bytes(got[seen].data, policy=email.policy.default)
    assert got[seen].rcpt_tos == [kid.login], got[seen].rcpt_tos
    assert resent.get_all("Tqflags") == ["0"], got[seen].data  # the child bit cleared
    assert "Hello child" in resent.get_content()
    assert keyed(kid.lines(), "af:") == ["a@x.test"]
    assert not [m for m in family.pop.mailbox_files(PARENT)], "the accepted message left the server"
    assert "Please accept" not in (pam.dat().parent / "0" / "index.dat").read_text(errors="replace")
    # The second lock on the child's directory was freed alone: the parent's own lock went at the end.
    log = family.log_text()
    child_dir = str(kid.dat().parent)
    freed = log.rfind("{" + child_dir + "/user} Lock freed")
    own = log.rfind("lock: freeing lock for " + str(pam.dat().parent) + "/user")
    assert 0 <= freed < own, log[-4000:]
    assert done.status == 200

    item = screened_to_parent(family, kid, pam, "Spam Sender <spam@y.test>", "Please reject")
    seen = len(family.smtp.messages())
    reject = action_link(pam.get(cmd="item", item=item, fld="0"), "child_reject")
    family_request(pam, reject)
    assert len(family.smtp.messages()) == seen, "a rejected message is not resent"
    assert keyed(kid.lines(), "rf:") == ["spam@y.test"]
    assert "Please reject" not in (pam.dat().parent / "0" / "index.dat").read_text(errors="replace")
    # The child's next check refuses that sender and takes the accepted one.
    family.pop.drop_message(CHILD, "From: spam@y.test\r\nSubject: again\r\n\r\nx\r\n")
    family.pop.drop_message(CHILD, "From: a@x.test\r\nSubject: welcome\r\n\r\nx\r\n")
    kid.get(cmd="checknew")
    index = (kid.dat().parent / "0" / "index.dat").read_text(errors="replace")
    assert "welcome" in index and "again" not in index
    assert len(family.smtp.messages()) == seen


def family_request(session, query):
    return session.site.request(query)


def test_someone_else_cannot_read_or_change_the_childs_lists(family):
    kid = Session(family, CHILD, CHILD_PW)
    pam = Session(family, PARENT, PARENT_PW)
    register(pam)
    pam.post(child_save="Save", child_edit=kid.login, ch_accept_from="a@x.test")
    parent_line = keyed(kid.lines(), "parent")[0]
    before = kid.dat().read_text()
    eve = Session(family, OTHER, OTHER_PW)
    # Naming the parent's address as the reply address does not make one the parent.
    page = eve.post(child_save="Save", child_edit=kid.login, reply=parent_line, ch_accept_from="eve@z.test")
    assert "Not registered as parent of " + kid.login in page.text
    page = eve.post(child_release="Release", child_edit=kid.login, reply=parent_line)
    assert "Not registered as parent of " + kid.login in page.text
    page = eve.post(child_load="Load", child_edit=kid.login, reply=parent_line)
    assert "You are not registered as parent of " + kid.login in page.text
    assert "a@x.test" not in page.text
    # A forged forward in the other user's inbox.
    family.pop.drop_message(OTHER, (f"From: eve@z.test\r\nTo: {OTHER}@example.test\r\nSubject: forged\r\n"
                                    f"X-Child-To: {kid.login}\r\nTqflags: 1\r\n\r\nx\r\n"))
    eve.get(cmd="checknew")
    ids = [line.split("\t")[0] for line in (eve.dat().parent / "0" / "index.dat").read_text().splitlines()
           if "\tforged\t" in line]
    page = eve.get(cmd="item", item=ids[0], fld="0")
    done = family_request(eve, action_link(page, "child_accept") + "&reply=" + urllib.parse.quote(parent_line))
    assert "You are not recorded as parent of " + kid.login in done.text, done.text
    assert kid.dat().read_text() == before


def test_the_childs_own_changes_and_the_parents_saves_are_both_kept(family):
    kid = Session(family, CHILD, CHILD_PW)
    pam = Session(family, PARENT, PARENT_PW)
    register(pam)
    rounds = 8
    errors = []

    def child_side():
        for n in range(rounds):
            r = kid.post(saveconfig="Save", real_name=f"Kid {n}")
            if r.status != 200:
                errors.append(r.status)

    def parent_side():
        for n in range(rounds):
            r = pam.post(child_save="Save", child_edit=kid.login, ch_accept_from=f"a{n}@x.test\nb{n}@x.test")
            if f"a{n}@x.test" not in r.text:
                errors.append(r.text[-500:])

    threads = [threading.Thread(target=child_side), threading.Thread(target=parent_side)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    lines = kid.lines()
    assert keyed(lines, "real_name") == [f"Kid {rounds - 1}"]
    assert sorted(keyed(lines, "af:")) == [f"a{rounds - 1}@x.test", f"b{rounds - 1}@x.test"]
    assert len(keyed(lines, "parent")) == 1
