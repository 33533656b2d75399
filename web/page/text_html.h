// The display pipeline that turns message text into page HTML: escape,
// wrap at the reading width, and link URLs and mail addresses. It reads the
// view options and settings through the escaper's hooks (escape.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

constexpr int read_wrap_default = 85;
// The `read_wrap` setting as a number; 85 when empty or 0.
int read_wrap_width();
std::string html_wrap_text(std::string_view escaped);
std::string html_wrap_text_as(std::string_view escaped, bool font);
std::string text_linkify(std::string_view escaped);
void linkify_urls(std::string& text);
void link_mailto(std::string& text);
std::string html_show_text(std::string_view text);
// html_show_text of a text shown as text (the as-is view does not apply).
std::string html_show_text_as(std::string_view text, bool font);
// text_linkify and html_show_text_as that also give one mark a byte of the
// result: nonzero where the byte comes from the text (the text between links,
// a link's address and its shown text), zero in the link markup the program
// writes itself. A filter for what the text may hold needs only the marked bytes.
std::string text_linkify_marked(std::string_view escaped, std::string& marks);
std::string html_show_text_marked(std::string_view text, bool font, std::string& marks);
// The text from byte `from` on with `filter` (the script filter) applied to
// each run of marked bytes (marks as above, one a byte of text); the
// unmarked bytes, and a run the script filter would leave as it is
// (script_filter_may_change), are copied.
std::string filter_marked(std::string_view text, std::string_view marks, std::size_t from,
                          const std::function<std::string(std::string_view)>& filter);
