// The display pipeline that turns message text into page HTML: escape,
// wrap at the reading width, and link URLs and mail addresses. It reads the
// view options and settings through the escaper's hooks (escape.h).
#pragma once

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
