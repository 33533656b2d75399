// Paths below the work area and the template directory, the values of
// res.dat, and the link escape of a URL passed to the `url` command.
#pragma once

#include <string>
#include <string_view>

struct request_context;

constexpr size_t path_max_text = 511;   // built paths are cut there
constexpr size_t res_line_max = 99;     // res.dat lines

// The work area (`workarea`, else `templates`), '/', and the name;
// backslashes become '/'.
std::string workarea_path(const request_context& ctx, std::string_view name);
// The template directory of the user's set, '/', and the name.
std::string tpl_file_path(request_context& ctx, std::string_view name);
// dir, '/', and the name; an empty dir is the work area.
std::string dir_file_path(const request_context& ctx, std::string_view dir, std::string_view name);
// The value of a res.dat entry in the template directory, or "".
std::string res_value(request_context& ctx, std::string_view name);
// The built-in "advert" line used when there is no res.dat.
extern const char* const builtin_advert;

// '&', '!', '%', '+' and '#' become "!26", "!21", "!25", "!2B", "!23";
// the result holds at most n - 1 characters.
std::string url_bang_escape(std::string_view text, size_t n);
// Every '!' followed by two hexadecimal digits becomes that byte.
std::string url_bang_unescape(std::string_view text);
