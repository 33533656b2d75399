/*
 * Fixes the exact results of the base64, uuencode, quoted-printable and hex codecs, odd and
 * damaged input included. Most tests are tables that run a function on each row and compare the
 * whole output, at times with a return code or a piece of state as well. Captured takes over the
 * report sinks for as long as it lives, so it has to exist before the call under test. Stream
 * encoding runs over temporary files and is then compared with the in-memory encoder.
 */
#include "lib/codecs.h"

#include "lib/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Errors reported during a test, captured instead of going to stderr.
struct Captured {
    std::vector<std::string> errors;
    std::vector<std::string> debug;
    bool base64_word = false;
    Captured() {
        report_reset();
        report_sinks s;
        // The sinks capture this, so they must not outlast the object; the destructor resets them
        // for that reason.
        s.error = [this](const std::string& t) { errors.push_back(t); };
        s.debug = [this](const std::string& t) { debug.push_back(t); };
        s.log_word = [this](std::string_view w) { return base64_word && w == "base64"; };
        report_install(s);
    }
    ~Captured() { report_reset(); }
};

}  // namespace

// ---- sencode_base64 -------------------------------------------------------

TEST(SencodeBase64, Rfc4648Vectors) {
    struct Case { std::string in, out; } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00"s, "//4A"},
    };
    for (const auto& c : cases) EXPECT_EQ(sencode_base64(c.in, 512), c.out) << c.in;
}

TEST(SencodeBase64, ResultCutToNMinusTwo) {
    // The full text is the 8 characters Zm9vYmFy, and n = 6 leaves 4 of them. For n of 1 and 0 the
    // limit stops at zero and must not wrap round.
    EXPECT_EQ(sencode_base64("foobar", 6), "Zm9v");
    EXPECT_EQ(sencode_base64("foobar", 1), "");
    EXPECT_EQ(sencode_base64("foobar", 0), "");
}

TEST(SencodeBase64, BufferLimits) {
    // 1497 bytes are 499 groups of three and give 499 * 4 = 1996 characters. One byte left over
    // after 499 groups gives message 2, two give message 3, and a 500th full group gives message
    // 1, whatever follows it.
    struct Case { std::size_t len; const char* message; const char* shown; } cases[] = {
        {1497, nullptr, nullptr},
        {1498, "sencode_base64: encoding buffer full 2\n", "(base64 encode failed - buffer full 2)"},
        {1499, "sencode_base64: encoding buffer full 3\n", "(base64 encode failed - buffer full 3)"},
        {1500, "sencode_base64: encoding buffer full 1\n", "(base64 encode failed - buffer full)"},
        {5000, "sencode_base64: encoding buffer full 1\n", "(base64 encode failed - buffer full)"},
    };
    for (const auto& c : cases) {
        Captured cap;
        std::string r = sencode_base64(std::string(c.len, 'a'), 4000);
        if (!c.message) {
            EXPECT_EQ(r.size(), 1996u);
            EXPECT_TRUE(cap.errors.empty());
            continue;
        }
        ASSERT_EQ(cap.errors.size(), 1u) << c.len;
        EXPECT_EQ(cap.errors[0], c.message);
        EXPECT_EQ(r, c.shown);
    }
    Captured cap;  // the failure text is cut to n - 1 characters
    EXPECT_EQ(sencode_base64(std::string(1500, 'a'), 6), "(base");
}

// ---- sdecode_base64 / b64_decode_str ----------------------------------------

