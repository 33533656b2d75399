#include "web/admin/admin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "lib/checks.h"
#include "lib/line_file.h"
#include "lib/patterns.h"
#include "lib/strings.h"
#include "mail/newmail/newmail.h"
#include "mail/session/mail_session.h"
#include "web/core/config.h"
#include "web/core/log.h"
#include "web/core/output.h"
#include "web/core/paths.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/core/var_store.h"
#include "web/page/escape.h"
#include "web/user/account.h"
#include "web/user/login_codec.h"
#include "web/user/user_context.h"
#include "web/user/user_dat.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"
#include "web/user/user_lock.h"

namespace {

// A real directory, not a link to one.
bool real_dir(const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Doubled and trailing slashes gone, for comparing two paths of one directory.
std::string path_norm(std::string p) {
    std::string out;
    for (char c : p)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The request's one info text: a new text in front of the earlier one.
void info_front(request_context& ctx, const std::string& html) {
    const std::string& old = ctx.session.info_msg;
    page_info(ctx, old.empty() ? html : html + ctx.page.line_break + old);
}

bool access_allowed(request_context& ctx) {
    if (ini_true(ctx.ini, setting::no_manager)) return false;
    const std::string& ips = ini_get(ctx.ini, setting::manager_ip);
    return ips.empty() || pattern_list_match(ips, ctx.env.remote_addr);
}

// The single-try lock of a visited user (no waits, no pauses).
struct visit_lock {
    user_lock_other lock;
    // false when the user is busy.
    bool take(request_context& ctx, const std::string& dir, std::string_view cmd) {
        return lock.take_once(user_lock_settings_of(ctx.ini), dir, cmd) != user_lock_other::outcome::busy;
    }
};

std::string manager_path(const request_context& ctx) { return workarea_path(ctx, "manager.dat"); }

// The administrator password from the setting, or from "@name" (name.dat in the template directory); "" none.
std::string manager_password(request_context& ctx) {
    const std::string& set = ini_get(ctx.ini, setting::manager_password);
    if (set.empty() || set[0] != '@') return set;
    const std::string name = set.substr(1);
    // The file name comes from the configuration, but stays a plain name all the same.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos) {
        emsg(ctx, "Manager password file error\n");
        return "";
    }
    line_file f(tpl_file_path(ctx, name + ".dat"));
    if (!f) {
        emsg(ctx, "Manager password file error\n");
        return "";
    }
    std::string line;
    if (!f.next(line)) {
        emsg(ctx, "Manager password file read error\n");
        return "";
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > k_manager_pass_file_max) line.resize(k_manager_pass_file_max);
    return line;
}

// The key edit of one user's user.dat (nothing when the file does not exist).
void user_update(request_context& ctx, manager_counts& c, const std::string& dir, const manager_rec& m) {
    const std::string path = dir + "/user.dat";
    std::string text;
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            if (errno != ENOENT) f_error_esc(ctx, "Cannot ropen (%s) (%s)", path, std::string(std::strerror(errno)));
            return;
        }
        char buf[8192];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        const bool bad = std::ferror(f) != 0;
        std::fclose(f);
        if (bad) {
            f_error_esc(ctx, "Unable to read user data file %s\n", std::string(std::strerror(errno)));
            return;
        }
    }
    user_update_result r = user_update_text(text, m.uset, m.uval, m.uadd, m.ub_only);
    c.modified += r.modified;
    c.added += r.added;
    if (r.modified == 0 && r.added == 0) return;
    const std::string tmp = dir + "/user_" + std::to_string(ctx.env.pid) + ".tmp";
    if (!user_dat_replace(path, tmp, r.text)) {
        ::unlink(tmp.c_str());
        emsg(ctx, "Unable to rename %s as %s %s\n", tmp.c_str(), path.c_str(), std::strerror(errno));
    }
}

// "Skipped %d busy users" in front of the info text, when any was.
void busy_note(request_context& ctx, const manager_counts& c) {
    if (c.skipped_busy > 0)
        info_front(ctx, format_string(translate(ctx, "Skipped %d busy users").c_str(), c.skipped_busy));
}

