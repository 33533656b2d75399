"""Headless Chromium loads a page from the lighttpd fixture."""

import os
import subprocess


def test_chromium_loads_cgi_page_without_console_errors(make_web_server, browser,
                                                        qb_source_dir, tmp_path):
    exe = tmp_path / "hello"
    subprocess.run(["cc", "-O2", "-o", str(exe),
                    os.path.join(qb_source_dir, "bench", "hello_cgi.c")], check=True)
    web = make_web_server(cgi={"hello": str(exe)})
    driver = browser.get(web.cgi_url("hello", "x=2"))
    assert driver.title == "hello"
    assert driver.find_element("id", "query").text == "x=2"
    assert browser.console_errors() == []


def test_console_errors_are_seen(web_server, browser):
    web_server.add_file("bad.html",
                        "<!DOCTYPE html><title>bad</title><link rel=icon href='data:,'>"
                        "<script>undefined_function_qb()</script>", where="htdocs")
    browser.get(web_server.url("/bad.html"))
    errors = browser.console_errors()
    assert any("undefined_function_qb" in e["message"] for e in errors), errors
