// Reading a cookie from the request's Cookie header.
#pragma once

#include <string>
#include <string_view>

// Longest cookie value (and name pattern) taken.
inline constexpr std::size_t k_cookie_value_max = 99;

// The value of the first "<name>=" anywhere in the header, up to the next ';'; "" when absent or too long.
// Cookie values never reach the log.
std::string get_cookie(std::string_view name, std::string_view http_cookie);