TEST(SdecodeBase64, Table) {
    // A result of -1 still leaves the bytes of the groups decoded before it in out. Two or three
    // characters left at the end are treated as a group, one is not: this is why a final \r\n
    // fails on its bad characters while a final \n goes unnoticed.
    struct Case { std::string in; int result; std::string bytes; } cases[] = {
        {"Zm9v", 3, "foo"},
        {"Zg==", 1, "f"},
        {"Zm8=", 2, "fo"},
        {"Zm9vYmFy", 6, "foobar"},
        {"", 0, ""},
        {"Z", 0, ""},            // one character: no group
        {"Zm9vY", 3, "foo"},     // a single trailing character is no group
        {"Zg", 1, "f"},          // truncated: taken as padded
        {"Zm8", 2, "fo"},
        {"Zm9vYm", 4, "foob"},
        {"Zm9v\nYmFy", -1, "foo"},  // a line break ends with -1
        {"Zm9v YmFy", -1, "foo"},
        {"Zm9vYm!y", -1, "foo"},
        {"Zm9vYmFy\r\n", -1, "foobar"},
        {"Zm9vYmFy\n", 6, "foobar"},  // a lone last character is no group
        {"Zg==Zg==", 2, "ff"},   // padding inside the text: each group alone
        {"//4A", 3, "\xff\xfe\x00"s},
        {"Zm\0v"s, -1, ""},       // a NUL is outside the alphabet
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(sdecode_base64(c.in, out), c.result) << c.in;
        EXPECT_EQ(out, c.bytes) << c.in;
    }
}

TEST(SdecodeBase64, NeverWritesPastCapacity) {
    // The filler makes a write past the capacity visible: buf[4] must still be #.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    std::size_t w = 99;
    // The text holds 6 bytes but only 4 fit, so the second group is stored in part and the result
    // counts what was stored, not what was there.
    EXPECT_EQ(sdecode_base64("Zm9vYmFy", buf, 4, &w), 4);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(std::string(buf, 5), "foob#");
    EXPECT_EQ(sdecode_base64("Zm9vYmFy", buf, 0, &w), 0);
    EXPECT_EQ(sdecode_base64("Zm9v!!", buf, 8, &w), -1);
    EXPECT_EQ(w, 3u);
}

TEST(B64DecodeStr, Table) {
    struct Case { std::string in, out; } cases[] = {
        {"aGVsbG8gd29ybGQ=", "hello world"},
        {"aGVsbG8g!d29ybGQ=", "hello "},   // bytes of complete groups before the bad one
        {"!", ""},
        {"aGkAdGhlcmU=", "hi"},            // a decoded NUL ends the text
        {"aGkNCg==", "hi\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(b64_decode_str(c.in), c.out) << c.in;
    // Any length: the result grows with the input.
    std::string enc;
    for (int i = 0; i < 10000; ++i) enc += "QUJD";
    EXPECT_EQ(b64_decode_str(enc).size(), 30000u);
}

// ---- base64_encode ----------------------------------------------------------

namespace {

// Runs base64_encode over temporary files and returns what it wrote, with its return value in
// result. The duplicate descriptor must be taken before the call, as it keeps the temporary file
// alive once out is closed.
std::string encode_file(const std::string& data, int* result) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), in);
    std::rewind(in);
    // base64_encode closes out; read the result through a duplicate.
    int fd = dup(fileno(out));
    *result = base64_encode(in, out);
    std::FILE* back = fdopen(fd, "rb");
    // The duplicate shares its file position with out, which stands at the end after writing, so
    // reading has to start over.
    std::rewind(back);
    std::string got;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, back)) > 0) got.append(buf, n);
    std::fclose(back);
    return got;
}

}  // namespace

TEST(Base64Encode, LinesOfSixty) {
    // 45 input bytes are 15 groups and fill a line of 60 characters; a 46th byte starts a new line
    // with one padded group of 4. Empty input gives no line at all, yet still succeeds.
    struct Case { std::size_t len; std::vector<std::size_t> lines; std::string tail; } cases[] = {
        {0, {}, ""},
        {1, {4}, "=="},
        {45, {60}, ""},
        {46, {60, 4}, "=="},
        {47, {60, 4}, "="},
        {90, {60, 60}, ""},
        {100, {60, 60, 16}, "="},
    };
    for (const auto& c : cases) {
        std::string data;
        // Steps of 7 also reach bytes above 127, from i = 19 on (133), where char may be negative.
        for (std::size_t i = 0; i < c.len; ++i) data.push_back(static_cast<char>(i * 7));
        int r = 0;
        std::string got = encode_file(data, &r);
        EXPECT_EQ(r, 1);
        std::vector<std::size_t> lines;
        std::string all;
        for (std::size_t p = 0; p < got.size();) {
            std::size_t e = got.find('\n', p);
            ASSERT_NE(e, std::string::npos);
            lines.push_back(e - p);
            all += got.substr(p, e - p);
            p = e + 1;
        }
        EXPECT_EQ(lines, c.lines) << c.len;
        // 45 is a multiple of 3, so no padding falls inside the text and the joined lines equal
        // one unbroken encoding.
        EXPECT_EQ(all, sencode_base64(data, 4000)) << c.len;
        if (!c.tail.empty()) {
            EXPECT_EQ(all.substr(all.size() - c.tail.size()), c.tail);
        }
    }
}

