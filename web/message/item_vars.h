// The header variables of a message page: the message header read once
// into its captures (the values the page shows, the MIME values the body
// display works from, the character set the HTTP header announces), then
// turned into escaped template variables with the message's state flags,
// its action addresses and the attachment list.
//
// Everything here works on plain inputs: the message text, what the index
// record says, the request's values; variables go to a sink.
#pragma once

#include "mail/message/mime_outline.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Characters of one captured header value (continuation lines included).
inline constexpr std::size_t item_capture_max = 511;
// Characters of the attachment names list.
inline constexpr std::size_t attachment_names_max = 502;
// The header line that marks a stub the program wrote (exact case).
inline constexpr std::string_view stub_flags_prefix = "Brisel_flags:";

struct item_captures {
    std::string xmailer, subject, date, from, resent_from, sender, reply_to, to, bcc, cc, references, message_id;
    std::string mime_version, priority, content_type, transfer_encoding, tqflags;
    std::string charset;       // accepted character set of the Content-Type, "" when none
    bool stub = false;         // the header holds the program's stub mark with "rbody,"
    std::size_t body_offset = 0;  // where the body starts in the text
    bool header_seen = false;  // the text had a header line
};

// Reads the header at the start of the text (up to its first empty line).
item_captures item_header_read(std::string_view message);

// What the folder index says about the message.
struct item_record {
    bool found = false;
    int position = -1;  // in the loaded folder
    int count = 0;      // records in the loaded folder
    std::string flags, remote, popuser;
};

// The request's values for addresses and the view options.
struct item_vars_settings {
    std::string prog_url;  // the program URL (HTML-escaped when put into addresses)
    std::string token;     // the user token, URL-escaped
    int item = 0;          // the message id
    int folder = 0;        // the current folder
    bool v_font = false, v_headers = false, v_inline = false, v_asis = false;
    bool wml = false;
    bool no_slash_filename = false;
    std::string date_format;
};

using item_var_sink = std::function<void(const std::string& name, const std::string& value)>;

// Sets the variables of the captures and the record, in the page's order.
void item_header_vars(const item_captures& c, const item_record& rec, const item_vars_settings& s,
                      const item_var_sink& set);

// "Re: " and the subject, unless it is empty or begins with "re:" in any letter case.
std::string reply_subject(std::string_view subject);

// The attachment links (", " between entries) and the names list (each
// safe name followed by a blank, at most attachment_names_max characters).
// `list` holds one "<li>" a part for a list: the link with the name, the
// media type and the size for people, and with v_inline outside WML a
// small preview of a common image.
struct item_part_links {
    std::string links;
    std::string names;
    std::string list;
};
item_part_links item_part_list(const mime_outline& outline, const item_vars_settings& s);

// The address of a part download: program URL [ "/" safe name ] "?cmd=item&amp;item=I&amp;utoken=T&amp;part=P&amp;fld=F",
// HTML-escaped for an attribute; `tail` (a safe name) adds "&amp;/tail".
std::string part_address(const item_vars_settings& s, int part, std::string_view slash_name,
                         std::string_view tail = {});
