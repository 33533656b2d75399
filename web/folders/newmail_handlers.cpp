#include "web/folders/newmail_handlers.h"

#include "lib/checks.h"
#include "lib/tcp.h"
#include "mail/folder_index.h"
#include "mail/folder_ops.h"
#include "mail/msgbuf.h"
#include "mail/newmail.h"
#include "mail/pop3.h"
#include "web/page/escape.h"
#include "web/folders/folder_handlers.h"
#include "web/core/handler.h"
#include "web/session/session.h"
#include "web/folders/list_page.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/page/template.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <ctime>

namespace {

bool flag_stub = false;
bool flag_check = false;

std::optional<std::string> request_item(request_context& ctx, std::string_view name) {
    if (const std::string* v = nform_find(ctx, name)) return *v;
    if (const std::string* v = nquery_find(ctx, name)) return *v;
    return std::nullopt;
}

void mark_changed(request_context& ctx) {
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
}

// The folder store and operations (bound by the folder commands' binder)
// and the new-mail check, bound to this request's user.
void bind(request_context& ctx) {
    folder_store_bind(ctx);
    user_settings& s = *users_of(ctx).s;
    request_context* c = &ctx;
    newmail_env n;
    n.user = &s;
    n.settings_changed = [c] { mark_changed(*c); };
    // The request's one info text, which the standard page variables show as `info_msg`.
    n.info = [c](const std::string& t) {
        c->session.info_msg = t;
        c->tpl.var_set("info_msg", t);
    };
    n.setting = [c](std::string_view name) {
        int i = ini_name_index(name);
        return i < 0 ? std::string() : ini_get(c->ini, static_cast<setting>(i));
    };
    n.login_name = [c] { return c->session.login; };
    n.html_escape = [](std::string_view t) { return html_escape(t); };
    n.recent_add_list = [&s](const std::string& t) { recent_add_list(s, line_value_clean(t)); };
    n.read_only = user_read_only(ctx);
    newmail_install(n);
}

list_request make_request(request_context& ctx) {
    request_context* c = &ctx;
    user_store& st = users_of(ctx);
    list_request rq;
    rq.tpl = &ctx.tpl;
    rq.user = st.s.get();
    rq.item = [c](std::string_view n) { return request_item(*c, n); };
    rq.session_check = [c] { return session_check(*c) == 1; };
    rq.settings_changed = [c] { mark_changed(*c); };
    rq.pending_error = [c](const std::string& t) { f_error_text(*c, t); };
    rq.user_write = [c] {
        user_write(*c);
        return 1;
    };
    rq.pass_checked = [&st] { user_pass_checked_set(st); };
    rq.trash_disabled = [] { return trash_disabled() != 0; };
    rq.output_count = [c] { return c->page.out_count; };
    rq.read_only = user_read_only(ctx);
    rq.wml = ctx.page.wml;
    rq.check = flag_check;
    rq.stub = flag_stub;
    rq.program_url = ctx.env.prog_url;
    rq.token = ctx.login.page_token;
    rq.user_dir = user_store_dir(st);
    rq.fetch_min = ctx.env.fetch_min;
    for (const auto& m : ctx.ini.match_rules) rq.match.push_back({m.name, m.pattern, m.negate != 0, m.var, m.value});
    return rq;
}

// The request's list_request lives as long as the request: the renderers
// and the check's hooks point into it.
list_request& request_of(request_context& ctx) {
    static list_request rq;
    rq = make_request(ctx);
    return rq;
}

// The request of a command that goes on to the item page or to the address
// book's edit page.
list_request& request_with_pages(request_context& ctx) {
    list_request& rq = request_of(ctx);
    request_context* c = &ctx;
    rq.f_item = [c] { return c->calls.f_item ? c->calls.f_item(*c, 0) : 0; };
    rq.r_pick_edit = [c] { return c->calls.r_pick_edit ? c->calls.r_pick_edit(*c, 0) : 0; };
    return rq;
}

}  // namespace

void newmail_bind(request_context& ctx) { bind(ctx); }

void newmail_flags_set(bool stub, bool check) {
    flag_stub = stub;
    flag_check = check;
}

int do_list(request_context& ctx) {
    if (!user_loaded(ctx)) {
        f_error_text(ctx, translate(ctx, "User or Password failed, login again"));
        return 0;
    }
    bind(ctx);
    return do_list(request_of(ctx));
}

int r_empty_trash_page(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    return r_empty_trash_page(request_of(ctx));
}

int r_empty(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    return r_empty(request_of(ctx));
}

int r_addfrom(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    list_request& rq = request_with_pages(ctx);
    return r_addfrom(rq);
}

int r_addfroma(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    list_request& rq = request_with_pages(ctx);
    user_store& st = users_of(ctx);
    rq.abk_append_list = [&st](const std::string&, const std::string& addr) {
        int count = 0;
        int r = abk_append_list(st, addr, count);
        return r > 0 ? 1 : (count > 0 ? 0 : -1);
    };
    return r_addfroma(rq);
}

int r_rebuild_indexes(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    return r_rebuild_indexes(request_of(ctx));
}

int newmail_empty(request_context& ctx, bool purge) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    return empty_newmail(purge);
}

int newmail_trash_empty(request_context& ctx, bool purge) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    return trash_empty(purge);
}

int newmail_unseen_clear(request_context& ctx) {
    if (!user_loaded(ctx)) return 0;
    bind(ctx);
    if (!fld_readxov(0, false)) return 0;
    int r = unseen_clear();
    if (r) fld_write(0);
    return r;
}

void newmail_list_env(request_context& ctx) {
    if (!user_loaded(ctx)) return;
    list_request& rq = request_of(ctx);
    list_env_from(rq, users_of(ctx).s->fld);
}