TEST(Base64Encode, TracesOnlyWithLogWord) {
    {
        Captured cap;
        int r = 0;
        encode_file("abc", &r);
        EXPECT_TRUE(cap.debug.empty());
    }
    Captured cap;
    cap.base64_word = true;
    int r = 0;
    encode_file("abc", &r);
    ASSERT_FALSE(cap.debug.empty());
    EXPECT_EQ(cap.debug[0].rfind("base64_encode: start, fin=", 0), 0u);
    EXPECT_NE(std::find(cap.debug.begin(), cap.debug.end(), "base64_encode: buf=(YWJj)\n"),
              cap.debug.end());
}

TEST(Base64Encode, FullDiskIsReportedAsFailure) {
    // Opening this Linux device works, but writes to it fail for lack of space, and buffering can
    // delay that until a flush or the close.
    std::FILE* out = std::fopen("/dev/full", "w");
    if (!out) GTEST_SKIP() << "no /dev/full";
    std::FILE* in = std::tmpfile();
    std::string data(10000, 'x');
    std::fwrite(data.data(), 1, data.size(), in);
    std::rewind(in);
    Captured cap;
    // The failure is looked for in the debug lines, which appear only with this log word.
    cap.base64_word = true;
    EXPECT_EQ(base64_encode(in, out), 0);
    bool close_failed = false;
    for (const auto& d : cap.debug)
        if (d.find("failed") != std::string::npos) close_failed = true;
    EXPECT_TRUE(close_failed);
}

// ---- uudecode_line -------------------------------------------------------------

TEST(UudecodeLine, Table) {
    // The first character is the count: # is 35 - 32 = 3 bytes. In "#0V" the values 16 and 54
    // supply the bits 010000 110110, and zero bits fill up the rest, giving 0x43, 0x60 and 0.
    struct Case { std::string in, out; } cases[] = {
        {"#0V%T", "Cat"},
        {"&9F]O8F%R", "foobar"},
        {"#0V%T extra", "Cat"},   // only what the count calls for
        {" ", ""},
        {"`", ""},
        {"", ""},
        {"` ignored", ""},
        {"#0V", "C`\0"s},         // shorter than its count: the rest is zero bits
        {"#", "\0\0\0"s},
        {"#0\0V%T"s, "@\0\0"s},  // the line ends at its NUL
    };
    for (const auto& c : cases) EXPECT_EQ(uudecode_line(c.in), c.out) << c.in;
    EXPECT_EQ(uudecode_line("M").size(), 45u);
    EXPECT_EQ(uudecode_line("_").size(), 63u);
    EXPECT_EQ(uudecode_line("\x7f").size(), 31u);  // (c - 32) AND 63
    // Unsigned wrap-around: 1 - 32 is -31, and its low six bits are 33.
    EXPECT_EQ(uudecode_line("\x01").size(), (1u - 32u) & 63u);
}

// ---- qp_decode_line --------------------------------------------------------------

