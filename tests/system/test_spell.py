"""The spelling check through lighttpd after a Dovecot login, with the
default template set and the English word list: a message with known
misspellings shows the expected words and suggestions; a suggestion, a
typed replacement, an added word and the edited word list round-trip
through the work files; the return to the compose page brings back the
corrected text and the recipients, and the corrected message is what the
SMTP recorder receives. The -spell test is driven through a pipe."""
import email
import email.policy
import html
import os
import re
import shutil
import subprocess
import urllib.parse

import pytest

from compose_site import USER, PASSWORD, ComposeSite, post_multipart, smtp_lines
from fixtures import Dovecot, Lighttpd
from login_site import BUILD, PROGRAM, SOURCE

WORDS = BUILD / "words.dat"

pytestmark = pytest.mark.skipif(not WORDS.exists(), reason="words.dat not built (wamerican missing, scripts/deps.sh)")

TEXT = "I recieve teh mesage today.\nThier plan is fine, Teh end."


@pytest.fixture
def pop():
    with Dovecot() as d:
        d.add_user(USER, PASSWORD)
        yield d


@pytest.fixture
def site(pop, smtp_server):
    with Lighttpd() as web:
        s = ComposeSite(web, pop.port, templates=SOURCE / "templates" / "default", extra=smtp_lines(smtp_server, "separator ||\n"))
        shutil.copy(WORDS, s.tpl / "words.dat")
        os.chmod(s.tpl / "words.dat", 0o644)
        yield s


def login(site):
    r = site.login(USER, PASSWORD, page="send")
    m = re.search(r'name="utoken" value="([^"]+)"', r.text)
    assert m, r.text + site.log_text()[-2000:]
    return html.unescape(m.group(1))


def links(page):
    """(index, word, href) of every word link on a list page."""
    out = []
    for href, word in re.findall(r'<a href="([^"]*cmd=spell_fix[^"]*)">([^<]*)</a>', page):
        href = html.unescape(href)
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(href).query)
        out.append((int(q["wordi"][0]), html.unescape(word), href))
    return out


def hidden(page):
    return {html.unescape(n): html.unescape(v) for n, v in re.findall(r'<input type="hidden" name="([^"]+)" value="([^"]*)"', page)}


def press(site, page, button, **fields):
    """Presses a button of the page's form: its hidden items and the fields typed."""
    form = hidden(page)
    form[button] = "on"
    form.update(fields)
    return site.request(form=form, cookies=False)


def work(site, name):
    p = site.user_dir() / name
    return p.read_bytes() if p.exists() else None


