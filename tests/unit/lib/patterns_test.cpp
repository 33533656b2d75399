#include "lib/patterns.h"

#include "lib/report.h"
#include "lib/tcp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct glob_case {
    const char* text;
    const char* pattern;
    int want;
};

TEST(Patterns, GlobMatch) {
    const glob_case cases[] = {
        {"abc", "abc", 1},
        {"abc", "abd", 0},
        {"abc", "ab", 0},
        {"ab", "abc", -1},         // text shorter than the pattern
        {"", "", 1},
        {"", "a*", -1},            // the text ran out, not a plain mismatch
        {"", "*", 1},
        {"", "**", 1},
        {"", "?", -1},
        {"x", "", 0},
        {"ABC", "abc", 0},         // case-sensitive
        {"abc", "a?c", 1},
        {"ac", "a?c", -1},
        {"abc", "*", 1},
        {"abc", "a*", 1},
        {"abc", "*c", 1},
        {"abc", "*b", -1},        // no suffix matches: the text ran out
        {"abc", "a**c", 1},
        {"abc", "*x", -1},         // every suffix tried, the text ran out
        {"m_12.dat", "m_*.dat", 1},
        {"m_12.da", "m_*.dat", -1},
        {"m_12.datx", "m_*.dat", -1},
        {"user@mail.example.org", "*@*.example.org", 1},
        {"user@example.org", "*@*.example.org", -1},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", -1},
        // classes
        {"b", "[abc]", 1},
        {"d", "[abc]", 0},
        {"d", "[^abc]", 1},
        {"a", "[^abc]", 0},
        {"m", "[a-z]", 1},
        {"M", "[a-z]", 0},
        {"M", "[^a-z]", 1},
        {"]", "[]a]", 1},          // "]" first is a member
        {"a", "[]a]", 1},
        {"]", "[^]a]", 0},
        {"-", "[-a]", 1},          // "-" first is a member
        {"-", "[a-]", 1},          // "-" before "]" is a member
        {"b", "[a-]", 0},
        {"5", "[0-9][0-9]", -1},
        {"55", "[0-9][0-9]", 1},
        {"x1", "x[0-9]", 1},
        {"x", "[", 0},            // an empty class admits nothing
        // a class without its closing "]" ends with the pattern
        {"b", "[abc", 1},
        {"bc", "[abc", 0},
        {"d", "[abc", 0},
        {"-", "[a-", 1},
        {"b", "[a-", 0},
        {"b", "[^", 1},
        // bytes from 128 up compare as unsigned
        {"\xe9", "[a-\xff]", 1},
        {"\xe9", "[\x80-\xff]", 1},
        {"e", "[\x80-\xff]", 0},
        // escape
        {"*", "\\*", 1},
        {"a", "\\*", 0},
        {"?", "\\?", 1},
        {"[", "\\[", 1},
        {"\\", "\\\\", 1},
        {"a*b", "a\\*b", 1},
        {"axb", "a\\*b", 0},
        {"\\", "\\", 1},           // a trailing backslash is a backslash
        {"a\\", "a\\", 1},
        {"a", "a\\", -1},
        {"ab", "a\\", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.text, c.pattern), c.want) << "text \"" << c.text << "\" pattern \"" << c.pattern << '"';
}

TEST(Patterns, NothingPastThePatternIsRead) {
    // The views end before the characters that would change the result.
    std::string s = "[abc]x";
    EXPECT_EQ(glob_match("b", std::string_view(s).substr(0, 4)), 1);
    std::string e = "\\*";
    EXPECT_EQ(glob_match("\\", std::string_view(e).substr(0, 1)), 1);
    std::string r = "[a-z]";
    EXPECT_EQ(glob_match("-", std::string_view(r).substr(0, 3)), 1);
}

TEST(Patterns, PatternMatch) {
    EXPECT_TRUE(pattern_match("*", ""));
    EXPECT_TRUE(pattern_match("*", "anything"));
    EXPECT_TRUE(pattern_match("a*", "abc"));
    EXPECT_FALSE(pattern_match("a*", ""));    // -1 is no match
    EXPECT_FALSE(pattern_match("abc", "abd"));
}

