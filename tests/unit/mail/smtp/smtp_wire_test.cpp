/*
 * Checks the text that goes onto the SMTP wire: header lines, folded address lists, quoted
 * parameters and message data. Most tests run small tables of input and expected bytes straight
 * through the functions, with no connection. Header results also pass through a shared scan that
 * accepts a CRLF only at the end or before a blank or TAB, so a value cannot start a second
 * header. The folding tests then undo the folds and compare with the input, to show that nothing
 * but line ends or blanks changed.
 */
#include "mail/smtp/smtp_wire.h"

#include "mail/message/mail_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The header's lines: each must be the first line or a fold (starting with a blank or TAB).
void expect_one_header(const std::string& h, const std::string& what) {
    // Needed before the substr below, whose start would wrap below zero on a shorter string. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(h.size(), 2u) << what;
    EXPECT_EQ(h.substr(h.size() - 2), "\r\n") << what;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (h[i] == '\0') ADD_FAILURE() << "NUL in " << what;
        if (h[i] == '\r') {
            ASSERT_LT(i + 1, h.size()) << what;
            EXPECT_EQ(h[i + 1], '\n') << "bare CR in " << what;
            // The closing CRLF has nothing after it, so only earlier line ends must be followed by
            // a blank or TAB.
            if (i + 2 < h.size()) {
                EXPECT_TRUE(h[i + 2] == ' ' || h[i + 2] == '\t') << "new line in " << what;
            }
        }
        if (h[i] == '\n') {
            EXPECT_TRUE(i > 0 && h[i - 1] == '\r') << "bare LF in " << what;
        }
    }
}

}  // namespace

TEST(HeaderLine, NoValueAddsAHeaderLine) {
    // The NUL entry passes its length, 10, because a plain literal would end at the NUL and lose
    // the "Bcc" part.
    const std::vector<std::string> values = {
        "plain",
        "evil\r\nBcc: victim@x.example",
        "evil\nBcc: victim@x.example",
        "evil\rBcc: victim@x.example",
        std::string("nul\0Bcc: x", 10),
        "=?iso-8859-1?B?YWJj?=\n =?iso-8859-1?B?ZGVm?=",  // an encoder fold
        "piece\r\n\tnext",                                // a fold of the address folder
        "ends in line end\r\n",
        "\n",
        "",
    };
    for (const std::string& v : values) expect_one_header(header_line("Subject", v), v);
    EXPECT_EQ(header_line("Subject", "a\nb"), "Subject: a\r\n b\r\n");
    // A line end already followed by a blank gets no second one, so this gives the same bytes as
    // "a\nb".
    EXPECT_EQ(header_line("Subject", "a\n b"), "Subject: a\r\n b\r\n");
    EXPECT_EQ(header_line("Subject", "a\r\nb"), "Subject: a\r\n b\r\n");
    EXPECT_EQ(header_line("Subject", ""), "Subject: \r\n");
    // Six bytes in, six out: CR, LF and NUL each become one blank, hence two blanks between a and
    // b.
    EXPECT_EQ(header_value_clean(std::string("a\r\nb\0c", 6)), "a  b c");
}

TEST(FoldAddressLine, BreaksAtTheLastBlankOrComma) {
    std::string list;
    for (int i = 0; i < 100; ++i) list += (i ? ", " : "") + std::string("user") + std::to_string(i) + "@x.example";
    std::string f = fold_address_line(list, 100);
    std::size_t start = 0;
    std::string joined;
    for (;;) {
        // Each fold is CRLF plus TAB, three bytes, which are left out of the piece measured
        // against the limit of 100.
        std::size_t end = f.find("\r\n\t", start);
        std::string piece = f.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(piece.size(), 100u);
        joined += piece;
        if (end == std::string::npos) break;
        start = end + 3;
    }
    // A fold may replace the blank after a comma, so blanks are dropped on both sides; a lost
    // comma or address would still show.
    std::erase(joined, ' ');
    std::string bare = list;
    std::erase(bare, ' ');
    EXPECT_EQ(joined, bare);  // only blanks were taken by the folds
    // No break point: one unbroken line.
    std::string solid(1500, 'a');
    EXPECT_EQ(fold_address_line(solid), solid);
    // Blanks inside quotes are no break points.
    std::string quoted = "\"" + std::string(950, ' ') + "\" a@b";
    // The 950 quoted blanks stay together, and the fold takes the place of the single blank after
    // the closing quote.
    EXPECT_EQ(fold_address_line(quoted), "\"" + std::string(950, ' ') + "\"\r\n\ta@b");
}

