"""The default template set in headless Chromium, used only by clicking and
typing, at a desktop and a phone window size: log in (the login form checks
for mail), check mail, open the folders page, create a folder, move a
message into it, delete a message, empty the trash, rename and delete the
folder, log out, press Back (no mail shows). Each page is checked with the
axe-core accessibility engine in the light and the dark colour scheme;
serious or critical findings fail the test."""
import json
from pathlib import Path

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite, numbered_message

USER, PASSWORD = "flora", "Browser-pw-5"
AXE = Path(__file__).resolve().parent / "node_modules" / "axe-core" / "axe.min.js"
SIZES = {"desktop": (1280, 900), "phone": (390, 844)}


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, numbered_message(USER, n, "Letter", "l"))
        yield LoginSite(web, pop.port, extra="separator ||\nuse_page_size true\nno_trash false\n",
                        templates=SOURCE / "templates" / "default")


def color_scheme(d, scheme):
    # chromedriver's own endpoint for DevTools commands (the remote driver does not name it).
    d.command_executor._commands.setdefault("executeCdpCommand", ("POST", "/session/$sessionId/goog/cdp/execute"))
    d.execute("executeCdpCommand", {"cmd": "Emulation.setEmulatedMedia",
                                    "params": {"features": [{"name": "prefers-color-scheme", "value": scheme}]}})


def accessibility_findings(d):
    """Serious and critical axe findings of the page, in both colour schemes."""
    assert AXE.exists(), f"{AXE} is missing: scripts/deps.sh installs it"
    found = []
    for scheme in ("light", "dark"):
        color_scheme(d, scheme)
        assert d.execute_script(f"return matchMedia('(prefers-color-scheme: {scheme})').matches")
        if not d.execute_script("return typeof axe !== 'undefined'"):
            d.execute_script(AXE.read_text())
        d.set_script_timeout(60)
        violations = d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then("
            "  r => done(r.violations.map(v => ({id: v.id, impact: v.impact, help: v.help,"
            "    nodes: v.nodes.slice(0, 3).map(n => n.target.join(' '))}))),"
            "  e => done([{id: 'axe-error', impact: 'critical', help: String(e), nodes: []}]));")
        found += [dict(v, scheme=scheme) for v in violations if v["impact"] in ("serious", "critical")]
    color_scheme(d, "light")
    return found


class User:
    """The browser as a user drives it; every page reached is checked."""

    def __init__(self, b, size):
        self.b, self.d, self.size = b, b.driver, size
        self.findings = []

    def check_page(self):
        for f in accessibility_findings(self.d):
            self.findings.append(dict(f, page=self.d.title, size=self.size))

    def click(self, element):
        self.b.click_and_wait(element)
        self.check_page()

    def link(self, text):
        self.click(self.d.find_element(By.LINK_TEXT, text))

    def button(self, text, within=None):
        scope = within or self.d
        (el,) = [e for e in scope.find_elements(By.TAG_NAME, "button") if e.text == text][:1]
        self.click(el)

    def log_in(self, site, user, password):
        """Opens the login page, types the name and password, clicks Log in."""
        self.d.get(site.url(""))
        self.d.find_element(By.NAME, "user").send_keys(user)
        self.d.find_element(By.NAME, "pass").send_keys(password)
        self.button("Log in")

    def subjects(self):
        return [e.get_attribute("textContent").removeprefix("Unread").strip()
                for e in self.d.find_elements(By.CSS_SELECTOR, "tbody th[scope=row]")]

    def tick(self, subject):
        cell = [e for e in self.d.find_elements(By.CSS_SELECTOR, "tbody th[scope=row]") if subject in e.text][0]
        box = self.d.find_element(By.CSS_SELECTOR, f"input[aria-labelledby='{cell.get_attribute('id')}']")
        box.click()
        assert box.is_selected()

    def folder_row(self, name):
        rows = [r for r in self.d.find_elements(By.CSS_SELECTOR, "tbody tr")
                if r.find_element(By.CSS_SELECTOR, "th").text == name]
        return rows[0] if rows else None


