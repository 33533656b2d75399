// The allow-list HTML sanitizer: the one way HTML from a message reaches a
// page. A form goes with everything the parser puts between its start tag
// and its end tag in the text, also what a table moves out of it. Message HTML is parsed with the HTML5 parsing algorithm (as a
// fragment inside a div, the way a browser will read it inside the page)
// and written back with only the kept elements and attributes, with every
// address checked, "cid:" images rewritten into part downloads, texts
// re-escaped and attribute values double-quoted.
//
// Buffering: an html_sanitizer collects the text it is fed and writes
// nothing until a flush point (end of the part, a paging stop, or before
// the display writes its own markup). Only at a flush is the collected text
// parsed, so a tag, a dropped element or a kept element may span lines and
// the result is the same as for the whole text at once. A flush drops an
// unfinished tag and closes every open kept element, so the output is
// balanced: end tags never close or enclose the page's own markup. When the
// collected text grows past html_sanitize_buffer_max bytes or
// html_sanitize_tag_max tags, feeding flushes by itself after that piece
// and returns the output (the parse takes time growing with the square of
// the nesting depth, so one parse is kept to a bounded number of tags).
//
// Bytes of 128 and above are written back unchanged (the page keeps the
// message's character set); characters that come from character references
// are written ASCII or as numeric references. Line feeds are kept; NUL and
// the other control bytes except TAB are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Bytes collected before feeding flushes by itself (at the end of a piece).
inline constexpr std::size_t html_sanitize_buffer_max = 1 << 20;
// Tags ('<' and a letter) collected before feeding flushes by itself.
inline constexpr std::size_t html_sanitize_tag_max = 10000;
// Part numbers a "cid:" address may be rewritten to and marked shown for
// (0 up to this, exclusive); 99 and above name the whole body and
// uuencoded blocks in part downloads.
inline constexpr int html_cid_part_limit = 99;

struct html_sanitize_settings {
    // The request's server name and HTTP Host value (a port is ignored):
    // addresses to either host are dropped, since the session cookie
    // would authenticate them.
    std::string server_name;
    std::string http_host;

    // "cid:" rewriting: the part number of a Content-ID (given without
    // angle brackets), or none when the message has no such part.
    std::function<std::optional<int>(std::string_view cid)> find_cid;
    // Pieces of the rewritten address "program?cmd=item&item=I&utoken=T&part=N&fld=F":
    // the relative program URL, the item id, the user token (already
    // URL-escaped) and the folder number.
    std::string program_url;
    std::string item;
    std::string token;
    int folder = 0;
    // Called for each part a "cid:" address was rewritten to (the display
    // then skips that part).
    std::function<void(int part)> part_shown;

    // Remote content: an image source or a background address of another
    // host is written only when this is on. Off, such an address is held
    // back: an image keeps its element without a source (a blank of its
    // size, with its alt text), a background attribute is left out, and
    // remote_held is called. "cid:" images (rewritten to the program) and
    // data: images show either way; links are no fetches and stay. (Style
    // values holding url() and style elements never pass, in either mode.)
    bool remote_content = false;
    std::function<void()> remote_held;

    // The translated notices written, each on a line of its own, in place of
    // a script element, a form element and an applet tag. They are the
    // program's own texts and are written as given.
    std::string script_notice = "script tag removed";
    std::string form_notice = "form tag removed";
    std::string app_notice = "app tag removed";
    // When set, each notice is handed here instead of being written into
    // the text (a page shows them as its own note beside the mail).
    std::function<void(const std::string& notice)> notice_seen;
};

// Sanitizes the HTML of one body or part, fed in pieces.
class html_sanitizer {
public:
    explicit html_sanitizer(html_sanitize_settings settings);

    // Adds one line (without its line end); the lines are joined with a
    // line feed. Returns output ready now: "" unless the collected text
    // passed one of the bounds above, which flushes.
    std::string feed_line(std::string_view line);
    // Adds text as it is, with no line end (a quoted-printable soft break,
    // a decoded base64 piece). Returns output as feed_line does.
    std::string feed(std::string_view text);
    // Parses and writes everything collected since the last flush, then
    // starts afresh: an unfinished tag is dropped, open kept elements are
    // closed. Nothing collected gives "".
    std::string flush();
    // Something is collected and not yet flushed.
    bool pending() const { return !buffer_.empty(); }

private:
    std::string add(std::string_view text, bool ends_line);

    html_sanitize_settings settings_;
    std::string buffer_;  // collected text, not yet parsed
    std::size_t tags_ = 0;  // tags in buffer_
    bool line_open_ = false;  // a line was fed and its line feed not yet added
};

// The whole of one HTML text at once (a fresh sanitizer, fed and flushed).
std::string html_sanitize(std::string_view html, const html_sanitize_settings& settings);

// How many of the first `keep` characters of an HTML line a paging cut
// keeps: none of a tag whose '<' is not closed by '>' within the kept text
// (quoted attribute values respected), and, when one of the last four kept
// characters is '&', nothing from the earliest such '&' on (no character
// reference is cut in half). keep beyond the line is the line's length.
std::size_t html_cut_length(std::string_view line, std::size_t keep);
