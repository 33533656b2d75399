// MIME and text codecs: base64, uuencode, quoted-printable and the hex
// converters of the string-hiding code. The encoded words of header values
// are mail/message/rfc2047.h.
//
// Every function is a plain conversion; results are returned as values.
// Where the system has fixed result sizes (the 2000-byte header result,
// the 512-byte hex result, ...) the cut points are the named constants
// below, so a caller sees the same limits as with fixed buffers.
//
// Texts ("text", "line") end at their first NUL byte, like C strings.
// Decoded texts that are handed back as text (b64_decode_str) end at the
// first decoded NUL; CR and LF are kept, so the
// consumer must deal with them before writing a line file or a header.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// sencode_base64 builds its encoding in a buffer of this many characters
// (terminator included), so at most 1497 input bytes can be encoded.
constexpr std::size_t sencode_base64_buffer = 2000;
constexpr std::size_t sencode_base64_max_input = 1497;
// base64_encode writes lines of this many characters.
constexpr std::size_t base64_line_chars = 60;
// qp_decode_line gives at most this many characters.
constexpr std::size_t qp_decode_max = 2000;
// hex_to_bin reads at most this many digits (giving at most 512 bytes);
// bin_to_hex converts at most 512 bytes (1024 digits).
constexpr std::size_t hex_digits_max = 1024;
constexpr std::size_t hex_bytes_max = 512;

// ---- texts ending at a NUL ------------------------------------------------

// The text up to its first NUL, as a C string ends.
std::string_view c_text(std::string_view s);
// Cuts the text at its first NUL in place.
void cut_at_nul(std::string& s);

// ---- base64 -------------------------------------------------------------

// Base64 of the text on one line, cut to at most n - 2 characters. When the
// encoding would not fit the internal buffer, an error-level message
// ("sencode_base64: encoding buffer full 1\n" .. "4\n") is reported and the
// result is a fixed failure text (at most n - 1 characters) instead.
// The result's length is the length the system reports.
std::string sencode_base64(std::string_view text, int n);

// Upper bound of the bytes sdecode_base64 can give for a text of len chars.
constexpr std::size_t b64_decoded_max(std::size_t len) { return (len / 4 + 1) * 3; }

// Decodes base64 text into out, writing at most cap bytes (never past it);
// the result is not terminated. Returns the number of bytes written, or -1
// at a character outside the alphabet (blanks, CR and LF included): the
// bytes of the earlier groups are then already written, and their count
// is stored in *written when written is given (it is also set on success).
int sdecode_base64(std::string_view text, char* out, std::size_t cap,
                   std::size_t* written = nullptr);
// The same into a string: out receives the decoded bytes (on -1 the bytes
// of the complete groups before the bad character).
int sdecode_base64(std::string_view text, std::string& out);

// Base64-decodes the text and returns it as a text: it ends after the
// decoded bytes, or at the first decoded NUL. When the text holds a
// character outside the alphabet, the bytes decoded before it are returned.
std::string b64_decode_str(std::string_view text);

// Encodes the rest of fin as base64 lines of 60 characters, each ended by
// "\n" (the last one shorter), into fout. Takes ownership of both files
// and closes them. With the `log` word "base64" the run is traced at debug
// level. Returns 1, or 0 when any write or close failed (the encoding is
// not stopped by a failure).
int base64_encode(std::FILE* fin, std::FILE* fout);

// ---- uuencode -------------------------------------------------------------

// The bytes of one uuencoded line (0 to 63 of them).
std::string uudecode_line(std::string_view line);

// ---- quoted-printable -----------------------------------------------------

// One decoded line of quoted-printable text (at most 2000 characters).
// Sets the line end that qp_line_end gives.
std::string qp_decode_line(std::string_view line);
// "" when the last line given to qp_decode_line ended in a soft line break,
// else "\n".
std::string_view qp_line_end();

// ---- hex ------------------------------------------------------------------

// The value of two hex digits of either letter case; a character that is
// not a hex digit counts as 0.
int hex_pair(char hi, char lo);
// The value of one hex digit of either letter case, -1 for any other character.
int hex_digit_value(char c);
// "%" and two hex digits become that byte; everything else (also "+") stays.
std::string percent_decode(std::string_view text);
// The value of two digits "0"-"9" and "a"-"f" (lower case only); any other
// character counts as 0, so the value lies in 0..255.
int hex_byte(char hi, char lo);
// The bytes of the hex pairs of a lower-case hex text. The text is cut at
// 1024 digits (512 bytes); an odd last digit is ignored. The result's size
// is the count.
std::string hex_to_bin(std::string_view hex);
// Lower-case hex, two digits per byte; at most 512 bytes are converted.
std::string bin_to_hex(std::string_view bytes);
