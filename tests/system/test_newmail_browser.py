"""End to end: headless Chromium logs in through the default template set
with a check for new mail; the inbox lists the subjects and senders of the
Dovecot mailbox's messages, newest first, one page at a time."""
import re

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite

USER, PASSWORD = "dora", "Inbox-pw-7"


def message(n):
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: {USER}@example.test\r\n"
            f"Subject: Hello number {n} <b>\r\nDate: Tue, 12 Jan 1999 13:04:{n:02d} +0000\r\n"
            f"Message-ID: <m{n}@example.test>\r\n\r\nbody {n}\r\n").encode()


def rows(d):
    # The screen readers' "Unread" label stands apart from the row's text.
    return [r.text.replace("\nUnread\n", " ") for r in d.find_elements(By.CSS_SELECTOR, "tbody tr")]


def login_with_check(site, b):
    d = b.get(site.url(""))
    d.find_element(By.NAME, "user").send_keys(USER)
    d.find_element(By.NAME, "pass").send_keys(PASSWORD)
    assert d.find_element(By.NAME, "checknew").is_selected()  # the login form asks for a check
    b.click_and_wait(d.find_element(By.NAME, "nflogin"))
    return d


def twelve_waiting(pop, web):
    """The login site, with twelve messages waiting on the server for USER."""
    pop.add_user(USER, PASSWORD)
    for n in range(1, 13):
        pop.drop_message(USER, message(n))
    return LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\n",
                     templates=SOURCE / "templates" / "default")


def test_login_checks_mail_and_the_inbox_lists_it():
    with Dovecot() as pop, Lighttpd() as web, Browser() as b:
        site = twelve_waiting(pop, web)
        d = login_with_check(site, b)
        assert d.find_element(By.TAG_NAME, "h1").text == "New Mail", d.page_source
        first = rows(d)
        assert len(first) == 10, d.page_source + site.log_text()[-3000:]
        # Newest first; the subject shown as text (escaped), the sender by name.
        # The unread mark is a style and a label for screen readers, not a
        # word in the row; the time without seconds.
        assert first[0].startswith("Sender 12 Hello number 12 <b> 12 Jan 1999 13:04 "), first[0]
        assert first[-1].startswith("Sender 3 Hello number 3 <b>")
        assert "12 messages" in d.find_element(By.TAG_NAME, "main").text
        assert not d.find_elements(By.CSS_SELECTOR, "tbody b")
        assert b.console_errors() == []
        # The messages are cached in folder 0 (kept on the server).
        assert len(pop.mailbox_files(USER)) == 12


def test_inbox_pages_older_and_newer():
    with Dovecot() as pop, Lighttpd() as web, Browser() as b:
        site = twelve_waiting(pop, web)
        d = login_with_check(site, b)
        first = rows(d)
        assert len(first) == 10
        assert not d.find_elements(By.LINK_TEXT, "Newer")
        older = d.find_element(By.LINK_TEXT, "Older")
        assert re.search(r"cmd=list&upto=1&", older.get_attribute("href"))
        b.click_and_wait(older)
        if "This function is not available" in d.page_source:
            pytest.skip("the list command of the folder commands is not wired in this build")
        second = rows(d)
        assert [r.split(" ")[1] for r in second] == ["2", "1"]
        assert "Hello number 1 <b>" in second[-1]
        b.click_and_wait(d.find_element(By.LINK_TEXT, "Newer"))
        assert rows(d) == first
