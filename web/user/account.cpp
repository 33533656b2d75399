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
#include "mail/message/mail_format.h"
#include "mail/pop3_names.h"
#include "web/user/login_codec.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

// The text cut at a second '@' counted from `from`.
std::string cut_second_at(std::string text, size_t from) {
    size_t first = text.find('@', from);
    if (first == std::string::npos) return text;
    size_t second = text.find('@', first + 1);
    if (second != std::string::npos) text.resize(second);
    return text;
}

std::string fixed_reply(request_context& ctx) {
    return login_address(user_strip_host(ctx.session.login), user_mailbox_name(ctx, ctx.session.login),
                         mail_domain_of(ctx));
}

std::vector<std::string> entries_of(const std::string& dir, size_t max) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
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
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 1;
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return 1;
    debug_log(ctx, "Can't delete directory %s: %s\n", path.c_str(), std::strerror(errno));
    return 0;
}

}  // namespace

std::string user_mailbox_name(request_context& ctx, std::string_view login) {
    return mailbox_name(login, ini_get(ctx.ini, setting::prefix), ini_get(ctx.ini, setting::suffix));
}

std::string user_login_address(request_context& ctx) { return fixed_reply(ctx); }

std::string mail_domain_of(request_context& ctx) {
    if (user_loaded(ctx)) {
        const std::string own = mail_of(ctx).user_domain();
        if (!own.empty()) return own;
    }
    if (!ini_get(ctx.ini, setting::domain).empty()) return ini_get(ctx.ini, setting::domain);
    const std::string& login = ctx.session.login;
    size_t at = login.rfind('@');
    return at == std::string::npos ? std::string() : login.substr(at + 1);
}

std::string user_from_address(request_context& ctx) {
    // With noedit_reply_to the sender comes from the user's settings only, never from a form.
    std::string reply =
        ini_true(ctx.ini, setting::noedit_reply_to) ? std::string() : form_find(ctx, "reply").substr(0, reply_copy_max);
    user_settings& s = *users_of(ctx).s;
    if (ini_true(ctx.ini, setting::replyto_fixed)) {
        s.dflt_reply = fixed_reply(ctx);
        return s.dflt_reply;
    }
    if (!reply.empty()) {
        size_t q1 = reply.find('"');
        size_t q2 = q1 == std::string::npos ? std::string::npos : reply.find('"', q1 + 1);
        return cut_second_at(reply, q2 == std::string::npos ? 0 : q2);
    }
    if (s.dflt_reply.empty()) s.dflt_reply = fixed_reply(ctx);
    return cut_second_at(s.dflt_reply, 0);
}

int valid_user_check(request_context& ctx, std::string_view pop_user, std::string_view login) {
    const std::string& v = ini_get(ctx.ini, setting::valid_user);
    if (v.empty()) return 1;
    if (v[0] != '@') return pattern_list_match(v, pop_user) ? 1 : 0;
    const std::string file = v.substr(1);
    if (file.empty() || !name_ok(file)) return 0;
    const std::string path = tpl_file_path(ctx, file);
    std::ifstream f(path);
    if (!f) {
        emsg(ctx, "Can't open valid_address list {%s}\n", line_value_clean(path).c_str());
        return 0;
    }
    const std::string lower = ascii_lower(login);
    std::string line;
    while (std::getline(f, line)) {
        if (line.size() > 511) line.resize(511);
        size_t b = line.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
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

int remove_tree(request_context& ctx, const std::string& dir) {
    int result = 1;
    for (const std::string& name : entries_of(dir, remove_tree_entries)) {
        const std::string entry = dir + "/" + name;
        struct stat sb{};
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
    if (!remove_entry(ctx, dir)) return 0;
    struct stat sb{};
    if (::stat(dir.c_str(), &sb) == 0) return 0;
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) ::rmdir(dir.substr(0, slash).c_str());
    return result;
}
