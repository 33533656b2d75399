// The program's calls between the folders: what the lower folders reach
// of the higher ones through the request context.
#include "web/app/app_calls.h"

#include "web/app/dispatch.h"
#include "web/app/handlers.h"
#include "web/app/page_vars.h"
#include "web/abook/abook_request.h"
#include "web/core/request_context.h"
#include "web/folders/newmail_handlers.h"
#include "web/login/login.h"
#include "web/message/message_handlers.h"
#include "web/rules/rules_handlers.h"
#include "web/session/session.h"
#include "web/user/user_glue.h"

namespace {

int user_view_option(request_context& ctx, std::string_view name) {
    return user_loaded(ctx) ? user_option(ctx, name) : 0;
}

}  // namespace

void app_calls_set(request_context& ctx) {
    request_calls& k = ctx.calls;
    k.utoken_get = utoken_get;
    k.login_password_check = login_password_check;
    k.newmail_empty = newmail_empty;
    k.newmail_trash_empty = newmail_trash_empty;
    k.process_pending = process_pending;
    k.user_unlock = user_unlock;
    k.user_option = user_view_option;
    // The row blocks read the request's mail session when the page renders.
    k.render_list = render_list_rows;
    k.render_folders = render_folder_rows;
    k.render_rules = render_rule_rows;
    k.standard_vars = tpl_set_standard_vars;
    k.f_login = f_login;
    k.f_item = f_item;
    k.f_nitem = f_nitem;
    k.show_item = tpl_show_item;
    k.r_pick_edit = r_pick_edit;
    k.abk_load = [](request_context& c, std::string_view book) { return abk_load(c, book); };
    k.abk_append_list = [](request_context& c, std::string_view text, int& count) { return abk_append_list(c, text, count); };
    k.r_config = r_config;
    k.r_saveconfig = r_saveconfig;
    k.r_kconf = r_kconf;
    k.r_list = r_list;
    k.r_new = r_new;
    // The new-mail check files each message by the user's rules.
    rules_calls_set(ctx);
}
