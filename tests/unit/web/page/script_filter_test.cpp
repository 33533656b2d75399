/*
 * Feeds text to script_check and compares the whole string it returns, so what stays untouched is
 * pinned as firmly as what is replaced. The fixture puts a setting hook into the escape module,
 * and through it a test can switch the filter off. Debug lines are read back from the report
 * module, which the fixture clears before each test. The search helpers are tested on their own,
 * by position and length.
 */
#include "web/page/script_filter.h"

#include <gtest/gtest.h>

#include "lib/report.h"
#include "web/page/escape.h"

namespace {

class ScriptFilter : public ::testing::Test {
protected:
    std::string allow;
    void SetUp() override {
        escape_reset();
        report_reset();
        escape_hooks h;
        // The hook reads allow when it is called, so a test can switch the filter off after SetUp
        // has run.
        h.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            return n == "allow_script_var" ? allow : std::string();
        };
        escape_install(h);
    }
    // The installed hook holds a pointer to this fixture, so it is dropped before the fixture goes
    // away.
    void TearDown() override { escape_reset(); }
};

TEST(FindNocase, Positions) {
    EXPECT_EQ(find_nocase("abcABC", "Bc"), 1u);
    // The start offset skips the match at 1, and the result still counts from the beginning of the
    // text.
    EXPECT_EQ(find_nocase("abcABC", "Bc", 2), 4u);
    EXPECT_EQ(find_nocase("abc", "abcd"), std::string_view::npos);
    EXPECT_EQ(find_nocase("", "a"), std::string_view::npos);
    EXPECT_EQ(find_nocase("abc", ""), 0u);
}

TEST_F(ScriptFilter, Table) {
    // Tags are replaced, not cut out, so the text on either side cannot close up into a new tag:
    // "<scr<script>ipt>" keeps a comment between its halves. In a pair the opening tag becomes the
    // start of a comment and the closing tag its end, which leaves the script's body inside it. A
    // handler has its o written as &#111;, which a browser shows as the same letter.
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"clean value", "hello <b>world</b>", "hello <b>world</b>"},
        {"pair", "a<script>x()</script>b", "a<!-- script tag removed x()-->b"},
        {"mixed case pair", "<ScRiPt>x</SCRIPT >", "<!-- script tag removed x-->"},
        {"tag with attributes", "<script src=//e.vil/x.js></script>", "<!-- script tag removed -->"},
        {"tag with slash", "<script/src=x>", "<!-- script tag removed -->"},
        {"tag with newline", "<script\nsrc=x>", "<!-- script tag removed -->"},
        {"unterminated tag", "<script src=x", "<!-- script tag removed -->"},
        {"tag at the end", "x<script", "x<!-- script tag removed -->"},
        {"not a tag", "<scripts> <scriptx>", "<scripts> <scriptx>"},
        {"lone closing", "a</script>b", "a<!-- closing script tag removed -->b"},
        {"every occurrence", "<script>1</script><script>2</script>",
         "<!-- script tag removed 1--><!-- script tag removed 2-->"},
        {"nested trick", "<scr<script>ipt>", "<scr<!-- script tag removed -->ipt>"},
        {"closing before opening", "</script><script>", "<!-- closing script tag removed --><!-- script tag removed -->"},
        {"javascript url", "<a href=\"JavaScript:x()\">", "<a href=\"<!-- javascript: removed -->x()\">"},
        {"every javascript url", "javascript:1 javascript:2",
         "<!-- javascript: removed -->1 <!-- javascript: removed -->2"},
        // Browsers drop TAB, CR and LF from a URL, so these still name the scheme.
        {"javascript url broken by a tab", "java\tscript:alert(1)", "<!-- javascript: removed -->alert(1)"},
        {"javascript url broken by line ends", "j\r\na\nvascr\tipt:x", "<!-- javascript: removed -->x"},
        {"vbscript url broken by a tab", "VB\tScript:x", "<!-- vbscript: removed -->x"},
        {"a word that only starts alike", "java script:x", "java script:x"},
        {"livescript and vbscript", "livescript:a VBScript:b",
         "<!-- livescript: removed -->a <!-- vbscript: removed -->b"},
        {"listed handlers", "onClick onload", "&#111;nClick &#111;nload"},
        {"both handlers defused", "<a onClick=x onLoad=y>", "<a &#111;nClick=x &#111;nLoad=y>"},
        {"unlisted handler", "<img src=x onerror=alert(1)>", "<img src=x &#111;nerror=alert(1)>"},
        {"handler with blanks", "<svg onpointerover = x>", "<svg &#111;npointerover = x>"},
        {"word with on", "moon onion=1 upon", "moon &#111;nion=1 upon"},
        {"on without equals", "online now", "online now"},
        {"on after letter", "icon=1", "icon=1"},
        // Each step works on what the steps before it left.
        {"tag around a url", "<script>javascript:x</script>",
         "<!-- script tag removed <!-- javascript: removed -->x-->"},
        {"tag, url and handler", "<script>vbscript:1</script><b onmouseover=2>",
         "<!-- script tag removed <!-- vbscript: removed -->1--><b &#111;nmouseover=2>"},
    };
    for (const auto& c : cases) EXPECT_EQ(script_check(c.in), c.out) << c.name;
}

TEST_F(ScriptFilter, DebugLines) {
    script_check("<script>x</script>");
    ASSERT_FALSE(report_captured_debug().empty());
    EXPECT_EQ(report_captured_debug()[0],
              "script_check: removed script tag from template variable output (<script>x</script>)\n");
    // Drops the lines of the first call, so the size and index below belong to the second call.
    report_reset();
    script_check("<a onClick=x>");
    ASSERT_EQ(report_captured_debug().size(), 1u);
    EXPECT_EQ(report_captured_debug()[0], "script_check: deactivated script function in displayed item '&#111;nClick'\n");
}

TEST_F(ScriptFilter, AllowScriptVar) {
    // The setting lets both the tag and the handler through, not just the tag.
    allow = "true";
    EXPECT_EQ(script_check("<script>x</script> onclick=1"), "<script>x</script> onclick=1");
}

TEST_F(ScriptFilter, EventFind) {
    // 99 lies outside the 16-character text, so the 9 below can come only from the call.
    std::size_t pos = 99;
    EXPECT_EQ(script_event_find("x onLoad onClick", pos), 7u);  // onClick comes first in the list
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(script_event_find("nothing", pos), 0u);
}

}  // namespace
