// Character sets: every text the program shows or sends is UTF-8 inside.
// Texts come in declaring a set (an encoded word's charset, a part's
// charset parameter) or declaring none; to_utf8 turns them into UTF-8 with
// the C library's iconv. A byte sequence that will not convert becomes one
// U+FFFD per bad run, never a dropped or a raw byte.
//
// A text that declares no set (or "us-ascii", or a set the C library does
// not know) is kept when it is valid UTF-8 and read as Windows-1252
// otherwise (which also covers ISO-8859-1). Stored texts written before
// the pages were UTF-8 follow the same rule (stored_text_utf8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The replacement character in UTF-8.
inline constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";
// Characters of a charset name that are looked at; a longer name is unknown.
inline constexpr std::size_t charset_name_max = 66;

// Only bytes below 0x80.
bool is_ascii(std::string_view text);
// A well-formed UTF-8 text (no overlong form, no surrogate, nothing above U+10FFFF).
bool utf8_valid(std::string_view text);
// The text with each ill-formed run replaced by one U+FFFD.
std::string utf8_repair(std::string_view text);

// The text converted from the named set to UTF-8 (see above for an empty,
// ASCII or unknown name).
std::string to_utf8(std::string_view bytes, std::string_view charset);
// A text from the user's files or the form of an older page: kept when it
// is valid UTF-8, else read as Windows-1252.
std::string stored_text_utf8(std::string_view bytes);

// The largest length <= max at which a UTF-8 text can be cut without
// splitting a character.
std::size_t utf8_cut_length(std::string_view text, std::size_t max);
// Bytes of the UTF-8 sequence that starts with this lead byte (1 for an
// ASCII or a stray byte).
std::size_t utf8_sequence_length(unsigned char lead);

// One code point as UTF-8 (U+FFFD for a surrogate or a value past U+10FFFF).
std::string utf8_encode(unsigned long code_point);
