#include "web/core/output.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/unit/web/web_fixture.h"

// The lines every page's header carries.
#define POLICY "Cache-Control: no-store\nReferrer-Policy: no-referrer\nContent-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n"

TEST(Output, HeaderOnceWithCharsetAndNoCache) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::set_charset, "true");
    f.ctx.page.charset = "iso-8859-1";
    f.ctx.env.is_post = true;
    http_header(f.ctx);
    http_header(f.ctx);
    EXPECT_EQ(f.output, "Pragma: no-cache\nContent-type: text/html; charset=\"iso-8859-1\"\n"
                        "Cache-Control: no-store\nReferrer-Policy: no-referrer\nContent-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n\n");
}

// A page outside a message has no character set to name: the header then
// leaves the parameter out rather than sending an empty one.
TEST(Output, CharsetParameterOnlyWithAName) {
    struct {
        const char* set_charset;
        const char* charset;
        const char* content_line;
    } cases[] = {
        {"true", "", "Content-type: text/html\n"},
        {"true", "utf-8", "Content-type: text/html; charset=\"utf-8\"\n"},
        {"false", "utf-8", "Content-type: text/html\n"},
    };
    for (const auto& c : cases) {
        web_fixture f;
        ini_set(f.ctx.ini, setting::set_charset, c.set_charset);
        f.ctx.page.charset = c.charset;
        http_header(f.ctx);
        // POLICY joins the "\n" literal after it at compile time; that last newline is the empty
        // line that ends the header.
        EXPECT_EQ(f.output, std::string(c.content_line) + POLICY "\n") << c.set_charset << " " << c.charset;
    }
}

