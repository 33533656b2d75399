"""The password page in headless Chromium, by clicking and typing only, at a
desktop and a phone window size: from the settings page to the password
form, a mismatched pair refused without asking the password service, a
change the service (scripted, on 127.0.0.1:106) accepts and the mailbox
follows, and the next login with the new password. Every page passes the
axe-core check."""
import json

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser, Dovecot, Lighttpd, PortUnavailable, ScriptedPoppassd
from password_site import make_site
from test_default_set_browser import SIZES, User

USER, OLD, NEW = "ruth", "Ruth-old-pw-3", "Ruth-new-pw-31"


def typed(d, name, text):
    field = d.find_element(By.NAME, name)
    field.clear()
    field.send_keys(text)


@pytest.mark.parametrize("size", SIZES)
def test_change_the_mailbox_password(size):
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, OLD)
        try:
            service = ScriptedPoppassd(on_change=lambda user, old, new: pop.add_user(user, new)).start()
        except PortUnavailable as e:
            pytest.skip(str(e))
        try:
            site = make_site(pop, web, extra="valid_pop 127.0.0.1\n")
            with Browser() as b:
                d = b.driver
                d.set_window_size(*SIZES[size])
                u = User(b, size)
                u.log_in(site, USER, OLD)
                u.link("Settings")
                u.button("Change the mailbox password")
                assert d.find_element(By.TAG_NAME, "h1").text == "Change password", d.page_source
                assert "127.0.0.1" in d.find_element(By.TAG_NAME, "main").text
                assert USER in d.find_element(By.TAG_NAME, "main").text

                # Two different new passwords: the form again, nothing asked of the service.
                typed(d, "old_pass", OLD)
                typed(d, "new_pass1", NEW)
                typed(d, "new_pass2", NEW + "x")
                u.button("Change password")
                assert d.find_element(By.TAG_NAME, "h1").text == "Change password"
                assert "The two new password entries dont match" in d.find_element(By.CSS_SELECTOR, "p.info").text
                assert service.connections == 0

                typed(d, "old_pass", OLD)
                typed(d, "new_pass1", NEW)
                typed(d, "new_pass2", NEW)
                u.button("Change password")
                assert d.find_element(By.TAG_NAME, "h1").text == "New Mail", d.page_source
                assert d.find_element(By.CSS_SELECTOR, "p.info").text == "Password change succeeded"
                assert service.received == [f"user {USER}", f"pass {OLD}", f"newpass {NEW}", "QUIT"]

                # The link back from the form leads to the settings.
                u.link("Settings")
                u.button("Change the mailbox password")
                u.link("Back to the settings")
                assert d.find_element(By.TAG_NAME, "h1").text == "Settings"
                u.link("Log out")

                u.log_in(site, USER, NEW)
                assert d.find_element(By.TAG_NAME, "h1").text == "New Mail", d.page_source
                u.link("Log out")
                assert b.console_errors() == []
                assert u.findings == [], json.dumps(u.findings, indent=1)
        finally:
            service.stop()