int delete_accounts(request_context& ctx, manager_counts& c) {
    const std::string dwild = form_find(ctx, "dwild");
    if (dwild.empty() || dwild[0] == '.') return 0;
    if (dwild[0] == '@') {
        const std::string name = dwild.substr(1);
        std::string used = name;
        line_file f(name);
        const std::string in_tpl = tpl_file_path(ctx, name);
        line_file g(in_tpl);
        line_file* src = f ? &f : (g ? &g : nullptr);
        if (!src) {
            emsg(ctx, "%s",
                 format_string(translate(ctx, "E3: Couldn't open %s or %s: %s\n").c_str(), html_escape(name).c_str(),
                               html_escape(tpl_dir(ctx)).c_str(), std::strerror(errno))
                     .c_str());
            return 0;
        }
        user_store st = user_store_other(ctx, "");
        int read = 0, deleted = 0;
        std::string line;
        while (src->next(line)) {
            ++read;
            const std::size_t b = line.find_first_not_of(" \t\r\n");
            if (b == std::string::npos) continue;
            const std::string user = line.substr(b, line.find_first_of(" \t\r\n", b) - b);
            if (user[0] == '.' || user[0] == '/' || user[0] == '\\') continue;
            st.req.login = user;
            st.dir_known = false;
            const std::string dir = user_store_dir(st);
            if (dir.empty() || !real_dir(dir) || !path_is_under(st.cfg.dirs.workarea, dir)) continue;
            visit_lock lk;
            if (!lk.take(ctx, dir, "delete")) {
                ++c.skipped_busy;
                continue;
            }
            lk.lock.release();
            debug_log(ctx, "Deleteing user: %s\n", dir.c_str());
            if (remove_tree(ctx, dir)) ++deleted;
        }
        info_front(ctx, format_string(translate(ctx, "I2: %d of %d users from %s user directories deleted successfuly").c_str(),
                                      deleted, read, html_escape(used).c_str()));
        busy_note(ctx, c);
        return 1;
    }
    int matched = 0, deleted = 0;
    user_dir_walk(ctx, dwild, c, [&](const std::string&, const std::string& dir) {
        ++matched;
        visit_lock lk;
        if (!lk.take(ctx, dir, "delete")) {
            ++c.skipped_busy;
            return;
        }
        lk.lock.release();
        debug_log(ctx, "Deleteing user: %s\n", dir.c_str());
        if (remove_tree(ctx, dir)) ++deleted;
    });
    info_front(ctx, format_string(translate(ctx, "I3: %d of %d matching user directories deleted successfuly").c_str(),
                                  deleted, matched));
    busy_note(ctx, c);
    return 1;
}

void set_page_vars(request_context& ctx, const manager_rec& m) {
    const char* checked = "checked";
    var_set(ctx, "uadd", m.uadd ? checked : "");
    var_set(ctx, "ub_only", m.ub_only ? checked : "");
    var_set(ctx, "upurge", m.upurge ? checked : "");
    var_set(ctx, "uwild", html_escape(m.uwild));
    var_set(ctx, "uset", html_escape(m.uset));
    var_set(ctx, "uval", html_escape(m.uval));
    var_set(ctx, "ukill_days", std::to_string(m.ukill_days));
    if (m.last_purge != 0) {
        const std::time_t t = static_cast<std::time_t>(m.last_purge);
        std::tm tm {};
        ::localtime_r(&t, &tm);
        char buf[64];
        std::string text = ::asctime_r(&tm, buf) ? buf : "";
        while (!text.empty() && text.back() == '\n') text.pop_back();
        var_set(ctx, "last_purge", text);
    }
}

}  // namespace

