// The MIME fields of one header block (a message's, a part's or a nested
// message's): the header reader that gathers them from physical lines, the
// parameter parser, and the name helpers shared by every consumer.
//
// Only the fields the MIME code needs are kept: Content-Type,
// Content-Transfer-Encoding, Content-Disposition, Content-ID,
// Content-Description and MIME-Version, each from its first occurrence,
// with continuation lines unfolded. The transfer encoding comes from the
// Content-Transfer-Encoding field alone: "base64" in a subject or a file
// name never makes a part base64.
#pragma once

#include "mail/message/mime_settings.h"

#include <optional>
#include <string>
#include <string_view>

enum class mime_encoding { none, base64, quoted_printable };

struct mime_header {
    std::string content_type;       // the Content-Type value as written (unfolded), "" when none
    std::string media_type;         // its "type/subtype", lower-cased and trimmed
    std::string transfer_encoding;  // the Content-Transfer-Encoding value, lower-cased and trimmed
    mime_encoding encoding = mime_encoding::none;
    std::string disposition;        // the Content-Disposition value (unfolded)
    std::string content_id;         // the Content-ID value, angle brackets stripped
    std::string description;        // the Content-Description value
    std::string mime_version;       // the MIME-Version value
    std::string name;               // decoded file name, see mime_part_name
    std::string charset;            // the accepted charset of the type, see mime_charset
    std::string boundary;           // the boundary the type declares, see boundary_value
    bool seen = false;              // the block had at least one line

    bool is_multipart() const { return media_type.starts_with("multipart/"); }
    // A type whose body is a message with a header of its own.
    bool is_nested_message() const {
        return media_type == "message/rfc822" || media_type == "message/global";
    }
    bool is_message() const { return media_type.starts_with("message/"); }
    bool is_attachment() const;  // the disposition type is "attachment"
};

// Gathers the lines of one header block.
class mime_header_reader {
public:
    // One physical header line (not the empty line that ends the block).
    void line(std::string_view text);
    // The parsed block; the reader is then empty again.
    mime_header finish();

private:
    enum field { f_type, f_encoding, f_disposition, f_id, f_description, f_version, f_count };
    std::string fields_[f_count];
    bool have_[f_count] = {};
    int continuing_ = -1;  // the field that continuation lines extend
    bool seen_ = false;
};

// The value of parameter `name` (any letter case) of a structured field
// value such as "text/plain; charset=\"utf-8\"": quoted strings lose their
// quotes and backslash escapes; RFC 2231 forms (name*, name*0, name*1*, ...)
// are joined, percent-decoded and converted from their charset to UTF-8.
// None when the parameter is absent.
std::optional<std::string> mime_param(std::string_view value, std::string_view name);

// The file name of a part: the disposition's "filename", else the type's
// "name"; RFC 2047 words decoded, control bytes turned into blanks, at most
// mime_name_max characters. "" when neither is there.
std::string mime_part_name(std::string_view content_type, std::string_view disposition);

// The type's "charset" when it is made only of letters, digits and "-_.:+"
// and has at most mime_charset_max characters; else "".
std::string mime_charset(std::string_view content_type);

// The text after the last '/', '\' or ':'.
std::string_view path_basename(std::string_view name);

// A text that begins with '<' becomes the text after it, cut at the first
// '>'; other texts are returned unchanged.
std::string_view strip_angle_brackets(std::string_view text);
