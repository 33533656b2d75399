"""A hostile HTML message read in headless Chromium, by clicking only, at a
desktop and a phone window size. Its HTML part carries script in every
usual form (script elements, on... handlers, javascript: links, style
expressions, SVG and MathML, a form, a meta refresh, frames, objects) and
links and images that point back at the program itself. On the message
page no script runs (the alert hooks stay silent and no script policy is
violated), no request reaches the program from the message (the server's
access log shows only the page's own requests), the related "cid:" image
shows, the attachment downloads with its exact bytes, the page carries its
policy header lines, and the axe-core check finds nothing serious."""
import base64
import json
import os
import time
import urllib.parse
from pathlib import Path

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite
from test_default_set_browser import SIZES, User

USER, PASSWORD = "hedda", "Hostile-pw-7"
# A 4x4 red PNG.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEklEQVR4nGP4z8CAB+GTG8HSALfKY52fTcuYAAAAAElFTkSuQmCC")
ATTACHMENT = bytes(range(256)) * 64 + b"\r\n--not a boundary\r\n\x00end"
MARK = "hostile"

# Records every dialog call, every script policy violation and every
# message-made script marker, in the page's session storage (it outlives a
# navigation), before any script of a page runs.
HOOK = """
(() => {
  const note = (kind, what) => {
    try {
      const list = JSON.parse(sessionStorage.getItem('qb_fired') || '[]');
      list.push(kind + ': ' + what);
      sessionStorage.setItem('qb_fired', JSON.stringify(list));
    } catch (e) {}
  };
  for (const name of ['alert', 'confirm', 'prompt', 'print', 'open']) {
    window[name] = (...args) => { note(name, String(args[0])); return null; };
  }
  document.addEventListener('securitypolicyviolation',
    e => note('policy', e.violatedDirective + ' ' + e.blockedURI + ' ' + (e.sample || '')), true);
})();
"""


def hostile_html(origin):
    """Script in every usual form; every address into the program carries MARK."""
    prog = f"{origin}/cgi-bin/quorbane"
    hostport = origin.split("//", 1)[1]
    evil = lambda tag: f"{prog}?cmd=logout&amp;{MARK}={tag}"  # noqa: E731
    return f"""<html><head>
<meta http-equiv="refresh" content="1;url={evil('meta')}">
<base href="{origin}/cgi-bin/">
<link rel="stylesheet" href="{evil('link')}">
<style>body {{ background: url({evil('style')}) }} h2 {{ color: red }}</style>
<script>alert('script element')</script>
<title>hostile title</title>
</head>
<body onload="alert('body onload')" background="{evil('background')}">
<h2 onmouseover="alert('mouseover')">Quarterly figures</h2>
<p onclick="alert('onclick')">Here is the chart:</p>
<p><img src="cid:chart1@example.test" alt="Chart of the quarter" width="40" height="40"></p>
<p><img src="nothing.png" onerror="alert('onerror')" alt="broken"></p>
<p><img src="{evil('img')}" alt="program image"><img src="//{hostport}/cgi-bin/quorbane?{MARK}=schemeless" alt="x">
<img src="/cgi-bin/quorbane?{MARK}=relative" alt="y"><img srcset="{evil('srcset')} 1x" alt="z">
<img src="HTTP://{hostport.upper()}/cgi-bin/quorbane?{MARK}=upper" alt="w"></p>
<p><a href="javascript:alert('javascript link')">Open the report</a>
<a href="JaVaScRiPt&colon;alert('entity link')">Open the summary</a>
<a href=" java&#x09;script:alert('tab link')">Open the notes</a>
<a href="data:text/html,&lt;script&gt;alert('data link')&lt;/script&gt;">Open the data</a>
<a href="{evil('a')}">Open the program</a>
<a href="https://example.test/report" onclick="alert('link handler')">Read online</a></p>
<div style="width: expression(alert('expression'))">Expression style</div>
<div style="background-image: url({evil('inline-style')})">URL style</div>
<div style="behavior: url(x.htc); -moz-binding: url(x.xml#b)">Behaviour style</div>
<svg onload="alert('svg onload')"><script>alert('svg script')</script>
<image href="{evil('svg')}"/></svg>
<math><mtext><img src="x" onerror="alert('math')"></mtext></math>
<form action="{prog}" method="post"><input name="cmd" value="logout"><button>Confirm</button></form>
<iframe src="{evil('iframe')}"></iframe><iframe srcdoc="&lt;script&gt;alert('srcdoc')&lt;/script&gt;"></iframe>
<object data="{evil('object')}"></object><embed src="{evil('embed')}">
<video poster="{evil('poster')}" src="{evil('video')}"></video>
<input type="image" src="{evil('input')}" alt="submit">
<table background="{evil('table')}"><tr><td>Cell text</td></tr></table>
<noscript><img src="{evil('noscript')}" alt="n"></noscript>
<details open ontoggle="alert('ontoggle')"><summary>More</summary>Details text</details>
<scr<script>ipt>alert('split tag')</script>
<p>End of the letter.</p>
</body></html>
"""


