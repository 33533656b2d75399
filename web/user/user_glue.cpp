#include "web/user/user_glue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "web/core/request_context.h"
#include "web/page/template.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"

namespace {

bool dir_exists(const std::string& path) {
    struct stat sb{};
    return !path.empty() && ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Binds the request's user state to the login name known now.
void session_bind(request_context& ctx, user_session& u) {
    user_session_begin(ctx, u, ctx.session.login);
    u.store.req.login_pophost = ctx.session.chosen_pophost;
    // The hooks keep a bare pointer to ctx, so the context must outlive the store they are set in.
    request_context* rc = &ctx;
    u.store.hooks.logged_out = [rc]() { rc->session.page_logged_out = true; };
    u.store.hooks.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

}  // namespace

user_session& user_session_of(request_context& ctx) {
    if (!ctx.users) {
        ctx.users = std::make_shared<user_session>();
        session_bind(ctx, *ctx.users);
    }
    return *ctx.users;
}

user_store& users_of(request_context& ctx) { return user_session_of(ctx).store; }

int user_read_as(request_context& ctx, bool create, bool ignore_cookie) {
    user_session& u = user_session_of(ctx);
    // The login may have become known after the session was made, so it is bound again before the
    // directory is worked out from it.
    session_bind(ctx, u);
    const std::string udir = user_store_dir(u.store);
    // Taken before the read, which may create the directory. The flag below is set even when the
    // read fails, since it comes ahead of the failure return.
    const bool existed = dir_exists(udir);
    const int ok = user_session_read(ctx, u, create, ignore_cookie);
    if (!existed && dir_exists(udir)) ctx.session.just_created_dir = true;
    if (!ok) return 0;
    // What the request cycle reads of the user.
    const user_settings& s = *u.store.s;
    ctx.user.frames = s.frames != 0;
    ctx.user.tpl_set = s.tpl_set;
    for (size_t i = 0; i < ctx.user.uvar.size(); ++i) ctx.user.uvar[i] = s.uvar[i].value_or("");
    ctx.user.address = s.uaddress.value_or("");
    return 1;
}

int user_read(request_context& ctx) { return user_read_as(ctx, false, false); }

bool user_write(request_context& ctx) {
    if (!ctx.users || !ctx.users->store.read_done) return true;
    user_session& u = *ctx.users;
    user_store& st = u.store;
    if (ctx.login.settings_changed) {
        // The user fields the request cycle changed (uvar1..uvar4, uaddress).
        for (size_t i = 0; i < ctx.user.uvar.size(); ++i)
            if (ctx.user.uvar[i] != st.s->uvar[i].value_or("")) st.s->uvar[i] = ctx.user.uvar[i];
        if (ctx.user.address != st.s->uaddress.value_or("")) st.s->uaddress = ctx.user.address;
    }
    return user_session_write(ctx, u);
}

void user_lock_force(request_context& ctx) { user_lock_force_must(user_session_of(ctx).lock); }

bool user_read_only(request_context& ctx) { return ctx.users && ctx.users->lock.read_only; }

void user_unlock(request_context& ctx) {
    if (ctx.users) user_session_unlock(*ctx.users);
}

void user_unlock_last(request_context& ctx) {
    if (!ctx.users) return;
    ctx.users->books = abk_cache{};
    user_lock_release_last(ctx.users->lock);
}

bool user_loaded(request_context& ctx) { return ctx.users && ctx.users->store.read_done; }
int user_frames(request_context& ctx) { return users_of(ctx).s->frames; }
int user_tpl_set(request_context& ctx) { return users_of(ctx).s->tpl_set; }
// Both copies change together, as user_read_as filled ctx.user.tpl_set from the settings. Marking
// the settings changed is left to the caller.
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
void user_clear_changed(request_context& ctx) {
    if (ctx.users) ctx.users->store.changed = false;
    ctx.login.settings_changed = false;
}
void user_discard(request_context& ctx) {
    if (ctx.users) user_settings_discard(ctx.users->store);
    ctx.user = user_view{};
    ctx.login.settings_changed = false;
    ctx.login.session_passed = false;
}
