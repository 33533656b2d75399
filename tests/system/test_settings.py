"""The settings page of the default template set through lighttpd after a
Dovecot login: every field saved and shown again as typed, the POP account's
stored password bound to its host and user, the login cookie of a save, a
save racing a new-mail check, the rejected-count reset, and the two
diagnostic pages (configuration listing and self-test) with their switch."""
import email
import email.policy
import html
import html.parser
import re
import threading
import time
import urllib.parse

import pytest

from fixtures import Dovecot, Lighttpd, SmtpRecorder, free_port
from login_site import SOURCE, LoginSite

USER, PASSWORD = "greta", "Settings-pw-7"
LOGIN = f"{USER}@127.0.0.1"


class Form(html.parser.HTMLParser):
    """The settings form as a browser would send it unchanged: text and
    hidden values, ticked boxes, textarea texts, the selected option."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields, self.boxes, self.found = {}, {}, False
        self._in_form = self._textarea = self._select = None
        self._first_option = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and not self.found:
            self._in_form = self.found = True
        if not self._in_form:
            return
        if tag == "input":
            kind = a.get("type", "text")
            if kind == "checkbox":
                self.boxes[a["name"]] = "checked" in a
                if "checked" in a:
                    self.fields[a["name"]] = a.get("value", "on")
            elif "name" in a:
                self.fields[a["name"]] = a.get("value", "")
        elif tag == "textarea":
            self._textarea = a["name"]
            self.fields[a["name"]] = ""
        elif tag == "select":
            self._select = a["name"]
            self._first_option = None
        elif tag == "option" and self._select:
            if self._first_option is None:
                self._first_option = a.get("value", "")
                self.fields.setdefault(self._select, self._first_option)
            if "selected" in a:
                self.fields[self._select] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "form":
            self._in_form = False
        elif tag == "textarea":
            self._textarea = None
        elif tag == "select":
            self._select = None

    def handle_data(self, data):
        if self._textarea:
            self.fields[self._textarea] += data


def settings_form(text):
    p = Form()
    p.feed(text)
    assert p.found, text
    return p


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


def make_site(pop, web, extra=""):
    return LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\n" + extra,
                     templates=SOURCE / "templates" / "default")


@pytest.fixture
def site(pop):
    with Lighttpd() as web:
        yield make_site(pop, web)


def token_on(page):
    """The session token of the navigation's links."""
    m = re.search(r'[?&;]utoken=([^"&]+)"', page.text)
    assert m, page.text
    return urllib.parse.unquote(html.unescape(m.group(1)))


def log_in(site):
    return token_on(site.login(USER, PASSWORD, page=None))


def open_settings(site, token):
    r = site.request("cmd=config&utoken=" + urllib.parse.quote(token))
    assert r.status == 200 and "<h1>Settings</h1>" in r.text, r.text
    return r


def save(site, token, fields, **more):
    form = dict(fields, utoken=token, saveconfig="Save", **more)
    return site.request(form=form)


def user_dat(site):
    return site.user_dat(LOGIN).read_text(encoding="utf-8", errors="surrogateescape")


def pophost0(site):
    m = re.search(r"^pophost 0 (.*)$", user_dat(site), re.M)
    assert m, user_dat(site)
    host, user, password, delete, reply, port = m.group(1).split("\t")
    return {"host": host, "user": user, "password": password, "del": delete, "reply": reply, "port": port}


SIGNATURE = 'Grüße, "Greta" & co.\n</textarea><script>alert(1)</script>\nback\\slash'


