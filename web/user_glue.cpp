/*
 * Builds the request's settings store on first use, fills it with configuration and request
 * values, and gives it hooks that lead back to the request. user_read_as refreshes the request
 * values, has the store read and copies the result into ctx.user; user_write moves edited texts
 * back and has the store written. The lock is kept beside the store, in one static record that
 * lock_of hands out for the current context. Its decision is made by the first user_lock that
 * finds none, and user_unlock ends the lock after a short pause.
 */
#include "web/user_glue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "lib/lock.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "web/cookies.h"
#include "web/dispatch.h"
#include "web/escape.h"
#include "web/handlers.h"
#include "web/paths.h"
#include "web/pop_secret.h"
#include "web/request_context.h"
#include "web/template.h"
#include "web/user_file.h"

namespace {

// The lock of this request (one per process).
struct lock_request {
    // Settled once by user_lock; after that, only a failed quick try (to read_only) or
    // user_lock_force changes it.
    lock_decision decision = lock_decision::undecided;
    int held = 0;
    std::string path;
};

lock_request& lock_of(request_context& ctx) {
    static lock_request the_lock;
    static request_context* owner = nullptr;
    // Contexts are told apart by address: a different one starts with an undecided, unheld record,
    // the same one gets its earlier decision back.
    if (owner != &ctx) {
        owner = &ctx;
        the_lock = lock_request{};
    }
    return the_lock;
}

void lock_error_report(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    report_debug(buf);
}

void lock_info_report(const char* fmt, ...) {
    if (!report_log_word("dotlock")) return;
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    report_debug(buf);
}

constexpr std::string_view must_lock_commands = "saveconfig,login,loginframe,logout,nflogin,auto_login";

// Makes the file's directory and its parents from the top down, as mkdir needs the parent in
// place. For "/w/a/user.dat" dir is "/w/a", and p acts at 2 for "/w" and at 4 for "/w/a"; starting
// at 1 skips the empty name before the leading slash. mkdir's result is not looked at, since a
// directory already there just gives EEXIST.
void mkdirs_for(const std::string& file) {
    std::string dir = file.substr(0, file.rfind('/'));
    for (size_t p = 1; p <= dir.size(); ++p) {
        if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0700);
    }
}

