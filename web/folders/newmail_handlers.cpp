#include "web/folders/newmail_handlers.h"

#include "lib/checks.h"
#include "lib/tcp.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"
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

// The callbacks hold a pointer to ctx and a reference to its user store, so the list_request must
// not outlive the request. Plain values are copied now: want_check and want_stub have to be set
// before this call to have an effect.
list_request make_request(request_context& ctx) {
    request_context* c = &ctx;
    mail_session& ms = mail_of(ctx);
    user_store& st = users_of(ctx);
    list_request rq;
    rq.ms = &ms;
    rq.tpl = &ctx.tpl;
    rq.session_check = [c] { return session_check(*c) == 1; };
    rq.user_write = [c] {
        user_write(*c);
        return 1;
    };
    rq.pass_checked = [&st] { user_pass_checked_set(st); };
    rq.open_failed = [c](int slot, bool new_password) {
        // Reports the stored password as refused only if the server rejected the login itself, not
        // for other failures to open. A new password typed for slot 0 is excluded, since its
        // rejection says nothing about the stored one.
        if (pop_password_refused(*c) && !(new_password && slot == 0)) pop_stored_password_refused(*c);
    };
    rq.output_count = [c] { return c->page.out_count; };
    rq.wml = ctx.page.wml;
    rq.check = ms.newmail.want_check;
    rq.stub = ms.newmail.want_stub;
    rq.program_url = ctx.env.prog_url;
    rq.token = ctx.login.page_token;
    rq.user_dir = user_store_dir(st);
    rq.fetch_min = ctx.env.fetch_min;
    for (const auto& m : ctx.ini.match_rules) rq.match.push_back({m.name, m.pattern, m.negate != 0, m.var, m.value});
    return rq;
}

// The request of a command that goes on to the item page or to the address
// book's edit page.
list_request request_with_pages(request_context& ctx) {
    // Both callbacks give 0 when the call point is not set, which the list commands pass on as "no
    // page".
    list_request rq = make_request(ctx);
    request_context* c = &ctx;
    rq.f_item = [c] { return c->calls.f_item ? c->calls.f_item(*c, 0) : 0; };
    rq.r_pick_edit = [c] { return c->calls.r_pick_edit ? c->calls.r_pick_edit(*c, 0) : 0; };
    return rq;
}

}  // namespace

// The result of list_folder stands unless the login was found revoked during the check; in that
// case its result is dropped and the login page answers the request.
int do_list(request_context& ctx) {
    if (!user_loaded(ctx)) {
        f_error_text(ctx, translate(ctx, "User or Password failed, login again"));
        return 0;
    }
    list_request rq = make_request(ctx);
    const int shown = list_folder(rq);
    if (!ctx.session.pass_revoked) return shown;
    // The server no longer takes the stored password: the session ends on the login page.
    user_write(ctx);
    // The name is cleared only if the request carried one, so no empty "page" item is added to
    // other requests.
    if (nform_find(ctx, "page")) form_put(ctx, "page", "");  // the login page, not the page asked for
    if (ctx.calls.f_login) return ctx.calls.f_login(ctx, 1);
    return 0;
}

int r_empty_trash_page(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    list_request rq = make_request(ctx);
    return list_empty_trash_page(rq);
}

int r_empty(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    list_request rq = make_request(ctx);
    return list_empty_trash(rq);
}

int r_addfrom(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    list_request rq = request_with_pages(ctx);
    return list_addfrom(rq);
}

int r_addfroma(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    list_request rq = request_with_pages(ctx);
    request_context* c = &ctx;
    rq.abk_append_list = [c](const std::string&, const std::string& addr) {
        int count = 0;
        int r = c->calls.abk_append_list ? c->calls.abk_append_list(*c, addr, count) : 0;
        return r > 0 ? 1 : (count > 0 ? 0 : -1);
    };
    return list_addfroma(rq);
}

int r_rebuild_indexes(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    list_request rq = make_request(ctx);
    return list_rebuild_indexes(rq);
}

int newmail_empty(request_context& ctx, bool purge) {
    if (!user_loaded(ctx)) return 0;
    return empty_newmail(mail_of(ctx), purge);
}

int newmail_trash_empty(request_context& ctx, bool purge) {
    if (!user_loaded(ctx)) return 0;
    return trash_empty(mail_of(ctx), purge);
}

// Works on folder 0 whatever the user's current folder is, and needs its index read first. Returns
// 0 if that fails, otherwise what unseen_clear reported; the index is written only when that is
// non-zero.
int newmail_unseen_clear(request_context& ctx) {
    if (!user_loaded(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    if (!fld_readxov(ms, 0, false)) return 0;
    int r = unseen_clear(ms);
    // The list page that follows a login takes this folder as it is.
    if (r)
        fld_write_keep(ms, 0);
    else
        fld_keep(ms);
    return r;
}


namespace {

// The row blocks render only for a user whose session check passed in this request.
bool rows_allowed(request_context& ctx) { return ctx.login.session_passed && user_loaded(ctx); }

}  // namespace

// Reads the user's settings without a test, so the caller must have a loaded user; the renderers
// below get that from rows_allowed. The local list_request can go out of scope because
// list_env_from copies what it needs.
list_env list_env_of(request_context& ctx) {
    list_request rq = make_request(ctx);
    return list_env_from(rq, rq.ms->user->fld);
}

void render_list_rows(request_context& ctx, const std::string& block) {
    if (!rows_allowed(ctx)) return;
    list_env e = list_env_of(ctx);
    mail_session& ms = *e.ms;
    // A page that no list command prepared (a template shown by name, a frame) lists the current folder.
    if (!ms.store.loaded || fld_cur_folder(ms) != e.folder) {
        if (!fld_readxov(ms, e.folder, false)) return;
        newmail_sort_folder(ms, e.folder);
    }
    tpl_render_list(e, block);
}

// Unlike the message rows, the folder and rule rows need no folder loaded here; they are passed
// straight to their renderers.
void render_folder_rows(request_context& ctx, const std::string& block) {
    if (!rows_allowed(ctx)) return;
    tpl_render_folders(list_env_of(ctx), block);
}

void render_rule_rows(request_context& ctx, const std::string& block) {
    if (!rows_allowed(ctx)) return;
    tpl_render_rules(list_env_of(ctx), block);
}
