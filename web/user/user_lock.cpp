#include "web/user/user_lock.h"

#include "lib/lock.h"
#include "lib/report.h"
#include "lib/resident.h"
#include "lib/term_pause.h"
#include "lib/strings.h"
#include "mail/core/folder_names.h"
#include "web/user/user_file.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The commands, buttons and fields of the must-lock list.
constexpr std::string_view k_must_names[] = {
    "nflogin",   "auto_login", "reset_rejected", "reject",     "rejsel",       "delsel",       "movesel",
    "moveto",    "moveton",    "copysel",        "delitem",    "delitemn",     "fld_create",   "fld_delete",
    "addfrom",   "addfroma",   "empty",          "rebuild_indexes", "setview", "dosend",       "doforward",
    "pick_edit", "pick_del",   "pick_set",       "edit_abook", "del_abook",    "child_save",   "child_load",
    "child_release", "child_accept", "child_reject", "do_ch_pass", "savekconf", "spell_check",
};
// Items that set stored user texts.
constexpr std::string_view k_must_items[] = {"uvar1", "uvar2", "uvar3", "uvar4", "uaddress", "clear_uvars"};

// Process-wide: lock_setup runs once, so the settings of the first request that gets that far stay
// in force.
bool setup_done = false;

// The wait after a release, before the process goes on or ends.
constexpr int release_pause_ms = 100;

// Characters a lock report line keeps.
constexpr std::size_t lock_line_max = 1023;

std::string vtext(const char* fmt, va_list ap) {
    std::string text = vformat_string(fmt, ap);
    if (text.size() > lock_line_max) text.resize(lock_line_max);
    return text;
}

void lock_error_line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_debug(vtext(fmt, ap));
    va_end(ap);
}

void lock_info_line(const char* fmt, ...) {
    if (!report_log_word("dotlock")) return;
    va_list ap;
    va_start(ap, fmt);
    report_debug(vtext(fmt, ap));
    va_end(ap);
}

