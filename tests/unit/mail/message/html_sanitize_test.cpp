/*
 * Checks the HTML sanitizer from two sides: tables of markup with the exact output expected, and a
 * separate checker, html_check, that looks for forbidden markup in whatever comes out. The cases
 * share test_settings and mostly run through sanitize_lines, which feeds a text line by line and
 * flushes once at the end. Later tests drive html_sanitizer directly to fix what it keeps between
 * feeds, what a flush closes or drops, and when it flushes by itself. The last ones feed corpus
 * files and random fragments, with remote content both shown and held back.
 */
#include "mail/message/html_sanitize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fuzz/html_check.h"

namespace {

// Written on each link that comes out, even one whose address was refused, and in place of any
// target or rel the message had.
constexpr const char* link_extra = " target=\"_blank\" rel=\"noopener noreferrer\"";

// Remote content shown unless `remote` is false (the cases below that
// are not about holding it back read the sanitizer with it shown).
html_sanitize_settings test_settings(std::set<int>* shown = nullptr, bool remote = true) {
    html_sanitize_settings s;
    s.remote_content = remote;
    s.server_name = "mail.example.com";
    // Upper case and a port on purpose: links to the own host must be recognised whatever the
    // letter case and the port on either side.
    s.http_host = "MAIL.example.com:8443";
    s.program_url = "/cgi-bin/qb";
    s.item = "7";
    s.token = "bob_00ff";
    s.folder = 2;
    // Three answers for the three paths of a cid address: part 3 is rewritten to a download
    // address, 120 lies in the range that is left alone, and no value stands for an unknown part.
    s.find_cid = [](std::string_view cid) -> std::optional<int> {
        if (cid == "logo@x") return 3;
        if (cid == "big@x") return 120;
        return std::nullopt;
    };
    if (shown) s.part_shown = [shown](int part) { shown->insert(part); };
    // With no notice_seen callback set, a notice appears in the output at the place of the removed
    // element, between two line feeds.
    s.script_notice = "Script removed";
    s.form_notice = "Form removed";
    s.app_notice = "Applet removed";
    return s;
}

// Feeds the text line by line (split at line feeds) and flushes once.
std::string sanitize_lines(const std::string& text, const html_sanitize_settings& s) {
    html_sanitizer san(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        // feed_line mostly returns nothing, but hands out text once a buffer bound is passed, so
        // its result must be collected on every round. The last piece runs to the end of the text.
        out += san.feed_line(std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out + san.flush();
}

struct sanitize_case {
    const char* name;
    std::string in;
    // In kept_cases an empty out means that the input must come back unchanged; in hostile_cases
    // it means that nothing may come out.
    std::string out;
};

// An empty href gives the opening tag of a link whose address was refused: the link text stays
// readable, but the tag leads nowhere.
std::string a_open(const std::string& href) {
    return "<a" + (href.empty() ? std::string() : " href=\"" + href + "\"") + link_extra + ">";
}

// Built from program_url, item, token and folder of test_settings, with part 3 from find_cid. The
// ampersands are escaped because the text stands inside an attribute value.
const std::string cid_logo = "/cgi-bin/qb?cmd=item&amp;item=7&amp;utoken=bob_00ff&amp;part=3&amp;fld=2";

// What a refused address costs depends on its element: a link stays without href, an image goes
// altogether, and a table only loses its background. A refused style drops the whole attribute,
// never a part of it. Script, form and applet leave a notice; frames, svg and math vanish without
// one.
std::vector<sanitize_case> hostile_cases() {
    // Two inputs carry a NUL and need explicit lengths: the script case has 9 bytes of start tag,
    // 8 of text and 9 of end tag, which makes 26. In the control bytes case the literal is split
    // after \x01, since the hex escape would otherwise swallow the c that follows. The own-host
    // rows compare the complete host after decoding, so mail.example.com.evil.org is another host
    // and its link is kept.
    return {
        {"script element", "<script>alert(1)</script>ok", "\nScript removed\nok"},
        {"script upper case with src", "<SCRIPT SRC=//evil.org/x.js></SCRIPT>", "\nScript removed\n"},
        {"script spanning lines", "a<script\n>alert(1)\n</script\n>b", "a\nScript removed\nb"},
        {"broken script name is text", "<scr\nipt>alert(1)</scr\nipt>", "alert(1)"},
        {"NUL inside a script name", std::string("<scr\0ipt>alert(1)</script>", 26), "\nScript removed\n"},
        {"handler forms",
         "<b onclick=alert(1) ONMOUSEOVER=\"x\" onload = 'y' on=1>t</b><i/onclick=x>u</i><u\tonfocus=x\n"
         "onblur=y>v</u>",
         "<b>t</b><i>u</i><u>v</u>"},
        {"img with handler and relative src", "<img src=x onerror=alert(1)>", ""},
        {"img handlers dropped", "<img src=\"http://pics.example.org/a.png\" onerror=\"alert(1)\" ONLOAD=x>",
         "<img src=\"http://pics.example.org/a.png\">"},
        {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", a_open("") + "x</a>"},
        {"javascript with TAB reference", "<a href=\"jav&#x09;ascript:alert(1)\">x</a>", a_open("") + "x</a>"},
        {"javascript with entities", "<a href=\"&#106;&#97;vascript&colon;alert(1)\">x</a>", a_open("") + "x</a>"},
        {"javascript split over lines", "<a href=\"java\nscript:alert(1)\">x</a>", a_open("") + "x</a>"},
        {"javascript mixed case and blank", "<a href=\" JaVaScRiPt:alert(1)\">x</a>", a_open("") + "x</a>"},
        {"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", a_open("") + "x</a>"},
        {"data html link", "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>", a_open("") + "x</a>"},
        {"data image link", "<a href=\"data:image/png;base64,AA\">x</a>", a_open("") + "x</a>"},
        {"svg data image", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", ""},
        {"image type only as prefix", "<img src=\"data:image/pngx,AA\">", ""},
        {"style expression", "<div style=\"width:expression(alert(1))\">x</div>", "<div>x</div>"},
        {"style expression in references", "<div style=\"width:&#101;xpression(alert(1))\">x</div>", "<div>x</div>"},
        {"style escape", "<div style=\"x:\\65xpression(1)\">x</div>", "<div>x</div>"},
        {"style url", "<div style=\"background:URL(http://evil.org/)\">x</div>", "<div>x</div>"},
        {"style word split by a control reference", "<div style=\"x:jav&#x18;ascript:alert(1)\">x</div>", "<div>x</div>"},
        {"style binding", "<div style=\"-moz-binding:x\">x</div>", "<div>x</div>"},
        {"style position", "<div style=\"position:fixed;top:0\">x</div>", "<div>x</div>"},
        {"style image-set", "<div style=\"background-image:image-set('/cgi-bin/qb?cmd=logout' 1x)\">x</div>",
         "<div>x</div>"},
        {"style element", "<style>body{background:url(/cgi-bin/qb?cmd=logout)}</style>x", "x"},
        {"svg with handler", "<svg onload=alert(1)><circle r=1 /></svg>after", "after"},
        {"svg link", "<svg><a xlink:href=\"javascript:alert(1)\"><text>t</text></a></svg>", ""},
        {"svg script", "<svg><script>alert(1)</script></svg>", ""},
        {"math", "<math><mi xlink:href=\"javascript:alert(1)\">t</mi></math>x", "x"},
        {"html names inside math stay math", "<math><p>x</p></math>", ""},
        {"form", "<form action=\"/cgi-bin/qb\"><input name=x><button>Go</button></form>after",
         "\nForm removed\nafter"},
        // A form inside a table is an empty element to the parser, its rows
        // and text its siblings: they go with the form all the same.
        {"form in a table drops its rows",
         "<table><form action=x><tr><td>Password: <input name=p></td></tr></form></table>after",
         "<table>\nForm removed\n</table>after"},
        {"text a table moves out of a form", "<table><form>secret</form><tr><td>kept</td></tr></table>",
         "<table>\nForm removed\n<tbody><tr><td>kept</td></tr></tbody></table>"},
        {"text of a form and the text after it", "a<form>c &amp; x</form>d &lt; e", "a\nForm removed\nd &lt; e"},
        {"form closed early by its parent", "<div><form><p>one</div>two</form><p>three</p>",
         "<div>\nForm removed\n</div><p>three</p>"},
        {"form without an end drops the rest", "a<form>b<p>c", "a\nForm removed\n"},
        {"input and button lose tags", "<input value=x onfocus=alert(1) autofocus><button formaction=x>b</button>",
         "b"},
        {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.org/\">x", "x"},
        {"base", "<base href=\"http://evil.org/\">x", "x"},
        {"link", "<link rel=stylesheet href=\"http://evil.org/x.css\">x", "x"},
        {"iframe", "<iframe src=\"http://evil.org/\">fallback</iframe>x", "x"},
        {"frameset", "<frameset><frame src=\"http://evil.org/\"></frameset>x", "x"},
        {"object and embed", "<object data=\"http://evil.org/x.swf\"><embed src=\"x.swf\">fb</object>", "fb"},
        {"applet keeps content", "<applet code=x.class>fallback</applet>", "\nApplet removed\nfallback"},
        {"textarea", "<textarea><script>alert(1)</script></textarea>x", "x"},
        {"select", "<select><option>o</option></select>x", "x"},
        {"template", "<template><img src=x onerror=alert(1)></template>x", "x"},
        {"title", "<title>t</title>x", "x"},
        {"xmp content is text", "<xmp><script>alert(1)</script></xmp>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"own host", "<a href=\"http://mail.example.com/cgi-bin/qb?cmd=delete\">x</a>", a_open("") + "x</a>"},
        {"own host upper case and port", "<a href=\"HTTPS://MAIL.EXAMPLE.COM:443/\">x</a>", a_open("") + "x</a>"},
        {"own host with user", "<a href=\"http://evil.org@mail.example.com:8443/\">x</a>", a_open("") + "x</a>"},
        {"own host trailing dot", "<a href=\"http://mail.example.com./\">x</a>", a_open("") + "x</a>"},
        {"own host escaped", "<a href=\"http://mail%2Eexample%2ecom/\">x</a>", a_open("") + "x</a>"},
        {"own host backslashes", "<a href=\"http:\\\\mail.example.com\\x\">x</a>", a_open("") + "x</a>"},
        {"own host extra slashes", "<a href=\"http:///mail.example.com/\">x</a>", a_open("") + "x</a>"},
        {"own host image", "<img src=\"https://Mail.Example.Com/cgi-bin/qb?cmd=logout\">", ""},
        {"own host background", "<table background=\"http://mail.example.com/a.gif\"></table>", "<table></table>"},
        {"non-ASCII host", "<a href=\"http://ma&#305;l.example.com/\">x</a>", a_open("") + "x</a>"},
        {"other host kept", "<a href=\"http://mail.example.com.evil.org/\">x</a>",
         a_open("http://mail.example.com.evil.org/") + "x</a>"},
        {"protocol relative", "<a href=\"//evil.org/x\">x</a>", a_open("") + "x</a>"},
        {"path relative", "<a href=\"/cgi-bin/qb?cmd=logout\">x</a>", a_open("") + "x</a>"},
        {"query relative", "<a href=\"?cmd=logout\">x</a>", a_open("") + "x</a>"},
        {"fragment", "<a href=\"#top\">x</a>", a_open("") + "x</a>"},
        {"scheme without slashes", "<a href=\"http:cgi-bin/qb\">x</a><a href=\"https:/cgi-bin/qb\">y</a>",
         a_open("") + "x</a>" + a_open("") + "y</a>"},
        {"ftp image", "<img src=\"ftp://ftp.example.org/a.gif\">", ""},
        {"stray end tags", "</div></td></table></pre></body></html>x", "x"},
        {"open elements closed", "<div><table><tr><td><b>x", "<div><table><tbody><tr><td><b>x</b></td></tr></tbody></table></div>"},
        {"comment hiding script", "<!-- <script>alert(1)</script> -->x", "x"},
        {"conditional comment", "<!--[if IE]><script>alert(1)</script><![endif]-->x", "x"},
        {"abrupt comment end", "<!--> <script>alert(1)</script> -->", " \nScript removed\n --&gt;"},
        {"comment bang end", "<!--x--!><script>alert(1)</script>", "\nScript removed\n"},
        {"doctype, PI and CDATA", "<!DOCTYPE html><?php x ?><![CDATA[<b>]]>t", "]]&gt;t"},
        {"noscript attribute trick",
         "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
         "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
        {"nested link through object",
         "<a href=\"http://a.example.org/\"><object><a href=\"http://b.example.org/\">in</a></object></a>",
         a_open("http://a.example.org/") + "in</a>"},
        {"dropped attributes",
         "<div id=x class=y name=z xmlns=\"http://www.w3.org/1999/xhtml\" align=center data-x=1>d</div>",
         "<div align=\"center\">d</div>"},
        {"attribute on the wrong element", "<p cellpadding=1 src=\"http://x.example.org/\" href=\"http://x.example.org/\">p</p>",
         "<p>p</p>"},
        {"link target replaced", "<a href=\"http://ok.example.org/\" target=\"_self\" rel=\"opener\">x</a>",
         a_open("http://ok.example.org/") + "x</a>"},
        {"control bytes", std::string("a\0b\x01" "c\x7f\td\r", 9), "abc\td"},
    };
}

class HostileHtml : public ::testing::TestWithParam<sanitize_case> {};

TEST_P(HostileHtml, IsDefused) {
    const auto& c = GetParam();
    const std::string out = sanitize_lines(c.in, test_settings());
    // The exact text catches any change in the output, even a harmless one; the checker below
    // would also object if a wrong expectation had been written into the table.
    EXPECT_EQ(out, c.out);
    // The checker has to be told the same host and program path as test_settings, or it would not
    // recognise links back to the server.
    html_check::limits lim{"mail.example.com", "/cgi-bin/qb"};
    EXPECT_EQ(html_check::fault(out, lim), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileHtml, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) {
                             std::string n;
                             // Test names may hold only letters, digits and underscores and must
                             // differ within a suite, so two case names that differ only in
                             // punctuation would collide. The cast matters because isalnum is
                             // undefined for negative char values.
                             for (const char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The inputs are already in the form the sanitizer writes: quoted attributes, an explicit tbody,
// an empty value for nowrap, a greater-than sign as a reference. Written more loosely they would
// come back changed although nothing was removed. The pre case has two line feeds because an HTML
// parser drops the first one after that tag, and both must come out again.
std::vector<sanitize_case> kept_cases() {
    return {
        {"formatting",
         "<p align=\"center\"><b>bold</b> <i>it</i> <font color=\"red\" face=\"Arial\" size=\"2\">f</font></p>",
         ""},
        {"lists", "<ul type=\"disc\"><li value=\"3\">one</li></ul><ol start=\"2\"><li>a</li></ol>", ""},
        {"table",
         "<table border=\"1\" cellpadding=\"2\" background=\"http://x.example.org/a.gif\"><thead><tr><th scope=\"col\">h</th></tr></thead>"
         "<tbody><tr><td colspan=\"2\" nowrap=\"\">d</td></tr></tbody></table>",
         ""},
        {"pre keeps its leading line feed", "<pre>\n\nx\n</pre>", ""},
        {"void elements", "a<br>b<hr>c<wbr>d", ""},
        {"quote and edits",
         "<blockquote cite=\"http://q.example.org/\">q</blockquote><del cite=\"https://d.example.org/\">d</del>", ""},
        {"links", a_open("mailto:bob@example.org") + "m</a>" + a_open("ftp://ftp.example.org/f") + "f</a>" +
                      a_open("https://ok.example.org/p?a=1&amp;b=2#f") + "o</a>",
         ""},
        {"images", "<img src=\"data:image/png;base64,iVBOR\" alt=\"dot\"><img src=\"http://x.example.org/a.jpg\" width=\"10\">",
         ""},
        {"style kept", "<span style=\"color: red; font-family: 'Times New Roman'\">s</span>", ""},
        {"references re-escaped", "&lt;b&gt; &amp; x&gt;y", ""},
        {"eight-bit bytes unchanged", "caf\xe9 \xc3\xa9 \x82\xa0", ""},
        {"attribute escaping", "<span title=\"a&quot;b&lt;c&gt;&amp;\">t</span>", ""},
    };
}

class KeptHtml : public ::testing::TestWithParam<sanitize_case> {};

TEST_P(KeptHtml, RoundTrips) {
    const auto& c = GetParam();
    // The fallback to the input is what makes an empty out a round trip, so this table cannot
    // express a case with empty output.
    const std::string want = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(sanitize_lines(c.in, test_settings()), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptHtml, ::testing::ValuesIn(kept_cases()),
                         [](const auto& info) {
                             std::string n;
                             for (const char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

TEST(HtmlSanitize, NoticesGoToTheirCallbackInsteadOfTheText) {
    html_sanitize_settings s = test_settings();
    std::vector<std::string> seen;
    s.notice_seen = [&seen](const std::string& n) { seen.push_back(n); };
    // With the callback set, the notices and their surrounding line feeds stay out of the text,
    // which closes up to "abd".
    EXPECT_EQ(html_sanitize("a<script>x</script>b<form>c</form>d", s), "abd");
    EXPECT_EQ(html_sanitize("<form>one</form>two", s), "two");
    // The callback runs for each removed element and not once per kind: the second document adds
    // its own "Form removed" to the list.
    EXPECT_EQ(seen, (std::vector<std::string>{"Script removed", "Form removed", "Form removed"}));
}

TEST(HtmlSanitize, DecodesReferencesAndWritesThemBackSafely) {
    // References come back as decimal numbers (hex 4e2d is 20013), so they do not depend on the
    // charset of the text. An unknown name is plain text with its ampersand escaped, number 0
    // becomes the replacement character 65533, and hex 10FEE9 comes out as the single byte 0xE9,
    // its low byte.
    EXPECT_EQ(html_sanitize("&eacute; &#x4e2d; &nosuch; &amp &#0; &#x10FEE9;", test_settings()),
              "&#233; &#20013; &amp;nosuch; &amp; &#65533; \xe9");
    // The same character arrives once as a reference and once as a raw byte; an attribute must
    // keep the two apart just as text does.
    EXPECT_EQ(html_sanitize("<span title=\"&eacute;\xe9\">x</span>", test_settings()),
              "<span title=\"&#233;\xe9\">x</span>");
}

TEST(HtmlSanitize, WholeDocumentKeepsOnlyTheBody) {
    // The two line feeds in front are the ones after the doctype and after the head. The body tag
    // is dropped with its attributes, and only its content is written.
    EXPECT_EQ(html_sanitize("<!DOCTYPE html>\n<html><head><title>Hi</title><meta charset=utf-8>"
                            "<style>p{}</style></head>\n<body bgcolor=\"white\" onload=\"x()\"><p>Hi</p></body></html>",
                            test_settings()),
              "\n\n<p>Hi</p>");
}

TEST(HtmlSanitize, RewritesCidAddressesAndMarksTheParts) {
    std::set<int> shown;
    const auto s = test_settings(&shown);
    EXPECT_EQ(html_sanitize("<img src=\"cid:logo@x\" alt=logo>", s), "<img src=\"" + cid_logo + "\" alt=\"logo\">");
    // Angle brackets around the content id, here given as references, are taken off before the
    // lookup.
    EXPECT_EQ(html_sanitize("<img src=\"cid:&lt;logo@x&gt;\">", s), "<img src=\"" + cid_logo + "\">");
    EXPECT_EQ(html_sanitize("<td background=\"CID:logo%40x\">", s), "");  // a cell outside a table is no cell
    // The scheme is matched in any letter case and %40 is decoded to the at sign, so find_cid is
    // asked for plain logo@x.
    EXPECT_EQ(html_sanitize("<table background=\"CID:logo%40x\"></table>", s),
              "<table background=\"" + cid_logo + "\"></table>");
    EXPECT_EQ(html_sanitize("<a href=\"cid:logo@x\">l</a>", s), a_open(cid_logo) + "l</a>");
    // Part 3 was found several times and nothing else was reported. The set must be cleared before
    // the next checks, which expect no report at all.
    EXPECT_EQ(shown, std::set<int>{3});

    shown.clear();
    // Unknown parts stay as they were; part numbers from 99 on name other
    // things in a download, so they are neither rewritten nor marked.
    EXPECT_EQ(html_sanitize("<img src=\"cid:missing@x\">", s), "<img src=\"cid:missing@x\">");
    EXPECT_EQ(html_sanitize("<img src=\"cid:big@x\">", s), "<img src=\"cid:big@x\">");
    EXPECT_TRUE(shown.empty());
}

TEST(HtmlSanitize, NumericFormsOfTheOwnAddressAreCaught) {
    auto s = test_settings();
    // The own host is now an address, and http_host is emptied so that it alone counts as own.
    s.server_name = "10.0.0.5";
    s.http_host = "";
    // Browsers accept all the valid spellings here for the same host: 10 * 16777216 + 5 is
    // 167772165, or hex 0a000005; 012 is octal for 10; and in 10.5 the last part fills the
    // remaining three bytes. The last two are no valid addresses, and such all-numeric hosts are
    // refused as well.
    for (const char* href : {"http://10.0.0.5/", "http://10.0.0.5:80/", "http://0x0a000005/", "http://10.5/",
                             "http://012.0.0.5/", "http://167772165/", "http://1.2.3.4.5/", "http://999.1.1.1/"})
        EXPECT_EQ(html_sanitize(std::string("<a href=\"") + href + "\">x</a>", s), a_open("") + "x</a>") << href;
    EXPECT_EQ(html_sanitize("<a href=\"http://10.0.0.6/\">x</a>", s), a_open("http://10.0.0.6/") + "x</a>");
    // The usual test host is an ordinary foreign one under these settings, so its link is kept:
    // the comparison follows the settings and no built-in name.
    EXPECT_EQ(html_sanitize("<a href=\"http://mail.example.com/\">x</a>", s), a_open("http://mail.example.com/") + "x</a>");
}

// ---- remote content: held back until the user asks for it ----

struct remote_case {
    const char* name;
    std::string in;
    std::string held;   // the output with remote content held back
    std::string shown;  // with it shown ("Show remote pictures")
    bool reported;      // held back, remote_held was called
};

// reported is true in exactly the rows where held and shown differ. An address refused in both
// modes is not reported, since asking for remote pictures would not bring it back.
std::vector<remote_case> remote_cases() {
    const std::string pic = "http://pics.example.org/a.png";
    // A picture that is held back keeps its tag with alt and width and loses only src, so the
    // reader still sees the replacement text. One refused for good, such as an own-host image,
    // disappears with its tag.
    return {
        // Fetched as the page opens: held back.
        {"image source", "<img src=\"" + pic + "\" alt=\"Logo\" width=\"10\">", "<img alt=\"Logo\" width=\"10\">",
         "<img src=\"" + pic + "\" alt=\"Logo\" width=\"10\">", true},
        {"image source https upper case", "<IMG SRC=\"HTTPS://Pics.Example.Org/a.png\">", "<img>",
         "<img src=\"HTTPS://Pics.Example.Org/a.png\">", true},
        {"image source behind references", "<img src=\"h&#116;tp&#x3a;//pics.example.org/a.png\">", "<img>",
         "<img src=\"" + std::string("http://pics.example.org/a.png") + "\">", true},
        {"image source over two lines", "<img src=\"http://pics.\nexample.org/a.png\">", "<img>",
         "<img src=\"http://pics.example.org/a.png\">", true},
        {"image source with backslashes", "<img src=\"http:\\\\pics.example.org\\a.png\">", "<img>",
         "<img src=\"http:\\\\pics.example.org\\a.png\">", true},
        {"image tag spelled image", "<image src=\"" + pic + "\">", "<img>", "<img src=\"" + pic + "\">", true},
        {"table and cell backgrounds",
         "<table background=\"" + pic + "\"><tr><td background=\"https://pics.example.org/c.gif\">c</td>"
         "<th background=\"http://pics.example.org/h.gif\">h</th></tr></table>",
         "<table><tbody><tr><td>c</td><th>h</th></tr></tbody></table>",
         "<table background=\"" + pic + "\"><tbody><tr><td background=\"https://pics.example.org/c.gif\">c</td>"
         "<th background=\"http://pics.example.org/h.gif\">h</th></tr></tbody></table>",
         true},
        // Never kept, in either mode.
        {"srcset beside a data source", "<img srcset=\"" + pic + " 1x\" src=\"data:image/gif;base64,R0lG\">",
         "<img src=\"data:image/gif;base64,R0lG\">", "<img src=\"data:image/gif;base64,R0lG\">", false},
        {"lowsrc and dynsrc", "<img lowsrc=\"" + pic + "\" dynsrc=\"" + pic + "\">", "", "", false},
        {"body background", "<body background=\"" + pic + "\">b", "b", "b", false},
        {"style attribute url", "<div style=\"color: red; background: url(" + pic + ")\">x</div>", "<div>x</div>",
         "<div>x</div>", false},
        {"style attribute image-set", "<p style=\"background-image: image-set('" + pic + "' 1x)\">x</p>", "<p>x</p>",
         "<p>x</p>", false},
        {"style element",
         "<style>@import url(" + pic + "); p { background: url('" + pic + "') }</style>x", "x", "x", false},
        {"stylesheet link", "<link rel=\"stylesheet\" href=\"http://pics.example.org/x.css\">x", "x", "x", false},
        {"image input", "<input type=\"image\" src=\"" + pic + "\" alt=\"Go\">", "", "", false},
        {"video poster and source",
         "<video poster=\"" + pic + "\" src=\"http://pics.example.org/v.mp4\"><source src=\"" + pic + "\"></video>v",
         "v", "v", false},
        {"audio", "<audio src=\"http://pics.example.org/a.ogg\" autoplay></audio>a", "a", "a", false},
        {"object, embed and frame",
         "<object data=\"" + pic + "\"></object><embed src=\"" + pic + "\"><iframe src=\"" + pic + "\"></iframe>o",
         "o", "o", false},
        {"svg image", "<svg><image href=\"" + pic + "\"/></svg>s", "s", "s", false},
        {"meta refresh and prefetch link",
         "<meta http-equiv=\"refresh\" content=\"0;url=" + pic + "\"><link rel=\"prefetch\" href=\"" + pic + "\">m",
         "m", "m", false},
        {"own host image", "<img src=\"http://mail.example.com/cgi-bin/qb?cmd=item&amp;part=3\">", "", "", false},
        {"protocol-relative source", "<img src=\"//pics.example.org/a.png\">", "", "", false},
        // Shown in either mode: the message's own parts, inline data, links.
        {"cid image", "<img src=\"cid:logo@x\" alt=\"l\">", "<img src=\"" + cid_logo + "\" alt=\"l\">",
         "<img src=\"" + cid_logo + "\" alt=\"l\">", false},
        {"cid background", "<table background=\"cid:logo@x\"></table>",
         "<table background=\"" + cid_logo + "\"></table>", "<table background=\"" + cid_logo + "\"></table>",
         false},
        {"data image", "<img src=\"data:image/png;base64,iVBOR\">", "<img src=\"data:image/png;base64,iVBOR\">",
         "<img src=\"data:image/png;base64,iVBOR\">", false},
        {"links and quotation sources",
         "<a href=\"http://pics.example.org/\">l</a><blockquote cite=\"http://pics.example.org/q\">q</blockquote>",
         a_open("http://pics.example.org/") + "l</a><blockquote cite=\"http://pics.example.org/q\">q</blockquote>",
         a_open("http://pics.example.org/") + "l</a><blockquote cite=\"http://pics.example.org/q\">q</blockquote>",
         false},
    };
}

class RemoteContent : public ::testing::TestWithParam<remote_case> {};

TEST_P(RemoteContent, IsHeldBackUntilAskedFor) {
    const auto& c = GetParam();
    int reports = 0;
    // The null pointer leaves part_shown unset; these cases look only at the text and at the
    // remote_held calls.
    auto held = test_settings(nullptr, false);
    held.remote_held = [&reports] { ++reports; };
    const std::string out = sanitize_lines(c.in, held);
    EXPECT_EQ(out, c.held);
    // Only whether it was called is compared, because one message can hold several addresses: the
    // table case has three.
    EXPECT_EQ(reports > 0, c.reported);
    // The third value tells the checker that remote addresses are not allowed in this output.
    EXPECT_EQ(html_check::fault(out, {"mail.example.com", "/cgi-bin/qb", false}), "") << out;

    // Must be zeroed before the second run, which has to end without a single call: with remote
    // content shown nothing is held back, whatever else is removed.
    reports = 0;
    auto shown = test_settings();
    shown.remote_held = [&reports] { ++reports; };
    EXPECT_EQ(sanitize_lines(c.in, shown), c.shown);
    EXPECT_EQ(reports, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteContent, ::testing::ValuesIn(remote_cases()),
                         [](const auto& info) {
                             std::string n;
                             for (const char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// A new caller that sets nothing gets remote content held back.
TEST(HtmlSanitize, RemoteContentIsHeldBackByDefault) {
    // No callback is set either, so an address held back must do without remote_held.
    html_sanitize_settings s;
    EXPECT_EQ(html_sanitize("<img src=\"http://pics.example.org/a.png\" alt=\"a\">", s), "<img alt=\"a\">");
}

class Sanitizer : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no state passes from one test to
    // the next.
    html_sanitizer san{test_settings()};
};

TEST_F(Sanitizer, KeepsStateAcrossLinesUntilFlushed) {
    // The tag is still open at the end of the line. The line end then counts as the blank between
    // two attributes, so onclick on the next line is read as an attribute of its own and dropped.
    EXPECT_EQ(san.feed_line("<a href=\"http://ok.example.org/\""), "");
    EXPECT_EQ(san.feed_line("onclick=\"x\">link</a> <script>"), "");
    EXPECT_EQ(san.feed_line("alert(1)"), "");
    EXPECT_EQ(san.feed_line("</script>after"), "");
    // Nothing was handed out by the four feeds, so text is waiting. A caller that skips the flush
    // loses it.
    EXPECT_TRUE(san.pending());
    EXPECT_EQ(san.flush(), a_open("http://ok.example.org/") + "link</a> \nScript removed\nafter");
    EXPECT_FALSE(san.pending());
    // The first flush also resets the sanitizer, so a second one neither repeats text nor closes
    // anything again.
    EXPECT_EQ(san.flush(), "");
}

TEST_F(Sanitizer, FlushDropsAnUnfinishedTagAndClosesOpenElements) {
    san.feed_line("<div><b>text <a href=\"http://x.example.org/");
    // The half link is dropped, not completed, while b and div were whole and get their end tags.
    EXPECT_EQ(san.flush(), "<div><b>text </b></div>");
    // The rest of the cut tag is text of its own, and its end tags close nothing.
    san.feed_line("\">more</b></div>");
    // After a flush the sanitizer starts as with a new document. The quote and the bracket that
    // would have finished the tag are plain text there, and the bracket is escaped.
    EXPECT_EQ(san.flush(), "\"&gt;more");
}

TEST_F(Sanitizer, FlushEndsAnOpenDroppedElement) {
    san.feed_line("<script>");
    san.feed_line("alert(1)");
    // The notice is written although the end tag never came; the script text itself is discarded.
    EXPECT_EQ(san.flush(), "\nScript removed\n");
    // The late end tag has no open element left to close and is ignored, so the text after it is
    // not swallowed.
    san.feed_line("</script>after <b>x");
    EXPECT_EQ(san.flush(), "after <b>x</b>");
}

TEST_F(Sanitizer, PiecesWithoutLineEndsJoinTheNextLine) {
    // feed adds no line end, so "so" and "ft" form one word; the line feed in the result comes
    // from the feed_line after them.
    san.feed("<b>so");
    san.feed_line("ft</b>");
    san.feed_line("next");
    EXPECT_EQ(san.flush(), "<b>soft</b>\nnext");
}

TEST_F(Sanitizer, FlushesByItselfPastTheBufferBound) {
    const std::string line(1000, 'x');
    std::string out;
    std::size_t fed = 0;
    // The second condition ends the loop if the bound never takes effect, and the checks below
    // then fail instead of the test hanging.
    while (out.empty() && fed < 2 * html_sanitize_buffer_max) {
        out = san.feed_line("<b>" + line);
        // Counts what the sanitizer holds for each round: 1000 characters of text, 3 of the tag
        // and 1 for the line end.
        fed += line.size() + 4;
    }
    EXPECT_GE(fed, html_sanitize_buffer_max);
    // A line adds 1004 characters, so a flush on the first line that reaches the bound stays well
    // within the 2000 allowed here.
    EXPECT_LT(fed, html_sanitize_buffer_max + 2000);
    // Only the first line is compared. The b elements are never closed in the input, so the
    // complete output ends in a long row of end tags.
    EXPECT_EQ(out.substr(0, 3 + line.size()), "<b>" + line);
    EXPECT_FALSE(san.pending());
}

TEST_F(Sanitizer, FlushesByItselfPastTheTagBound) {
    std::string out;
    std::size_t lines = 0;
    // The loop may run to twice the bound, so a flush that comes late fails the comparison below
    // rather than running on.
    while (out.empty() && lines < 2 * html_sanitize_tag_max) {
        // Each line opens one more div and adds little text, so the number of tags is reached long
        // before the size of the buffer could matter.
        out = san.feed_line("<div>x");
        ++lines;
    }
    // The flush comes with the very line that reaches the limit, not with the one after it.
    EXPECT_EQ(lines, html_sanitize_tag_max);
    EXPECT_FALSE(san.pending());
}

TEST(HtmlSanitize, DeepNestingIsHandled) {
    // Deeper than a recursive walk or free of the tree could go on the
    // stack; one piece is parsed whole (the bounds flush only after it).
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<span>";
    html_sanitizer san(test_settings());
    // Each span comes out as 6 characters of start tag and 7 of end tag, 2600000 in all. The text
    // is returned by feed_line itself, because this one piece is already past the bounds.
    EXPECT_EQ(san.feed_line(deep).size(), 200000u * (6 + 7));
    EXPECT_FALSE(san.pending());
}

TEST(HtmlCutLength, KeepsNoHalfTagOrReference) {
    // keep is the length the caller would like to cut at and want the length it gets, which is
    // never larger than keep or than the line.
    struct cut {
        const char* line;
        std::size_t keep;
        std::size_t want;
    };
    // A cut inside a tag or reference moves back to where that begins: position 9 falls into the
    // link that starts at 4, so 4 is the answer. A cut right behind one stays, as with 12 in the
    // first line, and a keep beyond the end gives the length of the line, 16.
    const cut cases[] = {
        {"abc <b>x</b> def", 100, 16},
        {"abc <b>x</b> def", 12, 12},
        {"abc <a href=\"x\">", 9, 4},
        {"abc <a title=\"a>b\">z", 17, 4},   // the '>' is inside the quoted value
        {"abc <a title=\"a>b\">z", 19, 19},
        {"x <b>y</b> z", 8, 6},             // an end tag cut in half
        {"x <!-- c --> z", 8, 2},
        {"a &amp; b", 4, 2},
        {"a &amp; b", 8, 8},
        {"a < b", 3, 3},                    // a '<' that opens no tag is text
        {"<a title=don't>x", 16, 16},       // an apostrophe in an unquoted value opens nothing
        {"<b>&lt;", 6, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(html_cut_length(c.line, c.keep), c.want) << c.line << " / " << c.keep;
}

// ---- property: whatever goes in, only allowed markup comes out ----

void expect_clean(const std::string& input, const std::string& label, bool remote) {
    const html_check::limits lim{"mail.example.com", "/cgi-bin/qb", remote};
    const std::string whole = sanitize_lines(input, test_settings(nullptr, remote));
    const std::string why = html_check::fault(whole, lim);
    EXPECT_EQ(why, "") << label << "\ninput: " << input << "\noutput: " << whole;
    // A flush in the middle (a paging stop) gives two pieces that are each clean.
    html_sanitizer san(test_settings(nullptr, remote));
    // The cut goes by bytes and may fall inside a tag, a reference or a character. feed is used so
    // that no line end is added at the cut.
    san.feed(input.substr(0, input.size() / 2));
    const std::string first = san.flush();
    // The second half goes into the same sanitizer, so state that the first flush failed to clear
    // would show here. The halves are judged one by one and not compared with the whole output,
    // which may differ.
    san.feed(input.substr(input.size() / 2));
    const std::string second = san.flush();
    EXPECT_EQ(html_check::fault(first, lim), "") << label << " (first half)";
    EXPECT_EQ(html_check::fault(second, lim), "") << label << " (second half)";
}

TEST(HtmlSanitizeProperty, FuzzCorpusGivesOnlyAllowedMarkup) {
    namespace fs = std::filesystem;
    const fs::path corpus = fs::path(QB_SOURCE_DIR) / "fuzz" / "corpus";
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        // Binary mode hands over the bytes of the corpus file unchanged, NUL and CR included.
        std::ifstream f(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (const bool remote : {true, false}) expect_clean(text, e.path().string(), remote);
        ++files;
    }
    // Without this an empty corpus directory would let the test pass with nothing checked.
    EXPECT_GT(files, 0);
}

TEST(HtmlSanitizeProperty, RandomMarkupGivesOnlyAllowedMarkup) {
    // Fragments are joined with nothing between them, so the draws "<", "script" and ">" form a
    // tag, while others leave quotes, comments and tags open. The NUL needs the constructor with a
    // count, as a literal holding only a NUL would give an empty string.
    static const std::vector<std::string> pieces = {
        "<", ">", "</", "/>", "=", "\"", "'", " ", "\n", "\t", "&", "#", ";", "x", "a", "b", "p", "td",
        "script", "style", "svg", "math", "form", "a href=", "img src=", "style=", "onclick=", "table",
        "tr", "object", "noscript", "template", "select", "textarea", "xmp", "plaintext", "iframe",
        "javascript:", "java&#x09;script:", "http://", "https://mail.example.com/", "//", "cid:logo@x",
        "data:image/png,", "data:text/html,", "expression(", "url(", "<!--", "-->", "<![CDATA[", "]]>",
        "<!DOCTYPE html>", "&lt;", "&#60;", "&amp;", std::string(1, '\0'), "\x01", "\xe9", "\xc3\xa9",
        "<b>", "</b>", "<a href=http://ok.example.org/>", "</a>", "<div>", "</div>", "<p>", "</p>",
        "<table><tr><td>", "</td></tr></table>", "<object>", "<applet>", "<font color=red>", "<pre>",
        "<li>", "<ul>", "<select>", "<option>", "<caption>", "<col>", "<colgroup>", "<image src=http://i.example.org/>"};
    // The fixed seed makes a run repeat the same inputs with the same standard library, so a
    // failing round can be found again. Adding, removing or reordering pieces changes what each
    // round draws.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        for (int n = length(rng); n > 0; --n) input += pieces[pick(rng)];
        // Each round makes six checks: whole text, first half and second half, in both remote
        // modes.
        for (const bool remote : {true, false}) expect_clean(input, "random input " + std::to_string(round), remote);
        // Stops after the first bad round, as the failure message already prints the input and
        // further rounds would only bury it.
        if (HasFailure()) break;
    }
}

}  // namespace
