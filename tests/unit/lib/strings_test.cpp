/*
 * Checks the text helpers, mostly with tables of input and expected result: bounded copy and
 * append, formatting into buffers and strings, and case folding and comparing that treat only
 * ASCII as having case. The tables put the edges side by side: size 0, missing text, embedded NULs
 * and bytes from 128 up. Return values are checked along with the text, because they differ in
 * meaning between helpers that look alike.
 */
#include "lib/strings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

// The destination starts as "previous", so a row that expects "" also shows that old content is
// replaced. The returned number is the length of the text now in dst, not that of the source:
// "abcdef" with n=3 gives 3.
TEST(Strncpy0, CopiesAtMostNCharacters) {
    struct row {
        std::string_view src;
        std::size_t n;
        const char* want;
    };
    const std::vector<row> rows = {
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
        {"ab", 3, "ab"},
        {"abc", 0, ""},
        {std::string_view{}, 5, ""},  // a missing text gives ""
    };
    for (const row& r : rows) {
        std::string dst = "previous";
        std::size_t end = strncpy0(dst, r.src, r.n);
        EXPECT_EQ(dst, r.want) << r.src << " n=" << r.n;
        EXPECT_EQ(end, std::strlen(r.want));
    }
}

TEST(Strncpy0, StandardFieldKeeps511) {
    std::string dst;
    strncpy0(dst, std::string(2000, 'x'), k_str_max);
    EXPECT_EQ(dst.size(), 511u);
}

// Here n limits the combined length, not the number of characters appended: "ab" plus "xyz" with
// n=4 has room for two more and gives "abxy".
TEST(Strncat0, BoundsTheWholeText) {
    struct row {
        std::string dst;
        std::string_view src;
        std::size_t n;
        const char* want;
    };
    const std::vector<row> rows = {
        {"ab", "xyz", 4, "abxy"},
        {"ab", "xyz", 10, "abxyz"},
        {"ab", "", 4, "ab"},
        {"ab", std::string_view{}, 4, "ab"},  // a missing src appends nothing
        {"abcdef", "xyz", 4, "abcd"},         // a dst already longer is cut
        {"abcd", "xyz", 4, "abcd"},
        {"", "xyz", 0, ""},
    };
    // Each row is copied, because the call changes dst in place and the table is const. The
    // returned reference must be that same dst.
    for (row r : rows) {
        std::string& got = strncat0(r.dst, r.src, r.n);
        EXPECT_EQ(&got, &r.dst);
        EXPECT_EQ(r.dst, r.want) << r.src << " n=" << r.n;
    }
}

// The return value is the length the full text would have had, so a caller sees a cut by comparing
// it with the size. The buffer itself keeps at most n-2 characters, one fewer than plain snprintf:
// size 4 turns "abcdef" into "ab" and returns 6.
TEST(SafeSnprintf, BufferKeepsNMinusTwoCharacters) {
    char buf[k_str_size];
    std::string big(600, 'q');
    int full = safe_snprintf(buf, sizeof buf, "%s", big.c_str());
    EXPECT_EQ(full, 600);
    EXPECT_EQ(std::strlen(buf), 510u);

    EXPECT_EQ(safe_snprintf(buf, 10, "%d-%s", 42, "ab"), 5);
    EXPECT_STREQ(buf, "42-ab");
    EXPECT_EQ(safe_snprintf(buf, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(safe_snprintf(buf, 2, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "");
}

// Sizes of 0 and below must leave the buffer untouched and still return the full length. Size 1
// has room for the terminator alone, so just buf[1] changes and its neighbours keep their '#'.
TEST(SafeSnprintf, BufferSmallSizesWriteNothingOutside) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // Pretend the buffer starts at buf + 1 so a write at [-1] would show.
    EXPECT_EQ(safe_snprintf(buf + 1, 0, "%s", "abc"), 3);
    EXPECT_EQ(safe_snprintf(buf + 1, -5, "%s", "abc"), 3);
    for (char c : buf) EXPECT_EQ(c, '#');

    EXPECT_EQ(safe_snprintf(buf + 1, 1, "%s", "abc"), 3);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(buf[1], '\0');
    EXPECT_EQ(buf[2], '#');
}

// Both forms must cut at the same place. The text "xyyyyz" has 6 characters, so n=7 keeps 5 of
// them and n=8 is the first size that keeps all. With n of 0 or less the string keeps its old
// value.
TEST(SafeSnprintf, StringFormMatchesBufferForm) {
    for (int n : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 20}) {
        char buf[32];
        std::memset(buf, 0, sizeof buf);
        std::string out = "old";
        int a = safe_snprintf(buf, n, "x%sz", "yyyy");
        int b = safe_snprintf(out, n, "x%sz", "yyyy");
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a, 6);
        if (n <= 0)
            EXPECT_EQ(out, "old");
        else
            EXPECT_EQ(out, buf) << n;
    }
}