TEST(QuotedParam, QuotedPairs) {
    EXPECT_EQ(quoted_param("a \"b\" c\\d"), "\"a \\\"b\\\" c\\\\d\"");
}

TEST(DataLines, DotStuffingAndLineEnds) {
    struct row {
        std::string in;
        std::string wire;
        std::string copy;
    };
    // The wire form adds a dot to a line that starts with one and ends lines in CRLF; the copy has
    // no added dots and plain LF. Lone CR, lone LF and CRLF each end one line, an unfinished last
    // line is closed, and empty input still gives one empty line.
    const std::vector<row> rows = {
        {"", "\r\n", "\n"},
        {".", "..\r\n", ".\n"},
        {"a\n.\nb", "a\r\n..\r\nb\r\n", "a\n.\nb\n"},
        {"a\r\n.\r\n", "a\r\n..\r\n", "a\n.\n"},
        {"a\rb\r", "a\r\nb\r\n", "a\nb\n"},
        {"..x\n\n", "...x\r\n\r\n", "..x\n\n"},
        {"\r\n--b\r\n", "\r\n--b\r\n", "\n--b\n"},
    };
    for (const row& r : rows) {
        std::string wire, copy;
        data_lines_append(r.in, wire, &copy);
        EXPECT_EQ(wire, r.wire) << r.in;
        EXPECT_EQ(copy, r.copy) << r.in;
    }
}

TEST(HeaderLine, LongLinesFoldAtWhiteSpaceWithinTheLineLimit) {
    struct row {
        std::string value;
        bool folds;   // a fold is expected
        bool fits;    // every line within the limit
    };
    const std::string word(400, 'w');
    const std::vector<row> rows = {
        {std::string(smtp_line_octets_max - 9, 'a'), false, true},  // "Subject: " plus the value: the limit exactly
        {word + " " + word + " " + word, true, true},
        {"\"" + std::string(600, 'n') + "\" <" + std::string(500, 'r') + "@x.example>", true, true},
        {std::string(1200, 's'), true, false},  // no white space in the value: only the blank after the name
        {word + "\n " + word + " " + word + " " + word, true, true},  // an encoder fold before
    };
    for (const row& r : rows) {
        const std::string h = header_line("Subject", r.value);
        expect_one_header(h, r.value.substr(0, 40));
        bool fits = true;
        int lines = 0;
        for (std::size_t start = 0; start < h.size(); ++lines) {
            const std::size_t end = h.find("\r\n", start);
            // The length leaves out the CRLF, so the first row, 9 bytes of "Subject: " plus the
            // value, lands exactly on the limit and passes.
            if (end - start > smtp_line_octets_max) fits = false;
            start = end + 2;
        }
        EXPECT_EQ(fits, r.fits) << r.value.substr(0, 40);
        // A line end already in the value accounts for one extra line, so the last row must reach
        // three lines to count as folded.
        EXPECT_EQ(lines > 1 + (r.value.find('\n') != std::string::npos ? 1 : 0), r.folds) << r.value.substr(0, 40);
        // Folding only adds line ends: unfolded, the value is back.
        std::string unfolded;
        // Removes only the CRLF pairs and keeps the blank after each, since these folds go in
        // front of white space that was already there.
        for (std::size_t i = 0; i < h.size(); ++i) {
            if (h.compare(i, 2, "\r\n") == 0) {
                ++i;
                continue;
            }
            unfolded += h[i];
        }
        std::string expect = "Subject: " + r.value;
        std::erase(expect, '\n');
        EXPECT_EQ(unfolded, expect) << r.value.substr(0, 40);
    }
}