def test_every_field_is_saved_and_shown_again(site):
    token = log_in(site)
    page = settings_form(open_settings(site, token).text)
    typed = {
        "real_name": 'Gréta "G" O\'Neil <g>',
        "dflt_reply": "greta.reply@example.test",
        "sig": SIGNATURE,
        "page_size": "7",
        "wml_page_size": "3",
        "sort_on": "subject:",
        "refresh": "600",
        "pop_reply0": "Greta <box@example.test>",
        "accept_from": "friend@example.test\nPal <pal@example.test>",
        "reject_from": "spam@example.test",
        "max_download_kbytes": "1500",
        "max_download_msgs": "40",
    }
    boxes = ["v_myfrom", "nosortaddr", "nosortpick", "wysiwyg", "popall", "pop_del0"]
    fields = dict(page.fields, **typed, **{b: "on" for b in boxes})
    # The browser posts a textarea's line ends as CR LF.
    fields["sig"] = SIGNATURE.replace("\n", "\r\n")
    r = save(site, token, fields)
    assert r.status == 200, r.text
    assert "<h1>New Mail</h1>" in r.text, r.text  # the list follows a save
    again = settings_form(open_settings(site, token).text)
    for name, value in typed.items():
        shown = again.fields[name]
        if name in ("accept_from", "reject_from"):
            shown = shown.removesuffix("\n")  # one entry a line
        assert shown == value, (name, shown)
    for b in boxes:
        assert again.boxes[b], b
    # One line each in the file; the signature through its line-break code.
    text = user_dat(site)
    assert re.search(r"^sig Grüße.*\\n</textarea>.*\\nback\\\\slash$", text, re.M), text
    assert "\r" not in text
    # Saving the page as it now comes keeps everything, the boxes too.
    save(site, token, again.fields)
    third = settings_form(open_settings(site, token).text)
    assert third.fields == again.fields
    assert third.boxes == again.boxes
    # Unticked boxes are off.
    save(site, token, {k: v for k, v in again.fields.items() if k not in boxes})
    fourth = settings_form(open_settings(site, token).text)
    assert not any(fourth.boxes[b] for b in boxes), fourth.boxes


def test_limits_of_the_site_apply_with_a_message(pop):
    with Lighttpd() as web:
        site = make_site(pop, web, extra="default_max_dkbytes 2000\nfetch_min 120\n")
        token = log_in(site)
        fields = settings_form(open_settings(site, token).text).fields
        r = save(site, token, dict(fields, max_download_kbytes="9000", refresh="30"), page="config")
        assert "Download size limited to 2000 by ini setting" in r.text, r.text
        shown = settings_form(r.text).fields
        assert shown["max_download_kbytes"] == "2000"
        assert shown["refresh"] == "120"


NAME_MAX, SIG_MAX, SIG_LINE_MAX = 510, 3999, 993  # what a send's header and DATA lines can carry


@pytest.mark.parametrize("typed, reason", [
    ({"real_name": "n" * (NAME_MAX + 1)}, "The name is too long: at most 510 characters"),
    ({"dflt_reply": "r" * NAME_MAX + "@example.test"}, "The reply address is too long: at most 510 characters"),
    ({"real_name": '"' * NAME_MAX}, "The name and the reply address do not fit in the header of a message"),
    ({"sig": "s" * (SIG_LINE_MAX + 1)}, "A line of the signature is too long: at most 993 characters"),
    ({"sig": "short line\r\n" * 400}, "The signature is too long: at most 3999 characters"),
])
def test_a_value_a_send_could_not_carry_is_refused_and_nothing_is_saved(site, typed, reason):
    token = log_in(site)
    fields = settings_form(open_settings(site, token).text).fields
    before = user_dat(site)
    r = save(site, token, dict(fields, page_size="9", **typed))
    assert r.status == 200 and "<h1>Settings</h1>" in r.text, r.text
    assert reason in html.unescape(r.text), r.text
    assert user_dat(site) == before  # the page size typed with it is not saved either


def test_a_long_name_reply_address_and_signature_line_allowed_go_out_within_the_line_limit(pop):
    with Lighttpd() as web, SmtpRecorder() as smtp:
        site = make_site(pop, web, extra=f"smtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain example.test\n")
        token = log_in(site)
        fields = settings_form(open_settings(site, token).text).fields
        name = ("Greta " * 100)[:NAME_MAX]
        reply = "g" * (NAME_MAX - len("@example.test")) + "@example.test"
        sig_line = "-" * SIG_LINE_MAX
        r = save(site, token, dict(fields, real_name=name, dflt_reply=reply, sig="Greta\r\n" + sig_line))
        assert "<h1>New Mail</h1>" in r.text, r.text
        r = site.request(form={"utoken": token, "cmd": "send", "to": "amy@example.org", "subject": "long sender",
                               "message": "hello", "addsig": "on"})
        (msg,) = smtp.wait_for_messages(1)
        lines = msg.data.split(b"\r\n")
        assert max(len(line) for line in lines) <= 998, max(len(line) for line in lines)
        m = email.message_from_bytes(msg.data, policy=email.policy.default)
        assert not m.defects, m.defects
        assert m["From"].addresses[0].display_name == name.strip() or m["From"].addresses[0].display_name == name
        assert m["From"].addresses[0].addr_spec == reply
        assert sig_line.encode() in msg.data


