// The link escape of a URL passed to the `url` command: the characters a
// query value cannot carry as they are, written as "!" and two hex digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// '&', '!', '%', '+' and '#' become "!26", "!21", "!25", "!2B", "!23";
// the result holds at most n - 1 characters.
std::string url_bang_escape(std::string_view text, size_t n);
// Every '!' followed by two hexadecimal digits becomes that byte.
std::string url_bang_unescape(std::string_view text);
