/*
 * Checks the functions that build and take apart mail text: mailbox names, address lists, message
 * ids, dates, quoted-printable lines and wrapping. The helpers come first: one drains a scanner
 * into a vector, one holds a time zone for a block, and one undoes the encoding so that a round
 * trip can be compared with its input. The time zone is process-wide state, so the date test must
 * put it back; the message id counter belongs to the caller instead.
 */
#include "mail/message/mail_format.h"

#include "mail/message/addr.h"

#include "lib/codecs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Copies each token into its own string, so the result does not depend on the scanner or the
// scanned text staying alive.
std::vector<std::string> tokens(std::string_view text, std::string_view seps) {
    addr_tokenizer s(text, seps, comment_rule::first_close);
    std::vector<std::string> out;
    while (auto t = s.next()) out.emplace_back(*t);
    return out;
}

// Sets TZ for one test and restores it.
struct tz_guard {
    std::string old;
    // Tells an unset TZ from one set to an empty string, so that the destructor can unset it
    // again; old means something only when this is true.
    bool had;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
    // then makes the C library read the new zone.
    explicit tz_guard(const char* tz) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Runs at the end of the block even after a failed EXPECT, so later tests see the zone they
    // started with.
    ~tz_guard() {
        if (had)
            ::setenv("TZ", old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
};

// Decodes quoted-printable lines (CR LF separated) back to the original line.
std::string qp_decode_all(const std::string& encoded) {
    std::string out;
    std::size_t start = 0;
    // The <= lets an empty input, or an empty last line after a CR LF, still be decoded once; the
    // break below ends the loop.
    while (start <= encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        std::string line = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += qp_decode_line(line);
        // A newline goes back in only where qp_line_end() reports one after the decode; lines
        // split by a soft break are simply joined. The last line has no separator, so it gains
        // nothing.
        if (qp_line_end() == "\n" && end != std::string::npos) out += "\n";
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out;
}

}  // namespace

// With a single @ the cut falls there; with two it falls at the second, so a login that is itself
// an address stays whole. The prefix and suffix are then stripped from what is left.
TEST(MailboxName, CutsAtSecondAtThenSuffixAndPrefix) {
    struct row {
        const char* login;
        const char* prefix;
        const char* suffix;
        const char* out;
    };
    const std::vector<row> rows = {
        {"bob@pop.example", "", "", "bob"},
        {"bob@corp.example@pop.example", "", "", "bob@corp.example"},
        {"webbob@pop.example", "web", "", "bob"},
        {"bob.x@pop.example", "", ".x", "bob"},
        {"ab@pop.example", "abc", "", ""},   // not longer than the prefix
        {"abc@pop.example", "abc", "", ""},
        {"noat", "", "", "noat"},
    };
    for (const row& r : rows) EXPECT_EQ(mailbox_name(r.login, r.prefix, r.suffix), r.out) << r.login;
}

TEST(LoginAddress, MailboxWithAtKeepsTheLoginUser) {
    EXPECT_EQ(login_address("bob", "bob", "mail.example"), "bob@mail.example");
    EXPECT_EQ(login_address("bob@corp.example", "bob@corp.example", "mail.example"), "bob@corp.example");
}

TEST(AddrAngle, BracketsOnlyWhenMissing) {
    // No value gives an empty result, whereas a value that is present but empty gives "<>".
    EXPECT_EQ(addr_angle(std::nullopt), "");
    EXPECT_EQ(addr_angle(std::string_view("")), "<>");
    EXPECT_EQ(addr_angle(std::string_view("a@b")), "<a@b>");
    EXPECT_EQ(addr_angle(std::string_view("Jo <a@b>")), "Jo <a@b>");
    // The text is cut to addr_angle_max first and the two brackets come on top. The temporary
    // string lives until the full expression ends, so the view stays valid during the call.
    EXPECT_EQ(addr_angle(std::string_view(std::string(2000, 'x'))).size(), addr_angle_max + 2);
}

TEST(TextDropQuoted, LeavesOutQuotedSections) {
    EXPECT_EQ(text_drop_quoted("\"Smith, Jo\" <jo@x>, b@y", 100), " <jo@x>, b@y");
    // An unclosed quote drops everything after it.
    EXPECT_EQ(text_drop_quoted("a\"open", 100), "a");
    EXPECT_EQ(text_drop_quoted("abcdef", 3), "abc");
}

TEST(AddrScanner, RespectsQuotesAndComments) {
    EXPECT_EQ(tokens("Jo Smith <jo@x>, b@y", ", <>"), (std::vector<std::string>{"Jo", "Smith", "jo@x", "b@y"}));
    // Comma and blank are both separators, yet neither splits a quoted or parenthesised section,
    // and the delimiters stay in the token.
    EXPECT_EQ(tokens("\"Smith, Jo\" <jo@x>", ", <>"), (std::vector<std::string>{"\"Smith, Jo\"", "jo@x"}));
    EXPECT_EQ(tokens("jo@x (Jo, Smith), b@y", ", <>"), (std::vector<std::string>{"jo@x", "(Jo, Smith)", "b@y"}));
    // Runs of separators yield no empty tokens.
    EXPECT_EQ(tokens(",,, ", ", <>"), std::vector<std::string>{});
    EXPECT_EQ(tokens("a@b\r\n c@d\te@f", ", <>\t\r\n"), (std::vector<std::string>{"a@b", "c@d", "e@f"}));
}

TEST(AddrScanner, WorkBetweenTokensDoesNotDisturbTheScan) {
    // Both scanners are alive at once and must each keep their own position. With shared state, as
    // in strtok, the inner scan would make the outer one lose "b@y".
    addr_tokenizer outer("a@x, b@y", ", <>", comment_rule::first_close);
    std::vector<std::string> got;
    while (auto t = outer.next()) {
        // A nested scan, as a recipient's book look-up might run.
        addr_tokenizer inner("p, q, r", ", ", comment_rule::first_close);
        while (inner.next()) {
        }
        got.emplace_back(*t);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a@x", "b@y"}));
}

TEST(AddrIfAt, KeepsOnlyAddresses) {
    EXPECT_EQ(addr_if_at("jo@x"), "jo@x");
    EXPECT_EQ(addr_if_at("Jo"), std::nullopt);
    EXPECT_EQ(addr_if_at(std::string(600, 'a') + "@x")->size(), addr_token_max);
}

TEST(MessageId, CounterGrowsPerCall) {
    message_id_counter c;
    // The numbers are printed in hexadecimal, and the counter starts at 0. With the other
    // arguments equal, the counter alone keeps two ids apart.
    EXPECT_EQ(make_message_id(0x10, 0x2a, c, "mail.example"), "<10.2a.0@mail.example>");
    EXPECT_EQ(make_message_id(0x10, 0x2a, c, "mail.example"), "<10.2a.1@mail.example>");
}

TEST(MailDate, ZonesAndTheFormValue) {
    const std::time_t t = 1767603907;  // 2026-01-05 09:05:07 UTC
    {
        tz_guard g("UTC");
        EXPECT_EQ(mail_date("", "", t), "Mon, 5 Jan 2026 09:05:07 GMT");
        // The given zone name replaces only the label; the clock time stays the same.
        EXPECT_EQ(mail_date("", "EST", t), "Mon, 5 Jan 2026 09:05:07 EST");
        // A date that is already supplied is returned untouched, and t is ignored.
        EXPECT_EQ(mail_date("Tue, 6 Jan 2026 1:00:00 +0000", "", t), "Tue, 6 Jan 2026 1:00:00 +0000");
    }
    {
        // In a POSIX TZ value the offset counts westwards, so -5:30 is ahead of UTC: 09:05 becomes
        // 14:35. Below, 3 is behind, giving 06:05.
        tz_guard g("<+0530>-5:30");
        EXPECT_EQ(mail_date("", "", t), "Mon, 5 Jan 2026 14:35:07 +0530");
    }
    {
        tz_guard g("<-03>3");
        EXPECT_EQ(mail_date("", "", t), "Mon, 5 Jan 2026 06:05:07 -0300");
    }
}

TEST(TextIsPlain, EightBitAndControlBytes) {
    EXPECT_TRUE(text_is_plain("plain text\r\n\twith ESC \x1b and DEL \x7f"));
    EXPECT_FALSE(text_is_plain("caf\xe9"));
    // The explicit length of 8 is needed because a plain literal would end at the NUL and hide it.
    EXPECT_FALSE(text_is_plain(std::string("nul\0here", 8)));
    EXPECT_FALSE(text_is_plain("bell\x07"));
}

TEST(QpEncode, EscapesAndKeeps) {
    EXPECT_EQ(qp_encode("a=b\tc\xe9 d\x7f"), "a=3Db=09c=E9 d\x7f");
    // Only a blank at the end of the line is escaped, since trailing blanks can be lost in
    // transport; the one inside the text above is kept.
    EXPECT_EQ(qp_encode("ends in blank "), "ends in blank=20");
    EXPECT_EQ(qp_encode(""), "");
}

TEST(QpEncode, SoftBreaksKeepLinesShortAndDecodeBack) {
    // The lengths sit around the limit. In the fourth row the "=" needs three characters from
    // column 75 on, so it would overrun 76; in the last, 76 raw characters grow to 78 because the
    // final blank becomes =20.
    const std::vector<std::string> lines = {
        std::string(76, 'a'),                      // fits exactly: no break
        std::string(77, 'a'),
        std::string(300, '\xe9'),                  // escapes are never split
        std::string(74, 'a') + "=" + std::string(10, 'b'),
        std::string(75, 'a') + " ",
    };
    for (const std::string& l : lines) {
        std::string enc = qp_encode(l);
        std::size_t start = 0;
        for (;;) {
            std::size_t end = enc.find("\r\n", start);
            // Counts the soft break's "=" but not the CR LF.
            std::size_t len = (end == std::string::npos ? enc.size() : end) - start;
            EXPECT_LE(len, qp_line_max) << l.size();
            if (end == std::string::npos) break;
            // The inputs hold no line ends, so each CR LF found must be a soft break and follow an
            // "=".
            EXPECT_EQ(enc[end - 1], '=');
            start = end + 2;
        }
        EXPECT_EQ(qp_decode_all(enc), l);
    }
    EXPECT_EQ(qp_encode(std::string(76, 'a')).find('\r'), std::string::npos);
}

TEST(DoWrap, PlainAndHtmlBreaks) {
    struct row {
        std::string in;
        // A negative width turns wrapping off, but CR LF still becomes a plain newline.
        int width;
        // In the first HTML row the break goes in before the tag and the blank stays, whereas a
        // plain break replaces the blank.
        bool html;
        std::string out;
    };
    const std::vector<row> rows = {
        {"aaaa bbbb cccc", 10, false, "aaaa bbbb\ncccc"},
        {std::string(15, 'a'), 10, false, std::string(15, 'a')},  // a longer word stays whole
        {std::string(15, 'a') + " bb cc", 10, false, std::string(15, 'a') + "\nbb cc"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 4, false, "\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9"},  // characters, not bytes
        {"\xe2\x9c\x93\xe2\x9c\x93 \xe2\x9c\x93", 4, false, "\xe2\x9c\x93\xe2\x9c\x93 \xe2\x9c\x93"},
        {"aa\r\nbb cc", -1, false, "aa\nbb cc"},
        {"short\nlines\n", 10, false, "short\nlines\n"},
        {"abcdefghij klm", 10, false, "abcdefghij\nklm"},  // the blank at the width itself
        {"aaa bbb <b>cc</b>", 10, true, "aaa bbb \n<b>cc</b>"},  // before the tag
        {"ab \"cd ef gh\" ij", 10, true, "ab\n\"cd ef gh\"\nij"},  // never inside quotes
        {"abcdef<b x>yz", 8, true, "abcdef\n<b x>yz"},
        {"esc \x1b text that is long", 5, false, "esc \x1b text that is long"},
        {"", 10, false, ""},
    };
    for (const row& r : rows) {
        // do_wrap changes its argument in place, so it works on a copy.
        std::string t = r.in;
        do_wrap(t, r.width, r.html);
        EXPECT_EQ(t, r.out) << r.in;
    }
}

TEST(DoWrap, NoLineExceedsTheWidthWhenBlanksAllow) {
    std::string t;
    // Words are five characters long, so a line can hold five of them with blanks, 29 in all. The
    // newline after every thirteenth word mixes existing breaks with new ones.
    for (int i = 0; i < 200; ++i) t += "word" + std::to_string(i % 7) + (i % 13 ? " " : "\n");
    do_wrap(t, 30, false);
    std::size_t start = 0;
    while (start < t.size()) {
        std::size_t end = t.find('\n', start);
        // The last line may lack a newline; using the text's end here lets the loop check it and
        // then stop.
        if (end == std::string::npos) end = t.size();
        EXPECT_LE(end - start, 30u);
        start = end + 1;
    }
}
