/*
 * Translates the configuration and the current request into the structures that the user store and
 * its lock work from, and wraps the store's reading and writing. user_session_begin has to run
 * first, since it fills the settings, binds the request and attaches the lock. The "changed" flag
 * lives both in ctx.login and in the store, and is merged before each read or write and copied
 * back afterwards. user_store_other is the separate path to another login's store, without a
 * session or a lock being set up.
 */
#include "web/user/user_context.h"

#include "web/core/config.h"
#include "web/core/cookies.h"
#include "web/core/output.h"
#include "web/core/paths.h"
#include "lib/pop_secret.h"
#include "web/core/request_context.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Only an empty setting takes the fallback; a written "0" still goes through ini_number and isn't
// replaced.
int number_or(const ini_settings& ini, setting s, int fallback) {
    return ini_get(ini, s).empty() ? fallback : static_cast<int>(ini_number(ini, s));
}

}  // namespace

user_dir_settings user_dir_settings_of(const ini_settings& ini) {
    user_dir_settings d;
    d.workarea = ini_get(ini, setting::workarea);
    // Without a work area of its own, the site keeps user directories under the templates
    // directory setting.
    if (d.workarea.empty()) d.workarea = ini_get(ini, setting::templates);
    d.hash_method = ini_get(ini, setting::hash_method);
    d.hash_num = ini_get(ini, setting::hash_num);
    d.pophost = ini.pophost;
    d.original_pophost = ini.original_pophost;
    d.allow = {ini_true(ini, setting::allow_dot), ini_true(ini, setting::allow_dash),
               ini_true(ini, setting::allow_slash)};
    d.no_rename = ini_true(ini, setting::no_rename);
    for (const work_range& r : ini.work_ranges) d.ranges.push_back({r.from, r.to, r.dir});
    return d;
}

// Numeric settings left empty get the defaults given here, so an unset lock_old becomes 300, while
// a configured value is used as it stands.
user_lock_settings user_lock_settings_of(const ini_settings& ini) {
    user_lock_settings l;
    l.no_locks = ini_true(ini, setting::no_locks);
    l.lock_wait = number_or(ini, setting::lock_wait, 5);
    l.lock_old = number_or(ini, setting::lock_old, 300);
    l.lock_force_wait = number_or(ini, setting::lock_force_wait, 0);
    l.nfs = ini_true(ini, setting::nfs);
    l.lock_id = ini_get(ini, setting::lock_id);
    l.pause = number_or(ini, setting::pause, 0);
    l.user_prefix = ini_get(ini, setting::user_prefix);
    return l;
}

user_file_settings user_file_settings_of(request_context& ctx) {
    const ini_settings& ini = ctx.ini;
    user_file_settings f;
    f.dirs = user_dir_settings_of(ini);
    f.no_checksum = ini_true(ini, setting::no_checksum);
    f.save_v_asis = ini_true(ini, setting::save_v_asis);
    f.no_trash = ini_true(ini, setting::no_trash);
    f.no_new_users = ini_true(ini, setting::no_new_users);
    f.verify_diskuse = ini_true(ini, setting::verify_diskuse);
    f.no_locks = ini_true(ini, setting::no_locks);
    f.wml = ctx.page.wml;
    f.user_prefix = ini_get(ini, setting::user_prefix);
    f.port = ini_get(ini, setting::port);
    f.pop_delete_default = ini_get(ini, setting::pop_delete_default);
    f.new_mail_name = ini_get(ini, setting::new_mail_name);
    f.waste_name = ini_get(ini, setting::waste_name);
    f.copy_name = ini_get(ini, setting::copy_name);
    f.program_url = ctx.env.prog_url;
    f.body_limit = static_cast<int>(ini_number(ini, setting::body_limit));
    f.default_quota = static_cast<int>(ini_number(ini, setting::default_quota));
    f.default_max_dkbytes = static_cast<int>(ini_number(ini, setting::default_max_dkbytes));
    f.default_max_dmsgs = static_cast<int>(ini_number(ini, setting::default_max_dmsgs));
    // Minutes become seconds, so 20 gives 1200. A negative setting is raised to 0 first, so the
    // age never goes below zero.
    f.pass_checked_age = std::max(0L, static_cast<long>(ini_number(ini, setting::auto_logout_mins))) * 60;
    // Loaded only when a request needs it: the digest of hide_key is the first use of the crypto library.
    f.site_key_source = [hide_key = ini_get(ini, setting::hide_key), file = workarea_path(ctx, k_site_key_file)] {
        return site_key_load(hide_key, file);
    };
    return f;
}

// Describes a request made on behalf of a given login rather than from its browser: the cookie
// check is off, and no cookie or form items are copied in.
user_request user_request_for(const request_context& ctx, std::string_view login) {
    user_request r;
    r.login = std::string(login);
    r.cmd = ctx.env.cmd;
    r.remote_addr = ctx.env.remote_addr;
    r.pid = ctx.env.pid;
    r.check_cookie = false;
    return r;
}

