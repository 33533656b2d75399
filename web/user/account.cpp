/*
 * Decides whether a login passes the configured filter, appends usage lines to a statistics file
 * and deletes a user's directory tree. An empty setting turns the filter or the statistics off.
 * Removal lists names with entries_of and hands paths to remove_entry, going two levels deep, so
 * the contents of a folder go before the folder itself.
 */
#include "web/user/account.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "lib/checks.h"
#include "lib/patterns.h"
#include "lib/strings.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

// Collects the names and closes the directory before the caller deletes anything, so no scan is
// open while entries vanish. A directory that can't be opened looks the same as an empty one.
std::vector<std::string> entries_of(const std::string& dir, size_t max) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        // Also drops "." and "..", and since this comes before the size test, dot names don't
        // count towards max.
        if (e->d_name[0] == '.') continue;
        if (out.size() >= max) break;
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    return out;
}

// Removes a path as a file, else as a directory: 1, or 0 (logged) when both fail.
int remove_entry(request_context& ctx, const std::string& path) {
    debug_log(ctx, "Remove: %s\n", path.c_str());
    // A path that is already gone counts as removed. Any other unlink failure, as for a directory,
    // falls through to rmdir, which succeeds only on an empty one.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 1;
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return 1;
    debug_log(ctx, "Can't delete directory %s: %s\n", path.c_str(), std::strerror(errno));
    return 0;
}

}  // namespace

int valid_user_check(request_context& ctx, std::string_view pop_user, std::string_view login) {
    const std::string& v = ini_get(ctx.ini, setting::valid_user);
    if (v.empty()) return 1;
    if (v[0] != '@') return pattern_list_match(v, pop_user) ? 1 : 0;
    const std::string file = v.substr(1);
    // A bare "@" or a name refused by name_ok rejects the login before a path is built.
    if (file.empty() || !name_ok(file)) return 0;
    const std::string path = tpl_file_path(ctx, file);
    std::ifstream f(path);
    if (!f) {
        emsg(ctx, "Can't open valid_address list {%s}\n", line_value_clean(path).c_str());
        return 0;
    }
    // Only the login is lowered, so entries in the list file match only when written in lower
    // case.
    const std::string lower = ascii_lower(login);
    std::string line;
    while (std::getline(f, line)) {
        if (line.size() > 511) line.resize(511);
        size_t b = line.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        // Just the first word of a line is compared: "  bob sales" gives b = 2, e = 5 and "bob",
        // and the rest is ignored.
        size_t e = line.find_first_of(" \t\r\n", b);
        if (line.substr(b, e == std::string::npos ? std::string::npos : e - b) == lower) return 1;
    }
    return 0;
}

void log_stats(request_context& ctx, std::string_view text) {
    const std::string& dir = ini_get(ctx.ini, setting::stats_path);
    if (dir.empty()) return;
    std::time_t now = std::time(nullptr);
    char when[32];
    ctime_r(&now, when);
    // For "Wed Jun  5 ..." this takes "Jun  5"; the padding blank becomes '0' and the separator
    // goes, giving "Jun05".
    std::string day(when + 4, 6);  // "Mmm dd"
    if (day[4] == ' ') day[4] = '0';
    day.erase(3, 1);
    const std::string path = dir + "/qorbn" + day + ".stats";
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        emsg(ctx, "log_stats: Open failed for stats file %.200s (%.200s)", path.c_str(), std::strerror(errno));
        return;
    }
    const user_settings& s = *users_of(ctx).s;
    std::fprintf(f, "%ld %s %s %d %d %s\n", static_cast<long>(now), line_value_clean(ctx.session.login).c_str(),
                 line_value_clean(s.remote_addr).c_str(), s.msgs, s.diskuse, line_value_clean(text).c_str());
    std::fclose(f);
}

// A failed entry sets the result to 0 but doesn't stop the loop, so as much as possible is
// removed.
int remove_tree(request_context& ctx, const std::string& dir) {
    int result = 1;
    for (const std::string& name : entries_of(dir, remove_tree_entries)) {
        const std::string entry = dir + "/" + name;
        struct stat sb{};
        // lstat doesn't follow symbolic links, so a link to a directory is unlinked itself and its
        // target keeps its contents.
        if (::lstat(entry.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            for (const std::string& inner : entries_of(entry, remove_tree_inner)) {
                const std::string p = entry + "/" + inner;
                debug_log(ctx, "Remove: %s\n", p.c_str());
                if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
                    debug_log(ctx, "Can't delete %s: %s\n", p.c_str(), std::strerror(errno));
                    result = 0;
                }
            }
        }
        if (!remove_entry(ctx, entry)) result = 0;
    }
    // Entries left behind, such as dot names or those past the limits, keep the directory
    // non-empty, so this fails and 0 is returned.
    if (!remove_entry(ctx, dir)) return 0;
    struct stat sb{};
    if (::stat(dir.c_str(), &sb) == 0) return 0;
    const size_t slash = dir.rfind('/');
    // Tries the parent too: for "/w/a/bob" that is "/w/a". The result is ignored because rmdir
    // refuses a parent that still holds other entries.
    if (slash != std::string::npos && slash > 0) ::rmdir(dir.substr(0, slash).c_str());
    return result;
}