// Every page, logged in or not, GET or POST, HTML or WML, tells the browser
// to keep no copy (Back after logging out shows no mail) and to send no
// referrer (links would hand on the token in the page's URL).
TEST(Output, EveryHeaderForbidsStoringAndReferrers) {
    for (bool wml : {false, true})
        for (bool post : {false, true}) {
            web_fixture f;
            f.ctx.page.wml = wml;
            f.ctx.env.is_post = post;
            f.ctx.cookies.utok = "Set-cookie: utok=a_b; HttpOnly\n";
            http_header(f.ctx);
            const std::string head = f.output.substr(0, f.output.find("\n\n") + 1);
            EXPECT_NE(head.find("\nCache-Control: no-store\n"), std::string::npos) << head;
            EXPECT_NE(head.find("\nReferrer-Policy: no-referrer\n"), std::string::npos) << head;
            // One Cache-Control line: two would leave a cache to pick one.
            std::size_t lines = 0;
            for (std::size_t at = head.find("Cache-Control:"); at != std::string::npos; at = head.find("Cache-Control:", at + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << head;
        }
}

TEST(Output, HeaderVariants) {
    struct {
        bool wml, post, cache_posts, query_mode;
        const char* content_type;
        const char* expect;
    } cases[] = {
        {false, false, true, false, "", "Content-type: text/html\n" POLICY "\n"},
        {true, true, false, false, "",
         "Pragma: no-cache\nContent-type: text/vnd.wap.wml\n" POLICY
         "\n"},
        {false, false, true, false, "text/plain", "Content-type: text/plain\n" POLICY "\n"},
        {false, true, true, true, "", ""},
    };
    for (auto& c : cases) {
        web_fixture f;
        f.ctx.page.wml = c.wml;
        f.ctx.env.is_post = c.post;
        f.ctx.env.query_mode = c.query_mode;
        ini_set(f.ctx.ini, setting::cache_posts, c.cache_posts ? "true" : "false");
        ini_set(f.ctx.ini, setting::content_type, c.content_type);
        http_header(f.ctx);
        EXPECT_EQ(f.output, c.expect);
    }
}

// Each part of the program adds its own policy directives; the header
// joins them into one line, as two policy lines would each be enforced
// and a second line of the same field is not added.
TEST(Output, PolicyDirectivesJoinIntoOneLine) {
    web_fixture f;
    EXPECT_TRUE(csp_directive_add(f.ctx, "script-src 'nonce-ab'"));
    EXPECT_TRUE(csp_directive_add(f.ctx, "img-src 'self' data:"));
    EXPECT_TRUE(csp_directive_add(f.ctx, "script-src 'nonce-ab'"));  // once only
    for (const char* bad : {"", "img-src *; script-src *", "img-src a, b", "x\r\nSet-cookie: a=b", "a\x7f"})
        EXPECT_FALSE(csp_directive_add(f.ctx, bad)) << bad;
    http_header_add(f.ctx, "X-Content-Type-Options: nosniff");
    http_header(f.ctx);
    EXPECT_EQ(f.output, "Content-type: text/html\n"
                        "Cache-Control: no-store\nReferrer-Policy: no-referrer\n"
                        "Content-Security-Policy: script-src 'nonce-ab'; img-src 'self' data:; frame-ancestors 'self'\n"
                        "X-Frame-Options: SAMEORIGIN\n"
                        "X-Content-Type-Options: nosniff\n\n");

    web_fixture none;  // no directives: the frame rule alone
    http_header(none.ctx);
    EXPECT_EQ(none.output, "Content-type: text/html\n" POLICY "\n");
}

TEST(Output, CookiesInOrderAndMaskedInLog) {
    web_fixture f;
    // With mem_mode off, log lines go straight to test.log, where the test can read them back.
    f.ctx.log.mem_mode = false;
    f.ctx.log.debug = true;
    ini_set(f.ctx.ini, setting::log, "cookie");
    f.ctx.cookies.utokc = "Set-cookie: utokc=777; path=/\n";
    f.ctx.cookies.login = "Set-cookie: brsid=abc\nSet-cookie: brssig=def\n";
    f.ctx.cookies.utok = "Set-cookie: utok=alice_0123abcd; HttpOnly\n";
    http_header(f.ctx);
    // The wanted order is login cookies, then utok, then utokc. Searching for "utok=" with its
    // equals sign keeps it from matching "utokc=".
    size_t a = f.output.find("brsid"), b = f.output.find("utok="), c = f.output.find("utokc=");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    std::string log = f.read_file("test.log");
    EXPECT_NE(log.find("Serve Cookie2 utok=****"), std::string::npos) << log;
    EXPECT_EQ(log.find("0123abcd"), std::string::npos);
    EXPECT_EQ(log.find("777"), std::string::npos);
}

TEST(Output, ErrorLevelShowsOnlyAfterConfigAndEscapes) {
    web_fixture f;
    // Until ini_loaded is set the message stays off the page, though the call still sends the
    // header.
    emsg(f.ctx, "early %s", "x");
    EXPECT_EQ(f.output, "Content-type: text/html\n" POLICY "\n");
    f.ctx.ini.ini_loaded = true;
    emsg(f.ctx, "bad <%s>", "script");
    EXPECT_NE(f.output.find("<br> Error: bad &lt;script&gt; <br>"), std::string::npos) << f.output;
    emsg(f.ctx, "E21: in {%s} %s", "<x>", "<br>");  // its own line break stays one
    EXPECT_NE(f.output.find("<br> Error: E21: in {&lt;x&gt;} <br> <br>"), std::string::npos) << f.output;
}

TEST(Output, ErrorLevelInWmlIsAWholeDocument) {
    web_fixture f;
    f.ctx.page.wml = true;
    // The error shows here without ini_loaded being set. A dollar sign starts a variable reference
    // in WML, so the expected text goes through html_escape instead of being spelled out.
    emsg(f.ctx, "E9: $x & y");
    EXPECT_NE(f.output.find("<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                            "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml><p>Error: " +
                                html_escape("E9: $x & y") + " </p></wml>\n"),
              std::string::npos)
        << f.output;
}

TEST(Output, QueryModeErrorWithoutLineBreaks) {
    web_fixture f;
    f.ctx.env.query_mode = true;
    // line_break stands where an HTML page has its <br>, so an empty one leaves just the spaces
    // around the message.
    f.ctx.page.line_break = "";
    f.ctx.ini.ini_loaded = true;
    emsg(f.ctx, "oops");
    EXPECT_EQ(f.output, " Error: oops ");
}

TEST(Output, MemoryLogWrittenBeforeFirstFileLine) {
    web_fixture f;
    debug_log(f.ctx, "held one");
    // This text brings its own newline and "held one" does not, yet both end up as one line each
    // in the file.
    emsg_do(f.ctx, log_level::always, "held two\n");
    EXPECT_EQ(f.read_file("test.log"), "");
    f.ctx.log.mem_mode = false;
    debug_log(f.ctx, "dropped: debug is off");
    // The first line written to the file brings the held lines out ahead of it, so the file stays
    // in the order of the calls.
    emsg_do(f.ctx, log_level::always, "first file line");
    std::string p = log_prefix(86400L * 365, 42);
    EXPECT_EQ(f.read_file("test.log"), p + "held one\n" + p + "held two\n" + p + "first file line\n");
    EXPECT_EQ(p.substr(p.size() - 5), " 42: ");
    // 15 characters and the 5 of " 42: " make the 20 that the next test counts for each line's
    // prefix.
    EXPECT_EQ(p.size(), 15u + 5u);
}

TEST(Output, MemoryLogIsBounded) {
    web_fixture f;
    std::string big(4000, 'x');
    const size_t line = big.size() + 20 + 1;  // prefix, text, newline
    // Each line takes 4000 + 20 + 1 = 4021 characters, so three would need 12063.
    for (int i = 0; i < 3; ++i) debug_log(f.ctx, "%s", big.c_str());
    // The third line passes the fill mark and is cut to what fits.
    EXPECT_EQ(f.ctx.log.mem_log.size(), mem_log_size - 1);
    EXPECT_EQ(f.read_file("test.log"), "");
    debug_log(f.ctx, "%s", big.c_str());  // memory full: to the file, after the held lines
    // The held text is written at its cut length and the fourth line whole, 4021 characters. The
    // memory log is empty afterwards.
    EXPECT_EQ(f.read_file("test.log").size(), mem_log_size - 1 + line);
    EXPECT_TRUE(f.ctx.log.mem_log.empty());
}

TEST(Output, PendingErrorsAppendAndCut) {
    web_fixture f;
    f_error(f.ctx, "E1: one");
    f_error(f.ctx, "E2: %d", 2);
    EXPECT_EQ(error_text(f.ctx), "E1: one<br>E2: 2<br>");
    // 20 characters are pending already (11 for the first error and 9 for the second, each with
    // its <br>). The limit applies to the whole text, not to each message.
    f_error(f.ctx, "%s", std::string(600, 'z').c_str());
    EXPECT_EQ(error_text(f.ctx).size(), error_text_max);
}

TEST(Output, EscapingFormOfPendingError) {
    web_fixture f;
    // Only the string argument is escaped. The <br> in the format stays markup, and the usual
    // closing <br> is added after it, hence two.
    f_error_esc(f.ctx, "Folder %s not found (%d)<br>", std::string("<b>x</b>"), 3);
    EXPECT_EQ(error_text(f.ctx), "Folder &lt;b&gt;x&lt;/b&gt; not found (3)<br><br>");
}

TEST(Output, GprintfCutsAtBufferUnlessOneLongText) {
    web_fixture f;
    // Marking the header as sent keeps it out of f.output, so the lengths below count the text
    // alone.
    f.ctx.page.header_sent = true;
    f.ctx.log.mem_mode = false;
    std::string exact(gprintf_buffer, 'p');
    // The text is one character longer than gprintf_buffer and comes out as gprintf_buffer - 1
    // characters, with a log line about it. A bare "%s" as the whole format, further down, is not
    // cut.
    gprintf(f.ctx, "%s!", exact.c_str());
    EXPECT_EQ(f.output, exact.substr(0, gprintf_buffer - 1));
    EXPECT_NE(f.read_file("test.log").find("FATAL ERROR GPRINTF TOO LONG"), std::string::npos);
    f.output.clear();
    gprintf(f.ctx, "%s", exact.c_str());
    EXPECT_EQ(f.output, exact);
    // out_count goes on across both calls and counts what was written: (gprintf_buffer - 1) +
    // gprintf_buffer.
    EXPECT_EQ(f.ctx.page.out_count, static_cast<long>(2 * gprintf_buffer - 1));
}

TEST(Output, OutLogCopyIsPrivate) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::workarea, f.dir.string());
    // The file exists beforehand with mode 0644, so the test covers narrowing an old file to 0600,
    // and appending to it, not just creating one.
    f.write_file("out.log", "old\n");
    ::chmod(f.path("out.log").c_str(), 0644);
    f.ctx.page.outlog = true;
    out(f.ctx, "page text");
    EXPECT_EQ(f.read_file("out.log"), "old\npage text");
    struct stat st{};
    ::stat(f.path("out.log").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Output, ErrorPageStep) {
    {
        web_fixture f;
        EXPECT_EQ(error_page(f.ctx), 0);
        EXPECT_TRUE(f.output.empty());
    }
    {  // error_do: once
        web_fixture f;
        f.ctx.items.query.add("error_do", "list");
        f_error(f.ctx, "E5: x");
        // A result of 1 means another command is to run: error_do's value has become cmd and the
        // pending text is cleared. The second error finds error_do used up and is shown as a page,
        // with result 0.
        EXPECT_EQ(error_page(f.ctx), 1);
        EXPECT_EQ(query_find(f.ctx, "cmd"), "list");
        EXPECT_EQ(error_text(f.ctx), "");
        f_error(f.ctx, "E6: y");
        EXPECT_EQ(error_page(f.ctx), 0);
        EXPECT_NE(f.output.find("E6: y<br>"), std::string::npos);
        EXPECT_EQ(var_get(f.ctx, "error"), "E6: y<br>");
        EXPECT_TRUE(f.ctx.page.page_shown);
    }
    {  // page already shown
        web_fixture f;
        f.ctx.page.page_shown = true;
        f_error(f.ctx, "E7");
        // With a page already out, nothing more is printed; the text is only left in the error
        // variable.
        EXPECT_EQ(error_page(f.ctx), 0);
        EXPECT_TRUE(f.output.empty());
        EXPECT_EQ(var_get(f.ctx, "error"), "E7<br>");
    }
    {  // frames hand-over
        web_fixture f;
        f.ctx.user.frames = true;
        f.ctx.login.page_token = "al ice_00";
        f.ctx.items.query.add("newframe", "1");
        std::string shown;
        // Replacing render records which page is asked for without producing any output.
        f.ctx.page.render = [&](request_context&, std::string_view p) { shown = p; };
        f_error(f.ctx, "E8: a&b");
        EXPECT_EQ(error_page(f.ctx), 0);
        EXPECT_EQ(shown, "frame");
        // The pending "E8: a&b<br>" has its <br> turned into a newline, is URL-encoded to
        // E8%3A%20a%26b%0A, and the separators are then HTML-escaped. The space in the token
        // becomes %20 in the same way.
        EXPECT_EQ(var_get(f.ctx, "docmd"),
                  "cmd=show&amp;page=error&amp;utoken=al%20ice_00&amp;set_error=E8%3A%20a%26b%0A&amp;");
    }
}
