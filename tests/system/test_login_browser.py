"""End to end: headless Chromium logs in through the default template set
for a Dovecot user, lands on the first page, follows a link that needs the
session, logs out, and the old token no longer works."""
import re
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite

USER, PASSWORD = "carol", "Browser-pw-1"


def heading_after(d, old_page, text):
    """Waits for the next page to load and for its heading to be there."""
    WebDriverWait(d, 15).until(lambda drv: drv.find_element(By.TAG_NAME, "html") != old_page)
    WebDriverWait(d, 15).until(lambda drv: drv.find_elements(By.TAG_NAME, "h1"))
    heading = d.find_element(By.TAG_NAME, "h1").text
    if text is not None:
        assert heading == text
    return heading


def test_browser_login_session_and_logout():
    with Dovecot() as pop, Lighttpd() as web, Browser() as b:
        pop.add_user(USER, PASSWORD)
        site = LoginSite(web, pop.port, extra="separator ||\n", templates=SOURCE / "templates" / "default")
        d = b.get(site.url(""))
        assert d.find_element(By.NAME, "tcode").get_attribute("value").isdigit()
        d.find_element(By.NAME, "user").send_keys(USER)
        d.find_element(By.NAME, "pass").send_keys(PASSWORD)
        # The first page is named by the form (the folder list comes with the new-mail check).
        d.execute_script(
            "const i = document.createElement('input'); i.type = 'hidden'; i.name = 'page'; i.value = 'help';"
            "document.forms[0].appendChild(i);")
        page = d.find_element(By.TAG_NAME, "html")
        b.click_and_wait(d.find_element(By.NAME, "nflogin"))
        heading_after(d, page, "Help")
        # The page's links carry the session token.
        help_link = d.find_element(By.LINK_TEXT, "Help").get_attribute("href")
        token = urllib.parse.unquote(re.search(r"utoken=([^&]+)", help_link).group(1))
        assert re.fullmatch(rf"{USER}@127\.0\.0\.1_[0-9a-f]{{32}}", token), token
        # The token cookie is out of reach of page scripts.
        assert "utok" not in d.execute_script("return document.cookie")
        page = d.find_element(By.TAG_NAME, "html")
        b.click_and_wait(d.find_element(By.LINK_TEXT, "Help"))
        heading_after(d, page, "Help")
        assert d.find_elements(By.LINK_TEXT, "Log out")
        page = d.find_element(By.TAG_NAME, "html")
        b.click_and_wait(d.find_element(By.LINK_TEXT, "Log out"))
        heading_after(d, page, "You are logged out")
        assert b.console_errors() == []
        # The old token no longer opens a page of the session, in the browser or without its cookies.
        page = d.find_element(By.TAG_NAME, "html")
        d.get(help_link)
        assert heading_after(d, page, None) != "Help"
        assert not d.find_elements(By.LINK_TEXT, "Log out")
        r = site.request(f"cmd=help&utoken={urllib.parse.quote(token)}", cookies=False)
        assert "<h1>Help</h1>" not in r.text
