"""The assistant's settings page of the default template set in headless
Chromium, by clicking and typing only, at a desktop and a phone window size:
the settings page's link opens it, a save changes the lists and numbers and
lands on the inbox with its message, the page shows them again, the defaults
button brings back the site's defaults, and the link back opens the
settings. Every page passes the axe-core check."""
import json
import os

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser, Dovecot, Lighttpd
from fixtures.common import chown_unprivileged
from login_site import SOURCE, LoginSite
from test_default_set_browser import SIZES, User

USER, PASSWORD = "kurt", "Kbrowse-pw-2"
DEFAULTS = "check_mins 90\r\nfriend postmaster@site.example\r\noffer Please answer to be let through.\r\n"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        s = LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\nsmtphost smtp.site.example\n",
                      templates=SOURCE / "templates" / "default")
        path = s.work / "kdefault.dat"
        path.write_text(DEFAULTS)
        chown_unprivileged(path)
        os.chmod(path, 0o644)
        yield s


def h1(d):
    return d.find_element(By.TAG_NAME, "h1").text


def typed(d, name, text):
    field = d.find_element(By.NAME, name)
    field.clear()
    field.send_keys(text)


@pytest.mark.parametrize("size", SIZES)
def test_assistant_settings_by_clicks(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        u.link("Settings")
        u.link("Assistant settings")
        assert h1(d) == "Assistant settings", d.page_source
        # A new user's page comes from the site's defaults.
        assert d.find_element(By.NAME, "k_check_mins").get_attribute("value") == "90"
        assert d.find_element(By.NAME, "k_friends").get_attribute("value") == "postmaster@site.example\n"
        assert "Not yet" in d.find_element(By.TAG_NAME, "main").text

        typed(d, "k_check_mins", "15")
        typed(d, "k_hold_days", "10")
        typed(d, "k_friends", "ann@example.test\nbob <b>@example.test")
        typed(d, "k_wild_hostile", "*@bulk.example")
        typed(d, "k_offer", "Hello,\nplease answer this note.")
        u.button("Save assistant settings")
        assert "Kovrin settings saved" in d.find_element(By.TAG_NAME, "main").text, d.page_source

        u.link("Settings")
        u.link("Assistant settings")
        assert d.find_element(By.NAME, "k_check_mins").get_attribute("value") == "15"
        assert d.find_element(By.NAME, "k_hold_days").get_attribute("value") == "10"
        assert d.find_element(By.NAME, "k_friends").get_attribute("value") == "ann@example.test\nbob <b>@example.test\n"
        assert d.find_element(By.NAME, "k_wild_hostile").get_attribute("value") == "*@bulk.example\n"
        assert d.find_element(By.NAME, "k_offer").get_attribute("value") == "Hello,\nplease answer this note.\n"

        u.button("Restore the site defaults")
        assert h1(d) == "Assistant settings", d.page_source
        assert d.find_element(By.NAME, "k_check_mins").get_attribute("value") == "90"
        assert d.find_element(By.NAME, "k_friends").get_attribute("value") == "postmaster@site.example\n"
        assert d.find_element(By.NAME, "k_wild_hostile").get_attribute("value") == ""

        u.link("Back to the settings")
        assert h1(d) == "Settings", d.page_source
        u.link("Log out")
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
