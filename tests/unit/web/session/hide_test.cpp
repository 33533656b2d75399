/*
 * Checks the reversible hiding of texts and passwords and the hand-over of a login to another
 * program. ini_auto_login_line fills a numbered table; send_auto_login takes an entry from it,
 * leaves the password in a file in the entry's directory and returns a redirect header that names
 * the file; pass_file_read gives the password back once. The file tests each work in a scratch
 * directory of their own, where they can plant files of a chosen name and age.
 */
#include "web/session/auto_login.h"
#include "web/session/hide.h"

#include "lib/lang.h"
#include "web/page/escape.h"

#include <gtest/gtest.h>

#include "tests/unit/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch directory with translations off and the escape state fresh.
struct hide_dir : temp_dir {
    hide_dir() : temp_dir("qb_hide") {
        lang_off();
        escape_reset();
    }
};

// Finds a parameter that follows an ampersand, so the first one after the question mark is not
// found. The value runs to the next ampersand or newline: "&pass_file=pf_ab&" gives "pf_ab". A
// missing name gives an empty string.
std::string query_value(const std::string& header, const std::string& name) {
    std::size_t at = header.find("&" + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return header.substr(at, header.find_first_of("&\n", at) - at);
}

}  // namespace

TEST(Hide, RoundTripOfEverySevenBitText) {
    std::string all;
    // Codes 1 to 126 stay below the modulus of 127, so each of them can come back.
    for (int c = 1; c < 127; ++c) all += static_cast<char>(c);
    for (const std::string& text : {std::string(), std::string("a"), all, std::string(511, 'z'), all + all + all + all}) {
        for (const std::string& key : {std::string("k"), std::string("jo@mail"), std::string(600, 'q')}) {
            const std::string hidden = x_hide(std::string_view(key), text, 77, "");
            const std::size_t n = std::min<std::size_t>(text.size(), 511);
            // Two characters stand for each character of text and two more end it, so "a" gives 4
            // and an empty text 2.
            EXPECT_EQ(hidden.size(), 2 * n + 2);
            EXPECT_EQ(x_unhide(key, hidden, 77, ""), text.substr(0, 511));
            // Another number must not bring the text back. An empty text has nothing to garble, so
            // the added x keeps the comparison unequal in that case.
            EXPECT_NE(x_unhide(key, hidden, 78, ""), text.substr(0, 511) + (n == 0 ? "x" : ""));
        }
    }
    // With an empty key the last argument takes its place.
    EXPECT_EQ(x_hide(std::string_view(""), "secret", 5, "site"), x_hide(std::string_view("site"), "secret", 5, ""));
    // Hidden bytes stay below the modulus, so 8-bit characters do not come back.
    const std::string eight = "caf\xe9";
    EXPECT_NE(x_unhide("k", x_hide(std::string_view("k"), eight, 1, ""), 1, ""), eight);
}

TEST(Hide, EmptyTextAndAddmod) {
    EXPECT_EQ(x_hide(std::string_view("k"), "", 0, ""), "00");
    EXPECT_EQ(x_hide(std::string_view("k"), "abc", 9, "").substr(6), "00");
    EXPECT_EQ(x_addmod(0, 0), 0);
    EXPECT_EQ(x_addmod(126, 1), 0);
    EXPECT_EQ(x_addmod(-1, 0), 126);
    // Negative and larger steps wrap too: b goes up to 255, twice the modulus of 127 and one more,
    // and taking it off again returns a.
    for (int a = 0; a < 127; ++a)
        for (int b = 0; b < 256; b += 17) EXPECT_EQ(x_addmod(x_addmod(a, b), -b), a);
}

TEST(Hide, MissingKeyEndsTheProcess) {
    // No key at all is fatal, unlike the empty key above; the call runs in a child process, so the
    // test program survives its exit.
    EXPECT_EXIT(x_hide(std::nullopt, "x", 0, ""), ::testing::ExitedWithCode(1), "");
}

TEST(PassScramble, RoundTrip) {
    std::string t = "pa\xffss\x01";
    // Works in place and, unlike x_hide, lets 8-bit characters come back.
    EXPECT_EQ(pass_scramble(t, "jo"), 1);
    EXPECT_NE(t, "pa\xffss\x01");
    EXPECT_EQ(pass_unscramble(t, "jo"), 1);
    EXPECT_EQ(t, "pa\xffss\x01");
    EXPECT_EQ(pass_scramble(t, ""), 0);
}

TEST(AutoLoginLine, NumbersAndWords) {
    auto_login_table table;
    // 0 and 11 lie outside the accepted numbers, and an entry needs both an address and a
    // directory.
    EXPECT_EQ(ini_auto_login_line(table, "0 http://x /tmp"), 0);
    EXPECT_EQ(ini_auto_login_line(table, "11 http://x /tmp"), 0);
    EXPECT_EQ(ini_auto_login_line(table, "3 http://x"), 0);
    EXPECT_EQ(ini_auto_login_line(table, "3\thttp://x\t/tmp\r\n"), 1);
    // Entries count from 1 and the table from 0, so entry 3 lands at index 2.
    EXPECT_EQ(table[2]->url, "http://x");
    EXPECT_EQ(table[2]->path, "/tmp");
    EXPECT_EQ(table[2]->extra, "");
    EXPECT_EQ(ini_auto_login_line(table, "3 http://y $(workarea)/p ,a=1"), 1);
    EXPECT_EQ(table[2]->url, "http://y");
    EXPECT_EQ(table[2]->extra, ",a=1");
}

