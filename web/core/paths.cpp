/*
 * Builds file paths below the work area or the template directory, cut at path_max_text
 * characters.
 */
#include "web/core/paths.h"


#include "lib/strings.h"
#include "web/core/request_context.h"

namespace {

std::string join(std::string_view root, std::string_view name) {
    std::string r(root);
    // "/w" and "/w/" both give "/w/a" for the name "a"; an empty root gives the name alone.
    if (!r.empty() && r.back() != '/' && r.back() != '\\') r += '/';
    r += name;
    return r.substr(0, path_max_text);
}

std::string slashes(std::string s) { return path_slashes(s); }

std::string work_root(const request_context& ctx) {
    const std::string& w = ini_get(ctx.ini, setting::workarea);
    return w.empty() ? ini_get(ctx.ini, setting::templates) : w;
}

}  // namespace

std::string workarea_path(const request_context& ctx, std::string_view name) {
    return slashes(join(work_root(ctx), name));
}

// The joined text is returned as it is, without the slashes step of the other two.
std::string tpl_file_path(request_context& ctx, std::string_view name) { return join(tpl_dir(ctx), name); }

std::string dir_file_path(const request_context& ctx, std::string_view dir, std::string_view name) {
    return slashes(join(dir.empty() ? work_root(ctx) : std::string(dir), name));
}