TEST(QpDecodeLine, Table) {
    // The end column is what qp_line_end gives after the line: empty after a soft break, otherwise
    // a line feed. In "a=4bc" the pair 4b becomes K, and c follows as plain text.
    struct Case { std::string in, out, end; } cases[] = {
        {"plain", "plain", "\n"},
        {"caf=E9", "caf\xe9", "\n"},
        {"caf=e9", "caf\xe9", "\n"},
        {"soft=", "soft", ""},             // soft break
        {"=", "", ""},                      // a lone "="
        {"soft=\n", "soft\n", ""},         // the line end is still copied
        {"soft=\r", "soft\r", ""},
        {"a=\r\nb", "a\r\nb", "\n"},        // "=" before CR inside the line: dropped
        {"a=\nb", "a\nb", "\n"},
        {"a=4", "a4", "\n"},                // one char after "=" at the end
        {"a=4bc", "aKc", "\n"},
        {"a=ZZb", "a=ZZb", "\n"},           // not hex: the "=" stays
        {"x\xc3\xa9y", "x\xc3\xa9y", "\n"},
        {"x\xc3=41", "x\xc3=41", "\n"},     // an 8-bit byte takes the next byte along
        {"x\xc3", "x\xc3", "\n"},           // 8-bit byte last: nothing past the line
        {"x\xc3=", "x\xc3=", "\n"},      // ... also a last "="
        {"a\0=b"s, "a", "\n"},
        {"=00", "\0"s, "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qp_decode_line(c.in), c.out) << c.in;
        EXPECT_EQ(qp_line_end(), c.end) << c.in;
    }
}

TEST(QpDecodeLine, LineEndIsResetByTheNextLine) {
    // qp_line_end reports on the latest decoded line, so a caller has to ask before decoding the
    // next.
    qp_decode_line("first=");
    EXPECT_EQ(qp_line_end(), "");
    qp_decode_line("second");
    EXPECT_EQ(qp_line_end(), "\n");
}

TEST(QpDecodeLine, ResultHoldsAtMost2000) {
    EXPECT_EQ(qp_decode_line(std::string(5000, 'a')).size(), qp_decode_max);
    std::string pairs;
    for (int i = 0; i < 1500; ++i) pairs += "\xc3\xa9";
    EXPECT_EQ(qp_decode_line(pairs).size(), qp_decode_max);
    // The pair would end at 2001, so it is split at the limit instead of being copied or dropped
    // whole.
    std::string odd = std::string(1999, 'a') + "\xc3\xa9";
    EXPECT_EQ(qp_decode_line(odd).size(), qp_decode_max);
}

// ---- hex ---------------------------------------------------------------------------

TEST(Hex, PairAndByte) {
    EXPECT_EQ(hex_pair('E', '9'), 0xe9);
    EXPECT_EQ(hex_pair('e', '9'), 0xe9);
    EXPECT_EQ(hex_pair('f', 'F'), 0xff);
    EXPECT_EQ(hex_byte('e', '9'), 0xe9);
    EXPECT_EQ(hex_byte('E', '9'), 0x09);  // upper case is not a digit here
    EXPECT_EQ(hex_byte('z', '\xff'), 0);
    // All 256 first characters meet 16 second ones (0, 17, up to 255), so values that are negative
    // as signed char are covered; none may push the result outside a byte.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; b += 17) {
            int v = hex_byte(static_cast<char>(a), static_cast<char>(b));
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 255);
        }
}

TEST(Hex, ToBin) {
    // The literal in the last row is split because \042 would be read as one octal escape.
    struct Case { std::string in, out; } cases[] = {
        {"", ""},
        {"00", "\0"s},
        {"41e9", "A\xe9"},
        {"41e", "A"},          // odd last digit ignored
        {"4", ""},
        {"zz41", "\0A"s},      // non-digits read as 0
        {"41\0" "42"s, "A"},   // the text ends at its NUL
    };
    for (const auto& c : cases) EXPECT_EQ(hex_to_bin(c.in), c.out) << c.in;
    std::string longhex;
    for (int i = 0; i < 600; ++i) longhex += "ab";
    std::string r = hex_to_bin(longhex);
    EXPECT_EQ(r.size(), hex_bytes_max);
    EXPECT_EQ(hex_to_bin(longhex + "c").size(), hex_bytes_max);
}

TEST(Hex, FromBinAndRoundTrip) {
    EXPECT_EQ(bin_to_hex(""), "");
    EXPECT_EQ(bin_to_hex("A\xe9\0"s), "41e900");
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    all += all;  // 512 bytes: the whole hidden text of 511 characters fits
    // Every byte value occurs twice, and the 1024 digits exactly reach hex_digits_max, so the
    // round trip loses nothing; longer input is cut there.
    std::string h = bin_to_hex(all);
    EXPECT_EQ(h.size(), hex_digits_max);
    EXPECT_EQ(hex_to_bin(h), all);
    EXPECT_EQ(bin_to_hex(all + "xyz").size(), hex_digits_max);
}
