"""The settings page of the default template set in headless Chromium, by
clicking and typing only, at a desktop and a phone window size: open the
settings from the navigation, change the page size and the signature, save,
and see the list follow the new page size; the signature is there when the
page is opened again. Every page passes the axe-core check."""
import json

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite, numbered_message
from test_default_set_browser import SIZES, User

USER, PASSWORD = "hilde", "Browser-pw-8"
SIGNATURE = 'Hilde\n-- sent with care, "quoted" </textarea> & ümlaut'


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 6):
            pop.drop_message(USER, numbered_message(USER, n, "Note", "n"))
        yield LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\nnotest false\n",
                        templates=SOURCE / "templates" / "default")


@pytest.mark.parametrize("size", SIZES)
def test_page_size_and_signature_from_the_settings_page(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert len(u.subjects()) == 5, d.page_source + site.log_text()[-2000:]

        u.link("Settings")
        assert d.find_element(By.TAG_NAME, "h1").text == "Settings", d.page_source
        size_field = d.find_element(By.NAME, "page_size")
        assert d.find_element(By.XPATH, "//label[.//input[@name='page_size']]").text.startswith("Messages per page")
        size_field.clear()
        size_field.send_keys("2")
        sig = d.find_element(By.NAME, "sig")
        sig.clear()
        sig.send_keys(SIGNATURE)
        Select(d.find_element(By.NAME, "sort_on")).select_by_visible_text("Subject")
        u.button("Save settings")

        # The list follows the new page size.
        assert d.find_element(By.TAG_NAME, "h1").text == "New Mail", d.page_source
        assert len(u.subjects()) == 2, d.page_source
        assert "Page 1 of 3" in d.find_element(By.TAG_NAME, "main").text
        u.link("Older")
        assert len(u.subjects()) == 2

        u.link("Settings")
        assert d.find_element(By.NAME, "page_size").get_attribute("value") == "2"
        assert d.find_element(By.NAME, "sig").get_attribute("value") == SIGNATURE
        assert Select(d.find_element(By.NAME, "sort_on")).first_selected_option.text == "Subject"
        u.link("Log out")
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


def test_diagnostic_pages_from_the_help_page(site):
    with Browser() as b:
        d = b.driver
        u = User(b, "desktop")
        u.log_in(site, USER, PASSWORD)
        u.link("Help")
        assert d.find_element(By.TAG_NAME, "h1").text == "Help", d.page_source
        d.find_element(By.LINK_TEXT, "configuration listing").click()
        assert "<td>Web Advert:</td>" in d.page_source, d.page_source
        d.back()
        d.find_element(By.LINK_TEXT, "self-test").click()
        assert "Test Results" in d.page_source, d.page_source