// Ties a store to the live request, with the cookie check on. The hooks set below hold ctx by
// reference, so the store must not call them after ctx is gone.
void user_store_bind(request_context& ctx, user_store& st, std::string_view login) {
    user_request& r = st.req;
    r.login = std::string(login);
    r.cmd = ctx.env.cmd;
    r.remote_addr = ctx.env.remote_addr;
    r.pid = ctx.env.pid;
    r.check_cookie = true;
    // getenv returns null when no cookie was sent, and the empty string stands in for it below.
    const char* cookie = std::getenv("HTTP_COOKIE");
    r.utokc_cookie = get_cookie("utokc", cookie ? cookie : "");
    // Cleared first so that binding the same store again doesn't pile up items. Form items go
    // ahead of query items, and a name found in both is kept twice.
    r.items.clear();
    for (const cgi_item& i : ctx.items.form.items) r.items.emplace_back(i.name, i.value);
    for (const cgi_item& i : ctx.items.query.items) r.items.emplace_back(i.name, i.value);
    // The form's value wins; the query is consulted only when the form has no such item.
    if (const std::string* c = ctx.items.form.find("clear_uvars"))
        r.clear_uvars = *c;
    else if (const std::string* q = ctx.items.query.find("clear_uvars"))
        r.clear_uvars = *q;

    user_file_hooks& h = st.hooks;
    h.pending_error = [&ctx](const std::string& text) { f_error_text(ctx, text); };
    // Request values reach the store through var_set_request, which escapes them.
    h.html_escape = [](std::string_view text) { return std::string(text); };
    h.tpl_set = [&ctx](const std::string& name, const std::string& value, var_origin origin) {
        if (origin == var_origin::request)
            ctx.tpl.var_set_request(name, value);
        else
            ctx.tpl.var_set_user(name, value);
    };
    h.tpl_prefixed = [&ctx](const std::string& prefix) { return ctx.tpl.var_prefixed(prefix); };
}

// Gives a store with settings and a request only; the hooks to templates and error output are set
// by user_store_bind, which isn't called here.
user_store user_store_other(request_context& ctx, std::string_view login) {
    return user_store_make(user_file_settings_of(ctx), user_request_for(ctx, login));
}

// Order matters here: the store's settings and request are filled first, the lock request is
// derived from them, and the lock is bound last. The lambdas keep references to ctx and u, so u
// must stay in place, not be copied or moved, while they are in use.
void user_session_begin(request_context& ctx, user_session& u, std::string_view login) {
    u.store.cfg = user_file_settings_of(ctx);
    // A directory remembered from an earlier login or configuration must not be reused, so the
    // flag is reset before user_store_dir is asked below.
    u.store.dir_known = false;
    u.lock_cfg = user_lock_settings_of(ctx.ini);
    user_store_bind(ctx, u.store, login);

    const user_request& r = u.store.req;
    user_lock_request& l = u.lock_req;
    l.login = r.login;
    l.cmd = ctx.env.cmd;
    l.post = ctx.env.is_post;
    const std::string* page = ctx.items.form.find("page");
    if (!page) page = ctx.items.query.find("page");
    l.page = page ? *page : "";
    l.item_names.clear();
    // The lock request gets just the item names, duplicates included, and none of the values.
    for (const auto& [name, value] : r.items) l.item_names.push_back(name);
    l.user_directory = user_store_dir(u.store);
    // Evaluated when called, not now, so a change made later in the request is seen whichever of
    // the two flags records it.
    l.settings_changed = [&ctx, &u]() { return ctx.login.settings_changed || u.store.changed; };
    l.prefix_variable_set = [&ctx, &u]() {
        const std::string& prefix = u.lock_cfg.user_prefix;
        // An empty prefix answers false at once, without asking the templates for variables.
        return !prefix.empty() && !ctx.tpl.var_prefixed(prefix).empty();
    };
    // Uses the same hooks object that user_store_bind filled, so it has to follow that call.
    user_lock_bind(u.store.hooks, u.lock, u.lock_cfg, u.lock_req);
    u.begun = true;
}

int user_session_read(request_context& ctx, user_session& u, bool create, bool ignore_cookie) {
    // A change noted by the login code before the read is carried into the store instead of being
    // lost. The store's flag is copied back whether or not the read succeeds.
    u.store.changed = u.store.changed || ctx.login.settings_changed;
    const int ok = user_store_read(u.store, create, ignore_cookie);
    ctx.login.settings_changed = u.store.changed;
    return ok;
}

bool user_session_write(request_context& ctx, user_session& u) {
    // A session that never began has nothing to save, which counts as success.
    if (!u.begun) return true;
    u.store.changed = u.store.changed || ctx.login.settings_changed;
    // Taken again from the environment, so the store writes with the address as it stands now
    // rather than at binding time.
    u.store.req.remote_addr = ctx.env.remote_addr;
    const bool written = user_store_write(u.store);
    // The login's flag follows whatever the store leaves behind, even after a failed write.
    ctx.login.settings_changed = u.store.changed;
    return written;
}

// Doesn't save anything first, so pending changes need user_session_write before this call.
void user_session_unlock(user_session& u) { user_lock_release(u.lock); }
