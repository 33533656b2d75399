/*
 * Converts between raw bytes and their base64, uuencode, quoted-printable, hex and percent-escaped
 * forms. The base64 encoders share one alphabet, and the decoders go through b64_value or the
 * table built from it. Decoding to text runs in layers: b64_decode_str calls the string form of
 * sdecode_base64, which sizes a buffer for the pointer form, and the result is then cut at its
 * first NUL. Most functions keep nothing between calls. The exception is qp_decode_line, which
 * leaves the line end in qp_end, so qp_line_end has to be read before the next line is decoded.
 */
#include "lib/codecs.h"

#include "lib/report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr char b64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character: 0..63, 64 for "=", -1 outside the alphabet.
constexpr int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

// b64_value of every byte, with the bit b64_not_digit set for "=" (64) and
// for bytes outside the alphabet.
constexpr unsigned b64_not_digit = 0xC0;
// Digits stay below 0x40, "=" is 0x40 and foreign bytes are 0x80, so sdecode_base64 can OR four
// entries together and find any non-digit with a single mask test.
constexpr auto b64_table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int v = b64_value(static_cast<unsigned char>(c));
        t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(v < 0 ? 0x80 : v);
    }
    return t;
}();

// The argument is unsigned so that bytes from 0x80 up compare the same whether or not plain char
// is signed. The other hex helpers that accept both letter cases build on this one.
int hex_digit_any(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex_digit(char c) { return hex_digit_any(static_cast<unsigned char>(c)) >= 0; }

// One value for the whole process, overwritten by each qp_decode_line call.
const char* qp_end = "\n";

}  // namespace

