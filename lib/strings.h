// Bounded strings and small string helpers.
//
// Texts are std::string values; the bound arguments count characters, so a
// bound of k_str_max keeps a text to what a 512-byte field holds. Compares
// treat a NUL byte inside a view as the end of the text, as C texts do.
// Case helpers fold ASCII only: bytes of 128 and above come out unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// Characters a standard text field holds (a field is k_str_size bytes).
inline constexpr std::size_t k_str_max = 511;
// Bytes of a standard text field, terminator included.
inline constexpr std::size_t k_str_size = k_str_max + 1;

// dst := the first n characters of src; returns dst's new length (the terminator's position).
std::size_t strncpy0(std::string& dst, std::string_view src, std::size_t n);
// Appends src so that dst holds at most n characters (a longer dst is cut to n); returns dst.
std::string& strncat0(std::string& dst, std::string_view src, std::size_t n);

// Formats into buf of n bytes keeping at most n - 2 characters; n <= 0 writes nothing, n == 1 only the terminator; returns the untruncated length.
int safe_snprintf(char* buf, int n, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same into out (at most n - 2 characters; n <= 0 leaves out unchanged, n == 1 gives ""); returns the untruncated length.
int safe_snprintf(std::string& out, int n, const char* format, ...) __attribute__((format(printf, 3, 4)));

// printf into a string of the length the text needs (ap is used up); a format error gives "".
std::string vformat_string(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// The same with the arguments given in the call.
std::string format_string(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A heap copy made with malloc (free it with std::free, or through list_free); nullptr for a missing text or short memory.
char* strdup0(const char* text);

// Lower-cases 'A'-'Z' in place (other bytes unchanged); returns text.
std::string& text_downcase(std::string& text);
// The same for a text that may be missing; nullptr gives nullptr.
std::string* strlower_null(std::string* text);
// A copy with 'A'-'Z' lower-cased.
std::string ascii_lower(std::string_view text);
// 'A'-'Z' lower-cased; any other byte as it is.
constexpr char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// strcmp after folding 'A'-'Z' to 'a'-'z': difference of the first differing folded bytes (as unsigned), or 0.
int ascii_casecmp(std::string_view a, std::string_view b);
// ascii_casecmp over at most n characters.
int ascii_ncasecmp(std::string_view a, std::string_view b, std::size_t n);
// Equal texts, ignoring ASCII letter case.
bool ascii_iequal(std::string_view a, std::string_view b);
// The text begins with the prefix, ignoring ASCII letter case.
bool ascii_istarts(std::string_view text, std::string_view prefix);

// 1 when equal with every byte 0x41-0x7F taken with bit 0x20 set (so '[' == '{', '\' == '|', ']' == '}', '^' == '~', '_' == 0x7F), else 0.
int streq_nocase(std::string_view a, std::string_view b);

// Case-blind prefix compare of n characters: 0 when equal; upper-cased difference when only the n-th differs; 1 when a text is shorter or differs earlier; n == 0 gives 0.
int prefix_casecmp(std::string_view a, std::string_view b, std::size_t n);
// The same for texts that may be missing: a nullptr text gives 1.
int prefix_casecmp(const char* a, const char* b, std::size_t n);

// 1 when either text is missing (nullptr), else strcmp's result.
int strcmp_null(const char* a, const char* b);

// Cuts trailing blanks, TABs, CR and LF in place; returns the text.
std::string& trim_right(std::string& text);

// Turns every backslash into '/' in place; returns path.
std::string& path_slashes(std::string& path);