int user_dir_walk(request_context& ctx, std::string_view wild, manager_counts& counts,
                  const std::function<void(const std::string& login, const std::string& dir)>& visit) {
    const user_dir_settings ds = user_dir_settings_of(ctx.ini);
    const std::string wa = ds.workarea;
    if (wa.empty()) return 0;
    const bool method2 = user_hash_method(ds.hash_method) == 2;
    user_store st = user_store_other(ctx, "");
    int visited = 0;
    const std::string pattern(wild.substr(0, k_manager_wild_max));

    // Visits dir when the owner rule gives it to the login it records (or to name).
    auto consider = [&](const std::string& dir, const std::string& name) -> bool {
        if (!real_dir(dir) || !path_is_under(wa, dir)) return false;
        const std::string recorded = user_dir_recorded_login(dir);
        const std::string login = recorded.empty() ? name : recorded;
        // The owner rule (user_store_dir) without reading this directory's file again: the layout's
        // directory of the login when it records that login or none, else the tagged one.
        const std::string exact = line_value_clean(user_login_mapped(ds, login));
        const std::string here = path_norm(dir);
        bool owned = false;
        if (path_norm(user_dir(ds, login)) == here) {
            owned = recorded.empty() || recorded == exact;
        } else if (!recorded.empty() && recorded == exact && path_norm(user_dir_alternate(ds, login)) == here) {
            st.req.login = login;
            st.dir_known = false;
            owned = path_norm(user_store_dir(st)) == here;
        }
        if (!owned) {
            debug_log(ctx, "walk: skipping %s\n", dir.c_str());
            return false;
        }
        ++visited;
        visit(login, dir);
        return true;
    };

    if (!method2) {
        std::vector<std::string> first = wild_list_dir(wa, "u_*", k_walk_first_max);
        for (auto it = first.rbegin(); it != first.rend(); ++it) {
            if ((*it)[0] == '.') continue;
            const std::string p1 = join(wa, *it);
            if (!real_dir(p1)) continue;
            // A short name lies directly in "u_<name>".
            const std::string short_name = it->substr(2);
            if (!short_name.empty() && pattern_match(pattern, short_name) &&
                (::access((p1 + "/user.dat").c_str(), F_OK) == 0 || !user_dir_recorded_login(p1).empty()) &&
                consider(p1, short_name))
                continue;
            std::vector<std::string> users = wild_list_dir(p1, pattern, k_walk_users_max);
            if (!users.empty()) counts.second_level_found = true;
            for (auto u = users.rbegin(); u != users.rend(); ++u) {
                if ((*u)[0] == '.') continue;
                consider(join(p1, *u), *u);
            }
        }
        return visited;
    }
    std::string esc = pattern;
    fname_escape_wild(esc, k_fname_escape_budget);
    std::vector<std::string> first = wild_list_dir(wa, "n_*", k_walk_first_max);
    for (auto it = first.rbegin(); it != first.rend(); ++it) {
        if ((*it)[0] == '.') continue;
        const std::string p1 = join(wa, *it);
        if (!real_dir(p1)) continue;
        std::vector<std::string> second = wild_list_dir(p1, "*", k_walk_second_max);
        if (!second.empty()) counts.second_level_found = true;
        for (auto s2 = second.rbegin(); s2 != second.rend(); ++s2) {
            if ((*s2)[0] == '.') continue;
            const std::string p2 = join(p1, *s2);
            if (!real_dir(p2)) continue;
            std::vector<std::string> users = wild_list_dir(p2, esc, k_walk_users_max);
            for (auto u = users.rbegin(); u != users.rend(); ++u) {
                if ((*u)[0] == '.') continue;
                std::string name = *u;
                fname_unescape(name);
                consider(join(p2, *u), name);
            }
        }
    }
    return visited;
}

bool manager_read(request_context& ctx, manager_rec& m) {
    const std::string path = manager_path(ctx);
    std::optional<std::vector<kv_line>> lines = kv_read(path);
    if (!lines) {
        const int err = errno;
        debug_log(ctx, "Couldn't open %s %s\n", path.c_str(), std::strerror(err));
        m = manager_rec{};
        return err == ENOENT;
    }
    m = manager_parse(*lines);
    return true;
}

