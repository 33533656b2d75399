"""The spelling check in headless Chromium with the default template set
and the English word list, by clicking and typing only, at a desktop and a
phone window size: compose, check spelling, fix one word from the
suggestions and one by typing, add a word to the personal list and see it
on the word-list page, go back to the compose page with the corrected
text and the recipient kept, and send. Each page passes the axe-core
check of the default set's browser test."""
import email
import email.policy
import json
import os
import shutil

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from fixtures import Browser, Dovecot, Lighttpd, SmtpRecorder
from login_site import BUILD, SOURCE, LoginSite
from test_default_set_browser import SIZES, User

USER, PASSWORD = "wren", "Spell-pw-4"
WORDS = BUILD / "words.dat"

pytestmark = pytest.mark.skipif(not WORDS.exists(), reason="words.dat not built (wamerican missing, scripts/deps.sh)")


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        s = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                      extra=(f"separator ||\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain mail.test\n"))
        shutil.copy(WORDS, s.tpl / "words.dat")
        os.chmod(s.tpl / "words.dat", 0o644)
        s.smtp = smtp
        yield s


def log_in(u, site):
    d = u.d
    d.get(site.url(""))
    u.check_page()
    d.find_element(By.NAME, "user").send_keys(USER)
    d.find_element(By.NAME, "pass").send_keys(PASSWORD)
    u.button("Log in")


def word_links(d):
    return [a.text for a in d.find_elements(By.CSS_SELECTOR, ".spell-text a")]


@pytest.mark.parametrize("size", SIZES)
def test_check_fix_two_words_and_send(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        log_in(u, site)
        u.link("Compose")
        d.find_element(By.NAME, "to").send_keys("zoe@example.org")
        d.find_element(By.NAME, "subject").send_keys("Plans")
        d.find_element(By.NAME, "message").send_keys("We recieve the parcel tommorow.\nSee you, Quorbz")
        u.button("Check spelling")
        assert d.find_element(By.TAG_NAME, "h1").text == "Spelling", d.page_source + site.log_text()[-3000:]
        assert word_links(d) == ["recieve", "tommorow", "Quorbz"], d.page_source
        assert d.execute_script("return document.documentElement.scrollWidth <= document.documentElement.clientWidth")

        # A suggestion taken.
        u.click(d.find_element(By.LINK_TEXT, "recieve"))
        assert "recieve" in d.find_element(By.TAG_NAME, "h1").text
        Select(d.find_element(By.NAME, "altword")).select_by_visible_text("receive")
        u.button("Use the suggestion")
        assert word_links(d) == ["receive", "tommorow", "Quorbz"], d.page_source

        # A replacement typed.
        u.click(d.find_element(By.LINK_TEXT, "tommorow"))
        typed = d.find_element(By.NAME, "spell_value")
        typed.clear()
        typed.send_keys("tomorrow")
        u.button("Use what I typed")
        assert word_links(d) == ["receive", "tomorrow", "Quorbz"], d.page_source

        # A name added to the personal list, shown on the word-list page.
        u.click(d.find_element(By.LINK_TEXT, "Quorbz"))
        u.button("Add it to my word list")
        u.button("Edit my word list")
        assert d.find_element(By.NAME, "spelledit").get_attribute("value") == "Quorbz\n"
        u.button("Back to the list")

        u.button("Back to the message")
        assert d.find_element(By.NAME, "to").get_attribute("value") == "zoe@example.org"
        assert d.find_element(By.NAME, "subject").get_attribute("value") == "Plans"
        text = d.find_element(By.NAME, "message").get_attribute("value")
        assert text.strip() == "We receive the parcel tomorrow.\nSee you, Quorbz", text
        u.button("Send")
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent", d.page_source + site.log_text()[-3000:]
        (msg,) = site.smtp.wait_for_messages(1)
        m = email.message_from_bytes(msg.data, policy=email.policy.default)
        assert "We receive the parcel tomorrow." in m.get_content()
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