// Runs once, when users_of makes the store, which keeps the configuration as it was then. Values
// that can change during the request go through fill_request instead.
void configure(request_context& ctx, user_store& st) {
    user_file_settings& c = st.cfg;
    const ini_settings& ini = ctx.ini;
    c.dirs.workarea = ini_get(ini, setting::workarea).empty() ? ini_get(ini, setting::templates)
                                                             : ini_get(ini, setting::workarea);
    c.dirs.hash_method = ini_get(ini, setting::hash_method);
    c.dirs.hash_num = ini_get(ini, setting::hash_num);
    c.dirs.pophost = ini_get(ini, setting::pophost);
    c.dirs.original_pophost = ini_get(ini, setting::original_pophost);
    c.dirs.allow.dot = ini_true(ini, setting::allow_dot);
    c.dirs.allow.dash = ini_true(ini, setting::allow_dash);
    c.dirs.allow.slash = ini_true(ini, setting::allow_slash);
    c.dirs.no_rename = ini_true(ini, setting::no_rename);
    c.dirs.ranges.clear();
    for (const work_range& r : ini.work_ranges) c.dirs.ranges.push_back({r.from, r.to, r.dir});
    c.no_checksum = ini_true(ini, setting::no_checksum);
    c.save_v_asis = ini_true(ini, setting::save_v_asis);
    c.no_trash = ini_true(ini, setting::no_trash);
    c.no_new_users = ini_true(ini, setting::no_new_users);
    c.verify_diskuse = ini_true(ini, setting::verify_diskuse);
    c.no_locks = ini_true(ini, setting::no_locks);
    c.wml = ctx.page.wml;
    c.user_prefix = ini_get(ini, setting::user_prefix);
    c.port = ini_get(ini, setting::port);
    c.pop_delete_default = ini_get(ini, setting::pop_delete_default);
    c.new_mail_name = ini_get(ini, setting::new_mail_name);
    c.waste_name = ini_get(ini, setting::waste_name);
    c.copy_name = ini_get(ini, setting::copy_name);
    c.program_url = ctx.env.prog_url;
    c.body_limit = static_cast<int>(ini_number(ini, setting::body_limit));
    c.default_quota = static_cast<int>(ini_number(ini, setting::default_quota));
    c.default_max_dkbytes = static_cast<int>(ini_number(ini, setting::default_max_dkbytes));
    c.default_max_dmsgs = static_cast<int>(ini_number(ini, setting::default_max_dmsgs));
    if (auto key = site_key_load(ini_get(ini, setting::hide_key), workarea_path(ctx, std::string(k_site_key_file))))
        c.site_key = *key;

    // The hooks hold this bare pointer, so the context must stay in place for as long as the store
    // is used.
    request_context* rc = &ctx;
    user_file_hooks& h = st.hooks;
    h.pending_error = [rc](const std::string& t) { f_error_text(*rc, t); };
    h.lock = [rc](bool create) { return user_lock(*rc, create); };
    h.read_only = [rc]() { return user_read_only(*rc); };
    h.lock_held = [rc]() { return lock_of(*rc).held > 0; };
    h.tpl_set = [rc](const std::string& name, const std::string& value, var_origin origin) {
        if (origin == var_origin::user_file)
            rc->tpl.var_set_user(name, value);
        else
            rc->tpl.var_set(name, value);  // already escaped by the reader
    };
    h.logged_out = [rc]() { rc->session.page_logged_out = true; };
    h.html_escape = [](std::string_view t) { return html_escape(t); };
    h.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// Called before each read and write, since the login, the command and the chosen host may have
// changed since the last one.
void fill_request(request_context& ctx, user_store& st) {
    st.req.login = ctx.session.login;
    st.req.cmd = ctx.env.cmd;
    st.req.remote_addr = ctx.env.remote_addr;
    st.req.login_pophost = ctx.session.chosen_pophost;
    st.req.utokc_cookie = get_cookie("utokc", std::getenv("HTTP_COOKIE") ? std::getenv("HTTP_COOKIE") : "");
    const std::string* cu = nform_find(ctx, "clear_uvars");
    st.req.clear_uvars = cu ? *cu : "";
    // Cleared first, or the items of an earlier call would stay and double. Form items go in
    // before query items, the order user_request states.
    st.req.items.clear();
    for (const cgi_item& i : ctx.items.form.items) st.req.items.emplace_back(i.name, i.value);
    for (const cgi_item& i : ctx.items.query.items) st.req.items.emplace_back(i.name, i.value);
    st.req.pid = ctx.env.pid;
}

bool decide_must(request_context& ctx, user_store& st) {
    if (st.changed) return true;
    if (ctx.lock_kind == static_cast<int>(lock_kind::must)) return true;
    const std::string& cmd = ctx.env.cmd;
    // An empty command would be found at position 0 of the list and force a wait, hence the first
    // test.
    if (!cmd.empty() && must_lock_commands.find(cmd) != std::string_view::npos) return true;
    // A browser sends an image button as name.x and name.y, hence the second name. These two need
    // a non-empty value, while the items below count by being present, even empty.
    if (!form_find(ctx, "saveconfig").empty() || !form_find(ctx, "saveconfig.x").empty()) return true;
    return nform_find(ctx, "must_lock") || nform_find(ctx, "login") || nform_find(ctx, "loginframe");
}

// Asked only after decide_must said no, so a menubar request whose form carries must_lock still
// waits for the lock. A command containing "purge" counts wherever the word stands in it.
bool decide_read_only(request_context& ctx) {
    if (ctx.lock_kind == static_cast<int>(lock_kind::read_only)) return true;
    const std::string& cmd = ctx.env.cmd;
    if (cmd == "show" && streq_nocase(form_find(ctx, "page"), "menubar")) return true;
    if (cmd == "menubar" || cmd.find("purge") != std::string::npos) return true;
    return nform_find(ctx, "read_only") != nullptr;
}

}  // namespace

