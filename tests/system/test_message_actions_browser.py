"""The message page's own commands and the rules editor in headless
Chromium, by clicking and typing only, at a desktop and a phone size (each
page axe-checked in both colour schemes): Newer and Older walk the inbox
the way the list shows it, Forward edits and Redirect resends, Move files
the message and says where, Reject sender asks first naming the address
and then says what it did (on the message page and for the messages ticked
on the list, whose WML deck asks too); a rule made on the Rules page files
the next new message."""
import json
import re
import subprocess
import urllib.parse

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite, numbered_message
from test_default_set_browser import SIZES, User
from test_rules_forward import Forms

USER, PASSWORD = "hanna", "Browser-pw-9"


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        for n in range(1, 4):
            pop.drop_message(USER, numbered_message(USER, n, "Letter", "m"))
        s = LoginSite(web, pop.port, extra="separator ||\nno_trash false\nfetch_min 0\n",
                      templates=SOURCE / "templates" / "default")
        s.pop = pop
        yield s


def heading(d):
    return d.find_element(By.TAG_NAME, "h1").text


def status(d):
    return " ".join(e.text for e in d.find_elements(By.CSS_SELECTOR, "[role=status]"))


def links(d, text):
    return d.find_elements(By.LINK_TEXT, text)


@pytest.mark.parametrize("size", SIZES)
def test_message_page_commands_by_clicks(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert u.subjects() == ["Letter 3", "Letter 2", "Letter 1"], d.page_source
        u.link("Folders")
        d.find_element(By.NAME, "newname").send_keys("Projects")
        u.button("Create folder")
        u.link("Inbox")

        # Newer and Older go up and down the list as it is shown.
        u.click(d.find_element(By.PARTIAL_LINK_TEXT, "Letter 3"))
        assert heading(d) == "Letter 3"
        assert links(d, "Newer") == []
        u.link("Older")
        assert heading(d) == "Letter 2"
        u.link("Older")
        assert heading(d) == "Letter 1"
        assert links(d, "Older") == []
        u.link("Newer")
        assert heading(d) == "Letter 2"

        # Forward edits the message; Redirect is the resend.
        assert "cmd=forward_edit" in links(d, "Forward")[0].get_attribute("href")
        assert "cmd=forward&" in links(d, "Redirect")[0].get_attribute("href")

        # Move: the next older message shows, with a word on where this one went.
        Select(d.find_element(By.ID, "dstfld")).select_by_visible_text("Projects")
        u.button("Move")
        assert heading(d) == "Letter 1", d.page_source
        assert "Moved 1 message to Projects." in status(d)

        # Reject sender: asked first, naming the address.
        u.link("Reject sender")
        assert heading(d) == "Reject mail from s1@example.test?", d.page_source
        u.link("Keep it")
        assert heading(d) == "Letter 1"
        u.link("Reject sender")
        u.button("Reject sender")
        assert "Mail from s1@example.test is refused from now on; the message was deleted." in status(d), \
            d.page_source
        assert u.subjects() == ["Letter 3"]
        u.link("Folders")
        u.click(u.folder_row("Projects").find_element(By.LINK_TEXT, "Projects"))
        assert u.subjects() == ["Letter 2"]
        u.link("Settings")
        assert "s1@example.test" in d.find_element(By.NAME, "reject_from").get_attribute("value")
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


@pytest.mark.parametrize("size", SIZES)
def test_reject_sender_of_ticked_messages_asks_first(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert u.subjects() == ["Letter 3", "Letter 2", "Letter 1"], d.page_source
        u.tick("Letter 1")
        u.tick("Letter 2")
        u.button("Reject sender")
        # Asked first, naming both senders; keeping them changes nothing.
        asked = heading(d)
        assert asked.startswith("Reject mail from ") and "s1@example.test" in asked and "s2@example.test" in asked, \
            d.page_source
        assert "2 selected messages" in d.find_element(By.TAG_NAME, "main").text
        u.link("Keep them")
        assert u.subjects() == ["Letter 3", "Letter 2", "Letter 1"], d.page_source
        assert status(d) == ""
        u.tick("Letter 1")
        u.tick("Letter 2")
        u.button("Reject sender")
        u.button("Reject sender")
        said = status(d)
        assert "Mail from s1@example.test, s2@example.test is refused from now on; the selected messages were deleted." \
            in said, d.page_source
        assert u.subjects() == ["Letter 3"]
        u.link("Settings")
        refused = d.find_element(By.NAME, "reject_from").get_attribute("value")
        assert "s1@example.test" in refused and "s2@example.test" in refused, refused
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)


def test_reject_sender_wml_deck_asks_first(site):
    page = site.request("")
    (form,) = Forms(page.text).forms
    fields = dict(form["fields"], user=USER, **{"pass": PASSWORD})
    fields["login"] = "Log in"
    resp = site.request(form=fields)
    token = urllib.parse.unquote(re.search(r'utoken=([^"&]+)', resp.text).group(1))
    ctok = re.search(r'name="ctok" value="([^"]*)"', resp.text).group(1)
    ids = re.findall(r'name="sel_(\d+)"', resp.text)
    assert len(ids) == 3, resp.text
    site.extra += "wml true\n"
    site.write_ini()
    ask = site.request(form={"utoken": token, "ctok": ctok, "fld": "0", "rejsel": "Reject",
                             **{f"sel_{i}": "on" for i in ids[:2]}})
    assert "text/vnd.wap.wml" in {k.lower(): v for k, v in ask.headers}.get("content-type", ""), ask.headers
    check = subprocess.run(["xmllint", "--noout", "-"], input=ask.body, capture_output=True)
    assert check.returncode == 0, (check.stderr.decode(), ask.text)
    assert "Refuse all mail from " in ask.text and "The 2 selected messages" in ask.text, ask.text
    posted = dict(re.findall(r'<postfield name="([^"]+)" value="([^"]*)"/>', ask.text))
    assert sorted(posted["rejsel_items"].split(",")) == sorted(ids[:2]), ask.text
    index = site.user_dat(f"{USER}@127.0.0.1").parent / "0" / "index.dat"
    assert len(index.read_text().splitlines()) == 3  # nothing deleted yet
    site.request(form={k: urllib.parse.unquote(v) if k == "utoken" else v for k, v in posted.items()})
    assert len(index.read_text().splitlines()) == 1
    assert re.findall(r"^rf: ", site.user_dat(f"{USER}@127.0.0.1").read_text(), re.M) == ["rf: ", "rf: "]


@pytest.mark.parametrize("size", SIZES)
def test_a_rule_made_by_clicks_files_new_mail(site, size):
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        u.link("Folders")
        d.find_element(By.NAME, "newname").send_keys("Invoices")
        u.button("Create folder")

        u.link("Rules")
        assert heading(d) == "Filtering rules"
        Select(d.find_element(By.NAME, "r_field_0")).select_by_visible_text("Subject")
        d.find_element(By.NAME, "r_contains_0").send_keys("invoice")
        Select(d.find_element(By.NAME, "r_action_0")).select_by_visible_text("Move")
        Select(d.find_element(By.NAME, "r_folder_0")).select_by_visible_text("Invoices")
        u.button("Save rules")
        assert "Your rules are saved: 1 rule." in status(d), d.page_source
        assert d.find_element(By.NAME, "r_contains_0").get_attribute("value") == "invoice"
        assert len(d.find_elements(By.CSS_SELECTOR, "input[name^=r_contains_]")) == 5

        site.pop.drop_message(USER, numbered_message(USER, 7, "Invoice", "m"))
        u.link("Inbox")
        u.link("Check for new mail")
        assert "Invoice 7" not in u.subjects(), d.page_source
        u.link("Folders")
        u.click(u.folder_row("Invoices").find_element(By.LINK_TEXT, "Invoices"))
        assert u.subjects() == ["Invoice 7"]

        # The rule removed by emptying its text.
        u.link("Rules")
        d.find_element(By.NAME, "r_contains_0").clear()
        u.button("Save rules")
        assert "Your rules are saved: 0 rules." in status(d)
        assert d.find_element(By.NAME, "r_contains_0").get_attribute("value") == ""
        assert b.console_errors() == []
        assert u.findings == [], json.dumps(u.findings, indent=1)
