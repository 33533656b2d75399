#include "web/folders/folder_handlers.h"

#include "mail/session/mail_session.h"
#include "web/page/escape.h"
#include "web/core/handler.h"
#include "web/core/output.h"
#include "web/session/session.h"
#include "web/folders/newmail_handlers.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/page/template.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

fld_cmd_env folder_cmd_env(request_context& ctx) {
    mail_session& ms = mail_of(ctx);
    request_context* c = &ctx;
    user_settings& s = *ms.user;
    fld_cmd_env env;
    env.ms = &ms;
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
    env.page = [c](const char* p) { c->tpl.tpl_show(p); };
    env.do_list = [c] { return do_list(*c); };
    env.new_mail_flags = [&ms](bool stub, bool check) {
        ms.newmail.want_stub = stub;
        ms.newmail.want_check = check;
    };
    env.f_nitem = [c](int pos) {
        return c->calls.f_nitem ? c->calls.f_nitem(*c, pos) : handler_not_available(*c, "f_nitem");
    };
    env.pop_close = [c] { pop_close(*c); };
    env.user_write = [c] { user_write(*c); };
    env.info = [c](const std::string& html) { page_info(*c, html); };
    env.reject_add = [&s](std::string_view a) { return addr_list_add(s.reject, a); };
    env.reject_push = [&s](std::string_view a) { addr_list_push(s.reject, a); };
    return env;
}

std::string folder_option_list(request_context& ctx, int selected) {
    // The third argument is true when no separator is configured, the same condition under which
    // tpl_render_rules writes its leading option tag.
    return fld_option_list(mail_of(ctx), selected, ini_get(ctx.ini, setting::separator).empty(), ini_true(ctx.ini, setting::show_trash));
}

std::optional<std::string> folder_name(request_context& ctx, int folder) {
    return fld_name(mail_of(ctx), folder);
}

// Every handler has the same body. The user_loaded test must come first, since folder_cmd_env
// relies on the settings being there. The argument goes through unchanged: r_delsel called with 1
// becomes fcmd_delsel with reject = 1, which also lists the senders.
#define QB_FOLDER_HANDLER(name, command)          \
    int name(request_context& ctx, int arg) {      \
        if (!user_loaded(ctx)) return 0;           \
        fld_cmd_env env = folder_cmd_env(ctx);     \
        return command(env, arg);                  \
    }
QB_FOLDER_HANDLER(r_list, fcmd_list)
QB_FOLDER_HANDLER(r_list_new, fcmd_list_new)
QB_FOLDER_HANDLER(r_list_waste, fcmd_list_waste)
QB_FOLDER_HANDLER(r_list_copy, fcmd_list_copy)
QB_FOLDER_HANDLER(r_list_held, fcmd_list_held)
QB_FOLDER_HANDLER(r_fld_switch, fcmd_fld_switch)
QB_FOLDER_HANDLER(r_fld_create, fcmd_fld_create)
QB_FOLDER_HANDLER(r_fld_delete, fcmd_fld_delete)
QB_FOLDER_HANDLER(r_fld_rename, fcmd_fld_rename)
QB_FOLDER_HANDLER(f_fld_manage, fcmd_fld_manage)
QB_FOLDER_HANDLER(r_item_del_button, fcmd_item_del_button)
QB_FOLDER_HANDLER(r_movesel, fcmd_movesel)
QB_FOLDER_HANDLER(r_moveto, fcmd_moveto)
QB_FOLDER_HANDLER(r_copysel, fcmd_copysel)
QB_FOLDER_HANDLER(r_delsel, fcmd_delsel)
QB_FOLDER_HANDLER(r_delitem, fcmd_delitem)
QB_FOLDER_HANDLER(r_reject, fcmd_reject)
QB_FOLDER_HANDLER(r_stub, fcmd_stub)
#undef QB_FOLDER_HANDLER