user_store& users_of(request_context& ctx) {
    if (!ctx.users) {
        ctx.users = std::make_shared<user_store>();
        configure(ctx, *ctx.users);
    }
    return *ctx.users;
}

int user_read_as(request_context& ctx, bool create, bool ignore_cookie) {
    user_store& st = users_of(ctx);
    fill_request(ctx, st);
    if (!user_read(st, create, ignore_cookie)) return 0;
    // What the request cycle reads of the user.
    const user_settings& s = *st.s;
    ctx.user.frames = s.frames != 0;
    ctx.user.tpl_set = s.tpl_set;
    for (size_t i = 0; i < ctx.user.uvar.size(); ++i) ctx.user.uvar[i] = s.uvar[i].value_or("");
    ctx.user.address = s.uaddress.value_or("");
    return 1;
}

int user_read(request_context& ctx) { return user_read_as(ctx, false, false); }

void user_write(request_context& ctx) {
    // Settings that were not read hold no user's values and must not be written over the file.
    if (!ctx.users || !ctx.users->read_done) return;
    user_store& st = *ctx.users;
    // Turns the request's flag into the store's and clears it, so a second user_write does not
    // merge again. An unset field compares as "" and stays unset unless the request gave it text.
    if (ctx.login.settings_changed) {
        // The user fields the request cycle changed (uvar1..uvar4, uaddress).
        for (size_t i = 0; i < ctx.user.uvar.size(); ++i)
            if (ctx.user.uvar[i] != st.s->uvar[i].value_or("")) st.s->uvar[i] = ctx.user.uvar[i];
        if (ctx.user.address != st.s->uaddress.value_or("")) st.s->uaddress = ctx.user.address;
        st.changed = true;
        ctx.login.settings_changed = false;
    }
    fill_request(ctx, st);
    user_write(st);
}

void user_lock_force(request_context& ctx) {
    lock_request& l = lock_of(ctx);
    // A read_only decision stands, so after a failed quick try this no longer makes the request
    // wait; call it before the first user_lock.
    if (l.decision == lock_decision::undecided || l.decision == lock_decision::quick_try)
        l.decision = lock_decision::must_lock;
}

bool user_read_only(request_context& ctx) {
    // With no_locks user_lock returns before deciding anything, and the request may write.
    if (ini_true(ctx.ini, setting::no_locks)) return false;
    return lock_of(ctx).decision == lock_decision::read_only;
}