TEST(Patterns, PatternList) {
    const struct {
        const char* list;
        const char* text;
        bool want;
    } cases[] = {
        // a plain domain item then a negated host
        {"*.example.org,!bad.example.org", "good.example.org", true},
        {"*.example.org,!bad.example.org", "bad.example.org", false},
        // the other order: the plain item matches last
        {"!bad.example.org,*.example.org", "bad.example.org", true},
        {"*.example.org,!bad.example.org", "example.com", false},
        // capitals make no difference
        {"*.EXAMPLE.org", "Mail.Example.ORG", true},
        {"!MAIL.example.org,*", "mail.EXAMPLE.org", true},
        {"*,!MAIL.example.org", "mail.EXAMPLE.org", false},
        // items are not trimmed
        {"a, b", "b", false},
        {"a, b", " b", true},
        {"*, !b", "b", true},      // " !b" is a plain pattern that never matches "b"
        // empty lists and items
        {"", "", false},
        {"", "x", false},
        {"x,", "x", true},
        {",", "", true},           // one empty item, then the walk ends
        {",", "x", false},
        {",x", "", true},          // an empty item matches the empty text
        {"!", "", false},
        {"!x", "x", false},
        {"!x", "y", false},        // a negated item alone admits nothing
        {"*", "", true},
        {"192.168.1.*,10.*", "10.0.0.1", true},
        {"192.168.1.*,10.*", "192.168.2.1", false},
        {"[0-9]*", "7up", true},
        {"a\\,b", "a\\", true},    // the comma splits, even after a backslash
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_list_match(c.list, c.text), c.want) << c.list << " / " << c.text;
}

// Every inet_aton spelling of an address is judged as that address; a name
// that does not resolve is judged on its text.
TEST(Patterns, HostListJudgesEveryForm) {
    const std::string deny = "*,!127.*";                  // all but the loopback net
    const std::string allow = "127.0.0.*,*.example.org";  // only these
    const std::string spare = "*,!127.*,127.0.0.5";       // a later item spares one address
    struct c_t {
        const char* host;
        const char* canonical;  // the address it must resolve to ("" none looked up)
        bool deny, allow, spare;
    };
    const std::vector<c_t> cases = {
        {"127.0.0.9", "127.0.0.9", false, true, false},
        {"127.0.0.011", "127.0.0.9", false, true, false},   // octal part
        {"0177.0.0.9", "127.0.0.9", false, true, false},
        {"2130706441", "127.0.0.9", false, true, false},    // one number
        {"0x7f.0.0.9", "127.0.0.9", false, true, false},    // hex part
        {"0x7f000009", "127.0.0.9", false, true, false},
        {"127.9", "127.0.0.9", false, true, false},         // short forms
        {"127.0.9", "127.0.0.9", false, true, false},
        {"0x7f.1", "127.0.0.1", false, true, false},
        {"127.5", "127.0.0.5", false, true, false},         // its text matches the refused item itself
        {"017700000005", "127.0.0.5", false, true, true},
        {"10.1.2.3", "10.1.2.3", true, false, true},
        {"012.1.2.3", "10.1.2.3", true, false, true},       // not 12.1.2.3
        {"localhost", "127.0.0.1", false, true, false},     // a name of a refused address
    };
    for (const c_t& c : cases) {
        SCOPED_TRACE(c.host);
        const std::vector<std::string> addrs = tcp_ipv4_addresses(c.host);
        ASSERT_FALSE(addrs.empty());
        EXPECT_EQ(addrs.front(), c.canonical);
        EXPECT_EQ(host_list_match(deny, c.host, addrs), c.deny);
        EXPECT_EQ(host_list_match(allow, c.host, addrs), c.allow);
        EXPECT_EQ(host_list_match(spare, c.host, addrs), c.spare);
    }
    // Names that do not resolve: their text alone, as before.
    struct n_t {
        const char* name;
        bool deny, allow;
    };
    for (const n_t& n : std::vector<n_t>{{"pop.example.org", true, true}, {"127.evil.example", false, false},
                                         {"mail.other.net", true, false}}) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(host_list_match(deny, n.name, {}), n.deny);
        EXPECT_EQ(host_list_match(deny, n.name, {}), pattern_list_match(deny, n.name));
        EXPECT_EQ(host_list_match(allow, n.name, {}), n.allow);
    }
    // An allowed name stays allowed when its address matches no item; a name
    // allowed by text but resolving into a refused net is refused.
    EXPECT_TRUE(host_list_match(allow, "pop.example.org", {"192.0.2.7"}));
    EXPECT_FALSE(host_list_match("*.example.org,!127.*", "pop.example.org", {"192.0.2.7", "127.0.0.1"}));
    EXPECT_FALSE(host_list_match("!*.example.org", "pop.example.org", {"192.0.2.7"}));
    EXPECT_FALSE(host_list_match("", "pop.example.org", {"192.0.2.7"}));
}

