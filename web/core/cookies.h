// Reading a cookie from the request's Cookie header.
#pragma once

#include <string>
#include <string_view>

// Longest cookie value taken.
inline constexpr std::size_t k_cookie_value_max = 511;

// The value of the cookie named exactly `name`: the header is split at ';',
// each piece trimmed of blanks and tabs, and the first piece whose name
// (before its '=') equals `name` gives its value, trimmed. "" when absent or
// longer than k_cookie_value_max. Cookie values never reach the log.
std::string get_cookie(std::string_view name, std::string_view http_cookie);
