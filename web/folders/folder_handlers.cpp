#include "web/folders/folder_handlers.h"

#include "lib/tcp.h"
#include "mail/msgbuf.h"
#include "mail/newmail.h"
#include "mail/pop3.h"
#include "web/page/escape.h"
#include "web/core/handler.h"
#include "web/session/session.h"
#include "web/folders/newmail_handlers.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/page/template.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

// What the store is bound to now.
const void* bound_settings = nullptr;
const void* bound_ctx = nullptr;
std::string bound_dir;

user_settings& settings_of(request_context& ctx) { return *users_of(ctx).s; }

std::optional<std::string> request_item(request_context& ctx, std::string_view name) {
    if (const std::string* v = nform_find(ctx, name)) return *v;
    if (const std::string* v = nquery_find(ctx, name)) return *v;
    return std::nullopt;
}

}  // namespace

void folder_store_bind(request_context& ctx) {
    user_store& st = users_of(ctx);
    user_settings& s = *st.s;
    const std::string dir = user_store_dir(st);
    if (bound_ctx == &ctx && bound_settings == &s && bound_dir == dir) return;
    bound_ctx = &ctx;
    bound_settings = &s;
    bound_dir = dir;
    request_context* c = &ctx;

    fld_env e;
    e.user_dir = dir;
    e.nextid = &s.nextid;
    e.extended_index = ini_true(ctx.ini, setting::extended_index);
    int slot = s.pop_cur >= 0 && s.pop_cur < k_pop_slots ? s.pop_cur : 0;
    e.pop_host = s.pop[static_cast<std::size_t>(slot)].host.value_or("");
    e.pop_user = s.pop[static_cast<std::size_t>(slot)].user.value_or("");
    e.pop_port = pop_port_str(slot);
    e.pending_error = [c](const std::string& t) { f_error_text(*c, t); };
    e.settings_changed = [c] {
        user_mark_changed(*c);
        c->login.settings_changed = true;
    };
    fld_env_install(e);

    fld_ops_env o;
    o.folders = &s.folders;
    o.trash_disabled = trash_disabled() != 0;
    o.copyself = s.copyself != 0;
    o.diskuse = &s.diskuse;
    o.html_escape = [](std::string_view t) { return html_escape(t); };
    o.fetch_remote_body = [](int pos) {
        int quota = 0;
        return fetch_remote_body(pos, quota) == 1;
    };
    fld_ops_install(o);

    msgbuf_hooks m;
    m.session_ok = [c] { return c->login.session_passed; };
    m.after_load = [] { sock_buf_clear(); };
    msgbuf_install(m);
}

fld_cmd_env folder_cmd_env(request_context& ctx) {
    folder_store_bind(ctx);
    request_context* c = &ctx;
    user_settings& s = settings_of(ctx);
    fld_cmd_env env;
    env.item = [c](std::string_view n) { return request_item(*c, n); };
    env.form_prefix = [c](std::string_view prefix) -> std::optional<std::pair<std::string, std::string>> {
        std::string name, value;
        for (std::size_t i = 0; form_item_at(*c, i, name, value); ++i)
            if (name.starts_with(prefix)) return std::pair{name, value};
        return std::nullopt;
    };
    env.session_ok = [c] { return session_check(*c) == 1; };
    env.fld = &s.fld;
    env.frames = ctx.user.frames;
    env.fld_maxlength = static_cast<int>(ini_number(ctx.ini, setting::fld_maxlength));
    env.fixed_folders = ini_get(ctx.ini, setting::fixed_folders);
    env.copy_name = ini_get(ctx.ini, setting::copy_name);
    env.waste_name = ini_get(ctx.ini, setting::waste_name);
    env.page = [c](const char* p) {
        newmail_list_env(*c);
        c->tpl.tpl_show(p);
    };
    env.do_list = [c] { return do_list(*c); };
    env.new_mail_flags = [](bool stub, bool check) { newmail_flags_set(stub, check); };
    env.f_nitem = [c](int pos) {
        return c->calls.f_nitem ? c->calls.f_nitem(*c, pos) : handler_not_available(*c, "f_nitem");
    };
    env.pop_close = [c] { pop_close(*c); };
    env.user_write = [c] { user_write(*c); };
    env.reject_add = [&s](std::string_view a) { return addr_list_add(s.reject, a); };
    env.reject_push = [&s](std::string_view a) { addr_list_push(s.reject, a); };
    return env;
}

std::string folder_option_list(request_context& ctx, int selected) {
    folder_store_bind(ctx);
    return fld_option_list(selected, ini_get(ctx.ini, setting::separator).empty(), ini_true(ctx.ini, setting::show_trash));
}

std::optional<std::string> folder_name(request_context& ctx, int folder) {
    folder_store_bind(ctx);
    return fld_name(folder);
}

#define QB_FOLDER_HANDLER(name)                    \
    int name(request_context& ctx, int arg) {      \
        if (!user_loaded(ctx)) return 0;           \
        fld_cmd_env env = folder_cmd_env(ctx);     \
        return name(env, arg);                     \
    }
QB_FOLDER_HANDLER(r_list)
QB_FOLDER_HANDLER(r_list_new)
QB_FOLDER_HANDLER(r_list_waste)
QB_FOLDER_HANDLER(r_list_copy)
QB_FOLDER_HANDLER(r_list_held)
QB_FOLDER_HANDLER(r_fld_switch)
QB_FOLDER_HANDLER(r_fld_create)
QB_FOLDER_HANDLER(r_fld_delete)
QB_FOLDER_HANDLER(r_fld_rename)
QB_FOLDER_HANDLER(f_fld_manage)
QB_FOLDER_HANDLER(r_item_del_button)
QB_FOLDER_HANDLER(r_movesel)
QB_FOLDER_HANDLER(r_moveto)
QB_FOLDER_HANDLER(r_copysel)
QB_FOLDER_HANDLER(r_delsel)
QB_FOLDER_HANDLER(r_delitem)
QB_FOLDER_HANDLER(r_reject)
QB_FOLDER_HANDLER(r_stub)
#undef QB_FOLDER_HANDLER
