"""A newsletter whose HTML names pictures on another site, read in headless
Chromium by clicking only, at a desktop and a phone window size. The other
site is a second private lighttpd (reached as "localhost", so it is another
host than the program's 127.0.0.1); its access log and the browser's own
network log tell what was fetched. Opening the message fetches nothing from
that site (every way a page can name a picture is in the letter: image
sources and srcset, background attributes, style attributes and style
elements, a style sheet link, an image button, a video poster), no image
policy is violated, and the page carries its image policy; the letter's own
related picture and an inline data picture show. Clicking "Show remote
pictures" then fetches the pictures and the backgrounds, and no more."""
import base64
import json
import time
import urllib.request

import pytest

from selenium.webdriver.common.by import By

from fixtures import Browser, Dovecot, Lighttpd
from login_site import SOURCE, LoginSite
from test_default_set_browser import SIZES, User

USER, PASSWORD = "ines", "Remote-pw-4"
# A 4x4 red PNG.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEklEQVR4nGP4z8CAB+GTG8HSALfKY52fTcuYAAAAAElFTkSuQmCC")
# What "Show remote pictures" brings in.
SHOWN = ("pic-img.png", "pic-table.png", "pic-cell.png")
# What no mode ever fetches.
NEVER = ("pic-srcset.png", "pic-body.png", "pic-style-attr.png", "pic-style-el.png", "pic-import.css",
         "pic-link.css", "pic-input.png", "pic-poster.png", "pic-video.png", "pic-lowsrc.png")
SENTINEL = "sentinel.txt"

# Records every image policy violation in the page's session storage
# (it outlives a navigation), before any script of a page runs.
HOOK = """
document.addEventListener('securitypolicyviolation', e => {
  const list = JSON.parse(sessionStorage.getItem('qb_violations') || '[]');
  list.push(e.violatedDirective + ' ' + e.blockedURI);
  sessionStorage.setItem('qb_violations', JSON.stringify(list));
}, true);
"""


def letter_html(pics):
    p = lambda name: f"{pics}/{name}"  # noqa: E731
    return f"""<html><head>
<link rel="stylesheet" href="{p('pic-link.css')}">
<style>@import url({p('pic-import.css')}); p.news {{ background: url({p('pic-style-el.png')}) }}</style>
</head><body background="{p('pic-body.png')}">
<h2>Spring offers</h2>
<p class="news">Our picture of the week:</p>
<p><img src="{p('pic-img.png')}" alt="Picture of the week" width="4" height="4"></p>
<p><img src="cid:logo1@shop.example" alt="Shop logo"> <img src="data:image/png;base64,{base64.b64encode(PNG).decode()}" alt="Dot"></p>
<p><img srcset="{p('pic-srcset.png')} 1x" alt="Srcset picture"><img lowsrc="{p('pic-lowsrc.png')}" alt="Low"></p>
<div style="background-image: url({p('pic-style-attr.png')})">Styled box</div>
<table background="{p('pic-table.png')}"><tr><td background="{p('pic-cell.png')}">Cell text</td></tr></table>
<input type="image" src="{p('pic-input.png')}" alt="Buy">
<video poster="{p('pic-poster.png')}" src="{p('pic-video.png')}"></video>
<p><a href="{p('shop.html')}">Visit the shop</a></p>
</body></html>
"""


def letter(pics):
    html = letter_html(pics)
    qp = "=\r\n".join(html[i:i + 70].replace("=", "=3D") for i in range(0, len(html), 70))
    return ("From: Shop <news@shop.example>\r\nTo: ines@example.test\r\nSubject: Spring offers\r\n"
            "Date: Thu, 14 Mar 2024 10:00:00 +0000\r\nMessage-ID: <offers@shop.example>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/related; boundary=\"rel-b\"; type=\"text/html\"\r\n\r\n"
            "--rel-b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            f"{qp}\r\n--rel-b\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo1@shop.example>\r\n"
            f"Content-Transfer-Encoding: base64\r\n\r\n{base64.encodebytes(PNG).decode()}--rel-b--\r\n"
            ).replace("\r\n", "\n").replace("\n", "\r\n")