bool manager_write(request_context& ctx, const manager_rec& m) {
    const std::string path = manager_path(ctx);
    const std::string tmp = workarea_path(ctx, "manager_" + std::to_string(ctx.env.pid) + ".new");
    manager_rec w = m;
    w.log_time = static_cast<long>(std::time(nullptr));
    w.pid = ctx.env.pid;
    if (!user_dat_replace(path, tmp, manager_format(w))) {
        ::unlink(tmp.c_str());
        f_error_esc(ctx, "Cannot write manager data (%s) (%s)", path, std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

int do_purge(request_context& ctx, const manager_rec& m, manager_counts& c, const std::string& login,
             const std::string& dir) {
    const bool verbose = log_word(ctx, "purge");
    if (ini_true(ctx.ini, setting::no_rename)) return 0;
    visit_lock lk;
    if (!lk.take(ctx, dir, "purge")) {
        debug_log(ctx, "do_purge: %s busy, skipped\n", login.c_str());
        ++c.skipped_busy;
        return 0;
    }
    const std::string path = dir + "/user.dat";
    std::optional<std::vector<kv_line>> lines = user_dat_read(path);
    if (!lines) {
        if (verbose) debug_log(ctx, "do_purge: %s failed cannot read user data (%s) %s\n", login.c_str(), path.c_str(),
                               std::strerror(errno));
        return 0;
    }
    std::string trash_name = ini_get(ctx.ini, setting::waste_name);
    if (trash_name.empty()) trash_name = "Trash Can";
    const long logout = ini_number(ctx.ini, setting::auto_logout_mins);
    const purge_scan p = purge_read(*lines, std::time(nullptr), m.ukill_days, logout, trash_name);
    c.msgs += p.msgs;
    c.diskuse += p.diskuse;
    if (p.remove) {
        if (verbose) debug_log(ctx, "Removing account for user %s unused for %ld days\n", login.c_str(), p.unused_days);
        debug_log(ctx, "Emptying user directory {%s}\n", dir.c_str());
        lk.lock.release();
        if (remove_tree(ctx, dir)) ++c.removed;
        return 0;
    }
    if (p.logged_out) {
        if (verbose) debug_log(ctx, "do_purge: %s skipped as logged out\n", login.c_str());
        return 0;
    }
    if (!p.purge) {
        if (verbose) debug_log(ctx, "do_purge: %s skipped %ld<=%ld mins old\n", login.c_str(), p.idle_mins, logout);
        return 0;
    }
    if (verbose) debug_log(ctx, "do_purge: %s\n", login.c_str());
    // The user's own engine: the settings the purge read, nothing of the request's login.
    user_settings us;
    us.diskuse = p.diskuse;
    us.folders.trash = p.trash;
    for (std::size_t i = 0; i < p.slots.size() && i < us.pop.size(); ++i) {
        if (!p.slots[i].set) continue;
        us.pop[i].host = p.slots[i].host;
        us.pop[i].user = p.slots[i].user;
        us.pop[i].del = p.slots[i].del;
    }
    mail_session ms;
    ms.user = &us;
    request_context* cp = &ctx;
    ms.settings = [cp](setting key) { return ini_get(cp->ini, key); };
    ms.login_name = login;
    ms.folder_cfg.user_dir = dir;
    ms.folder_cfg.extended_index = ini_true(ctx.ini, setting::extended_index);
    int r = empty_newmail(ms, true);
    if (verbose) debug_log(ctx, "do_purge: %s empty new mail returned %d\n", login.c_str(), r);
    if (ini_true(ctx.ini, setting::empty_trash_on_exit) && p.trash >= 0) {
        const int t = trash_empty(ms, true);
        if (verbose) debug_log(ctx, "do_purge: %s empty trash returned %d\n", login.c_str(), t);
        r += t;
    }
    if (us.diskuse != p.diskuse && ::access(path.c_str(), F_OK) == 0)
        user_dat_append(path, {kv_line{"diskuse", std::to_string(us.diskuse)}});
    return r;
}

int purge_users(request_context& ctx, manager_rec& m, manager_counts& c, std::string_view wild) {
    debug_log(ctx, "Purge users=%s...\n", std::string(wild).c_str());
    int purged = 0;
    const int visited = user_dir_walk(ctx, wild, c, [&](const std::string& login, const std::string& dir) {
        if (c.deadline != 0 && std::time(nullptr) >= c.deadline) {
            ++c.left_for_later;
            return;
        }
        if (do_purge(ctx, m, c, login, dir) != 0) ++purged;
    });
    if (c.left_for_later > 0) debug_log(ctx, "Purge stopped at its time bound, %d users left\n", c.left_for_later);
    if (visited > 0) m.last_purge = static_cast<long>(std::time(nullptr));
    info_front(ctx, format_string(translate(ctx, "I4: Purged cached messaged for %d of %d users").c_str(), purged, visited));
    if (c.removed > 0)
        info_front(ctx, format_string(translate(ctx, "Removed files for %d unused accounts").c_str(), c.removed));
    busy_note(ctx, c);
    return purged;
}

int f_manager(request_context& ctx, int) {
    if (!access_allowed(ctx)) return 1;
    manager_rec m;
    if (!manager_read(ctx, m)) return 1;
    set_page_vars(ctx, m);
    var_set(ctx, "tcode", tencode(login_code_draw()));
    if (!manager_write(ctx, m)) {
        f_error(ctx, "Manager write failed.\n");
        return 1;
    }
    page_render(ctx, "manager");
    return 1;
}

int r_domanager(request_context& ctx, int) {
    if (!access_allowed(ctx)) return 1;
    const std::string& who = form_find(ctx, "user");
    debug_log(ctx, "Manager login (%s)\n", who.empty() ? "manager" : line_value_clean(who).c_str());
    const std::string pass = manager_password(ctx);
    if (ini_get(ctx.ini, setting::manager_password).empty()) {
        f_error_text(ctx, translate(ctx, "No manager access allowed.\n"));
        return 1;
    }
    // An unreadable password file lets nobody in, not even an empty password.
    if (pass.empty() || !secret_equal(form_find(ctx, "pass"), pass)) {
        f_error_text(ctx, translate(ctx, "Manager login failed.\n"));
        return 1;
    }
    manager_rec m;
    if (!manager_read(ctx, m)) {
        f_error_text(ctx, translate(ctx, "Manager read failed.\n"));
        return 1;
    }
    const int code = tdecode(form_find(ctx, "tcode"));
    if (code == 0 || code == m.tcode) {
        emsg(ctx, "%s", translate(ctx, "E4: tcode failure\n").c_str());
        return 1;
    }
    m.tcode = code;
    m.last_login = static_cast<long>(std::time(nullptr));
    m.uwild = form_find(ctx, "uwild").substr(0, k_manager_wild_max);
    m.uset = form_find(ctx, "uset");
    m.uval = form_find(ctx, "uval");
    m.uadd = manager_box_on(form_find(ctx, "uadd"));
    m.upurge = manager_box_on(form_find(ctx, "upurge"));
    m.ub_only = manager_box_on(form_find(ctx, "ub_only"));
    m.ukill_days = manager_kill_days(form_find(ctx, "ukill_days"));
    const std::string mcmd = ascii_lower(form_find(ctx, "mcmd"));
    page_info(ctx, "");
    debug_log(ctx, "mcmd = %s\n", line_value_clean(mcmd).c_str());
    manager_counts c;
    if (mcmd == "delete accounts") {
        delete_accounts(ctx, c);
    } else if (!m.uset.empty()) {
        if (!manager_key_ok(m.uset)) {
            f_error_esc(ctx, "Invalid key %s", m.uset);
        } else {
            c.visited = user_dir_walk(ctx, m.uwild, c, [&](const std::string&, const std::string& dir) {
                visit_lock lk;
                if (!lk.take(ctx, dir, "manager")) {
                    ++c.skipped_busy;
                    return;
                }
                debug_log(ctx, "Update: %s/user.dat\n", dir.c_str());
                user_update(ctx, c, dir, m);
            });
            info_front(ctx, format_string(translate(ctx, "I1: %s%d lines from %d user.dat files updated successfuly").c_str(),
                                          "", c.modified + c.added, c.visited));
            busy_note(ctx, c);
            if (form_find(ctx, "uwild") == "*") m.users = c.visited;
        }
    }
    if (m.upurge) purge_users(ctx, m, c, m.uwild);
    var_set(ctx, "nmatches", std::to_string(c.visited));
    var_set(ctx, "nusers", std::to_string(m.users));
    var_set(ctx, "nmodified", std::to_string(c.modified));
    var_set(ctx, "nadded", std::to_string(c.added));
    var_set(ctx, "msgs_served", std::to_string(c.msgs));
    var_set(ctx, "msgs_diskuse", std::to_string(c.diskuse));
    if (!manager_write(ctx, m)) {
        f_error(ctx, "Manager write failed.\n");
        return 1;
    }
    return f_manager(ctx, 0);
}

void auto_purge(request_context& ctx) {
    const long mins = ini_number(ctx.ini, setting::purge_mins);
    if (mins <= 0) return;
    manager_rec m;
    if (!manager_read(ctx, m)) {
        debug_log(ctx, "auto_purge: manager read failed\n");
        return;
    }
    const long now = static_cast<long>(std::time(nullptr));
    if (now < m.last_purge + 60 * mins) {
        debug_log(ctx, "auto_purge: not time %ld <= %ld\n", now, m.last_purge + 60 * mins);
        return;
    }
    m.last_purge = now;
    if (!manager_write(ctx, m)) {
        debug_log(ctx, "auto_purge: manager write failed\n");
        return;
    }
    // The request's own user is one of those visited: its lock goes first.
    user_unlock(ctx);
    std::this_thread::sleep_for(std::chrono::seconds(k_purge_claim_wait_s));
    if (!manager_read(ctx, m)) {
        debug_log(ctx, "auto_purge: Second manager read failed\n");
        return;
    }
    if (m.pid != ctx.env.pid) {
        debug_log(ctx, "auto_purge: mpid!=mypid %ld,%ld\n", m.pid, ctx.env.pid);
        return;
    }
    m.ukill_days = 0;
    manager_counts c;
    // A bounded run: users left over wait for the next due purge.
    c.deadline = std::time(nullptr) + k_purge_time_budget_s;
    const int n = purge_users(ctx, m, c, "*");
    debug_log(ctx, "Purge complete updated %d user accounts\n", n);
}