// vformat_string takes a va_list, which only a variadic function can make, hence this wrapper. The
// attribute lets the compiler check the arguments against the format.
std::string vformat_via(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_via(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out = vformat_string(fmt, ap);
    va_end(ap);
    return out;
}

TEST(FormatString, KeepsTheWholeTextOfAnyLength) {
    std::string big(70000, 'b');
    EXPECT_EQ(format_string("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(vformat_via("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(format_string("%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(vformat_via("%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(format_string("%s", ""), "");
    // The result has its length from the formatter, not from a search for NUL, so a formatted '\0'
    // counts as one of the 3 characters.
    EXPECT_EQ(format_string("a%cb", '\0').size(), 3u);
}

// The copy belongs to the caller and is released with free(), not delete.
TEST(Strdup0, CopiesOrGivesNothing) {
    char* c = strdup0("hello");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "hello");
    std::free(c);
    EXPECT_EQ(strdup0(nullptr), nullptr);
}

// '@' and '[' sit directly before 'A' and after 'Z', so they catch a range that is one too wide.
// The high bytes would change under a Latin-1 locale and must not. Both functions work in place
// and hand back their argument.
TEST(CaseFolding, DowncaseTouchesOnlyAsciiLetters) {
    std::string t = "AbC-Z[@]\xC4\xE4\x80\xFF";
    std::string& r = text_downcase(t);
    EXPECT_EQ(&r, &t);
    EXPECT_EQ(t, "abc-z[@]\xC4\xE4\x80\xFF");

    std::string u = "MiXeD";
    EXPECT_EQ(strlower_null(&u), &u);
    EXPECT_EQ(u, "mixed");
    EXPECT_EQ(strlower_null(nullptr), nullptr);
}

TEST(TrimRight, CutsTrailingBlanksAndLineEnds) {
    std::string t = "text \t\r\n";
    EXPECT_EQ(trim_right(t), "text");
    t = " \r\n";
    EXPECT_EQ(trim_right(t), "");
}

TEST(CaseFolding, LowerCopyAndCharacterFoldOnlyAsciiLetters) {
    const std::string_view t = "AbC-Z[@]\xC4\xE4\x80\xFF";
    EXPECT_EQ(ascii_lower(t), "abc-z[@]\xC4\xE4\x80\xFF");
    EXPECT_EQ(ascii_lower(""), "");
    // The one-character form must agree with the string form for every byte of the sample,
    // including those that are negative as a signed char.
    for (char c : t) EXPECT_EQ(ascii_lower_char(c), ascii_lower(std::string(1, c))[0]) << static_cast<int>(c);
}

TEST(AsciiCasecmp, OrdersLikeStrcmpAfterFolding) {
    struct row {
        std::string a, b;
        int sign;
    };
    const std::vector<row> rows = {
        {"Abc", "aBC", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"", "", 0},
        {"abc", "ab", 1},
        {"ab", "abc", -1},
        {"[", "{", -1},                // only letters fold
        {"\xE4", "\xC4", 1},           // bytes >= 128 are not folded, taken unsigned
        {"\x80", "a", 1},              // unsigned: 0x80 > 'a'
        {"ab\0x"s, "ab\0y"s, 0},       // a NUL ends the text
    };
    for (const row& r : rows) {
        int got = ascii_casecmp(r.a, r.b);
        // Only the sign is compared, reduced to -1, 0 or 1, since the size of the result depends
        // on the bytes that differ.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " / " << r.b;
    }
    EXPECT_EQ(ascii_casecmp("a", "B"), 'a' - 'b');
}

// The first 6 characters, "hello " after folding, are equal; the 7th compares 'w' with 't' and
// gives a positive result. A text that ends early counts as smaller, so "abc" is above "ab".
TEST(AsciiNcasecmp, StopsAfterN) {
    EXPECT_EQ(ascii_ncasecmp("HELLO world", "hello there", 6), 0);
    EXPECT_GT(ascii_ncasecmp("HELLO world", "hello there", 7), 0);
    EXPECT_EQ(ascii_ncasecmp("abc", "xyz", 0), 0);
    EXPECT_GT(ascii_ncasecmp("abc", "ab", 3), 0);
}

// Returns 1 for equal, the reverse of the casecmp functions. Setting bit 0x20 folds more than
// letters: '[' (0x5B) becomes '{' (0x7B), and '_' (0x5F) equals 0x7F.
TEST(StreqNocase, SetsBit0x20OnUpperHalfOfAscii) {
    struct row {
        std::string_view a, b;
        int want;
    };
    const std::vector<row> rows = {
        {"a[b", "A{B", 1},
        {"Inbox", "INBOX", 1},
        {"\\]^", "|}~", 1},
        {"_", "\x7F", 1},
        {"@", "`", 0},                // '@' (0x40) is compared as it is
        {"1", "!", 0},                // low bytes as they are
        {"x\xC4", "X\xE4", 0},        // bytes >= 128 must be equal as they are
        {"x\xC4", "X\xC4", 1},
        {"abc", "ab", 0},
        {"", "", 1},
    };
    for (const row& r : rows) EXPECT_EQ(streq_nocase(r.a, r.b), r.want) << r.a << " / " << r.b;
}

// Zero means that the first n characters match. A difference or an end before the n-th character
// gives a plain 1, whichever text is smaller; only at the n-th is the upper-case difference
// returned, as in 'Z' - 'B' = 24. The sign therefore gives no order to sort by.
TEST(PrefixCasecmp, Table) {
    struct row {
        const char* a;
        const char* b;
        std::size_t n;
        int want;
    };
    const std::vector<row> rows = {
        {"pass x", "PASS", 4, 0},
        {"pa", "pass", 4, 1},       // a text ends before n characters
        {"pass", "pa", 4, 1},
        {"xass", "pass", 4, 1},     // differ before the n-th character
        {"pasS", "PASs", 4, 0},
        {"pasa", "pasb", 4, 'A' - 'B'},
        {"pasz", "pasb", 4, 'Z' - 'B'},
        {"abc", "xyz", 0, 0},
        {"", "", 0, 0},
        {"+OK", "+ok", 3, 0},
        {nullptr, "pass", 4, 1},
        {"pass", nullptr, 4, 1},
    };
    for (const row& r : rows)
        EXPECT_EQ(prefix_casecmp(r.a, r.b, r.n), r.want)
            << (r.a ? r.a : "(none)") << " / " << (r.b ? r.b : "(none)") << " n=" << r.n;
    // The view form agrees, and a NUL inside a view ends its text.
    EXPECT_EQ(prefix_casecmp(std::string("pass x"), std::string_view("PASS"), 4), 0);
    EXPECT_EQ(prefix_casecmp("pa\0ss"s, std::string_view("pass"), 4), 1);
}

// Two missing texts do not count as equal: a null on either side, or on both, gives 1.
TEST(StrcmpNull, MissingGivesOne) {
    EXPECT_EQ(strcmp_null(nullptr, "a"), 1);
    EXPECT_EQ(strcmp_null("a", nullptr), 1);
    EXPECT_EQ(strcmp_null(nullptr, nullptr), 1);
    EXPECT_EQ(strcmp_null("a", "a"), 0);
    EXPECT_LT(strcmp_null("a", "b"), 0);
}

TEST(PathSlashes, TurnsBackslashes) {
    std::string p = "C:\\mail\\in box\\x.txt";
    EXPECT_EQ(&path_slashes(p), &p);
    EXPECT_EQ(p, "C:/mail/in box/x.txt");
}
