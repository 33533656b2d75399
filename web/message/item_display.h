// The message display: the body of a stored message turned into page
// output for the message page (or quoted for a reply form), part by part
// as the MIME walker numbers them, with alternatives chosen, attachments
// linked, uuencoded blocks linked, "cid:" images rewritten and long bodies
// paged. HTML (and every line shown under the as-is view) reaches the page
// only through the allow-list sanitizer; all other message text is escaped.
//
// It works on plain inputs: the message text, the display settings, an
// output sink with its running byte count, and the display state that
// lives for one request.
#pragma once

#include "mail/message/mime_outline.h"
#include "mail/message/mime_settings.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Characters a paging cut goes back to find a blank at the start offset.
inline constexpr std::size_t paging_back_max = 16;
// Reserve of a paging cut ("..." and a line end): walk and single body.
inline constexpr long paging_reserve_walk = 3;
inline constexpr long paging_reserve_single = 4;
// Characters of a first body line compared with the stub notices.
inline constexpr std::size_t stub_notice_compare = 20;
// Part numbers that shown flags cover (0 .. this - 1).
inline constexpr int shown_flags_count = 100;

struct item_display_settings {
    // request
    std::string prog_url;      // the relative program URL
    std::string token;         // the user token, URL-escaped
    int item = 0;
    int folder = 0;
    bool wml = false;
    bool wysiwyg = false;      // the HTML editor ("iswysiwyg")
    std::string user_agent;
    std::string server_name;   // for the sanitizer's host test
    std::string http_host;
    std::string line_break = "<br>";
    long roffset = 0;          // the request's "roffset"
    long body_limit = 0;       // 0: no paging
    // Remote images and backgrounds shown (the request's "Show remote
    // pictures"); off, the sanitizer holds them back.
    bool remote_content = false;
    // view options
    bool v_font = false, v_inline = false, v_asis = false, v_exec = false, v_headers = false;
    // settings
    bool disable_html = false, no_hr = false, quote_attached = false, no_slash_filename = false;
    bool show_tiff = false;
    std::string reply_prefix;
    // A quoted line wraps at blanks to this many characters, the prefix
    // included (the send wrap width); 0 leaves quoted lines whole.
    int quote_width = 0;
    std::string item_pre1, item_pre2, item_post1, item_post2;
    int read_wrap = 85;
    // translated texts
    std::string script_notice = "script tag removed";
    std::string form_notice = "form tag removed";
    std::string app_notice = "app tag removed";
    std::string i10_text = "I10: Disk quota exceeded leaving rest on POP server";
    std::string i9_text = "I9: This message was too large to cache (%d kbytes) so it has been left on the server.";
    std::string quota_notice = "Sorry, couldn't download this message because it would exceed your disk quota.";
    std::string repair_notice = "Message was cached but not flagged. Repairing";
    // the message
    bool real_stub = false;    // the header holds the program's stub mark
};

struct item_display_io {
    std::function<void(std::string_view)> write;  // page output
    std::function<long()> out_count;              // bytes of page output so far
    std::function<void(const std::string&)> debug;  // debug log lines (may be empty)
    // The hardened script filter run on every HTML piece after the sanitizer.
    std::function<std::string(std::string_view)> script_check;
    // Text shown as text: escaped, wrapped and linked (html_show_text without the as-is view).
    std::function<std::string(std::string_view, bool font)> show_text;
    // show_text that also marks the bytes that come from the text (text_html.h's
    // html_show_text_marked): when given, the script filter runs on those alone.
    std::function<std::string(std::string_view, bool font, std::string& marks)> show_text_marked;
    // Text escaped for a quote (html_escape_body without the as-is view).
    std::function<std::string(std::string_view, bool font)> escape_body;
    // Text escaped for a page or an attribute.
    std::function<std::string(std::string_view)> escape;
    // Link escapes of an escaped text (text_linkify).
    std::function<std::string(std::string_view)> linkify;
};

// State of one request's displays.
struct item_display_state {
    std::array<bool, shown_flags_count> shown{};  // parts shown inline through "cid:"
    bool body_shown = false;                     // a body line was printed
    bool remote_held = false;                    // remote content was held back
    std::vector<std::string> notices;            // the sanitizer's notices, each once, in order
    bool edit_again = false;                     // the text is the user's corrected text, no header
    std::string edit_text;
};

struct item_display_result {
    std::optional<long> roffset;  // the next page's "roffset" after a paging stop
    // The first shown line was a stub notice of a real stub: the record
    // needs "rbody," and loses "read,".
    bool stub_repair = false;
    bool quota_line = false;      // that notice was the disk-quota one
};

// Shows the body of the message text (header and body; a headerless text
// in edit-again mode). quote: the reply form's quoting; line_end: the
// caller's line end ("\n" or "<br>"). outline: the outline of this very
// text when the caller has made it already (with the settings' show_tiff),
// else the display makes its own.
item_display_result item_display(std::string_view message, const item_display_settings& s, item_display_io& io,
                                 item_display_state& st, bool quote, std::string_view line_end,
                                 const mime_outline* outline = nullptr);

// A line of a quote in pieces of at most `width` characters (UTF-8
// characters), broken at blanks; a word longer than the width stays whole.
// The pieces after the first repeat the line's own quote marks ("> > ").
// A width of 0 gives the line whole.
std::vector<std::string> quote_wrap(std::string_view line, std::size_t width);

// The markup opened / closed around shown text.
std::string item_pre_tag(const item_display_settings& s, bool html, bool font);
std::string item_post_tag(const item_display_settings& s, bool html, bool font);

// A paging stop's cut of a display form: how many characters of it are
// kept before "..." (no tag or character reference cut in half).
std::size_t paging_cut(std::string_view display, long keep);
// Where a line shown from offset `from` starts: moved back to a blank, at
// most paging_back_max characters, or to the start.
std::size_t paging_start(std::string_view display, std::size_t from);