def test_check_fix_add_edit_and_send_the_corrected_message(site, smtp_server):
    token = login(site)
    r = post_multipart(site, {"utoken": token, "cmd": "send", "spell_check": "on", "to": "bob@example.org",
                              "cc": "carl@example.org", "subject": "Speling", "message": TEXT, "copyself": "on"},
                       [("attach", "notes.txt", b"a file\n", "text/plain")])
    assert "Spelling" in r.text, r.text + site.log_text()[-3000:]
    assert "no-store" in dict((k.lower(), v) for k, v in r.headers).get("cache-control", "")
    found = links(r.text)
    assert [w for _, w, _ in found] == ["recieve", "teh", "mesage", "Thier", "Teh"], r.text
    assert "Words not found in the dictionary: 5." in r.text
    assert "You must re-enter attachment fields after doing spell check" in r.text
    dat = work(site, "spell.dat").decode()
    assert "to bob@example.org\n" in dat and "attach 0 notes.txt\n" in dat and "word 1 10 teh\n" in dat, dat
    assert site.upload_files() == []

    # The suggestions of the first word; the first suggestion taken.
    fix = site.request(found[0][2][found[0][2].index("?") + 1:], cookies=False)
    options = [html.unescape(o) for o in re.findall(r"<option(?: value=\"[^\"]*\")?>([^<]*)", fix.text)]
    assert "receive" in options, fix.text
    assert 'value="recieve"' in fix.text
    r = press(site, fix.text, "spell_alt", altword="receive")
    # A corrected word stays a link, showing its new text.
    assert [w for _, w, _ in links(r.text)] == ["receive", "teh", "mesage", "Thier", "Teh"], r.text
    assert work(site, "spell.msg").decode().startswith("I receive teh mesage")

    # A typed replacement; the capital of the replaced word carries over.
    by_word = {w: (i, h) for i, w, h in links(r.text)}
    for word, typed in (("teh", "the"), ("Teh", "the"), ("Thier", "their")):
        fix = site.request(by_word[word][1].split("?", 1)[1], cookies=False)
        r = press(site, fix.text, "spell_set", spell_value=typed)
        by_word = {w: (i, h) for i, w, h in links(r.text)}
    assert list(by_word) == ["receive", "the", "mesage", "Their", "The"], r.text
    assert work(site, "spell.msg").decode() == "I receive the mesage today.\nTheir plan is fine, The end.\n"
    assert b"word 2 14 mesage\nword 3 28 Their\nword 4 48 The\n" in work(site, "spell.dat")

    # A line break in a replacement forges no word line.
    fix = site.request(by_word["mesage"][1].split("?", 1)[1], cookies=False)
    press(site, fix.text, "spell_set", spell_value="mesage\nword 0 0 I")
    assert b"\nword 0 0 I" not in work(site, "spell.dat")

    # The word added to the personal list, then the list edited.
    r = press(site, fix.text, "spell_add", spell_value="Mesage")
    assert work(site, "words.usr") == b"Mesage\n"
    edit = press(site, r.text, "spell_edit")
    assert re.search(r"<textarea name=\"spelledit\"[^>]*>Mesage\n</textarea>", edit.text), edit.text
    r = press(site, edit.text, "spell_save", spelledit="zebu, Mesage;aardwolf\r\n<b>")
    assert work(site, "words.usr") == b"&lt;b&gt;\nMesage\naardwolf\nzebu\n".replace(b"&lt;b&gt;", b"<b>")
    edit = press(site, r.text, "spell_edit")
    assert "&lt;b&gt;\nMesage\naardwolf\nzebu\n</textarea>" in edit.text

    # Back to the compose page with the corrected text and the form.
    back = press(site, r.text, "spell_done")
    assert "<h1>Speling</h1>" in back.text, back.text
    text = html.unescape(re.search(r'<textarea name="message"[^>]*>\n?(.*?)</textarea>', back.text, re.S).group(1))
    assert text.strip() == "I receive the mesage today.\nTheir plan is fine, The end."
    assert 'name="to" value="bob@example.org"' in back.text
    assert 'name="cc" value="carl@example.org"' in back.text
    assert work(site, "spell.dat") is None and work(site, "spell.msg") is None

    # The corrected text is what goes out.
    form = hidden(back.text)
    form.update({"to": "bob@example.org", "subject": "Speling", "message": text.strip(), "send": "Send"})
    sent = post_multipart(site, form)
    assert smtp_server.wait_for_messages(1), sent.text + site.log_text()[-3000:]
    msg = email.message_from_bytes(smtp_server.messages()[0].data, policy=email.policy.default)
    assert "I receive the mesage today." in msg.get_content()
    assert "Their plan is fine, The end." in msg.get_content()


def test_edge_cases_of_the_list_and_the_suggestions(site):
    token = login(site)
    r = site.request(form={"utoken": token, "spell_check": "on", "message": "All words known here."}, cookies=False)
    assert links(r.text) == [] and "Words not found in the dictionary: 0." in r.text
    # Nothing recorded: the suggestion page has no word and no suggestion.
    fix = site.request(f"cmd=spell_fix&utoken={token}&wordi=3", cookies=False)
    assert "The dictionary has no suggestion" in fix.text, fix.text
    # Markup in the text is shown as text; a far index shows word 0.
    r = site.request(form={"utoken": token, "spell_check": "on",
                           "message": "<script>alert(1)</script> qwzxv & zzqv"}, cookies=False)
    assert "<script>alert" not in r.text and "&lt;/script" in r.text
    words = [w for _, w, _ in links(r.text)]
    assert words == ["script>alert(1)</script", "qwzxv", "zzqv"], words
    fix = site.request(f"cmd=spell_fix&utoken={token}&wordi=12000", cookies=False)
    assert 'value="script&gt;alert(1)&lt;/script"' in fix.text, fix.text
    # A change without the session's token is refused.
    before = work(site, "spell.dat")
    r2 = site.request(form={"spell_check": "on", "message": "abc qqqzx"}, cookies=True)
    assert "Words not found" not in r2.text and work(site, "spell.dat") == before


