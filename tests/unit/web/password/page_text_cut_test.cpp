// The cut of a failed change's info text: the server's reply arrives
// escaped, and the cut may fall anywhere in it.
#include <gtest/gtest.h>

#include <string>

#include "web/password/password_handlers.h"

namespace {

// max counts bytes of the escaped text, not the characters a reader sees.
struct cut_case {
    const char* what;
    std::string text;
    std::size_t max;
    std::string kept;
};

TEST(PageTextCut, NeverSplitsAnEntityOrACharacter) {
    // For "ab&lt;script" and 5 the plain cut would be "ab&lt" without its semicolon, so it goes
    // back to before the ampersand; with 6 the entity is closed and stays.
    const cut_case cases[] = {
        {"short text stays whole", "abc &lt;x&gt;", 40, "abc &lt;x&gt;"},
        {"exactly the room", "abcd", 4, "abcd"},
        {"plain cut", "abcdef", 4, "abcd"},
        {"cut inside an entity drops it", "ab&lt;script", 5, "ab"},
        {"cut right after an entity keeps it", "ab&lt;script", 6, "ab&lt;"},
        {"cut on the ampersand", "ab&amp;c", 3, "ab"},
        {"an earlier closed entity stays", "&gt;xx&quot;y", 9, "&gt;xx"},
        {"cut inside a two-byte character", "ab\xc3\xa9", 3, "ab"},
        {"cut inside a three-byte character", "a\xe2\x82\xac", 3, "a"},
        {"a whole character kept", "a\xc3\xa9z", 3, "a\xc3\xa9"},
    };
    for (const cut_case& c : cases) EXPECT_EQ(page_text_cut(c.text, c.max), c.kept) << c.what;
}

TEST(PageTextCut, TheLimitOfTheFailureText) {
    std::string reply(600, 'x');
    for (std::size_t at = 0; at < reply.size(); at += 7) reply.replace(at, 1, "&");
    std::string escaped;
    for (char ch : reply) escaped += ch == '&' ? std::string("&amp;") : std::string(1, ch);
    const std::string cut = page_text_cut(escaped, pass_fail_text_max);
    EXPECT_LE(cut.size(), pass_fail_text_max);
    // Cut short, "&amp;" leaves one to four characters to drop, so the loss stays below 5.
    EXPECT_GT(cut.size(), pass_fail_text_max - 5);  // at most one entity's length is given up
    // The reply starts with an ampersand, so rfind has one to find; the last one kept must begin a
    // complete entity.
    const std::size_t amp = cut.rfind('&');
    EXPECT_EQ(cut.compare(amp, 5, "&amp;"), 0);
}

}  // namespace
