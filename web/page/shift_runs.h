// Shift-coded runs (ISO-2022 escape sequences and SO/SI) in page text: the
// escapers and the linkers copy such a run unchanged and never cut into it.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr char esc_byte = 0x1b;
inline constexpr char shift_out = 0x0e;
inline constexpr char shift_in = 0x0f;

// End (exclusive) of the shift-coded run starting at i: after ESC "(" or SI,
// or the end of the text.
inline std::size_t run_end(std::string_view t, std::size_t i) {
    for (std::size_t j = i + 1; j < t.size(); ++j) {
        if (t[j] == shift_in) return j + 1;
        if (t[j] == esc_byte && j + 1 < t.size() && t[j + 1] == '(') return j + 2;
    }
    return t.size();
}

// Start of a run for the linkers: ESC "$" or SO.
inline bool run_starts(std::string_view t, std::size_t i) {
    return t[i] == shift_out || (t[i] == esc_byte && i + 1 < t.size() && t[i + 1] == '$');
}
