// Encoded words of header values ("=?charset?B|Q?text?="): the decoding of
// a value read from a message, and the encoding of a value of outgoing mail.
//
// Decoded texts end at the first decoded NUL; CR and LF are kept, so the
// consumer must deal with them before writing a line file or a header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An encoded word's charset longer than this makes the "=?" ordinary text.
inline constexpr std::size_t rfc2047_charset_max = 66;
// Bytes of a value that rfc2047_decode reads; the rest is left out.
inline constexpr std::size_t rfc2047_input_max = 64 * 1024;
// hdr_decode decodes into a result of this many bytes (terminator included).
inline constexpr std::size_t hdr_decode_size = 2000;
inline constexpr std::size_t rfc1522_run_max = 1000;          // bytes of one encoded run
inline constexpr std::size_t encode_rfc1522_buf_max = 1999;   // characters of encode_rfc1522_buf

// ---- decoding

// Copies text into out (replacing its contents; at most n - 1 bytes, cut
// between UTF-8 characters), decoding "=?charset?B|Q?text?=" words and
// converting them from their charset to UTF-8; the text between them (and
// blanks between two words are dropped) is read as UTF-8 when valid, else
// as Windows-1252. Returns the number of complete encoded words met (an
// unknown encoding letter is counted too; its word is copied unchanged).
int rfc2047_decode(std::string_view text, std::string& out, int n);

// The header value with its encoded words decoded, cut to 1999 characters.
std::string hdr_decode(std::string_view value);
std::string hdr_decode(const char* value);  // nullptr gives ""

// ---- encoding

// What the encoder takes from the message being sent.
struct rfc1522_options {
    int width = 0;  // the send line width; a word that would pass it starts a folded line (0: no folding)
};

// Bytes of UTF-8 text one encoded word carries: "=?UTF-8?B?" and "?=" around
// their base64 make at most 75 characters.
inline constexpr std::size_t rfc2047_word_bytes_max = 45;

// Appends the header text with MIME encoded words to out. The text is UTF-8
// (bytes that are not are read as Windows-1252); each run of words holding
// non-ASCII characters (the words with only blanks between them; a quoted
// string as a whole, without its quotes) becomes "=?UTF-8?B?...?=" words of
// at most 45 bytes, never split inside a character. ASCII text, blanks and
// the specials ",<>()[];:" stay as they are. Returns 1.
int encode_rfc1522(std::string_view source, std::string& out, const rfc1522_options& opt);
// encode_rfc1522 cut to encode_rfc1522_buf_max characters.
std::string encode_rfc1522_buf(std::string_view text, const rfc1522_options& opt);
