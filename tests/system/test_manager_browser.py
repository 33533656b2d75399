"""The administrator area in headless Chromium, by clicking and typing only,
at a desktop and a phone window size: from the login page's link to the
manager page, a wrong password refused, then a key edit over the users that
the result page counts and the settings files show. Every page passes the
axe-core check."""
import json

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser, Lighttpd
from login_site import SOURCE, LoginSite
from test_default_set_browser import SIZES, User
from test_manager import ADMIN_PASS, make_user


def typed(d, name, text):
    field = d.find_element(By.NAME, name)
    field.clear()
    field.send_keys(text)


@pytest.mark.parametrize("size", SIZES)
def test_manager_sign_in_and_key_edit(size):
    with Lighttpd() as web:
        site = LoginSite(web, 1, extra=f"separator ||\nmanager_password {ADMIN_PASS}\n",
                         templates=SOURCE / "templates" / "default")
        for name in ("ann", "bob", "bea"):
            make_user(site, name, [("refresh", "5")])
        with Browser() as b:
            d = b.driver
            d.set_window_size(*SIZES[size])
            u = User(b, size)
            d.get(site.url(""))
            u.link("Site administration")
            assert d.find_element(By.TAG_NAME, "h1").text == "Site administration", d.page_source

            typed(d, "pass", "not-the-password")
            typed(d, "uwild", "b*")
            typed(d, "uset", "refresh")
            typed(d, "uval", "30")
            u.button("Run")
            assert "Manager login failed." in d.find_element(By.TAG_NAME, "main").text, d.page_source
            assert "refresh 5" in (site.work / "u_bo/bob/user.dat").read_text()

            d.get(site.url(""))
            u.link("Site administration")
            typed(d, "pass", ADMIN_PASS)
            typed(d, "uwild", "b*")
            typed(d, "uset", "refresh")
            typed(d, "uval", "30")
            u.button("Run")
            assert d.find_element(By.TAG_NAME, "h1").text == "Site administration", d.page_source
            info = d.find_element(By.CSS_SELECTOR, "p.info").text
            assert "2 lines from 2 user.dat files updated" in info, info
            results = d.find_element(By.ID, "results").text
            assert "2" in results
            # The form keeps the last wildcard, key and value for the next run.
            assert d.find_element(By.NAME, "uset").get_attribute("value") == "refresh"
            assert "refresh 30" in (site.work / "u_bo/bob/user.dat").read_text()
            assert "refresh 30" in (site.work / "u_be/bea/user.dat").read_text()
            assert "refresh 5" in (site.work / "u_an/ann/user.dat").read_text()
            assert not u.findings, json.dumps(u.findings, indent=1)
