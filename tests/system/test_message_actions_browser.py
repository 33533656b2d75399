"""The message page's own commands and the rules editor in headless
Chromium, by clicking and typing only, at a desktop and a phone size (each
page axe-checked in both colour schemes): Newer and Older walk the inbox
the way the list shows it, Forward edits and Redirect resends, Move files
the message and says where, Reject sender asks first naming the address
and then says what it did; a rule made on the Rules page files the next
new message."""
import json

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite, numbered_message
from test_default_set_browser import SIZES, User

USER, PASSWORD = "hanna", "Browser-pw-9"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, numbered_message(USER, n, "Letter", "m"))
        s = LoginSite(web, pop.port, extra="separator ||\nno_trash false\nfetch_min 0\n",
                      templates=SOURCE / "templates" / "default")
        s.pop = pop
        yield s


def heading(d):
    return d.find_element(By.TAG_NAME, "h1").text


def status(d):
    return " ".join(e.text for e in d.find_elements(By.CSS_SELECTOR, "[role=status]"))


def links(d, text):
    return d.find_elements(By.LINK_TEXT, text)


@pytest.mark.parametrize("size", SIZES)
def test_message_page_commands_by_clicks(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert u.subjects() == ["Letter 3", "Letter 2", "Letter 1"], d.page_source
        u.link("Folders")
        d.find_element(By.NAME, "newname").send_keys("Projects")
        u.button("Create folder")
        u.link("Inbox")

        # Newer and Older go up and down the list as it is shown.
        u.click(d.find_element(By.PARTIAL_LINK_TEXT, "Letter 3"))
        assert heading(d) == "Letter 3"
        assert links(d, "Newer") == []
        u.link("Older")
        assert heading(d) == "Letter 2"
        u.link("Older")
        assert heading(d) == "Letter 1"
        assert links(d, "Older") == []
        u.link("Newer")
        assert heading(d) == "Letter 2"

        # Forward edits the message; Redirect is the resend.
        assert "cmd=forward_edit" in links(d, "Forward")[0].get_attribute("href")
        assert "cmd=forward&" in links(d, "Redirect")[0].get_attribute("href")

        # Move: the next older message shows, with a word on where this one went.
        Select(d.find_element(By.ID, "dstfld")).select_by_visible_text("Projects")
        u.button("Move")
        assert heading(d) == "Letter 1", d.page_source
        assert "Moved 1 message to Projects." in status(d)

        # Reject sender: asked first, naming the address.
        u.link("Reject sender")
        assert heading(d) == "Reject mail from s1@example.test?", d.page_source
        u.link("Keep it")
        assert heading(d) == "Letter 1"
        u.link("Reject sender")
        u.button("Reject sender")
        assert "Mail from s1@example.test is refused from now on; the message was deleted." in status(d), \
            d.page_source
        assert u.subjects() == ["Letter 3"]
        u.link("Folders")
        u.click(u.folder_row("Projects").find_element(By.LINK_TEXT, "Projects"))
        assert u.subjects() == ["Letter 2"]
        u.link("Settings")
        assert "s1@example.test" in d.find_element(By.NAME, "reject_from").get_attribute("value")
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


@pytest.mark.parametrize("size", SIZES)
def test_a_rule_made_by_clicks_files_new_mail(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        u.link("Folders")
        d.find_element(By.NAME, "newname").send_keys("Invoices")
        u.button("Create folder")

        u.link("Rules")
        assert heading(d) == "Filtering rules"
        Select(d.find_element(By.NAME, "r_field_0")).select_by_visible_text("Subject")
        d.find_element(By.NAME, "r_contains_0").send_keys("invoice")
        Select(d.find_element(By.NAME, "r_action_0")).select_by_visible_text("Move")
        Select(d.find_element(By.NAME, "r_folder_0")).select_by_visible_text("Invoices")
        u.button("Save rules")
        assert "Your rules are saved: 1 rule." in status(d), d.page_source
        assert d.find_element(By.NAME, "r_contains_0").get_attribute("value") == "invoice"
        assert len(d.find_elements(By.CSS_SELECTOR, "input[name^=r_contains_]")) == 5

        site.pop.drop_message(USER, numbered_message(USER, 7, "Invoice", "m"))
        u.link("Inbox")
        u.link("Check for new mail")
        assert "Invoice 7" not in u.subjects(), d.page_source
        u.link("Folders")
        u.click(u.folder_row("Invoices").find_element(By.LINK_TEXT, "Invoices"))
        assert u.subjects() == ["Invoice 7"]

        # The rule removed by emptying its text.
        u.link("Rules")
        d.find_element(By.NAME, "r_contains_0").clear()
        u.button("Save rules")
        assert "Your rules are saved: 0 rules." in status(d)
        assert d.find_element(By.NAME, "r_contains_0").get_attribute("value") == ""
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
