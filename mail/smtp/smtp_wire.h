// The text forms of outgoing mail on the wire: the one header-line writer
// (no value can add a header line; encoder folds become CRLF plus blank),
// the folding of long address lines, the quoting of a parameter value, and
// the one DATA line writer (every text split into lines, each dot-stuffed
// and ended with CRLF; the sent copy gets the line as composed with LF).
// Plain text functions; smtp_session.h puts their output on the connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t address_piece_max = 900;  // characters of a To or Cc piece before a fold

// The value with CR, LF and NUL turned into blanks: every header value
// passes this before it is encoded.
std::string header_value_clean(std::string_view value);

// "Name: value" CRLF. Inside the value a CR LF followed by a blank or TAB
// (a fold) is kept, a lone LF (an encoder fold) becomes CR LF with a blank
// after it unless one follows, and every other CR or NUL becomes a blank;
// a value ending in a line end loses it. So the result is one header line,
// folded at most, whatever the value holds. A line longer than
// smtp_line_octets_max is folded before its last blank or TAB within the
// limit (one without white space stays whole).
std::string header_line(std::string_view name, std::string_view value);

// Folds an address list for a header: a double quote toggles the quoted
// state; outside quotes a blank or a comma is a break point. When a piece
// grows past `limit` characters it is written up to its latest break point
// and continued after "\r\n\t" (a comma stays at the end of the piece, a
// blank is dropped); a piece without a break point stays unbroken. An LF in the
// value (an encoder fold) starts a new piece.
std::string fold_address_line(std::string_view value, std::size_t limit = address_piece_max);

// A parameter value in double quotes, with '"' and '\' written as quoted pairs.
std::string quoted_param(std::string_view value);

// The DATA line writer: splits the text at CR LF, CR or LF and appends each
// line to `wire` dot-stuffed (a leading '.' doubled) and ended with CR LF,
// and, when `copy` is given, to it as composed and ended with LF. A line
// end at the very end gives no further line; the empty text gives one
// empty line.
void data_lines_append(std::string_view text, std::string& wire, std::string* copy);
