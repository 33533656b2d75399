// The compose page and its preparation from a stored message: the new
// message, the reply, the reply to all and the forward with editing fill
// the page's variables, mark the answered message in its folder index and
// mark the user as composing (the next settings write carries "sw 1").
#include "web/compose/compose_handlers.h"
#include "web/compose/compose_page.h"

#include "mail/session/mail_session.h"
#include "mail/message/addr.h"
#include "mail/message/rfc2047.h"
#include "mail/core/user_settings.h"
#include "web/abook/pick_lists.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/folders/folder_handlers.h"
#include "web/message/message_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <unistd.h>

void compose_show(request_context& ctx, std::string_view page) {
    // The formatted editor is the template set's own script.
    const user_settings* s = users_of(ctx).s.get();
    if (s && s->wysiwyg) page_script_nonce(ctx);
    page_render(ctx, page);
}

void compose_pick_lists(request_context& ctx) {
    pick_tolist(ctx);
    pick_toedit(ctx);
    pick_topick(ctx);
}

void compose_page(request_context& ctx) {
    user_settings& s = *users_of(ctx).s;
    ctx.tpl.var_set_request("sig", s.sig);
    ctx.tpl.var_set("rfldlist", folder_option_list(ctx, s.rdst));
    pick_pgpto(ctx, "");
    compose_pick_lists(ctx);
    const std::string& to = form_find(ctx, "to");
    if (!to.empty()) {
        ctx.tpl.var_set("h_from", html_escape(hdr_decode(to)));
        std::optional<std::string> bare = addr_extract(std::string_view(to).substr(0, k_compose_addr_max));
        if (bare) ctx.tpl.var_set("a_from", html_escape(*bare));
    }
    user_store& st = users_of(ctx);
    st.compose = true;
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    user_write(ctx);
    compose_show(ctx, "send");
    // A fresh compose page never resumes an earlier spelling check.
    const std::string dir = user_store_dir(st);
    if (!dir.empty()) {
        ::unlink((dir + "/spell.dat").c_str());
        ::unlink((dir + "/spell.msg").c_str());
    }
}

int r_new(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    compose_page(ctx);
    return 1;
}
