// The transfer form of a text part of outgoing mail: the label that is
// true for the text ("us-ascii" for ASCII, else "utf-8") and the shorter of
// quoted-printable and base64 where 7bit will not do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters of one base64 line of a text part (57 bytes encoded).
inline constexpr std::size_t text_base64_line_chars = 76;

struct text_part_form {
    std::string charset;   // "us-ascii" or "utf-8"
    std::string transfer;  // "7bit", "quoted-printable" or "base64"
    std::string body;      // the encoded text, lines ended by CR LF (not dot-stuffed)
};

// The text (UTF-8, lines ended by CR LF, LF or CR) in its transfer form.
// allow_qp false: text that needs an encoding is sent as base64.
text_part_form text_part_encode(std::string_view text, bool allow_qp = true);

// The header lines of the part: "Content-Type: <media>; charset="..."" and
// "Content-Transfer-Encoding: ...", each ended by CR LF.
std::string text_part_header(std::string_view media_type, const text_part_form& form);

// The media type ("text/plain", "text/html") of a form's content type
// value; "text/plain" when it names none that is well formed.
std::string text_media_type(std::string_view content_type);