@pytest.mark.parametrize("change, kept", [
    ({}, True),
    ({"pop_name0": "127.0.0.1"}, True),
    ({"pop_pass0": "*****"}, True),
    ({"pop_name0": "mail.elsewhere.test"}, False),
    ({"pop_user0": "mallory"}, False),
    ({"pop_name0": "mail.elsewhere.test", "pop_pass0": "****"}, False),
])
def test_a_new_host_or_user_without_a_password_drops_the_stored_one(site, change, kept):
    token = log_in(site)
    before = pophost0(site)
    assert before["password"], "the login stores the checked password"
    fields = settings_form(open_settings(site, token).text).fields
    assert fields["pop_pass0"] == "", "no password on the page"
    save(site, token, dict(fields, **change))
    after = pophost0(site)
    if kept:
        assert after["password"] == before["password"]
    else:
        assert after["password"] == "", after
        assert "pass_checked" not in user_dat(site)
    for name, value in change.items():
        if name != "pop_pass0":
            assert after[name.removeprefix("pop_").removesuffix("0").replace("name", "host")] == value


def test_a_new_password_with_the_new_host_is_kept_but_not_trusted(site):
    token = log_in(site)
    fields = settings_form(open_settings(site, token).text).fields
    save(site, token, dict(fields, pop_name0="mail.elsewhere.test", pop_pass0="typed-here"))
    p = pophost0(site)
    assert p["host"] == "mail.elsewhere.test" and p["password"]
    assert "typed-here" not in user_dat(site)
    assert "pass_checked" not in user_dat(site)


def test_a_save_racing_a_new_mail_check_keeps_both_changes(pop):
    for n in range(1, 4):
        pop.drop_message(USER, (f"From: s{n}@example.test\r\nSubject: Race {n}\r\n"
                                f"Message-ID: <race{n}@example.test>\r\n\r\nbody\r\n").encode())
    with Lighttpd() as web:
        site = make_site(pop, web)
        token = log_in(site)
        assert "msgs 3" not in user_dat(site)
        fields = settings_form(open_settings(site, token).text).fields
        # Each request holds the lock a second after taking it.
        site.write_ini("pause 1\nlock_wait 10\n")
        lock = site.user_dat(LOGIN).parent / "user_lock"
        results = {}
        check = threading.Thread(target=lambda: results.update(
            check=site.request("cmd=checknew&utoken=" + urllib.parse.quote(token), cookies=False)))
        check.start()
        deadline = time.time() + 10
        while not lock.exists() and time.time() < deadline:
            time.sleep(0.01)
        assert lock.exists(), "the new-mail check took the lock"
        results["save"] = site.request(form=dict(fields, utoken=token, saveconfig="Save", page_size="2"),
                                       cookies=False)
        check.join()
        assert "Race 3" in results["check"].text, results["check"].text
        assert "Server busy" not in results["save"].text, results["save"].text
        text = user_dat(site)
        assert re.search(r"^page_size 2$", text, re.M), text
        assert re.search(r"^msgs 3$", text, re.M), text


def test_the_login_cookie_of_a_save(site):
    token = log_in(site)
    fields = settings_form(open_settings(site, token).text).fields
    assert fields["setcookie"] == "off"
    r = save(site, token, dict(fields, setcookie="on"))
    pair = [c for c in r.cookies() if c.startswith(("brsid=", "brssig="))]
    assert len(pair) == 2, r.headers
    assert pair[0].startswith(f"brsid={LOGIN};")
    sig = re.search(r"brssig=(\d+)", pair[1]).group(1)
    assert 0 < int(sig) < 1000000
    assert "HttpOnly" in pair[1] and "SameSite=Lax" in pair[1]
    assert re.search(r"^c: \d+$", user_dat(site), re.M)
    assert settings_form(open_settings(site, token).text).fields["setcookie"] == "on"
    # A saveconfig by GET writes its own header, so its cookie goes out too.
    r = site.request("cmd=saveconfig&setcookie=on&utoken=" + urllib.parse.quote(token))
    again = [c for c in r.cookies() if c.startswith("brssig=")]
    assert again and again[0] != pair[1], r.headers
    # Saved without the item: the cookie stays as it was.
    r = site.request(form={"utoken": token, "saveconfig": "Save"})
    assert not [c for c in r.cookies() if c.startswith("brs")], r.headers
    assert re.search(r"^c: \d+$", user_dat(site), re.M)
    # "No" on the page: both cookies cleared, the signature gone.
    fields = settings_form(open_settings(site, token).text).fields
    r = save(site, token, dict(fields, setcookie="off"))
    cleared = [c for c in r.cookies() if c.startswith(("brsid=;", "brssig=;"))]
    assert len(cleared) == 2, r.headers
    assert "expires=Thu, 01-Jan-1970" in cleared[0]
    assert not re.search(r"^c: ", user_dat(site), re.M)