TEST(AutoLogin, HandOverAndOneTimeRead) {
    hide_dir d;
    auto_login_table table;
    ASSERT_EQ(ini_auto_login_line(table, "1 $(server)/cgi-bin/other $(workarea) tpl=2"), 1);
    auto_login_request req;
    req.n = "1";
    req.settings_read = true;
    req.pop_user = "jo&x";
    req.password = "s3cr\xe9t";
    req.workarea = d.path.string();
    req.https = true;
    req.server_name = "Mail.Example.org";
    req.extra = "%2Clang%3Dde";
    std::string error;
    const std::optional<std::string> header = send_auto_login(table, req, error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->rfind("Content-type: text/html\nLocation: https://mail.example.org/cgi-bin/other?cmd=auto_login&user=jo%26x&pass_file=pf_", 0), 0u) << *header;
    // The request's extra decodes to ",lang=de"; it follows the entry's tpl=2 directly, and its
    // comma is gone.
    EXPECT_NE(header->find("&tpl=2lang=de&&\nCache-Control: no-store\nReferrer-Policy: no-referrer\nContent-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n\n"), std::string::npos) << *header;
    const std::string base = query_value(*header, "pass_file");
    ASSERT_EQ(base.size(), 3 + k_pass_name_random);
    struct stat st {};
    ASSERT_EQ(::stat((d.path / (base + ".tmp")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(pass_file_read(base, "jo&x", d.path.string()), "s3cr\xe9t");
    EXPECT_EQ(pass_file_read(base, "jo&x", d.path.string()), "");  // once only
}

TEST(AutoLogin, Refusals) {
    hide_dir d;
    auto_login_table table;
    ASSERT_EQ(ini_auto_login_line(table, "2 http://other/cgi /nonexistent/dir"), 1);
    ASSERT_EQ(ini_auto_login_line(table, "1 http://other/cgi $(workarea)"), 1);
    auto_login_request req;
    req.settings_read = true;
    req.pop_user = "jo";
    req.password = "pw";
    req.workarea = d.path.string();
    req.server_name = "x";
    struct row {
        std::string n, extra;
        bool read;
        std::string pw;
    };
    // Each row spoils one thing: number 0, a number without an entry, settings not read, no
    // password, an encoded CR LF that would start a new header line, a control character, and an
    // entry whose directory does not exist.
    for (const row& r : std::vector<row>{{"0", "", true, "pw"},
                                         {"3", "", true, "pw"},
                                         {"1", "", false, "pw"},
                                         {"1", "", true, ""},
                                         {"1", "a%0D%0ALocation:%20evil", true, "pw"},
                                         {"1", "a%7F", true, "pw"},
                                         {"2", "", true, "pw"}}) {
        auto_login_request q = req;
        q.n = r.n;
        q.extra = r.extra;
        q.settings_read = r.read;
        q.password = r.pw;
        std::string error;
        EXPECT_FALSE(send_auto_login(table, q, error)) << r.n << r.extra;
        // The message is the same for each cause, so it does not tell which check refused.
        EXPECT_EQ(error, "Transfer " + std::to_string(std::atoi(r.n.c_str())) + " failed");
    }
    // The base request with a valid number and extra goes through, so the rows above fail by what
    // they changed.
    std::string error;
    auto_login_request plain = req;
    plain.n = "1";
    plain.extra = "b=2";
    const auto h = send_auto_login(table, plain, error);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->rfind("Content-type: text/html\nLocation: http://other/cgi?cmd=auto_login&user=jo&pass_file=pf_", 0), 0u);
    EXPECT_NE(h->find("&b=2&&\nCache-Control: no-store\nReferrer-Policy: no-referrer\nContent-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n\n"), std::string::npos);
}

TEST(PassFileRead, NamesAndAge) {
    hide_dir d;
    for (const char* bad : {"../etc/passwd", "pf_a/b", "x", "pf_", "pf_a.b", "user"}) EXPECT_EQ(pass_file_read(bad, "jo", d.path.string()), "") << bad;
    EXPECT_EQ(pass_file_read("", "jo", d.path.string()), "");
    EXPECT_EQ(pass_file_read("pf_abc", "", d.path.string()), "");
    EXPECT_EQ(pass_file_read("pf_missing", "jo", d.path.string()), "");
    const fs::path old = d.path / "pf_old.tmp";
    std::ofstream(old) << "xx\n";
    // Ten minutes is past the age limit; the read then gives nothing and deletes the file as well.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::seconds(600));
    EXPECT_EQ(pass_file_read("pf_old", "jo", d.path.string()), "");
    EXPECT_FALSE(fs::exists(old));
    // The sender clears old pass files from its directory.
    const fs::path stale = d.path / "pf_stale.tmp";
    std::ofstream(stale) << "xx\n";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::seconds(600));
    auto_login_table table;
    ini_auto_login_line(table, "1 http://o/c $(workarea)");
    auto_login_request req;
    req.n = "1";
    req.settings_read = true;
    req.pop_user = "jo";
    req.password = "pw";
    req.workarea = d.path.string();
    std::string error;
    ASSERT_TRUE(send_auto_login(table, req, error));
    EXPECT_FALSE(fs::exists(stale));
}
