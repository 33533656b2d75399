"""Writing mail in headless Chromium with the default template set, by
clicking and typing only, at a desktop and a phone window size: an address
saved in the address book is picked into the message, a file attached, the
message sent, and its copy found in the sent folder; a received message
opened from the list is answered from its Reply link, with its text quoted
and the subject prefixed. Each page passes the axe-core check of the
default set's browser test."""
import email
import email.policy
import json

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import Select

from fixtures import Browser, Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite
from test_default_set_browser import SIZES, User

USER, PASSWORD = "gwen", "Compose-pw-7"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        pop.drop_message(USER, (b"From: Hugo Hill <hugo@example.org>\r\nTo: gwen@mail.test\r\n"
                                b"Subject: Lunch on Friday\r\nDate: Tue, 12 Jan 1999 13:04:05 +0000\r\n"
                                b"Message-ID: <lunch@example.org>\r\n\r\nShall we meet at noon?\r\nHugo\r\n"))
        s = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                      extra=(f"separator ||\nno_trash false\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\n"
                             "domain mail.test\n"))
        s.smtp = smtp
        s.pop = pop
        yield s


def log_in(u, site):
    d = u.d
    d.get(site.url(""))
    u.check_page()
    d.find_element(By.NAME, "user").send_keys(USER)
    d.find_element(By.NAME, "pass").send_keys(PASSWORD)
    u.button("Log in")


@pytest.mark.parametrize("size", SIZES)
def test_compose_pick_attach_and_send(site, size, tmp_path):
    attachment = tmp_path / "plan.txt"
    attachment.write_bytes(b"the plan\r\n.with a dot line\r\n\x00\xffend\r\n")
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        # The browser runs on this machine: a file input takes the path as typed.
        d.file_detector = UselessFileDetector()
        u = User(b, size)
        log_in(u, site)

        # An address saved in the address book.
        u.link("Addresses")
        d.find_element(By.NAME, "abook_edit").send_keys("main")
        d.find_element(By.NAME, "abook").send_keys("Zoe Zed <zoe@example.org>")
        u.button("Save")

        u.link("Compose")
        assert d.find_element(By.TAG_NAME, "h1").text == "New message"
        # The form fits the window: nothing to scroll sideways.
        assert d.execute_script("return document.documentElement.scrollWidth <= document.documentElement.clientWidth")
        picks = Select(d.find_element(By.NAME, "tolist"))
        (zoe,) = [o.text for o in picks.options if "zoe" in (o.get_attribute("value") or "")]
        picks.select_by_visible_text(zoe)
        d.find_element(By.NAME, "subject").send_keys("The plan")
        d.find_element(By.NAME, "message").send_keys("Hello Zoe,\nthe plan is attached.\n.\nBye")
        d.find_element(By.NAME, "attach").send_keys(str(attachment))
        d.find_element(By.TAG_NAME, "summary").click()
        box = d.find_element(By.NAME, "copyself")
        if not box.is_selected():
            box.click()
        u.button("Send")
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent", d.page_source + site.log_text()[-3000:]
        assert "zoe@example.org" in d.find_element(By.TAG_NAME, "main").text

        (msg,) = site.smtp.wait_for_messages(1)
        assert msg.rcpt_tos == ["zoe@example.org"]
        m = email.message_from_bytes(msg.data, policy=email.policy.default)
        assert str(m["Subject"]) == "The plan"
        (part,) = [p for p in m.walk() if p.get_filename()]
        assert part.get_filename() == "plan.txt"
        assert part.get_payload(decode=True) == attachment.read_bytes()
        assert "the plan is attached." in m.get_payload()[0].get_content()

        # The copy in the sent folder.
        u.link("Folders")
        row = u.folder_row("Copies to self")
        assert row is not None, d.page_source
        u.click(row.find_element(By.LINK_TEXT, "Copies to self"))
        assert u.subjects() == ["The plan"], d.page_source
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


@pytest.mark.parametrize("size", SIZES)
def test_reply_to_a_received_message(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        log_in(u, site)
        assert u.subjects() == ["Lunch on Friday"], d.page_source + site.log_text()[-2000:]
        u.click(d.find_element(By.CSS_SELECTOR, "tbody th[scope=row] a"))
        assert "Shall we meet at noon?" in d.find_element(By.TAG_NAME, "main").text
        u.link("Reply")
        assert d.find_element(By.TAG_NAME, "h1").text == "Re: Lunch on Friday", d.page_source
        assert d.find_element(By.NAME, "subject").get_attribute("value") == "Re: Lunch on Friday"
        assert d.find_element(By.NAME, "to").get_attribute("value") == "hugo@example.org"
        text = d.find_element(By.NAME, "message")
        assert ">Shall we meet at noon?" in text.get_attribute("value"), text.get_attribute("value")
        assert d.execute_script("return document.documentElement.scrollWidth <= document.documentElement.clientWidth")
        text.send_keys("\nYes, noon is fine.")
        u.button("Send")
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent", d.page_source + site.log_text()[-3000:]
        (msg,) = site.smtp.wait_for_messages(1)
        assert msg.rcpt_tos == ["hugo@example.org"]
        m = email.message_from_bytes(msg.data, policy=email.policy.default)
        assert str(m["Subject"]) == "Re: Lunch on Friday"
        body = m.get_content()
        assert ">Shall we meet at noon?" in body and "Yes, noon is fine." in body
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


def test_non_latin_text_typed_sent_kept_and_read_back(site):
    # ChromeDriver types characters of the Basic Multilingual Plane only.
    subject = "Grüße ✓ Привет"
    text = "Здравствуйте – 日本語のテキスト ✓ Ωmega"
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES["desktop"])
        u = User(b, "desktop")
        log_in(u, site)
        u.link("Compose")
        d.find_element(By.NAME, "to").send_keys("gwen@mail.test")
        d.find_element(By.NAME, "subject").send_keys(subject)
        d.find_element(By.NAME, "message").send_keys(text)
        assert d.find_element(By.NAME, "copyself").is_selected()  # the default set keeps a copy
        u.button("Send")
        assert d.find_element(By.TAG_NAME, "h1").text == "Message sent", d.page_source + site.log_text()[-3000:]
        (msg,) = site.smtp.wait_for_messages(1)
        assert b"&#" not in msg.data
        m = email.message_from_bytes(msg.data, policy=email.policy.default)
        assert str(m["Subject"]) == subject
        assert m.get_content_charset() == "utf-8"
        assert text in m.get_content()

        # The copy in the sent folder shows the text as typed.
        u.link("Folders")
        u.click(u.folder_row("Copies to self").find_element(By.LINK_TEXT, "Copies to self"))
        assert u.subjects() == [subject], d.page_source
        u.click(d.find_element(By.CSS_SELECTOR, "tbody th[scope=row] a"))
        assert text in d.find_element(By.TAG_NAME, "main").text, d.page_source

        # The message as the server got it, delivered back through Dovecot.
        site.pop.drop_message(USER, msg.data)
        u.link("Log out")
        log_in(u, site)  # the login fetches it
        assert subject in u.subjects(), d.page_source
        (row,) = [a for a in d.find_elements(By.CSS_SELECTOR, "tbody th[scope=row] a") if subject in a.text]
        u.click(row)
        assert text in d.find_element(By.TAG_NAME, "main").text, d.page_source
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
