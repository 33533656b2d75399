#include "web/page/escape.h"
#include "web/page/text_html.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Settings and user options the escapers read, installed as hooks.
struct escape_env {
    // The transparent comparator lets find() take the string_view from the hook without building a
    // string.
    std::map<std::string, std::string, std::less<>> settings;
    bool wml = false;
    int eight_bit = 0, font = 0, asis = 0;

    void install() {
        escape_reset();
        escape_hooks h;
        h.wml_mode = [this] { return wml; };
        h.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = settings.find(n);
            return it == settings.end() ? std::string() : it->second;
        };
        h.u_eight_bit = [this] { return eight_bit; };
        h.v_font = [this] { return font; };
        h.v_asis = [this] { return asis; };
        h.program_url = [] { return std::string("/cgi-bin/qb"); };
        escape_install(h);
    }
};

// Gives each test its own environment. TearDown drops the hooks while env still exists, so none is
// left pointing at a destroyed object.
class Escape : public ::testing::Test {
protected:
    escape_env env;
    void SetUp() override { env.install(); }
    void TearDown() override { escape_reset(); }
};

// One input with four expected results, in the order html_escape, html_escape_body, html_escape_br
// and html_escape_attr.
struct esc_case {
    const char* name;
    bool wml;
    std::string in;
    std::string plain, body, br, attr;
};

