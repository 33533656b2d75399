"""The rule and forward pages of the default set in headless Chromium, by
clicking and typing only, at a desktop and a phone window size: the Rules
page of the navigation shows the user's rules, and two messages ticked on
the inbox go on through the Forward button and the forward page, with a
note, to the SMTP server. Each page passes the axe-core check."""
import email
import email.policy
import json

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from fixtures import Browser, Dovecot, Lighttpd, SmtpRecorder
from login_site import SOURCE, LoginSite, numbered_message
from test_default_set_browser import SIZES, User

USER, PASSWORD = "gwen", "Browser-pw-7"
LOGIN = f"{USER}@127.0.0.1"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, SmtpRecorder() as smtp:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, numbered_message(USER, n, "Note", "n"))
        s = LoginSite(web, pop.port, templates=SOURCE / "templates" / "default",
                      extra=f"separator ||\nsmtphost {smtp.host}\nsmtp_port {smtp.port}\ndomain example.test\n")
        s.smtp = smtp
        yield s


def add_rule(site, line):
    """A rule line put into user.dat before its closing line count."""
    path = site.user_dat(LOGIN)
    old = path.read_text(errors="replace").splitlines()
    (last,) = [i for i, text in enumerate(old) if text.startswith("checksum ")]
    count = int(old[last].split()[1]) + 1
    path.write_text("\n".join(old[:last] + [line, f"checksum {count}"] + old[last + 1:]) + "\n")


@pytest.mark.parametrize("size", SIZES)
def test_rules_page_and_forwarding_by_clicks(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert u.subjects() == ["Note 3", "Note 2", "Note 1"], d.page_source + site.log_text()[-2000:]

        add_rule(site, "rule 0 Subject\tinvoice\tCopy\tTrash Can\t\t0")
        u.link("Rules")
        assert d.find_element(By.TAG_NAME, "h1").text == "Filtering rules"
        first = d.find_element(By.CSS_SELECTOR, "tbody tr")
        assert first.find_element(By.NAME, "r_contains_0").get_attribute("value") == "invoice"
        assert Select(first.find_element(By.NAME, "r_field_0")).first_selected_option.text == "Subject"
        assert Select(first.find_element(By.NAME, "r_action_0")).first_selected_option.text == "Copy"
        assert Select(first.find_element(By.NAME, "r_folder_0")).first_selected_option.text == "Trash Can"

        u.link("Inbox")
        u.tick("Note 1")
        u.tick("Note 3")
        u.button("Forward")
        assert d.find_element(By.TAG_NAME, "h1").text == "Forward 2 message(s)", d.page_source
        d.find_element(By.NAME, "to").send_keys("amy@example.test")
        d.find_element(By.NAME, "fwd_note").send_keys("For your files.")
        u.button("Forward")
        assert d.find_element(By.TAG_NAME, "h1").text == "Forwarded", d.page_source + site.log_text()[-2000:]
        assert "amy@example.test" in d.find_element(By.TAG_NAME, "main").text
        got = site.smtp.wait_for_messages(2)
        subjects = set()
        for g in got:
            msg = email.message_from_bytes(g.data, policy=email.policy.default)
            assert msg["Resent-to"] == "amy@example.test"
            assert msg.get_content().startswith("For your files.")
            subjects.add(msg["Subject"])
        assert subjects == {"Note 1", "Note 3"}
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