def test_nothing_changes_after_a_failed_session_check(site):
    token = log_in(site)
    fields = settings_form(open_settings(site, token).text).fields
    before = user_dat(site)
    forged = token[:-4] + ("0000" if not token.endswith("0000") else "1111")
    for form in (dict(fields, utoken=forged, saveconfig="Save", real_name="Forged"),
                 {"utoken": forged, "reset_rejected": "Reset"}):
        r = site.request(form=form, cookies=False)
        assert r.status == 200
        assert "Forged" not in r.text
    r = site.request("cmd=config&utoken=" + urllib.parse.quote(forged), cookies=False)
    assert "<h1>Settings</h1>" not in r.text
    assert "real_name Forged" not in user_dat(site)
    assert re.sub(r"^(log_time|remote_addr) .*$", "", before, flags=re.M) == \
        re.sub(r"^(log_time|remote_addr) .*$", "", user_dat(site), flags=re.M)


def test_reset_of_the_rejected_count(site):
    token = log_in(site)
    dat = site.user_dat(LOGIN)
    text = dat.read_text()
    # As the screening leaves it (no checksum line counts it: the file is read without one).
    text = re.sub(r"^(has_checksum|checksum) .*\n", "", text, flags=re.M) + "rejected 5\n"
    dat.write_text(text)
    page = open_settings(site, token)
    assert "5 messages have been refused" in page.text, page.text
    r = site.request(form={"utoken": token, "reset_rejected": "Reset"})
    assert "<h1>Settings</h1>" in r.text and "have been refused" not in r.text, r.text
    assert not re.search(r"^rejected ", user_dat(site), re.M)


def diagnostics_site(pop, web, smtp_port, extra=""):
    return LoginSite(web, pop.port, extra=f"notest false\nsmtphost 127.0.0.1\nsmtp_port {smtp_port}\n"
                                          f"manager_password Top-Secret-1\nvar1 <b>bold</b>\n{extra}")


def test_self_test_opens_the_pop_and_smtp_servers(pop):
    with Lighttpd() as web, SmtpRecorder() as smtp:
        site = diagnostics_site(pop, web, smtp.port)
        r = site.request("cmd=test")
        assert r.status == 200
        rows = dict((m.group(1), (m.group(2), m.group(3))) for m in
                    re.finditer(r"<tr><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td></tr>", r.text))
        assert rows["POP Open"] == (f"127.0.0.1:{pop.port}", "Succeeded"), r.text
        assert rows["SMTP Open"] == (f"127.0.0.1:{smtp.port}", "Succeeded"), r.text
        assert rows["log_file"][1] == "Succeeded"
        assert rows["Read template file"][1] == "Succeeded"
        assert rows["Write to work area"][1] == "Succeeded"
        assert "Quorbane 2.8e(build 01) Test Results" in r.text
        assert not list(site.work.glob("test.tmp")) and not list(site.tpl.glob("test.tmp"))
        # A server that is not there: the connector's error number.
        closed = free_port()
        site.write_ini(f"smtp_port {closed}\n")
        r = site.request("cmd=test")
        assert re.search(rf"<tr><td>SMTP Open</td><td>127\.0\.0\.1:{closed}</td><td>Failed:\d+</td></tr>", r.text), r.text


def test_configuration_listing_hides_the_secrets_and_escapes(pop):
    with Lighttpd() as web:
        site = diagnostics_site(pop, web, 25)
        r = site.request("cmd=showini")
        assert "<tr><td>manager_password</td><td>...</td><td>*****</td></tr>" in r.text, r.text
        assert "Top-Secret-1" not in r.text
        assert "<tr><td>var1</td><td>...</td><td>&lt;b&gt;bold&lt;/b&gt;</td></tr>" in r.text
        assert "<td>Web Advert:</td>" in r.text


def test_notest_leaves_both_pages_empty(pop):
    with Lighttpd() as web:
        site = diagnostics_site(pop, web, 25, extra="notest true\n")
        for cmd in ("showini", "test"):
            r = site.request("cmd=" + cmd)
            assert r.status == 200 and r.body == b"", (cmd, r.text)
