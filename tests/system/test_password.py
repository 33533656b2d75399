"""Changing a mailbox password through the password service on
127.0.0.1:106 (root only; see fixtures/poppassd.py for the port's lock):
a scripted poppassd for the dialogue's edge cases, whose accepted changes
the Dovecot mailbox follows, and Debian's real poppassd changing a
throwaway system account's password, which Dovecot then accepts."""
import html
import pwd
import re
import urllib.parse
import secrets
import subprocess

import pytest

from fixtures import Dovecot, Lighttpd, PortUnavailable, RealPoppassd, ScriptedPoppassd
from fixtures.poppassd import port106
from password_site import (LOGIN, PASSWORD, USER, add_slots, info_of, log_in, make_site, password_page,
                           pophost_lines, press)

NEW = "New-pw-0815"


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


@pytest.fixture
def site(pop):
    with Lighttpd() as web:
        yield make_site(pop, web, extra="valid_pop 127.0.0.1\n")


def service(pop, **kw):
    """A scripted poppassd whose accepted changes the mailbox follows; skips where port 106 cannot be had."""
    try:
        return ScriptedPoppassd(on_change=lambda user, old, new: pop.add_user(user, new), **kw).start()
    except PortUnavailable as e:
        pytest.skip(str(e))


@pytest.fixture
def poppassd(pop):
    s = service(pop)
    yield s
    s.stop()


def change(site, page, old=PASSWORD, new1=NEW, new2=None, **form):
    fields = {"old_pass": old, "new_pass1": new1, "new_pass2": new1 if new2 is None else new2}
    fields.update(form)
    return press(site, page.text, "do_ch_pass", **fields)


def test_a_change_runs_the_dialogue_and_stores_the_password_in_every_matching_slot(site, pop, poppassd):
    first = log_in(site)
    add_slots(site, {1: ("127.0.0.1", USER), 2: ("127.0.0.1", "someone_else"), 3: ("mail.example.test", USER)})
    before = pophost_lines(site)
    r = change(site, password_page(site, first))
    assert info_of(r) == "Password change succeeded", r.text
    assert "<h1>New Mail</h1>" in r.text or "<h1>Inbox</h1>" in r.text, r.text  # the folder list follows
    assert poppassd.received == [f"user {USER}", f"pass {PASSWORD}", f"newpass {NEW}", "QUIT"]
    after = pophost_lines(site)
    assert after[0][2] and after[0][2] != before[0][2]      # slot 0: the new password, sealed
    assert after[1][2] and after[1][2] != before[1][2]      # same host and user: the new one too
    for other in (2, 3):  # another user, another host: the same host, user and (empty) password
        assert after[other][:3] == before[other][:3]
    for text in (site.log_text(), site.user_dat(LOGIN).read_text(errors="replace"), r.text):
        assert PASSWORD not in text and NEW not in text
    # The next login is checked with the mail server, which now has the new password.
    site.cookies.clear()
    assert "Password change succeeded" not in log_in(site, password=NEW).text
    site.cookies.clear()
    refused = site.login(USER, PASSWORD, page=None)
    assert "<h1>New Mail</h1>" not in refused.text and "<h1>Inbox</h1>" not in refused.text


# Refused before anything is sent: the service listens but is never called.
@pytest.mark.parametrize("form, said", [
    ({"new2": "Another-pw"}, "The two new password entries dont match, please re enter"),
    ({"pop_name": "mail.example.test"}, "Change password failed. Error Invalid POP host mail.example.test"),
    ({"pop_user": "someone_else"}, "Change password failed. Error Invalid POP host 127.0.0.1"),
    ({"pop_name": "127.0.0.1<b>"}, "Change password failed. Error Invalid POP host 127.0.0.1&lt;b&gt;"),
    ({"pop_user": f"{USER}\nnewpass x"}, "Change password failed. Error Invalid characters in user name or password"),
    ({"old": PASSWORD + "\nnewpass x"}, "Change password failed. Error Invalid characters in user name or password"),
    ({"new1": "a\nb"}, "Change password failed. Error Invalid characters in user name or password"),
], ids=["mismatch", "foreign-host", "foreign-user", "markup-host", "lf-user", "lf-old", "lf-new"])
def test_refused_forms_make_no_connection(site, poppassd, form, said):
    first = log_in(site)
    before = pophost_lines(site)
    args = {k: v for k, v in form.items() if k in ("old", "new1", "new2")}
    r = change(site, password_page(site, first), **args, **{k: v for k, v in form.items() if k not in args})
    assert info_of(r).strip() == said, r.text
    assert "<h1>Change password</h1>" in r.text
    assert poppassd.connections == 0
    assert pophost_lines(site) == before