def hostile_message(origin):
    html = hostile_html(origin)
    qp = "=\r\n".join(html[i:i + 70].replace("=", "=3D") for i in range(0, len(html), 70))
    return ("From: Mallory <mallory@example.test>\r\nTo: hedda@example.test\r\nSubject: Hostile letter\r\n"
            "Date: Wed, 13 Jan 1999 10:00:00 +0000\r\nMessage-ID: <hostile@example.test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"outer-b\"\r\n\r\n"
            "--outer-b\r\nContent-Type: multipart/related; boundary=\"rel-b\"; type=\"text/html\"\r\n\r\n"
            "--rel-b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            f"{qp}\r\n--rel-b\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-ID: <chart1@example.test>\r\n"
            f"Content-Transfer-Encoding: base64\r\n\r\n{base64.encodebytes(PNG).decode()}--rel-b--\r\n"
            "--outer-b\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
            "Content-Disposition: attachment; filename=\"figures.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            f"{base64.encodebytes(ATTACHMENT).decode()}--outer-b--\r\n").replace("\r\n", "\n").replace("\n", "\r\n")


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web:
        pop.add_user(USER, PASSWORD)
        pop.drop_message(USER, hostile_message(web.url("").rstrip("/")).encode())
        yield LoginSite(web, pop.port, extra="separator ||\n",
                        templates=SOURCE / "templates" / "default")


def cdp(d, cmd, params):
    d.command_executor._commands.setdefault("executeCdpCommand", ("POST", "/session/$sessionId/goog/cdp/execute"))
    return d.execute("executeCdpCommand", {"cmd": cmd, "params": params})["value"]


def fired(d):
    return json.loads(d.execute_script("return sessionStorage.getItem('qb_fired') || '[]'"))


def wait_for(what, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.2)
    return what()


@pytest.mark.parametrize("size", SIZES)
def test_hostile_message_runs_nothing_and_calls_nothing(site, size, tmp_path):
    downloads = str(tmp_path)
    with Browser(downloads=downloads) as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        cdp(d, "Page.addScriptToEvaluateOnNewDocument", {"source": HOOK})
        cdp(d, "Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert u.subjects() == ["Hostile letter"], d.page_source + site.log_text()[-2000:]

        # The message, opened from the list.
        b.responses()
        subject = d.find_element(By.CSS_SELECTOR, "tbody th[scope=row] a")
        u.click(subject)
        page = d.find_element(By.TAG_NAME, "html")
        assert d.find_element(By.TAG_NAME, "h1").text == "Hostile letter", d.page_source

        # The page's own header lines.
        items = [r for r in b.responses() if "cmd=item" in r["url"] and "part=" not in r["url"]]
        assert items, "the message page's response was not seen"
        h = items[-1]["headers"]
        assert h["content-security-policy"].startswith("script-src 'nonce-"), h
        assert h["referrer-policy"] == "no-referrer" and h["x-content-type-options"] == "nosniff", h
        assert "no-store" in h.get("cache-control", ""), h

        # The related image shows.
        img = d.find_element(By.CSS_SELECTOR, "img[alt='Chart of the quarter']")
        assert wait_for(lambda: d.execute_script(
            "return arguments[0].complete && arguments[0].naturalWidth", img)) == 4

        # Nothing of the message's script is left in the page, and nothing ran,
        # not even after hovering and clicking where the handlers were, and
        # after the meta refresh's second has passed.
        body = d.find_element(By.CSS_SELECTOR, "div.body")
        for sel in ("script", "style", "svg", "math", "form", "iframe", "object", "embed", "video",
                    "input", "meta", "link", "base", "noscript", "details"):
            assert body.find_elements(By.CSS_SELECTOR, sel) == [], (sel, body.get_attribute("innerHTML"))
        attrs = d.execute_script(
            "return [...arguments[0].querySelectorAll('*')].flatMap(e => [...e.attributes]"
            ".map(a => e.tagName + ' ' + a.name + '=' + a.value))", body)
        assert not [a for a in attrs if a.split(" ", 1)[1].startswith("on")], attrs
        assert not [a for a in attrs if "javascript" in a.lower() or "expression" in a.lower()
                    or "url(" in a.lower() or MARK in a or "data:text" in a], attrs
        # The mail's own links open apart from the page (the display's part links are the program's).
        for a in body.find_elements(By.CSS_SELECTOR, "a[href^='http']"):
            assert a.get_attribute("target") == "_blank" and "noopener" in a.get_attribute("rel"), body.get_attribute("innerHTML")
        body.find_element(By.XPATH, ".//*[text()='Here is the chart:']").click()
        d.execute_script("arguments[0].dispatchEvent(new MouseEvent('mouseover', {bubbles: true}))",
                         body.find_element(By.XPATH, ".//*[text()='Quarterly figures']"))
        time.sleep(2)
        assert d.find_element(By.TAG_NAME, "html") == page, "the page went elsewhere"
        assert fired(d) == [], fired(d)

        # The server saw the page and its image, and nothing the message named.
        # (The access log is written in batches: wait for the image's line.)
        image_seen = lambda: any("part=" in line for line in site.web.access_log_lines())  # noqa: E731
        assert wait_for(image_seen), site.web.access_log_lines()
        lines = site.web.access_log_lines()
        assert not [line for line in lines if MARK in line], lines
        opened = max(i for i, line in enumerate(lines) if "cmd=item" in line and "part=" not in line)
        to_program = [line for line in lines[opened + 1:] if "/cgi-bin/" in line]
        assert to_program and all("cmd=item" in line and "part=" in line for line in to_program), lines

        # The attachment, by its link: the exact bytes land in the downloads.
        link = d.find_element(By.PARTIAL_LINK_TEXT, "figures.bin")
        link.click()
        done = lambda: [p for p in Path(downloads).iterdir() if not p.name.endswith(".crdownload")]  # noqa: E731
        got = wait_for(done)
        assert len(got) == 1 and got[0].name == "figures.bin", got
        assert wait_for(lambda: got[0].read_bytes() == ATTACHMENT, 5), got[0].read_bytes()[:100]
        assert d.find_element(By.TAG_NAME, "html") == page
        assert fired(d) == [], fired(d)

        # Back to the list by its link; the message is marked read.
        u.link("Back to the list")
        assert d.find_elements(By.CSS_SELECTOR, "tbody tr.r1"), d.page_source
        assert fired(d) == [], fired(d)
        assert u.findings == [], json.dumps(u.findings, indent=1)