TEST(Patterns, PatternListCuts) {
    // The text is cut at 511 characters, each item at 502.
    std::string text(pattern_text_max, 'a');
    EXPECT_TRUE(pattern_list_match("*a", text + "b"));
    EXPECT_FALSE(pattern_list_match("*b", text + "b"));
    std::string item(pattern_item_max, 'a');
    EXPECT_TRUE(pattern_list_match(item + "zzz", item));
    EXPECT_FALSE(pattern_list_match(item + "zzz", item + "zzz"));
    EXPECT_TRUE(pattern_list_match(item + "zzz,x", "x"));
}

class WildDir : public ::testing::Test {
protected:
    void SetUp() override {
        report_reset();
        char tmpl[] = "/tmp/qb_wild_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        report_sinks s;
        s.error = [this](const std::string& t) { errors_.push_back(t); };
        report_install(s);
    }
    void TearDown() override {
        report_reset();
        std::filesystem::remove_all(dir_);
    }
    void touch(const std::string& name) {
        int fd = ::open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::string dir_;
    std::vector<std::string> errors_;
};

TEST_F(WildDir, ListsMatchingNamesWithoutDots) {
    for (const char* n : {"m_1.dat", "m_22.dat", "M_3.dat", "index.dat", "m_4.tmp"}) touch(n);
    std::filesystem::create_directory(dir_ + "/m_5.dat");
    auto names = wild_list_dir(dir_, "m_*.dat", 100);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"m_1.dat", "m_22.dat", "m_5.dat"}));
    EXPECT_TRUE(errors_.empty());
    names = wild_list_dir(dir_, "*", 100);
    EXPECT_EQ(names.size(), 6u);   // never "." or ".."
    EXPECT_TRUE(dir_has_match(dir_, "index.*"));
    EXPECT_FALSE(dir_has_match(dir_, "*.abk"));
    EXPECT_FALSE(dir_has_match(dir_, ".*"));   // "." and ".." never count
}

TEST_F(WildDir, FullArrayWithEntriesLeftIsReported) {
    // Three matching names cannot fit two places: after two are stored the
    // third is still to be read, and the listing stops with the message.
    for (const char* n : {"a1", "a2", "a3", "zz"}) touch(n);
    auto names = wild_list_dir(dir_, "a*", 2);
    EXPECT_EQ(names.size(), 2u);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "maxwild exceeded 2>2");

    errors_.clear();
    names = wild_list_dir(dir_, "a*", 0);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "maxwild exceeded 0>0");
}

TEST_F(WildDir, RoomForEveryEntryGivesNoMessage) {
    for (const char* n : {"a1", "a2", "a3"}) touch(n);
    // Five entries in all (with "." and ".."): max 5 can never fill up
    // while entries remain.
    auto names = wild_list_dir(dir_, "a*", 5);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(WildDir, UnreadableDirectoryGivesNothing) {
    testing::internal::CaptureStderr();
    auto names = wild_list_dir(dir_ + "/missing", "*", 10);
    bool has = dir_has_match(dir_ + "/missing", "*");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(has);
    EXPECT_NE(err.find("Could not read directory file: "), std::string::npos) << err;
    EXPECT_TRUE(errors_.empty());   // a system-error report, not the error level
}

}  // namespace

// The setup wizard's lists: blanks and tabs in front of an item skipped, a
// CR or LF at its end dropped, items cut at 100 characters.
TEST(Patterns, SetupListItems) {
    const std::string long_item = std::string(100, 'a') + "*.gif";
    const struct {
        std::string list;
        std::string text;
        bool want;
    } cases[] = {
        {"*.gif, *.jpg,*.wav", "LOGO.GIF", true},
        {"*.gif, *.jpg,*.wav", "photo.JPG", true},
        {"*.gif,\t*.jpg", "a.jpg", true},
        {"*.gif\r\n", "a.gif", true},
        {"*.gif, *.jpg", "a.png", false},
        {long_item, std::string(100, 'a'), true},  // the item ends after its 100th character
        {" !x, *", "x", true},
        {"*, !x", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pattern_list_match(c.list, c.text, pattern_setup_lists), c.want) << c.list << " / " << c.text;
    // The CGI's lists keep their items as they stand.
    EXPECT_FALSE(pattern_list_match("*.gif, *.jpg", "a.jpg"));
}