int user_lock(request_context& ctx, bool create) {
    if (ini_true(ctx.ini, setting::no_locks)) return 1;
    lock_request& l = lock_of(ctx);
    user_store& st = users_of(ctx);
    const bool log = log_word(ctx, "lock");
    if (log)
        debug_log(ctx, "user_lock: request lock for %s ro,nl,to,w=%d,%d,%d,%ld", ctx.session.login.c_str(),
                  l.decision == lock_decision::read_only, l.decision == lock_decision::must_lock,
                  l.decision == lock_decision::quick_try, ini_number(ctx.ini, setting::lock_wait));
    if (l.decision == lock_decision::undecided) {
        if (decide_must(ctx, st))
            l.decision = lock_decision::must_lock;
        else if (decide_read_only(ctx))
            l.decision = lock_decision::read_only;
        else
            l.decision = lock_decision::quick_try;
    }
    if (l.held > 0) return 1;
    if (l.decision == lock_decision::read_only) {
        if (log) debug_log(ctx, "user_lock: read_only not locking");
        return 1;
    }
    lock_setup(ini_get(ctx.ini, setting::lock_id).c_str(), ini_true(ctx.ini, setting::nfs) ? 1 : 0,
               static_cast<int>(ini_number(ctx.ini, setting::lock_force_wait)), lock_error_report, lock_info_report);
    const std::string udir = user_store_dir(st);
    // Without a directory there is no place for the lock file, so the call fails whatever the
    // decision was.
    if (udir.empty()) return 0;
    const std::string dat = udir + "/user.dat";
    if (!ctx.session.login.empty() && ::access(dat.c_str(), F_OK) != 0) {
        struct stat sb{};
        // The stat has to come before mkdirs_for, after which the directory would no longer be
        // found missing.
        if (::stat(udir.c_str(), &sb) != 0 && create) ctx.session.just_created_dir = true;
        mkdirs_for(dat);
    }
    (void)create;
    l.path = udir + "/user";
    const int old = static_cast<int>(ini_number(ctx.ini, setting::lock_old));
    int r;
    if (l.decision == lock_decision::must_lock) {
        r = lock_get(l.path, ctx.env.cmd.c_str(), static_cast<int>(ini_number(ctx.ini, setting::lock_wait)), old, 0);
    } else {
        // A wait of 0 means one try. Failing it changes the decision to read_only, so later calls
        // return 1 early without trying again.
        r = lock_get(l.path, ctx.env.cmd.c_str(), 0, old, 0);
        if (r <= 0) {
            if (log) debug_log(ctx, "user_lock: Didn't get lock setting ro");
            l.decision = lock_decision::read_only;
        }
    }
    l.held = r > 0 ? r : 0;
    if (log) debug_log(ctx, l.held ? "user_lock: Got lock for %s" : "user_lock: Didnt get lock for %s", ctx.session.login.c_str());
    if (l.held) {
        long pause = ini_number(ctx.ini, setting::pause);
        // The lock stays held during the sleep. Testing for a positive value keeps a negative
        // setting from becoming a huge unsigned number of seconds.
        if (pause > 0) {
            debug_log(ctx, "++Pause for %ld secs", pause);
            ::sleep(static_cast<unsigned>(pause));
        }
    }
    return l.held ? 1 : 0;
}

void user_unlock(request_context& ctx) {
    lock_request& l = lock_of(ctx);
    if (l.held <= 0) return;
    // These steps run while the lock is still held; held goes to 0 last, and a further call then
    // returns at the test above. The decision is kept, so a later user_lock in this request
    // follows it again.
    lock_expire_set(l.path);
    if (log_word(ctx, "lock")) debug_log(ctx, "lock: freeing lock for %s", ctx.session.login.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock_idle();
    lock_end();
    l.held = 0;
}

bool user_loaded(request_context& ctx) { return ctx.users && ctx.users->read_done; }
// users_of makes the store if needed, so before a read this gives the value of a fresh
// user_settings.
int user_frames(request_context& ctx) { return users_of(ctx).s->frames; }
int user_tpl_set(request_context& ctx) { return users_of(ctx).s->tpl_set; }
// Settings and request view change together so that they agree. Without loaded settings nothing
// happens, and marking the change is left to the caller.
void user_set_tpl_set(request_context& ctx, int set) {
    if (!user_loaded(ctx)) return;
    users_of(ctx).s->tpl_set = set;
    ctx.user.tpl_set = set;
}
int user_option(request_context& ctx, std::string_view name) {
    const user_settings& s = *users_of(ctx).s;
    if (name == "v_asis") return s.v_asis;
    if (name == "v_font") return s.v_font;
    if (name == "u_eight_bit") return s.eight_bit;
    return 0;
}
void user_mark_changed(request_context& ctx) { users_of(ctx).changed = true; }
// Both flags must go, since user_write turns a remaining login flag back into a store change.
void user_clear_changed(request_context& ctx) {
    if (ctx.users) ctx.users->changed = false;
    ctx.login.settings_changed = false;
}
// The request's view and flags are reset even when no store exists, and session_passed must be
// earned again.
void user_discard(request_context& ctx) {
    if (ctx.users) user_settings_discard(*ctx.users);
    ctx.user = user_view{};
    ctx.login.settings_changed = false;
    ctx.login.session_passed = false;
}
