#include "mail/message/rfc2047.h"

#include "lib/charset.h"
#include "lib/codecs.h"
#include "lib/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Messages reported during a test, captured instead of going to stderr.
struct Captured {
    std::vector<std::string> debug;
    // The reset comes first so that no sink from an earlier test stays in place. The lambda keeps
    // a pointer to this object, so the destructor has to reset again before the object is gone.
    Captured() {
        report_reset();
        report_sinks s;
        s.debug = [this](const std::string& t) { debug.push_back(t); };
        report_install(s);
    }
    ~Captured() { report_reset(); }
};

}  // namespace

// ---- rfc2047_decode / hdr_decode ---------------------------------------------

TEST(Rfc2047Decode, Table) {
    struct Case { std::string in, out; int words; } cases[] = {
        {"plain text", "plain text", 0},
        {"=?iso-8859-1?Q?Caf=E9?=", "Caf\xc3\xa9", 1},          // converted to UTF-8
        {"=?utf-8?B?SGVsbG8=?=", "Hello", 1},
        {"=?utf-8?b?SGVsbG8=?=", "Hello", 1},
        {"=?utf-8?q?a_b?=", "a b", 1},
        {"=?a?Q?x?= =?a?Q?y?=", "xy", 2},         // the blank between words is dropped
        {"=?a?Q?x?=\r\n =?a?Q?y?= z", "xy z", 2},  // also a fold; the blank before text stays
        {"=?a?Q?x?= =?a?X?y?=", "x =?a?X?y?=", 2},  // not before an unknown letter's word
        {"=?utf-8?B?4pw=?= =?utf-8?B?kw==?=", "\xe2\x9c\x93", 2},  // a character split between words
        {"=?iso-8859-1?Q?=E9?= =?koi8-r?Q?=F0?=", "\xc3\xa9\xd0\x9f", 2},  // each word by its set
        {"=?iso-2022-jp?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf", 1},
        {"J\xfcrgen <j@x>", "J\xc3\xbcrgen <j@x>", 0},  // unlabelled 8-bit as Windows-1252
        {"=?utf-8?Q?=FF?=", "\xef\xbf\xbd", 1},  // a bad sequence is one U+FFFD
        {"Re: =?x-unknown-set?Q?hi?= there", "Re: hi there", 1},  // unknown set: read as unlabelled
        {"=?utf-8?X?abc?=", "=?utf-8?X?abc?=", 1},  // unknown letter: copied, counted
        {"=?utf-8", "=?utf-8", 0},                 // no "?" after the charset
        {"=?utf-8?Q", "=?utf-8?Q", 0},
        {"=?utf-8?Q?abc", "=?utf-8?Q?abc", 0},     // not closed
        {"=?utf-8?Q?abc?", "=?utf-8?Q?abc?", 0},
        {"=?utf-8?QQ?abc?=", "=?utf-8?QQ?abc?=", 0},
        {"=?" + std::string(66, 'c') + "?Q?ok?=", "ok", 1},
        {"=?" + std::string(67, 'c') + "?Q?ok?=", "=?" + std::string(67, 'c') + "?Q?ok?=", 0},
        {"=?a?Q?x=4?=", "x", 1},                   // "=" with fewer than two chars ends the text
        {"=?a?Q?x=?=", "x", 1},
        {"=?a?Q?x=e9y?=", "x\xc3\xa9y", 1},        // lower-case hex read as hex
        {"=?a?Q?x=ZZy?=", "x=ZZy", 1},             // not hex: kept
        {"=?a?B?SGk!SGk=?=", "", 1},               // bad base64: groups before it only
        {"=?a?B?SGVsbG8h!?=", "Hello!", 1},
        {"=?a?Q?a=0D=0Ab?=", "a\r\nb", 1},         // CR and LF are kept
        {"=?a?Q?a=00b?= tail", "a", 1},            // a decoded NUL ends the value
        {"=?a?B?YQBi?=", "a", 1},
        {"a\0=?a?Q?x?="s, "a", 0},                 // the text ends at its NUL
        {"==?a?Q?x?=", "=x", 1},
    };
    for (const auto& c : cases) {
        Captured cap;
        std::string out;
        EXPECT_EQ(rfc2047_decode(c.in, out, 512), c.words) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Rfc2047Decode, UnknownEncodingIsLogged) {
    Captured cap;
    std::string out;
    rfc2047_decode("=?utf-8?X?abc?=", out, 100);
    ASSERT_EQ(cap.debug.size(), 1u);
    EXPECT_EQ(cap.debug[0], "Unknown encoding = X\n");
}

TEST(Rfc2047Decode, NeverPastNMinusOne) {
    struct Case { std::string in; int n; std::string out; } cases[] = {
        {"abcdef", 4, "abc"},
        {"=?a?B?SGVsbG8gd29ybGQ=?=", 6, "Hello"},
        {"=?a?Q?Hello_world?=", 6, "Hello"},
        {"=?a?X?abc?=", 5, "=?a?"},
        {"ab=?a?Q?cdef?=", 5, "abcd"},
        {"abc", 1, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        Captured cap;
        std::string out;
        rfc2047_decode(c.in, out, c.n);
        EXPECT_EQ(out, c.out) << c.in << " n=" << c.n;
    }
    // A limit cuts the one result: how a text converts depends on all of it
    // (here a stray byte at the end makes the whole text Windows-1252).
    const std::string mixed = "\xc3\xa9" + std::string(40, 'k') + "\xff";
    for (int n : {2, 3, 4, 10, 60}) {
        std::string cut;
        rfc2047_decode(mixed, cut, n);
        EXPECT_EQ(hdr_decode(mixed).compare(0, cut.size(), cut), 0) << n;
    }
    // A cut never splits a character.
    std::string out;
    rfc2047_decode("=?utf-8?Q?a=E2=9C=93?=", out, 3);
    EXPECT_EQ(out, "a");
}

TEST(HdrDecode, ResultHolds1999Characters) {
    EXPECT_EQ(hdr_decode(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(hdr_decode("=?a?Q?x?="), "x");
    EXPECT_EQ(hdr_decode(std::string(5000, 'a')).size(), hdr_decode_size - 1);
    std::string word = "=?a?B?" + sencode_base64(std::string(1400, 'b'), 4000) + "?=";
    EXPECT_EQ(hdr_decode(std::string(1000, 'a') + word).size(), hdr_decode_size - 1);
}

// ---- encode_rfc1522 ------------------------------------------------------------

TEST(Rfc1522Encode, HeaderWordEncoder) {
    auto w = [](std::string_view s) { return "=?UTF-8?B?" + sencode_base64(s, 1002) + "?="; };
    // The width is the send line width (75 when `send_wrap` is unset).
    struct c_t {
        const char* name;
        std::string in;
        int width;
        std::string out;
    };
    const std::vector<c_t> cases = {
        {"plain text unchanged", "hello world", 75, "hello world"},
        {"a word with 8-bit text is encoded whole, blanks outside", "ab cd\xc3\xa9" "f gh", 75,
         "ab " + w("cd\xc3\xa9" "f") + " gh"},
        {"neighbouring words are one run, the blank inside", "Gr\xc3\xbc\xc3\x9f" "e K\xc3\xb6ln!", 75,
         w("Gr\xc3\xbc\xc3\x9f" "e K\xc3\xb6ln!")},
        {"an ASCII word between stays plain", "\xc3\xa9 aus \xc3\xa9", 75, w("\xc3\xa9") + " aus " + w("\xc3\xa9")},
        {"a quoted name is encoded without its quotes", "\"M\xc3\xbcller, J\" <j@x>", 75,
         w("M\xc3\xbcller, J") + " <j@x>"},
        {"specials stay outside", "J\xc3\xbcrgen <j@x>, Ann <a@x>", 75, w("J\xc3\xbcrgen") + " <j@x>, Ann <a@x>"},
        {"bytes that are not UTF-8 are read as Windows-1252", "Caf\xe9", 75, w("Caf\xc3\xa9")},
        {"folds past the width", "aaaaaaaaaa \xc3\xa9\xc3\xa9\xc3\xa9", 20,
         "aaaaaaaaaa\n " + w("\xc3\xa9\xc3\xa9\xc3\xa9")},
        {"empty", "", 75, ""},
    };
    for (const c_t& c : cases) {
        SCOPED_TRACE(c.name);
        const rfc1522_options opt{c.width};
        std::string out;
        EXPECT_EQ(encode_rfc1522(c.in, out, opt), 1);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(encode_rfc1522_buf(c.in, opt), c.out);
    }
    // No bound on the growable form; the buffer form is cut.
    std::string big;
    for (int i = 0; i < 1000; ++i) big += "\xc3\xa9";
    for (std::size_t i = 100; i < big.size(); i += 100) big[i] = ' ';
    const rfc1522_options opt{75};
    std::string out;
    encode_rfc1522(big, out, opt);
    EXPECT_GT(out.size(), encode_rfc1522_buf_max);
    EXPECT_EQ(encode_rfc1522_buf(big, opt).size(), encode_rfc1522_buf_max);
}

TEST(Rfc1522Encode, LongTextsSplitBetweenCharactersAndDecodeBack) {
    const std::string texts[] = {
        "\xe2\x9c\x93 \xe2\x80\x93 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
        "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf \xf0\x9f\x98\x80 end",
        std::string(40, 'x') + "\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93",
    };
    for (const std::string& t : texts) {
        std::string out;
        encode_rfc1522(t, out, rfc1522_options{75});
        std::size_t at = 0;
        while ((at = out.find("=?UTF-8?B?", at)) != std::string::npos) {
            const std::size_t end = out.find("?=", at + 10);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end + 2 - at, 75u);
            std::string bytes;
            sdecode_base64(std::string_view(out).substr(at + 10, end - at - 10), bytes);
            EXPECT_TRUE(utf8_valid(bytes)) << "a word ends inside a character";
            at = end;
        }
        std::string unfolded = out;
        for (std::size_t k; (k = unfolded.find('\n')) != std::string::npos;) unfolded.erase(k, 1);
        EXPECT_EQ(hdr_decode(unfolded), t);
    }
}