def test_the_command_line_test_reads_words_from_a_pipe(tmp_path):
    (tmp_path / "words.dat").write_text("hello\nworld Paris\n")
    p = subprocess.run([str(PROGRAM), "-spell"], input="hello\nHELLO\nhelo\nParis\n", capture_output=True, text=True,
                       cwd=tmp_path, timeout=30)
    assert p.returncode == 0
    assert p.stdout == "Enter word Right\nEnter word Right\nEnter word Wrong\nEnter word Wrong\nEnter word "


def test_the_html_editor_mode_keeps_every_token(site):
    token = login(site)
    text = "Helo <B>wrold</B>&lt;tag&gt;<BR>The end"
    r = site.request(form={"utoken": token, "spell_check": "on", "iswysiwyg": "TRUE", "message": text,
                           "to": "amy@example.org"}, cookies=False)
    found = links(r.text)
    assert [w for _, w, _ in found] == ["Helo", "wrold"], r.text
    assert all("iswysiwyg=TRUE" in h for _, _, h in found)
    # Tags vanish, a line-break tag becomes a line end, entities show as text.
    body = re.search(r'spell-text[^>]*>(.*?)</div>', r.text, re.S).group(1)
    assert re.sub(r"<a [^>]*>|</a>", "", body) == "Helo wrold&lt;tag&gt;\nThe end", body
    dat = work(site, "spell.dat")
    assert b"word 5 17 0 0 <\n" in dat and b"word 8 28 0 0 \xfe\n" in dat, dat
    fix = site.request(found[1][2].split("?", 1)[1], cookies=False)
    r = press(site, fix.text, "spell_set", spell_value="world")
    assert work(site, "spell.msg") == b"Helo <B>world</B>&lt;tag&gt;<BR>The end\n"
    assert [w for _, w, _ in links(r.text)] == ["Helo"]  # a known word is no longer a link
    back = press(site, r.text, "spell_done")
    shown = re.search(r'<textarea name="message"[^>]*>(.*?)</textarea>', back.text, re.S).group(1)
    assert "Helo <b>world</b>&lt;tag&gt;<br>The end" in shown, shown  # the editor's HTML again
    # The HTML editor's return keeps the work files.
    assert work(site, "spell.dat") is not None


def test_the_html_editor_text_cannot_leave_the_text_area(site):
    token = login(site)
    text = "Helo </textarea><img src=x onerror=alert(1)><script>alert(2)</script>"
    r = site.request(form={"utoken": token, "spell_check": "on", "iswysiwyg": "TRUE", "message": text}, cookies=False)
    assert "<img" not in r.text and "alert(2)</script>" not in r.text
    back = press(site, r.text, "spell_done")
    main = back.text[back.text.index('<main'):]
    assert "<img src=x" not in main and "<script>alert(2)" not in main, main
    assert main.count("</textarea>") == 1, main