// The result points into the caller's characters, so it is valid only as long as they are.
std::string_view c_text(std::string_view s) {
    std::size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

void cut_at_nul(std::string& s) {
    std::size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
}

// ---- base64 -------------------------------------------------------------

std::string sencode_base64(std::string_view text, int n) {
    // The two results have different caps: with n = 10 an encoding keeps 8 characters and a
    // failure text 9. Small or negative n gives 0 instead of wrapping around to a huge unsigned
    // size.
    const std::size_t enc_cap = n >= 2 ? static_cast<std::size_t>(n - 2) : 0;
    const std::size_t err_cap = n >= 1 ? static_cast<std::size_t>(n - 1) : 0;
    auto fail = [&](const char* message, std::string_view shown) {
        report_error(message);
        return std::string(shown.substr(0, std::min(shown.size(), err_cap)));
    };

    std::string buf;  // holds at most sencode_base64_buffer - 1 characters
    buf.reserve(sencode_base64_buffer);
    const std::size_t limit = sencode_base64_buffer;  // room incl. terminator
    std::size_t i = 0;
    const std::size_t len = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Whole groups of three bytes become four characters, highest six bits first: "ABC" is
    // 0x414243, which splits into 16, 20, 9, 3 and gives "QUJD". The length comes from the view,
    // so a NUL is encoded like any other byte.
    for (; i + 3 <= len; i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        for (int s = 18; s >= 0; s -= 6) {
            // One place stays reserved for the terminator. 1497 bytes fill 1996 characters and
            // pass; with 1500 the last character of group 500 finds 1999 in the buffer and fails
            // here.
            if (buf.size() + 1 >= limit)
                return fail("sencode_base64: encoding buffer full 1\n",
                            "(base64 encode failed - buffer full)");
            buf.push_back(b64_alphabet[(v >> s) & 63]);
        }
    }
    const std::size_t rest = len - i;
    if (rest > 0) {
        unsigned v = byte(i) << 16;
        if (rest == 2) v |= byte(i + 1) << 8;
        // One leftover byte needs two characters and two need three, with zero bits filling the
        // last one: "A" gives "QQ==" and "AB" gives "QUI=".
        const int data = rest == 1 ? 2 : 3;
        for (int k = 0, s = 18; k < data; ++k, s -= 6) {
            if (buf.size() + 1 >= limit)
                return fail("sencode_base64: encoding buffer full 1\n",
                            "(base64 encode failed - buffer full)");
            buf.push_back(b64_alphabet[(v >> s) & 63]);
        }
        if (rest == 1) {
            // 1498 input bytes get this far with 1998 characters, and the two padding characters
            // would then take the terminator's place.
            if (buf.size() + 2 >= limit)
                return fail("sencode_base64: encoding buffer full 2\n",
                            "(base64 encode failed - buffer full 2)");
            buf += "==";
        } else {
            if (buf.size() + 1 >= limit)
                return fail("sencode_base64: encoding buffer full 3\n",
                            "(base64 encode failed - buffer full 3)");
            buf += "=";
        }
    }
    if (buf.size() >= limit)
        return fail("sencode_base64: encoding buffer full 4\n",
                    "(base64 encode failed - buffer full 4)");
    // The cut ignores group borders, so the result may not be complete base64: "ABC" with n = 5
    // gives "QUJ".
    if (buf.size() > enc_cap) buf.resize(enc_cap);
    return buf;
}

int sdecode_base64(std::string_view text, char* out, std::size_t cap, std::size_t* written) {
    std::size_t w = 0;
    // Bytes past cap are dropped but decoding goes on, so a bad character later in the text still
    // gives -1.
    auto put = [&](unsigned char b) {
        if (w < cap) out[w++] = static_cast<char>(b);
    };
    const std::size_t len = text.size();
    // Characters past the end read as "=", so unpadded text decodes as if it were padded: "QQ"
    // gives "A", just as "QQ==" does.
    auto at = [&](std::size_t k) -> unsigned char {
        return k < len ? static_cast<unsigned char>(text[k]) : '=';
    };
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // A group needs at least two characters to give a byte, so a single one left at the end is
    // ignored, even if it is outside the alphabet.
    for (std::size_t g = 0; g + 1 < len; g += 4) {
        // A whole group of four alphabet characters (no "="): by the table.
        if (g + 4 <= len && w + 3 <= cap) {
            // The conditions above guarantee four readable characters and room for three bytes, so
            // this path can index and write without further checks. Everything else falls through
            // to the slower path below.
            const unsigned a = b64_table[in[g]], b = b64_table[in[g + 1]], c = b64_table[in[g + 2]],
                           d = b64_table[in[g + 3]];
            if (((a | b | c | d) & b64_not_digit) == 0) {
                const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
                out[w++] = static_cast<char>(v >> 16);
                out[w++] = static_cast<char>(v >> 8);
                out[w++] = static_cast<char>(v);
                continue;
            }
        }
        // The padding decides the byte count: "=" in third place means one byte whatever the
        // fourth character is. Padding does not end the text, so "QQ==QQ==" gives "AA".
        int bytes = at(g + 2) == '=' ? 1 : at(g + 3) == '=' ? 2 : 3;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            // Only the first bytes + 1 characters carry data; the padding places count as zero
            // bits and are not checked.
            if (k <= bytes) {
                d = b64_value(at(g + k));
                if (d < 0) {
                    // Nothing of the current group has been stored yet, so w counts the bytes of
                    // earlier groups only.
                    if (written) *written = w;
                    return -1;
                }
            }
            v = (v << 6) + static_cast<unsigned>(d);
        }
        for (int k = 0; k < bytes; ++k) put(static_cast<unsigned char>(v >> (16 - 8 * k)));
    }
    if (written) *written = w;
    return static_cast<int>(w);
}

int sdecode_base64(std::string_view text, std::string& out) {
    // The bound covers every group, so the cap is never reached: 6 characters reserve 6 bytes and
    // give at most 4. The text must not be a view into out, which is overwritten here before it is
    // read.
    out.assign(b64_decoded_max(text.size()), '\0');
    std::size_t w = 0;
    int r = sdecode_base64(text, out.data(), out.size(), &w);
    out.resize(w);
    return r;
}

std::string b64_decode_str(std::string_view text) {
    std::string out;
    sdecode_base64(text, out);  // on -1, out holds the complete groups before
    // "QQBC" decodes to "A", NUL, "B", and only "A" is returned.
    cut_at_nul(out);
    return out;
}