@pytest.mark.parametrize("size", SIZES)
def test_a_session_by_clicks_and_typing(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        d.get(site.url(""))
        u.check_page()
        d.find_element(By.NAME, "user").send_keys(USER)
        d.find_element(By.NAME, "pass").send_keys(PASSWORD)
        assert d.find_element(By.NAME, "checknew").is_selected()
        u.button("Log in")
        # The login checked for mail: the inbox lists it, newest first, unread.
        assert d.find_element(By.TAG_NAME, "h1").text == "New Mail", d.page_source + site.log_text()[-2000:]
        assert u.subjects() == ["Letter 3", "Letter 2", "Letter 1"]
        assert len(d.find_elements(By.CSS_SELECTOR, "tbody tr.r0")) == 3
        u.link("Check for new mail")
        assert u.subjects() == ["Letter 3", "Letter 2", "Letter 1"]

        # A new folder, from the folders page of the navigation.
        u.link("Folders")
        assert d.find_element(By.TAG_NAME, "h1").text == "Folders"
        d.find_element(By.NAME, "newname").send_keys("Projects")
        u.button("Create folder")
        assert u.folder_row("Projects") is not None, d.page_source

        # A message moved into it.
        u.link("Inbox")
        u.tick("Letter 2")
        Select(d.find_element(By.ID, "dstfld")).select_by_visible_text("Projects")
        u.button("Move")
        assert u.subjects() == ["Letter 3", "Letter 1"], d.page_source
        u.link("Folders")
        u.click(u.folder_row("Projects").find_element(By.LINK_TEXT, "Projects"))
        assert d.find_element(By.TAG_NAME, "h1").text == "Projects"
        assert u.subjects() == ["Letter 2"]

        # Deleted: into the trash, which is then emptied.
        u.tick("Letter 2")
        u.button("Delete")
        assert u.subjects() == []
        assert "No messages in this folder." in d.find_element(By.TAG_NAME, "main").text
        u.link("Folders")
        u.button("Empty the trash")
        u.button("Empty the trash now")
        assert "Your trash has been emptied" in d.find_element(By.TAG_NAME, "main").text

        # Renamed (Enter in the row's name field), then deleted with its name confirmed.
        u.link("Your folders")
        field = u.folder_row("Projects").find_element(By.CSS_SELECTOR, "input[type=text]")
        assert d.find_element(By.CSS_SELECTOR, f"label[for='{field.get_attribute('id')}']").get_attribute(
            "textContent") == "New name for Projects"
        field.clear()
        field.send_keys("Plans")
        old = d.find_element(By.TAG_NAME, "html")
        field.send_keys(Keys.ENTER)
        WebDriverWait(d, 30).until(EC.staleness_of(old))
        u.check_page()
        assert u.folder_row("Projects") is None and u.folder_row("Plans") is not None, d.page_source
        row = u.folder_row("Plans")
        row.find_element(By.TAG_NAME, "summary").click()
        assert "Delete the folder Plans?" in row.text
        u.button("Delete Plans", within=row)
        assert u.folder_row("Plans") is None, d.page_source

        # Logged out, Back shows no mail.
        u.link("Inbox")
        assert u.subjects() == ["Letter 3", "Letter 1"]
        u.link("Log out")
        assert "You are logged out" in d.page_source
        d.back()
        # The page is fetched again (no copy was stored) and the session has ended.
        assert "Letter" not in d.find_element(By.TAG_NAME, "body").text, d.page_source
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


def test_menu_pane_login_lands_on_the_list(site):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES["phone"])
        d.get(site.url(""))
        d.find_element(By.NAME, "user").send_keys(USER)
        d.find_element(By.NAME, "pass").send_keys(PASSWORD)
        b.click_and_wait(d.find_element(By.NAME, "loginframe"))
        d.switch_to.frame(d.find_element(By.NAME, "menubar"))
        assert d.find_element(By.LINK_TEXT, "Log out")
        # The pane fits the phone's width: it scrolls sideways rather than wrapping.
        assert d.execute_script("return document.body.scrollHeight <= window.innerHeight + 1")
        d.switch_to.default_content()
        d.switch_to.frame(d.find_element(By.NAME, "main"))
        assert d.find_element(By.TAG_NAME, "h1").text == "New Mail", d.page_source
        assert "Letter 3" in d.find_element(By.TAG_NAME, "main").text
        # The pages inside do not repeat the navigation.
        assert d.find_elements(By.CSS_SELECTOR, "nav[aria-label=Main]") == []
