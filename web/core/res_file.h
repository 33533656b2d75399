// The site's resource file "res.dat" in the template directory: lines of
// "name:value", read for texts such as the "advert" line of sent mail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct request_context;

constexpr size_t res_line_max = 99;     // res.dat lines

// The value of a res.dat entry in the template directory, or "".
std::string res_value(request_context& ctx, std::string_view name);
// The built-in "advert" line used when there is no res.dat.
extern const char* const builtin_advert;
