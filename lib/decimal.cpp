/*
 * Reads decimal numbers in two manners. dec_scan takes the leading number after blanks and a sign
 * and holds it within the long range; the functions built on it clamp, wrap or refuse what lies
 * beyond int. dec_int_whole works apart from it and accepts nothing but a complete number.
 */
#include "lib/decimal.h"

#include <charconv>
#include <climits>
#include <cstdint>

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

dec_read dec_scan(std::string_view text) {
    dec_read r;
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits = i;
    // The magnitude, kept at the largest the sign allows once it goes beyond.
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : static_cast<unsigned long>(LONG_MAX);
    unsigned long v = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so v never wraps. With a limit of 127 and v = 12, digit 7
        // passes (12 > 12 is false) and digit 8 overflows (12 > 11). Later digits are still
        // consumed, so used covers them.
        if (r.overflow || v > (limit - d) / 10) {
            r.overflow = true;
            v = limit;
        } else {
            v = v * 10 + d;
        }
    }
    // Without a digit, the blanks and sign passed over are not reported as used.
    if (i == digits) return dec_read{};
    r.used = i;
    // The magnitude of LONG_MIN does not fit a long, so that value cannot be made by negation.
    r.value = negative ? (v == limit ? LONG_MIN : -static_cast<long>(v)) : static_cast<long>(v);
    return r;
}

long dec_long(std::string_view text) { return dec_scan(text).value; }

int dec_int(std::string_view text) {
    const long v = dec_scan(text).value;
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

int dec_int_wrapped(std::string_view text) {
    // Keeps the low 32 bits: 4294967297 gives 1 where long has 64 bits.
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(dec_scan(text).value)));
}

std::optional<int> dec_int_checked(std::string_view text) {
    const long v = dec_scan(text).value;
    if (v > INT_MAX || v < INT_MIN) return std::nullopt;
    return static_cast<int>(v);
}

std::optional<int> dec_int_whole(std::string_view text) {
    int out = 0;
    if (text.empty()) return std::nullopt;
    // from_chars skips no blanks and takes no "+", so " 5", "+5" and "5x" all give nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}
