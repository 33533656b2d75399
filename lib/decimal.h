// Decimal numbers read from texts by the atoi rule, the one rule the
// program reads a number from a file, a setting, a request item or a
// server reply by: white space (blank, TAB, LF, VT, FF, CR) skipped, one
// optional sign, then the digits up to the first other character; a text
// without digits reads as 0. What a number beyond the range becomes is
// named by the function called.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The number at the start of a text by the atoi rule.
struct dec_read {
    long value = 0;         // clamped to the long range
    std::size_t used = 0;   // characters taken, white space and sign included; 0 without digits
    bool overflow = false;  // the digits lay beyond the long range
};
dec_read dec_scan(std::string_view text);

// The number, clamped to the long range (what strtol gives).
long dec_long(std::string_view text);
// The number, clamped to the int range.
int dec_int(std::string_view text);
// The low 32 bits of dec_long's value as an int (what atoi and a cast of strtol give).
int dec_int_wrapped(std::string_view text);
// The number; nothing when it lies beyond the int range.
std::optional<int> dec_int_checked(std::string_view text);

// The whole text as an int: an optional '-' and digits, nothing else, within the int range.
std::optional<int> dec_int_whole(std::string_view text);