// Shows where the four escapers differ. In WML a dollar starts a variable and is written twice to
// stand for itself, but the attribute escaper leaves it alone. Line ends become <br> only in the
// br variant.
TEST_F(Escape, CharacterTables) {
    const esc_case cases[] = {
        {"markup", false, "a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;", "a&lt;b&gt;&amp;&quot;c&quot;",
         "a&lt;b&gt;&amp;&quot;c&quot;", "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"quote outside wml", false, "it's", "it's", "it's", "it's", "it's"},
        {"quote in wml", true, "it's", "it&apos;s", "it&apos;s", "it&apos;s", "it&apos;s"},
        {"dollar in wml", true, "$5", "&#36;&#36;5", "&#36;&#36;5", "&#36;&#36;5", "$5"},
        {"wml specials", true, "`{|}\x7f", "&#96;&#123;&#124;&#125;&#127;", "&#96;&#123;&#124;&#125;&#127;",
         "&#96;&#123;&#124;&#125;&#127;", "`{|}\x7f"},
        {"html keeps wml specials", false, "$`{|}", "$`{|}", "$`{|}", "$`{|}", "$`{|}"},
        {"line ends", false, "a\r\nb", "a\r\nb", "a\r\nb", "a<br>b", "a\r\nb"},
        // a control character in WML: '#' or dropped, the next one is kept
        {"wml control", true, "a\tb\nc", "a#b#c", "abc", "a\tb<br>c", "a\tb\nc"},
    };
    for (const auto& c : cases) {
        // Set for each row, so the rows do not depend on their order.
        env.wml = c.wml;
        EXPECT_EQ(html_escape(c.in), c.plain) << c.name;
        EXPECT_EQ(html_escape_body(c.in), c.body) << c.name;
        EXPECT_EQ(html_escape_br(c.in), c.br) << c.name;
        EXPECT_EQ(html_escape_attr(c.in, c.in.size()), c.attr) << c.name;
    }
}

TEST_F(Escape, HighBytes) {
    struct hb_case {
        const char* name;
        const char* iso;
        int eight_bit;
        std::string in, out;
    } cases[] = {
        {"iso entity", "true", 0, "caf\xe9", "caf&#233;"},
        {"iso: one reference per UTF-8 character", "true", 0, "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
         "caf&#233; &#10003; &#128512;"},
        {"pair with trail byte", "", 0, "\xe9t\xe9", "\xe9t\xe9"},
        {"last byte alone", "", 0, "ab\xe9", "ab\xe9"},
        // a high byte in front of markup does not swallow it
        {"no pair with markup", "", 0, "\xe9<b>", "\xe9&lt;b&gt;"},
        {"no pair with quote", "", 0, "\x82\"x", "\x82&quot;x"},
        {"double-byte text", "", 0, "\x93\xfa\x96\x7b<", "\x93\xfa\x96\x7b&lt;"},
        {"eight bit copies", "true", 1, "\xe9<", "\xe9&lt;"},
    };
    for (const auto& c : cases) {
        env.settings["iso"] = c.iso;
        env.eight_bit = c.eight_bit;
        EXPECT_EQ(html_escape(c.in), c.out) << c.name;
        EXPECT_EQ(html_escape_body(c.in), c.out) << c.name;
        EXPECT_EQ(html_escape_br(c.in), c.out) << c.name;
    }
    // The attribute escaper copies high bytes as they are.
    env.settings["iso"] = "true";
    EXPECT_EQ(html_escape_attr("\xe9<", 2), "\xe9&lt;");
}

TEST_F(Escape, WmlDecksStayWellFormed) {
    env.wml = true;
    // Bytes that are not UTF-8 become U+FFFD, once per run.
    EXPECT_EQ(html_escape("M\xfc\xfcller & co"), "M\xef\xbf\xbdller &amp; co");
    EXPECT_EQ(html_escape_attr("a\xfc&b", 10), "a\xef\xbf\xbd&amp;b");
    // No control byte but TAB, LF and CR reaches a deck, also in attributes.
    EXPECT_EQ(html_escape_attr("a\x01\x1f" " b\tc", 20), "a b\tc");
    EXPECT_EQ(html_escape("a\x01" "b"), "a#b");
    // UTF-8 text passes as it is.
    EXPECT_EQ(html_escape("\xd0\x9f\xd1\x80\xd0\xb8 ✓"), "\xd0\x9f\xd1\x80\xd0\xb8 ✓");
}

// In ISO-2022-JP, ESC $ B switches to two-byte characters whose bytes can look like < or |.
// Escaping those would destroy the text, so on a page declared as such the run is copied until ESC
// ( switches back. On other pages the same bytes are ordinary markup.
TEST_F(Escape, Iso2022Runs) {
    const std::string run = "\x1b$B<F|K\\8l\x1b(B";
    const std::string text = "x" + run + "<y";
    // Not an ISO-2022-JP page: the run's bytes are markup like any other.
    EXPECT_EQ(html_escape(text), "x\x1b$B&lt;F|K\\8l\x1b(B&lt;y");
    // Declared by the setting, or by the page (any case): copied unchanged.
    env.settings["set_charset"] = "ISO-2022-JP";
    EXPECT_EQ(html_escape(text), "x" + run + "&lt;y");
    EXPECT_EQ(html_escape_body(text), "x" + run + "&lt;y");
    // The setting is cleared so that the page's own declaration alone is tested. The longer name
    // iso-2022-jp-2 is accepted as well.
    env.settings["set_charset"] = "";
    escape_set_page_charset("iso-2022-jp-2");
    EXPECT_EQ(html_escape_br(text), "x" + run + "&lt;y");
    // In WML mode html_escape writes '#' for each byte of the run (up to
    // and including ESC "("; the letter after it is ordinary text).
    env.wml = true;
    // The run has 13 bytes, so 12 become '#' and the closing B is kept as text.
    EXPECT_EQ(html_escape(text), "x" + std::string(run.size() - 1, '#') + "B&lt;y");
    // A run without its end runs to the end of the text.
    env.wml = false;
    EXPECT_EQ(html_escape("\x1b$B<<"), "\x1b$B<<");
    // Shift-out runs are escaped like other text, also on such a page.
    EXPECT_EQ(html_escape("\x0e<\x0f"), "\x0e&lt;\x0f");
    escape_set_page_charset("utf-8");
    EXPECT_EQ(html_escape(text), "x\x1b$B&lt;F|K\\8l\x1b(B&lt;y");
}

// The settings build up through this test. The fixed font view adds a line break at the end, in
// the spelling of the page type, and the as-is view then overrides both: no escaping and no added
// break.
TEST_F(Escape, BodyViews) {
    env.font = 1;
    EXPECT_EQ(html_escape_body("a<"), "a&lt;<br>");
    env.wml = true;
    EXPECT_EQ(html_escape_body("a"), "a<br/>");
    env.asis = 1;
    EXPECT_EQ(html_escape_body("a<"), "a<");
    EXPECT_EQ(html_escape_br("a<\n"), "a&lt;<br>");  // no as-is shortcut
    EXPECT_EQ(html_show_text("<b>"), "<b>");
}

// The count limits input characters, not output: 2 takes "<" and "a", which gives five characters.
// A count beyond the end stops at the end.
TEST_F(Escape, AttrCount) {
    EXPECT_EQ(html_escape_attr("<abc>", 2), "&lt;a");
    EXPECT_EQ(html_escape_attr("ab", 10), "ab");
}

// Guards against fixed buffers. The sizes are 30000 + 4 for &lt;, another 4 for <br>, and 6000
// blanks at three characters each.
TEST_F(Escape, WholeTextWithoutLimits) {
    std::string big(30000, 'x');
    big += "<";
    EXPECT_EQ(html_escape(big).size(), 30004u);
    EXPECT_EQ(html_escape_br(big + "\n").size(), 30008u);
    EXPECT_EQ(url_escape(std::string(6000, ' ')).size(), 18000u);
}

// Only letters, digits and - . _ ~ stay as they are. The explicit lengths are needed because a
// string built from a plain literal would end at the NUL byte.
TEST_F(Escape, UrlAndQuot) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b&c", "a%20b%26c"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"#\"%'+", "%23%22%25%27%2B"},
        {"/?=;:@", "%2F%3F%3D%3B%3A%40"},
        {std::string("\r\n\0\xff", 4), "%0D%0A%00%FF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_escape(c.in), c.out) << c.in;
    EXPECT_EQ(url_escape(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(quot_escape("say \"hi\" <x>"), "say &quot;hi&quot; <x>");
}

// In these rows a line may hold one character more than the width: "hello world" has 11 at width
// 10. A break goes in front of the blank, which is kept, and a word that is too long is cut. An
// entity is counted by its raw characters but never split, so "ab&amp;" runs to 7 at width 4.
// Width 1 wraps nothing and adds <p> after a closing full stop; a negative width leaves the text
// alone.
TEST_F(Escape, Wrap) {
    const struct {
        const char* name;
        const char* width;
        int font;
        std::string in, out;
    } cases[] = {
        {"break before the blank", "10", 0, "hello world again", "hello world\n again"},
        {"short text", "10", 0, "hello", "hello"},
        {"long word cut", "5", 0, "abcdefghijkl", "abcdef\nghijkl"},
        {"text line ends restart", "5", 0, "abc\nabcdef gh", "abc\nabcdef\n gh"},
        {"fixed font breaks", "10", 1, "hello world again", "hello world<br> again"},
        {"fixed font text breaks", "5", 1, "abc<br>abcdef gh", "abc<br>abcdef<br> gh"},
        {"no break inside entity", "4", 0, "ab&amp;cd efgh", "ab&amp;\ncd\n efgh"},
        {"paragraph mode", "1", 0, "Twelve char.", "Twelve char.<p>"},
        {"paragraph mode no dot", "1", 0, "Twelve chars", "Twelve chars"},
        {"negative width", "-1", 0, "hello world again", "hello world again"},
        {"iso-2022 unchanged", "5", 0, "abcdefgh\x1b$Bxx", "abcdefgh\x1b$Bxx"},
    };
    for (const auto& c : cases) {
        env.settings["read_wrap"] = c.width;
        env.font = c.font;
        EXPECT_EQ(html_wrap_text(c.in), c.out) << c.name;
    }
    env.settings["read_wrap"] = "";
    // Both an empty setting and "0" fall back to the default of 85.
    EXPECT_EQ(read_wrap_width(), 85);
    env.settings["read_wrap"] = "0";
    EXPECT_EQ(read_wrap_width(), 85);
    // A long text is wrapped to its end, nothing is dropped.
    env.settings["read_wrap"] = "10";
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "word ";
    std::string wrapped = html_wrap_text(many);
    std::string back;
    for (char ch : wrapped)
        if (ch != '\n') back += ch;
    // Wrapping only inserts line feeds, so removing them must give the input back, blanks
    // included.
    EXPECT_EQ(back, many);
}

TEST_F(Escape, UrlLinks) {
    const struct {
        const char* name;
        const char* no_cmd_url;
        const char* newpage;
        std::string in, out;
    } cases[] = {
        {"sentence end", "true", "false", "see http://x.org/a.", "see <a  href=\"http://x.org/a\">http://x.org/a</a>."},
        {"newpage", "true", "", "https://x.org", "<a target=\"newpage\"  href=\"https://x.org\">https://x.org</a>"},
        {"url command", "", "false", "ftp://h/f?a=1&amp;b=2 x",
         "<a  href=\"/cgi-bin/qb?cmd=url&url=ftp%3A%2F%2Fh%2Ff%3Fa%3D1%26amp%3Bb%3D2\">ftp://h/f?a=1&amp;b=2</a> x"},
        {"ends at quot", "true", "false", "&quot;http://x.org/&quot;",
         "&quot;<a  href=\"http://x.org/\">http://x.org/</a>&quot;"},
        {"ends at lt and gt", "true", "false", "&lt;http://x.org/&gt;",
         "&lt;<a  href=\"http://x.org/\">http://x.org/</a>&gt;"},
        {"after high byte", "true", "false", "\xe9http://x", "\xe9http://x"},
        {"two urls", "true", "false", "http://a http://b",
         "<a  href=\"http://a\">http://a</a> <a  href=\"http://b\">http://b</a>"},
    };
    for (const auto& c : cases) {
        env.settings["no_cmd_url"] = c.no_cmd_url;
        env.settings["url_newpage"] = c.newpage;
        std::string t = c.in;
        linkify_urls(t);
        EXPECT_EQ(t, c.out) << c.name;
    }
    env.settings["no_cmd_url"] = "true";
    env.settings["url_newpage"] = "false";
    env.wml = true;
    std::string t = "&apos;http://x.org&apos;";
    linkify_urls(t);
    EXPECT_EQ(t, "&apos;<a  href=\"http://x.org\">http://x.org</a>&apos;");
    // A WML deck is XML: the link's own ampersand is written as a reference.
    env.settings["no_cmd_url"] = "";
    t = "http://x.org";
    linkify_urls(t);
    EXPECT_EQ(t, "<a  href=\"/cgi-bin/qb?cmd=url&amp;url=http%3A%2F%2Fx.org\">http://x.org</a>");
}

// The address is found by going outwards from the @. Escaped angle brackets around it become part
// of the link, and text already inside an anchor is skipped so that links do not nest.
TEST_F(Escape, MailLinks) {
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain address", "mail jo@x.org now", "mail <a href=\"mailto:jo@x.org\">jo@x.org</a> now"},
        {"two at signs", "a@@b", "a@@b"},
        {"nothing before", " @b", " @b"},
        {"angle brackets", "Jo &lt;jo@x.org&gt;", "Jo <a href=\"mailto:&lt;jo@x.org&gt;\">&lt;jo@x.org&gt;</a>"},
        {"inside link", "<a href=\"mailto:jo@x\">jo@x</a> k@y",
         "<a href=\"mailto:jo@x\">jo@x</a> <a href=\"mailto:k@y\">k@y</a>"},
        {"after colon", "To:jo@x", "To:<a href=\"mailto:jo@x\">jo@x</a>"},
        {"after high byte", "\xe9@x", "\xe9@x"},
        {"inside iso-2022 run", "\x1b$Ba@b\x1b(B", "\x1b$Ba@b\x1b(B"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        link_mailto(t);
        EXPECT_EQ(t, c.out) << c.name;
    }
    // With the compose prefix the address is decoded and percent-encoded.
    escape_set_compose_prefix("/qb?cmd=send&amp;utoken=u&amp;to=");
    std::string t = "&lt;jo+tag@x.org&gt;";
    link_mailto(t);
    EXPECT_EQ(t, "<a href=\"/qb?cmd=send&amp;utoken=u&amp;to=%3Cjo%2Btag%40x.org%3E\">&lt;jo+tag@x.org&gt;</a>");
}

TEST_F(Escape, Linkify) {
    env.settings["no_cmd_url"] = "true";
    env.settings["url_newpage"] = "false";
    // The address inside the URL link is not linked a second time.
    EXPECT_EQ(text_linkify("http://x.org/~jo@x "), "<a  href=\"http://x.org/~jo@x\">http://x.org/~jo@x</a> ");
    // This setting turns URL linking off altogether.
    env.settings["no_ref_encode"] = "true";
    EXPECT_EQ(text_linkify("http://x.org"), "http://x.org");
}

TEST_F(Escape, ShowTextPipeline) {
    env.settings["no_cmd_url"] = "true";
    env.settings["url_newpage"] = "false";
    env.settings["read_wrap"] = "20";
    EXPECT_EQ(html_show_text("<b> see http://x.org and write to jo@x.org"),
              "&lt;b&gt; see\n <a  href=\"http://x.org\">http://x.org</a> and\n write to "
              "<a href=\"mailto:jo@x.org\">jo@x.org</a>");
}

}  // namespace
