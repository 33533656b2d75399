"""The formatted editor in headless Chromium, by clicking and typing only,
at a desktop and a phone window size. With "Write messages in the
formatted editor" ticked on the settings page, the compose page offers the
editor: a message typed with bold, a list and a link reaches the SMTP
server as text and HTML alternatives (the HTML part as the editor made it,
the text part in plain words); a reply quotes the message as a quotation;
the same page with scripts off is the plain text area and sends plain
text. Each page passes the axe-core check."""
import email
import email.policy
import json

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from fixtures import Browser, Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite
from test_default_set_browser import SIZES, User

USER, PASSWORD = "ines", "Editor-pw-3"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        pop.drop_message(USER, (b"From: Hugo Hill <hugo@example.org>\r\nTo: ines@mail.test\r\n"
                                b"Subject: Lunch on Friday\r\nDate: Tue, 12 Jan 1999 13:04:05 +0000\r\n"
                                b"Message-ID: <lunch@example.org>\r\n\r\nShall we meet at noon?\r\nHugo\r\n"))
        s = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                      extra=(f"separator ||\nno_trash false\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\n"
                             "domain mail.test\n"))
        s.smtp = smtp
        yield s


def scripts(d, on):
    d.command_executor._commands.setdefault("executeCdpCommand", ("POST", "/session/$sessionId/goog/cdp/execute"))
    d.execute("executeCdpCommand", {"cmd": "Emulation.setScriptExecutionDisabled", "params": {"value": not on}})


def parts(msg):
    m = email.message_from_bytes(msg.data, policy=email.policy.default)
    return m, {p.get_content_type(): p.get_content() for p in m.walk() if not p.is_multipart()}


def editor_on(u):
    d = u.d
    u.link("Settings")
    box = d.find_element(By.NAME, "wysiwyg")
    if not box.is_selected():
        box.click()
    u.button("Save settings")


def toolbar(u, name):
    # A toolbar button changes the text, not the page: a plain click.
    (b,) = [e for e in u.d.find_elements(By.CSS_SELECTOR, "#editor button") if e.text == name]
    b.click()


@pytest.mark.parametrize("size", SIZES)
def test_formatted_message_is_sent_with_its_html_part(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        u.check_page()
        editor_on(u)
        u.link("Compose")
        area = d.find_element(By.ID, "editor-area")
        assert area.is_displayed() and not d.find_element(By.NAME, "message").is_displayed()
        assert d.execute_script("return document.documentElement.scrollWidth <= document.documentElement.clientWidth")
        d.find_element(By.NAME, "to").send_keys("zoe@example.org")
        d.find_element(By.NAME, "subject").send_keys("Formatted")
        area.click()
        area.send_keys("Hello ")
        toolbar(u, "Bold")
        area.send_keys("world")
        toolbar(u, "Bold")
        area.send_keys(" again" + Keys.ENTER)
        toolbar(u, "List")
        area.send_keys("one" + Keys.ENTER + "two" + Keys.ENTER + Keys.ENTER + "see ")
        toolbar(u, "Link")
        url = d.find_element(By.ID, "editor-url")
        url.send_keys(Keys.CONTROL, "a")
        url.send_keys("https://example.org/plan")
        toolbar(u, "Add the link")
        u.check_page()
        u.button("Send")
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent", d.page_source + site.log_text()[-3000:]

        (msg,) = site.smtp.wait_for_messages(1)
        m, got = parts(msg)
        assert m.get_content_type() == "multipart/alternative"
        html, text = got["text/html"], got["text/plain"]
        assert "<b>world</b>" in html, html
        assert "<ul><li>one</li><li>two</li></ul>" in html, html
        assert '<a href="https://example.org/plan">https://example.org/plan</a>' in html, html
        assert "<script" not in html
        assert "Hello world again" in text, text
        assert "- one\n- two" in text.replace("\r\n", "\n"), text
        assert "<b>" not in text
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


@pytest.mark.parametrize("size", SIZES)
def test_reply_quotes_in_the_editor_and_scripts_off_is_plain(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        editor_on(u)
        u.link("Inbox")
        u.click(d.find_element(By.CSS_SELECTOR, "tbody th[scope=row] a"))
        u.link("Reply")
        area = d.find_element(By.ID, "editor-area")
        quote = area.find_element(By.TAG_NAME, "blockquote")
        assert "Shall we meet at noon?" in quote.text
        d.execute_script("const r = document.createRange(); r.selectNodeContents(arguments[0]); r.collapse(false);"
                         "const s = getSelection(); s.removeAllRanges(); s.addRange(r);", area)
        area.send_keys(Keys.CONTROL, Keys.END)
        area.send_keys(Keys.ENTER + "Yes, noon is fine.")
        u.button("Send")
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent", d.page_source + site.log_text()[-3000:]
        (msg,) = site.smtp.wait_for_messages(1)
        _, got = parts(msg)
        assert "<blockquote>" in got["text/html"] and "Shall we meet at noon?" in got["text/html"]
        assert "Yes, noon is fine." in got["text/html"]
        assert "> Shall we meet at noon?" in got["text/plain"], got["text/plain"]

        # Without scripts the same page is the plain text area (the page
        # check needs scripts: it ran on this page above).
        scripts(d, False)
        b.click_and_wait(d.find_element(By.LINK_TEXT, "Compose"))
        assert not d.find_element(By.ID, "editor").is_displayed()
        text = d.find_element(By.NAME, "message")
        assert text.is_displayed()
        d.find_element(By.NAME, "to").send_keys("zoe@example.org")
        d.find_element(By.NAME, "subject").send_keys("Plain")
        text.send_keys("Just text.")
        b.click_and_wait([e for e in d.find_elements(By.TAG_NAME, "button") if e.text == "Send"][0])
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent"
        msgs = site.smtp.wait_for_messages(2)
        m, got = parts(msgs[1])
        assert m.get_content_type() == "text/plain" and "Just text." in got["text/plain"]
        scripts(d, True)
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
