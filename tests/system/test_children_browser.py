"""The child page of the default set in headless Chromium, by clicking and
typing only, at a desktop and a phone window size: from the settings page
to the child page, a child added with its POP3 password (checked on port
110 of a second Dovecot listener, so root only), its accept list typed and
saved, a message the child's screening forwarded accepted and another
rejected from the message page, and the child released. Each page passes
the axe-core check."""
import email
import email.policy
import json

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser
from test_children import CHILD, CHILD_PW, PARENT, PARENT_PW, Session, family, keyed  # noqa: F401
from test_default_set_browser import SIZES, User


def forward_to_parent(family, kid, sender, subject):
    """The child's check screens a message from the sender and sends it to the parent (SMTP
    fixture); it is delivered into the parent's mailbox."""
    seen = len(family.smtp.messages())
    family.pop.drop_message(CHILD, f"From: {sender}\r\nTo: {CHILD}@example.test\r\nSubject: {subject}\r\n\r\nHi\r\n")
    kid.get(cmd="checknew")
    got = family.smtp.wait_for_messages(seen + 1)
    assert len(got) > seen, family.log_text()[-3000:]
    family.pop.drop_message(PARENT, got[seen].data)


def textarea(d, label):
    return d.find_element(By.XPATH, f"//label[contains(., '{label}')]/textarea")


@pytest.mark.parametrize("size", SIZES)
def test_child_page_by_clicks(family, size):
    kid = Session(family, CHILD, CHILD_PW)
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(family, PARENT, PARENT_PW)
        u.link("Settings")
        u.link("Child accounts")
        assert d.find_element(By.TAG_NAME, "h1").text == "Child accounts"
        assert not d.find_elements(By.CSS_SELECTOR, ".error"), d.page_source  # no child yet is no error
        d.find_element(By.NAME, "child_edit").send_keys(CHILD)
        d.find_elements(By.NAME, "child_pass")[-1].send_keys(CHILD_PW)
        u.button("Add the child")
        assert d.find_element(By.TAG_NAME, "h2").text == "Lists of " + kid.login, d.page_source
        assert keyed(kid.lines(), "parent"), kid.lines()

        textarea(d, "Always accept").send_keys("friend@x.test")
        u.button("Save the lists")
        assert "friend@x.test" in textarea(d, "Always accept").get_attribute("value")
        assert keyed(kid.lines(), "af:") == ["friend@x.test"]

        forward_to_parent(family, kid, "A. Sender <a@x.test>", "For the child")
        forward_to_parent(family, kid, "Pushy <spam@y.test>", "Buy now")
        u.link("Inbox")
        u.link("Check for new mail")
        assert {"For the child", "Buy now"} <= set(u.subjects()), d.page_source + family.log_text()[-2000:]

        seen = len(family.smtp.messages())
        u.click(d.find_element(By.PARTIAL_LINK_TEXT, "For the child"))
        u.link("Accept for the child")
        got = family.smtp.wait_for_messages(seen + 1)
        assert got[seen].rcpt_tos == [kid.login]
        assert email.message_from_bytes(got[seen].data, policy=email.policy.default)["Subject"] == "For the child"
        assert sorted(keyed(kid.lines(), "af:")) == ["a@x.test", "friend@x.test"]

        u.link("Inbox")
        assert "For the child" not in u.subjects()
        u.click(d.find_element(By.PARTIAL_LINK_TEXT, "Buy now"))
        u.link("Reject for the child")
        assert keyed(kid.lines(), "rf:") == ["spam@y.test"]
        assert len(family.smtp.messages()) == seen + 1
        u.link("Inbox")
        assert "Buy now" not in u.subjects()

        u.link("Settings")
        u.link("Child accounts")
        assert "spam@y.test" in textarea(d, "Refuse mail").get_attribute("value")
        u.button("Release this child")
        assert not keyed(kid.lines(), "parent") and not keyed(kid.lines(), "af:")
        assert not d.find_elements(By.NAME, "ch_accept_from")
        assert not d.find_elements(By.CSS_SELECTOR, ".error"), d.page_source
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
