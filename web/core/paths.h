// Paths below the work area and the template directory.
#pragma once

#include <string>
#include <string_view>

struct request_context;

constexpr size_t path_max_text = 511;   // built paths are cut there

// The work area (`workarea`, else `templates`), '/', and the name;
// backslashes become '/'.
std::string workarea_path(const request_context& ctx, std::string_view name);
// The template directory of the user's set, '/', and the name.
std::string tpl_file_path(request_context& ctx, std::string_view name);
// dir, '/', and the name; an empty dir is the work area.
std::string dir_file_path(const request_context& ctx, std::string_view dir, std::string_view name);