def test_the_wml_pages_are_well_formed(pop, smtp_server):
    import xml.dom.minidom
    with Lighttpd() as web:
        s = ComposeSite(web, pop.port, templates=SOURCE / "templates" / "default",
                        extra=smtp_lines(smtp_server, "separator ||\nwml true\n"))
        shutil.copy(WORDS, s.tpl / "words.dat")
        os.chmod(s.tpl / "words.dat", 0o644)
        token = login(s)
        r = s.request(form={"utoken": token, "spell_check": "on", "to": "amy@example.org",
                            "message": "A mesage & <more>"}, cookies=False)
        cards = {}
        doc = xml.dom.minidom.parseString(r.body)
        cards["sp_show"] = doc.getElementsByTagName("card")[0]
        (link,) = [a.getAttribute("href") for a in doc.getElementsByTagName("a") if "spell_fix" in a.getAttribute("href")]
        fix = s.request(link.split("?", 1)[1], cookies=False)
        doc = xml.dom.minidom.parseString(fix.body)
        cards["sp_fix"] = doc.getElementsByTagName("card")[0]
        assert "message" in [o.firstChild.data for o in doc.getElementsByTagName("option") if o.firstChild]
        edit = s.request(form={"utoken": token, "spell_edit": "on"}, cookies=False)
        cards["sp_edit"] = xml.dom.minidom.parseString(edit.body).getElementsByTagName("card")[0]
        assert {k: v.getAttribute("id") for k, v in cards.items()} == {k: k for k in cards}
        done = s.request(form={"utoken": token, "spell_done": "on"}, cookies=False)
        doc = xml.dom.minidom.parseString(done.body)
        values = {i.getAttribute("name"): i.getAttribute("value") for i in doc.getElementsByTagName("input")}
        assert values["message"] == "A mesage & <more>" and values["to"] == "amy@example.org", values


def test_from_the_forward_page_and_back(site):
    from compose_site import put_message
    token = login(site)
    put_message(site, 0, 100, "<fw1@example.org>")
    fwd = site.request(urllib.parse.urlencode({"cmd": "forward_edit", "fld": 0, "item": 100,
                                                 "utoken": urllib.parse.unquote(token)}),
                       cookies=False)
    assert "<h1>Forward: s100</h1>" in fwd.text, fwd.text[-3000:]
    form = hidden(fwd.text)
    form.update({"to": "zed@example.org", "subject": "Fwd: s100", "message": "Pleese read.",
                 "fwdedit_attachments": "on", "spell_check": "on"})
    form.pop("cmd", None)
    r = post_multipart(site, form)
    assert [w for _, w, _ in links(r.text)] == ["Pleese"], r.text
    assert all("fwdedit=checked" in h for _, _, h in links(r.text))
    back = press(site, r.text, "spell_done")
    assert "<h1>Forward:" in back.text, back.text
    assert 'name="to" value="zed@example.org"' in back.text
    assert 'name="subject" value="Fwd: s100"' in back.text
    assert 'name="fwdedit_attachments" value="on" checked' in back.text
    assert re.search(r'<textarea name="message"[^>]*>\s*Pleese read.\s*</textarea>', back.text), back.text


LONG = "the quick brown fox jumps over the lazy dog and runs far away"


@pytest.mark.parametrize("setting, saved, shown, wrapped", [
    ("", b"Mesage\naardwolf\napple\nbeta\nzebu\n", "Mesage\naardwolf\napple\nbeta\nzebu\n", None),
    ("old_spell_save true\n", b"zebu\nMesage\naardwolf\napple\nbeta\n", "zebu Mesage aardwolf apple\nbeta\n", None),
    ("send_wrap 20\n", None, None, "the quick brown fox\njumps over the lazy\ndog and runs far\naway"),
    ("send_wrap -1\n", None, None, LONG),
])
def test_the_settings_of_the_word_list_and_the_list_page(pop, smtp_server, setting, saved, shown, wrapped):
    with Lighttpd() as web:
        s = ComposeSite(web, pop.port, templates=SOURCE / "templates" / "default",
                        extra=smtp_lines(smtp_server, "separator ||\n" + setting))
        shutil.copy(WORDS, s.tpl / "words.dat")
        os.chmod(s.tpl / "words.dat", 0o644)
        token = login(s)
        r = s.request(form={"utoken": token, "spell_check": "on", "message": LONG}, cookies=False)
        if wrapped is not None:
            body = re.search(r'spell-text[^>]*>(.*?)</div>', r.text, re.S).group(1)
            assert body == wrapped, body
            return
        press(s, r.text, "spell_save", spelledit="zebu Mesage, aardwolf;apple\tbeta")
        assert work(s, "words.usr") == saved
        edit = press(s, r.text, "spell_edit")
        assert re.search(r'<textarea name="spelledit"[^>]*>(.*?)</textarea>', edit.text, re.S).group(1) == shown