// At least one digit must follow the stem, and nothing else: "item_del_12" passes, "item_del_" and
// "item_del_1x" do not.
bool numbered(std::string_view name, std::string_view stem) {
    if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) return false;
    for (char c : name.substr(stem.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

bool must_lock_wanted(const user_lock_settings& cfg, const user_lock_request& req) {
    if (req.settings_changed && req.settings_changed()) return true;
    // The command is looked up as a substring of the joined list. An empty one would be found at
    // position 0, so it is ruled out first.
    if (!req.cmd.empty() && std::string_view("saveconfig,login,loginframe,logout").find(req.cmd) != std::string_view::npos)
        return true;
    if (user_lock_must_name(req.cmd, req.post)) return true;
    for (const std::string& n : req.item_names) {
        if (n == "saveconfig" || n == "must_lock" || n == "login" || n == "loginframe") return true;
        if (user_lock_must_name(n, req.post)) return true;
        for (std::string_view item : k_must_items)
            if (n == item) return true;
        // An empty prefix would match every item name and make the request wait for no reason.
        if (!cfg.user_prefix.empty() && n.compare(0, cfg.user_prefix.size(), cfg.user_prefix) == 0) return true;
    }
    if (req.prefix_variable_set && req.prefix_variable_set()) {
        if (report_log_word("lock"))
            report_debugf("user_lock: setting g_must_lock true, needed as %.200s variable to set", cfg.user_prefix.c_str());
        return true;
    }
    return false;
}

bool has_item(const user_lock_request& req, std::string_view name) {
    for (const std::string& n : req.item_names)
        if (n == name) return true;
    return false;
}

void decide(user_lock_state& ls, const user_lock_settings& cfg, const user_lock_request& req) {
    // A decision once made stands. The must-lock test goes first, so a "menubar" request that also
    // carries uvar1 waits for the lock instead of running read-only.
    if (ls.quick_try || ls.must_lock || ls.read_only) return;
    if (must_lock_wanted(cfg, req)) {
        ls.must_lock = 1;
    } else if ((req.cmd == "show" && ascii_casecmp(req.page, "menubar") == 0) || req.cmd == "menubar" ||
               req.cmd.find("purge") != std::string::npos || has_item(req, "read_only")) {
        ls.read_only = 1;
    } else {
        ls.quick_try = 1;
    }
}

void setup_once(const user_lock_settings& cfg) {
    if (setup_done) return;
    lock_setup(cfg.lock_id.empty() ? nullptr : cfg.lock_id.c_str(), cfg.nfs ? 1 : 0, cfg.lock_force_wait,
               lock_error_line, lock_info_line);
    setup_done = true;
}

bool dir_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool user_lock_must_name(std::string_view name, bool post) {
    if (name.empty()) return false;
    for (std::string_view n : k_must_names)
        if (name == n) return true;
    // Counts only in a POST; in a GET the same name does not ask for the lock.
    if (name == "send") return post;
    return numbered(name, "item_del_") || numbered(name, "fld_rename");
}

int user_lock(user_lock_state& ls, const user_lock_settings& cfg, const user_lock_request& req, bool create) {
    if (cfg.no_locks) return 1;
    const bool log = report_log_word("lock");
    if (log)
        report_debugf("user_lock: request lock for %s ro,nl,to,w=%d,%d,%d,%d", req.login.c_str(), ls.read_only,
                      ls.must_lock, ls.quick_try, cfg.lock_wait);
    decide(ls, cfg, req);
    if (ls.read_only) {
        if (log) report_debug("user_lock: read_only not locking");
        return 1;
    }
    if (ls.held) return 1;
    if (req.login.empty() || req.user_directory.empty()) return 1;
    setup_once(cfg);
    if (!dir_exists(req.user_directory)) {
        if (!create) return 1;  // nothing to lock; the reader reports the missing settings
        mkdirs(req.user_directory + "/user");
    }
    ls.path = req.user_directory + "/user";
    int got;
    if (ls.must_lock) {
        got = lock_get(ls.path, req.cmd.c_str(), cfg.lock_wait, cfg.lock_old, 0);
    } else {
        got = lock_get(ls.path, req.cmd.c_str(), 0, cfg.lock_old, 0);
        if (got <= 0) {
            ls.read_only = 1;
            if (log) report_debug("user_lock: Didn't get lock setting ro");
        }
    }
    ls.held = got > 0 ? got : 0;
    if (log) report_debugf(ls.held ? "user_lock: Got lock for %s" : "user_lock: Didnt get lock for %s", req.login.c_str());
    if (ls.held && cfg.pause != 0) {
        report_debugf("++Pause for %d secs", cfg.pause);
        ::sleep(static_cast<unsigned>(cfg.pause));
    }
    return ls.held ? 1 : 0;
}

namespace {

void release(user_lock_state& ls, bool last) {
    if (!ls.held) return;
    // The steps from here on need ls.path and a lock still held. held drops to 0 last, and from
    // then on a second release does nothing.
    lock_expire_set(ls.path);
    if (report_log_word("lock")) report_debugf("lock: freeing lock for %s", ls.path.c_str());
    if (last) resident_release();
    // A web server that asks the finished program to end ends the pause;
    // the closing steps below still run.
    if (term_pause(release_pause_ms) && report_log_word("lock")) report_debug("lock: pause ended by SIGTERM");
    lock_idle();
    lock_end();
    ls.held = 0;
}

}  // namespace

void user_lock_release(user_lock_state& ls) { release(ls, false); }

void user_lock_release_last(user_lock_state& ls) { release(ls, true); }

void user_lock_release_now() { lock_release_now(); }

// read_only is cleared too, so this overrides even a quick try that has already failed. With
// must_lock set, decide leaves the state alone, and the next user_lock that has to take the lock
// waits up to lock_wait seconds.
void user_lock_force_must(user_lock_state& ls) {
    ls.must_lock = 1;
    ls.quick_try = 0;
    ls.read_only = 0;
}

void user_lock_reset(user_lock_state& ls) {
    // The release needs held and path, so it comes before the state is wiped.
    user_lock_release(ls);
    ls = user_lock_state{};
}

user_lock_other::outcome user_lock_other::take(const user_lock_settings& cfg, const std::string& user_directory,
                                               std::string_view cmd) {
    release();
    if (cfg.no_locks || user_directory.empty() || !dir_exists(user_directory)) return outcome::not_needed;
    setup_once(cfg);
    const std::string path = user_directory + "/user";
    if (lock_held(path)) return outcome::not_needed;
    const int got = lock_get(path, std::string(cmd).c_str(), cfg.lock_wait, cfg.lock_old, 0);
    if (report_log_word("lock"))
        report_debugf(got > 0 ? "user_lock: Got second lock %s" : "user_lock: Didnt get second lock %s", path.c_str());
    if (got != lock_locked && got != lock_forced) return outcome::busy;
    path_ = path;
    held_ = true;
    return outcome::held;
}

user_lock_other::outcome user_lock_other::take_once(const user_lock_settings& cfg, const std::string& user_directory,
                                                    std::string_view cmd) {
    release();
    if (cfg.no_locks || user_directory.empty() || !dir_exists(user_directory)) return outcome::not_needed;
    setup_once(cfg);
    const std::string path = user_directory + "/user";
    if (lock_held(path)) return outcome::not_needed;
    const int got = lock_get_once(path, std::string(cmd).c_str(), cfg.lock_old);
    if (got != lock_locked) return outcome::busy;
    path_ = path;
    held_ = true;
    return outcome::held;
}

void user_lock_other::release() {
    if (!held_) return;
    lock_free(path_);
    held_ = false;
    path_.clear();
}

void user_lock_bind(user_file_hooks& hooks, user_lock_state& ls, const user_lock_settings& cfg,
                    const user_lock_request& req) {
    // Captured by reference, so each hook sees the state as it is at the call, for instance
    // read_only turned on by a failed quick try.
    hooks.lock = [&ls, &cfg, &req](bool create) { return user_lock(ls, cfg, req, create); };
    hooks.read_only = [&ls]() { return ls.read_only != 0; };
    // With no_locks user_lock returns before it sets held, so the answer has to come from the
    // setting.
    hooks.lock_held = [&ls, &cfg]() { return cfg.no_locks || ls.held > 0; };
}