int base64_encode(std::FILE* fin, std::FILE* fout) {
    const bool trace = report_log_word("base64");
    int ok = 1;
    if (trace)
        report_debugf("base64_encode: start, fin=%p, fout=%p\n", static_cast<void*>(fin),
                      static_cast<void*>(fout));
    // Ownership holds here too: when just one file is missing, the other is still closed.
    if (!fin || !fout) {
        if (fin) std::fclose(fin);
        if (fout) std::fclose(fout);
        return 0;
    }
    if (trace) report_debug("base64_encode: here 1\n");

    std::string line;
    line.reserve(base64_line_chars);
    auto write_line = [&](int variant) {
        // Cleared so that the trace shows an error from this write and not an older one.
        errno = 0;
        int r = std::fprintf(fout, "%s\n", line.c_str());
        if (trace) report_debugf("base64_encode: buf=(%s)\n", line.c_str());
        if (r < 0) {
            ok = 0;
            if (trace) {
                if (variant == 0)
                    report_debugf("base64_encode: fprintf failed %d (%s)\n", r, std::strerror(errno));
                else
                    report_debugf("base64_encode: fprintf failed %d %d (%s)\n", variant, r,
                                  std::strerror(errno));
            }
        }
        line.clear();
    };

    unsigned char in[3];
    for (;;) {
        int got = 0;
        while (got < 3) {
            // EOF stands for both the end of the file and a read error; the ferror test after the
            // loop tells them apart.
            int c = std::getc(fin);
            if (c == EOF) break;
            in[got++] = static_cast<unsigned char>(c);
        }
        if (got == 3) {
            unsigned v = (in[0] << 16) | (in[1] << 8) | in[2];
            for (int s = 18; s >= 0; s -= 6) line.push_back(b64_alphabet[(v >> s) & 63]);
            // 60 is a multiple of 4, so a line fills exactly after 15 groups, or 45 input bytes,
            // and no group is split across lines.
            if (line.size() >= base64_line_chars) write_line(0);
            continue;
        }
        if (trace) report_debug("base64_encode: here 2\n");
        if (got > 0) {
            unsigned v = in[0] << 16;
            if (got == 2) v |= in[1] << 8;
            line.push_back(b64_alphabet[(v >> 18) & 63]);
            line.push_back(b64_alphabet[(v >> 12) & 63]);
            if (got == 2) {
                line.push_back(b64_alphabet[(v >> 6) & 63]);
                line += "=";
            } else {
                line += "==";
            }
            write_line(got == 1 ? 2 : 3);
        } else if (!line.empty()) {
            // Reached when the input length is a multiple of 3 but not of 45. Empty input writes
            // no line at all.
            write_line(1);
        }
        break;
    }
    // Must come before fclose, after which fin may no longer be used.
    if (std::ferror(fin)) {
        ok = 0;
        if (trace) report_debugf("base64_encode: read failed (%s)\n", std::strerror(errno));
    }
    if (trace) report_debug("base64_encode: here 3\n");
    if (std::fclose(fin) != 0) {
        ok = 0;
        if (trace) report_debugf("base64_encode: fin fclose failed (%s)\n", std::strerror(errno));
    }
    // Buffered output may only be written out here, so a full disk can first show up as a failed
    // close.
    if (std::fclose(fout) != 0) {
        ok = 0;
        if (trace) report_debugf("base64_encode: fout fclose failed (%s)\n", std::strerror(errno));
    }
    if (trace) report_debug("base64_encode: here 4\n");
    return ok;
}

// ---- uuencode -------------------------------------------------------------

