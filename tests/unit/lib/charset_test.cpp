#include "lib/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct conversion {
    const char* what;
    std::string bytes;
    const char* charset;
    std::string expected;
};

TEST(Charset, ConvertsTheDeclaredSetToUtf8) {
    const conversion cases[] = {
        {"ISO-8859-1 is read as Windows-1252", "J\xfcrgen M\xfcller \x80", "iso-8859-1", "Jürgen Müller €"},
        {"quoted set name, other case", "Gr\xfc\xdf" "e", "\"ISO-8859-1\"", "Grüße"},
        {"ISO-8859-2", "\xb3\xf3\xbf" "ko", "iso-8859-2", "łóżko"},
        {"ISO-8859-15 euro", "\xa4", "ISO-8859-15", "€"},
        {"Windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "windows-1251", "Привет"},
        {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", "Привет"},
        {"ISO-2022-JP", "\x1b$B$3$s$K$A$O\x1b(B", "iso-2022-jp", "こんにちは"},
        {"Shift_JIS", "\x82\xb1\x82\xf1", "shift_jis", "こん"},
        {"EUC-JP", "\xa4\xb3\xa4\xf3", "euc-jp", "こん"},
        {"EUC-KR", "\xc7\xd1\xb1\xdb", "euc-kr", "한글"},
        {"GB2312 (read as GBK)", "\xd6\xd0\xce\xc4", "gb2312", "中文"},
        {"Big5", "\xa4\xa4\xa4\xe5", "big5", "中文"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x9c\x93", "utf-8", "café ✓"},
        {"RFC 2231 language suffix", "caf\xc3\xa9", "UTF-8*fr", "café"},
        {"unlabelled valid UTF-8 kept", "\xe2\x80\x93", "", "–"},
        {"unlabelled 8-bit as Windows-1252", "\x93quoted\x94", "", "“quoted”"},
        {"us-ascii label with 8-bit bytes", "na\xefve", "us-ascii", "naïve"},
        {"unknown set read as unlabelled", "na\xefve", "x-no-such-set", "naïve"},
        {"a hostile set name is no set", "na\xefve", "../../etc", "naïve"},
        {"ASCII stays as it is", "plain text", "iso-2022-jp", "plain text"},
    };
    for (const conversion& c : cases) EXPECT_EQ(to_utf8(c.bytes, c.charset), c.expected) << c.what;
}

TEST(Charset, OneReplacementPerBadRun) {
    const conversion cases[] = {
        {"UTF-8 with a stray byte", "a\xff" "b", "utf-8", "a\xEF\xBF\xBD" "b"},
        {"a run of bad bytes is one replacement", "a\xff\xfe\xfd" "b", "utf-8", "a\xEF\xBF\xBD" "b"},
        {"two runs, two replacements", "\xff" "a\xff", "utf-8", "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
        {"a truncated sequence at the end", "ab\xe2\x9c", "utf-8", "ab\xEF\xBF\xBD"},
        {"an overlong form", "\xc0\xaf", "utf-8", "\xEF\xBF\xBD"},
        {"a surrogate", "\xed\xa0\x80", "utf-8", "\xEF\xBF\xBD"},
        {"Shift_JIS cut inside a character", "\x82\xb1\x82", "shift_jis", "こ\xEF\xBF\xBD"},
        {"a byte Windows-1252 leaves undefined", "a\x81" "b", "windows-1252", "a\xEF\xBF\xBD" "b"},
    };
    for (const conversion& c : cases) {
        const std::string got = to_utf8(c.bytes, c.charset);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(utf8_valid(got)) << c.what;
    }
}

TEST(Charset, StoredTextsAreUtf8OrWindows1252) {
    EXPECT_EQ(stored_text_utf8("Gr\xfc\xdf" "e"), "Grüße");
    EXPECT_EQ(stored_text_utf8("Grüße"), "Grüße");
    EXPECT_EQ(stored_text_utf8("plain"), "plain");
}

TEST(Charset, CutsNeverSplitACharacter) {
    const std::string t = "a€b";  // 'a', three bytes, 'b'
    struct {
        std::size_t max, expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}, {99, 5}};
    for (const auto& c : cases) EXPECT_EQ(utf8_cut_length(t, c.max), c.expected) << c.max;
}

TEST(Charset, EncodesCodePoints) {
    EXPECT_EQ(utf8_encode(0x41), "A");
    EXPECT_EQ(utf8_encode(0xE9), "é");
    EXPECT_EQ(utf8_encode(0x2713), "✓");
    EXPECT_EQ(utf8_encode(0x1F600), "😀");
    EXPECT_EQ(utf8_encode(0xD800), std::string(utf8_replacement));
    EXPECT_EQ(utf8_encode(0x110000), std::string(utf8_replacement));
}

}  // namespace