# What the service says when it refuses reaches the page escaped, with the note to the administrator.
@pytest.mark.parametrize("replies, said", [
    ({"pass": "500 Old password is incorrect."}, "Incorrect Username/Password (500 Old password is incorrect.)"),
    ({"user": "500 Unknown user."}, "Incorrect Username/Password (500 Unknown user.)"),
    ({"newpass": "500 <script>alert(1)</script> too short"}, "500 &lt;script&gt;alert(1)&lt;/script&gt; too short"),
], ids=["wrong-old", "unknown-user", "refused-new-with-markup"])
def test_a_refusal_keeps_the_stored_passwords(site, pop, replies, said):
    s = service(pop, replies=replies)
    try:
        first = log_in(site)
        before = pophost_lines(site)
        r = change(site, password_page(site, first))
    finally:
        s.stop()
    note = "Your mail server may need a poppassd service on port 106; please contact your administrator."
    assert info_of(r) == f"Change password failed. Error {said}<br>{note}", r.text
    assert "<script>alert" not in r.text
    assert pophost_lines(site) == before
    assert s.received[-1] == "QUIT" and pop.users[USER] == PASSWORD


def test_an_unreachable_service(site):
    try:
        closed = port106(listen=False)
        closed.__enter__()
    except PortUnavailable as e:
        pytest.skip(str(e))
    try:
        first = log_in(site)
        before = pophost_lines(site)
        r = change(site, password_page(site, first))
    finally:
        closed.__exit__(None, None, None)
    assert info_of(r).startswith("Change password failed. Error Failed to Connected to &#39;invalid ip address&#39;<br>") or \
        info_of(r).startswith("Change password failed. Error Failed to Connected to &#x27;invalid ip address&#x27;<br>") or \
        info_of(r).startswith("Change password failed. Error Failed to Connected to 'invalid ip address'<br>"), r.text
    assert pophost_lines(site) == before


# The settings the change depends on: the site's POP host list, and the
# user's frames with the form's `newframe`.
@pytest.mark.parametrize("ini, frames, newframe, connects, page", [
    ("", False, "", True, "list"),
    ("valid_pop 127.0.0.1\n", False, "", True, "list"),
    ("valid_pop 127.0.0.*\n", False, "", True, "list"),
    ("valid_pop mail.example.test\n", False, "", False, "form"),  # set after the login
    ("valid_pop 127.0.0.1\n", True, "1", True, "frame"),
    ("valid_pop 127.0.0.1\n", True, "", True, "list"),
    ("valid_pop 127.0.0.1\n", False, "1", True, "list"),
], ids=["any-host", "host-listed", "pattern", "host-not-listed", "frames-newframe", "frames-only", "newframe-only"])
def test_settings_of_the_change(pop, ini, frames, newframe, connects, page):
    s = service(pop)
    try:
        with Lighttpd() as web:
            site = make_site(pop, web, extra="" if "example" in ini else ini)
            if frames:  # the settings page as the frame set's pane loads it
                first = site.login(USER, PASSWORD, page=None, cmd="loginframe")
                pane = site.request("cmd=config&utoken=" + urllib.parse.quote(_token(first)))
                form_page = press(site, pane.text, "pass0")
            else:
                form_page = password_page(site, log_in(site))
            site.write_ini(ini)
            extra = {"newframe": newframe} if newframe else {}
            r = change(site, form_page, **extra)
    finally:
        s.stop()
    assert (s.connections == 1) == connects
    shown = ("frame" if 'class="frames"' in r.text else
             "form" if "<h1>Change password</h1>" in r.text else "list")
    assert shown == page, r.text


def _token(page):
    m = re.search(r'utoken=([^"&]+)', page.text)
    assert m, page.text
    return urllib.parse.unquote(html.unescape(m.group(1)))


# Debian's poppassd really changing a system account's password, then a
# Dovecot login with it (PAM).
def test_real_poppassd_changes_a_system_password():
    reason = RealPoppassd.unavailable_reason()
    if reason:
        pytest.skip(reason)
    name = "qbpw" + secrets.token_hex(4)
    old, new = "Sys-old-" + secrets.token_hex(6), "Sys-new-" + secrets.token_hex(6)
    try:
        subprocess.run(["useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name], check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        pytest.skip(f"cannot make a throwaway system account: {e}")
    try:
        subprocess.run(["chpasswd"], input=f"{name}:{old}\n", text=True, check=True)
        with Dovecot(system_users=True) as pop:
            pop.add_mailbox(name)
            try:
                service_ = RealPoppassd().start()
            except PortUnavailable as e:
                pytest.skip(str(e))
            try:
                with Lighttpd() as web:
                    site = make_site(pop, web, extra="valid_pop 127.0.0.1\n")
                    first = log_in(site, user=name, password=old)
                    r = change(site, password_page(site, first), old=old, new1=new)
                    assert info_of(r) == "Password change succeeded", r.text
                    site.cookies.clear()
                    log_in(site, user=name, password=new)
                    site.cookies.clear()
                    refused = site.login(name, old, page=None)
                    assert "<h1>New Mail</h1>" not in refused.text and "<h1>Inbox</h1>" not in refused.text
            finally:
                service_.stop()
            assert service_.exits == [0]
    finally:
        subprocess.run(["userdel", name], check=False)
        assert name not in [p.pw_name for p in pwd.getpwall()]
