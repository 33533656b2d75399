#include "lib/html_entities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each caller's set decodes its own references and leaves the others as written.
TEST(HtmlEntityDecode, EachSetDecodesItsOwnReferences) {
    struct row {
        std::string_view in;
        std::string xml;   // entities_xml: the links of a mail's HTML text
        std::string page;  // entities_page: the URL hand-over's page-escaped value
    };
    const std::vector<row> rows = {
        {"a&lt;b&gt;c", "a<b>c", "a<b>c"},
        {"&quot;x&quot; &amp; y", "\"x\" & y", "\"x\" & y"},
        {"it&apos;s", "it's", "it&apos;s"},
        {"it&#39;s it&#x27;s", "it&#39;s it&#x27;s", "it's it's"},
        // One pass: the '&' that "&amp;" gives starts nothing.
        {"&amp;lt;", "&lt;", "&lt;"},
        // Unknown, unterminated and upper-case references stay.
        {"&nbsp; &lt &LT; & &#60;", "&nbsp; &lt &LT; & &#60;", "&nbsp; &lt &LT; & &#60;"},
        {"", "", ""},
        {"tail&", "tail&", "tail&"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(html_entity_decode(r.in, entities_xml), r.xml) << r.in;
        EXPECT_EQ(html_entity_decode(r.in, entities_page), r.page) << r.in;
    }
    EXPECT_EQ(html_entity_decode("&lt;&apos;", 0), "&lt;&apos;");
}

// Every entry of the table decodes to its character when its group is asked for.
TEST(HtmlEntityDecode, TableEntriesDecodeInTheirGroup) {
    for (const html_entity& e : html_entity_table()) {
        EXPECT_EQ(e.text.front(), '&');
        EXPECT_EQ(e.text.back(), ';');
        EXPECT_EQ(html_entity_decode(std::string(e.text) + "x", e.group), std::string(1, e.c) + "x") << e.text;
    }
}