@pytest.fixture
def site():
    with Dovecot() as pop, Lighttpd() as web, Lighttpd() as pics:
        for name in SHOWN + NEVER:
            pics.add_file(name, PNG if name.endswith(".png") else "p { color: red }", where="htdocs")
        pics.add_file(SENTINEL, "x", where="htdocs")
        pop.add_user(USER, PASSWORD)
        pop.drop_message(USER, letter(f"http://localhost:{pics.port}").encode())
        s = LoginSite(web, pop.port, extra="separator ||\n", templates=SOURCE / "templates" / "default")
        s.pics = pics
        yield s


def cdp(d, cmd, params):
    d.command_executor._commands.setdefault("executeCdpCommand", ("POST", "/session/$sessionId/goog/cdp/execute"))
    return d.execute("executeCdpCommand", {"cmd": cmd, "params": params})["value"]


def wait_for(what, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.2)
    return what()


def fetched(pics):
    """The files the picture site served so far. Its access log is written
    in batches: a request of our own, after the page has loaded, is waited
    for, and everything the browser asked for before it is then logged."""
    mark = f"{SENTINEL}?at={time.monotonic_ns()}"
    urllib.request.urlopen(f"http://127.0.0.1:{pics.port}/{mark}", timeout=10).read()
    seen = lambda: [line for line in pics.access_log_lines() if mark in line]  # noqa: E731
    assert wait_for(seen), pics.access_log_lines()
    return {line.split()[1].lstrip("/") for line in pics.access_log_lines() if SENTINEL not in line}


def loaded(d, alt):
    img = d.find_element(By.CSS_SELECTOR, f"div.body img[alt='{alt}']")
    return wait_for(lambda: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", img))


def item_policy(b):
    items = [r for r in b.responses() if "cmd=item" in r["url"] and "part=" not in r["url"]]
    assert items, "the message page's response was not seen"
    return items[-1]["headers"].get("content-security-policy", "")


@pytest.mark.parametrize("size", SIZES)
def test_remote_pictures_wait_for_the_users_click(site, size):
    pics_host = f"localhost:{site.pics.port}"
    with Browser() as b:
        d = b.driver
        d.set_window_size(*SIZES[size])
        cdp(d, "Page.addScriptToEvaluateOnNewDocument", {"source": HOOK})
        u = User(b, size)
        u.log_in(site, USER, PASSWORD)
        assert u.subjects() == ["Spring offers"], d.page_source + site.log_text()[-2000:]

        # Opened from the list: the letter's own pictures show, nothing of the other site's.
        b.responses()
        u.click(d.find_element(By.CSS_SELECTOR, "tbody th[scope=row] a"))
        assert d.find_element(By.TAG_NAME, "h1").text == "Spring offers", d.page_source
        policy = item_policy(b)
        assert policy.startswith("script-src 'nonce-") and "; img-src 'self' data:" in policy, policy
        assert loaded(d, "Shop logo") == 4 and loaded(d, "Dot") == 4
        assert fetched(site.pics) == set(), site.pics.access_log_lines()
        assert not [r for r in b.responses() if pics_host in r["url"]]
        # Held back by the page itself, not only by the browser's policy.
        body = d.find_element(By.CSS_SELECTOR, "div.body")
        assert pics_host not in body.get_attribute("innerHTML").replace(f'href="http://{pics_host}/shop.html"', "")
        assert json.loads(d.execute_script("return sessionStorage.getItem('qb_violations') || '[]'")) == []
        # The held-back picture keeps its place and its words.
        held = body.find_element(By.CSS_SELECTOR, "img[alt='Picture of the week']")
        assert held.get_attribute("src") in ("", None), held.get_attribute("outerHTML")

        # The notice says so; its link shows the same letter with the pictures.
        notice = d.find_element(By.CSS_SELECTOR, "p.remote")
        assert notice.location["y"] < body.location["y"], "the notice stands above the letter"
        u.click(notice.find_element(By.LINK_TEXT, "Show remote pictures"))
        assert d.find_element(By.TAG_NAME, "h1").text == "Spring offers", d.page_source
        assert "img-src" not in item_policy(b)
        assert d.find_elements(By.CSS_SELECTOR, "p.remote") == []
        assert loaded(d, "Picture of the week") == 4 and loaded(d, "Shop logo") == 4
        got = fetched(site.pics)
        assert got == set(SHOWN), site.pics.access_log_lines()
        assert u.findings == [], json.dumps(u.findings, indent=1)