std::string uudecode_line(std::string_view line_in) {
    const std::string_view line = c_text(line_in);
    std::string out;
    if (line.empty()) return out;
    // Space (32) and the backquote (96) both give 0, because only the low six bits are kept.
    auto six = [&](std::size_t k) -> unsigned {
        return k < line.size() ? (static_cast<unsigned char>(line[k]) - 32u) & 63u : 0u;
    };
    const std::size_t count = six(0);
    out.reserve(count);
    // The first character holds the byte count and limits the output; characters beyond it are
    // ignored. In "#0V%T" the "#" gives 3, and 16, 54, 5, 52 join into 67, 97, 116, which is
    // "Cat".
    for (std::size_t p = 1; out.size() < count; p += 4) {
        if (p >= line.size()) {
            // The line ends early: the missing characters are zero bits.
            out.resize(count, '\0');
            break;
        }
        unsigned c1 = six(p), c2 = six(p + 1), c3 = six(p + 2), c4 = six(p + 3);
        unsigned char b[3] = {static_cast<unsigned char>((c1 << 2) | (c2 >> 4)),
                              static_cast<unsigned char>(((c2 & 15) << 4) | (c3 >> 2)),
                              static_cast<unsigned char>(((c3 & 3) << 6) | c4)};
        for (int k = 0; k < 3 && out.size() < count; ++k) out.push_back(static_cast<char>(b[k]));
    }
    return out;
}

// ---- quoted-printable -----------------------------------------------------

std::string qp_decode_line(std::string_view line_in) {
    const std::string_view line = c_text(line_in);
    std::string out;
    out.reserve(std::min(line.size(), qp_decode_max));
    // Reset on every call, so a soft break on an earlier line does not carry over to this one.
    qp_end = "\n";
    auto put = [&](char c) {
        if (out.size() < qp_decode_max) out.push_back(c);
    };
    const std::size_t len = line.size();
    auto is_eol = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < len && out.size() < qp_decode_max) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // The byte after a high one is copied unexamined, so a "=" in that place does not
            // start an escape.
            put(c);
            if (i + 1 < len) put(line[i + 1]);
            i += 2;
        } else if (c != '=') {
            put(c);
            ++i;
        } else if (i + 1 == len) {
            // The order of these tests keeps the reads in range: this one guards line[i + 1], and
            // the i + 2 == len test further down guards line[i + 2].
            qp_end = "";  // soft line break
            ++i;
        } else if (is_eol(line[i + 1])) {
            if (i + 2 == len) qp_end = "";  // soft break; the CR or LF is still copied
            ++i;
        } else if (i + 2 == len) {
            put(line[i + 1]);  // a single character after "=" ends the line
            break;
        } else if (is_hex_digit(line[i + 1]) && is_hex_digit(line[i + 2])) {
            put(static_cast<char>(hex_pair(line[i + 1], line[i + 2])));
            i += 3;
        } else {
            // Only the "=" is consumed, and the characters after it are examined afresh: "=zz"
            // stays "=zz", while "==41" gives "=A".
            put('=');  // not an escape: the "=" stays as it is
            ++i;
        }
    }
    return out;
}

std::string_view qp_line_end() { return qp_end; }

// ---- hex ------------------------------------------------------------------

int hex_pair(char hi, char lo) {
    int h = hex_digit_any(static_cast<unsigned char>(hi));
    int l = hex_digit_any(static_cast<unsigned char>(lo));
    return (h < 0 ? 0 : h) * 16 + (l < 0 ? 0 : l);
}

// Capital letters count as 0 here, unlike in hex_pair: "A1" gives 1 here and 161 there.
int hex_byte(char hi, char lo) {
    auto d = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return 0;
    };
    return d(hi) * 16 + d(lo);
}

std::string hex_to_bin(std::string_view hex_in) {
    std::string_view hex = c_text(hex_in);
    // The cut falls on an even count, so it never splits a pair.
    if (hex.size() > hex_digits_max) hex = hex.substr(0, hex_digits_max);
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(hex_byte(hex[i], hex[i + 1])));
    return out;
}

std::string bin_to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    if (bytes.size() > hex_bytes_max) bytes = bytes.substr(0, hex_bytes_max);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        // Without the unsigned type, a byte from 0x80 up could become a negative index. 0xAF gives
        // "af".
        unsigned char b = static_cast<unsigned char>(ch);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

int hex_digit_value(char c) { return hex_digit_any(static_cast<unsigned char>(c)); }

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be present and valid, otherwise the "%" is kept: "%4" and "%zz" stay as
        // they are.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            // Together with the loop's own step this passes the whole escape, and the decoded byte
            // is not examined again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
