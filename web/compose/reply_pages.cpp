// The reply, reply-to-all and forward-with-editing pages: the stored
// message is loaded into the message buffer, its header variables set by
// the message page's code, the message marked "replied," or "forwarded,"
// in its folder index, and the compose page (or the forward page) shown
// with the message quoted or attached.
#include "web/compose/compose_handlers.h"
#include "web/compose/compose_page.h"

#include "mail/store/folder_index.h"
#include "mail/store/item_flags.h"
#include "mail/session/mail_session.h"
#include "mail/message/addr.h"
#include "mail/message/message_ids.h"
#include "mail/message/rfc2047.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/core/user_settings.h"
#include "web/abook/pick_lists.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/message/message_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/sender.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <cstdlib>

namespace {

int request_folder(request_context& ctx) { return std::atoi(form_find(ctx, "fld").c_str()); }

// Loads the request's message ("fld", "item") into the message buffer.
bool load_message(request_context& ctx, mail_session& ms) {
    return msg_read_file(ms, form_find(ctx, "fld"), form_find(ctx, "item")) != 0;
}

// The message's index fields from:, to: and cc: joined by ", ".
std::string everyone(const index_rec& rec) {
    std::string text = rec[fi_from];
    for (int f : {fi_to, fi_cc})
        if (!rec[f].empty()) text += ", " + rec[f];
    return text;
}

// The reply pages' common start: the folder loaded, the message in the buffer, marked "replied,".
bool reply_start(request_context& ctx, mail_session& ms, bool quote) {
    compose_pick_lists(ctx);
    if (!load_message(ctx, ms)) return false;
    if (quote && msgbuf_used(ms) > 0) ctx.tpl.var_set("q_body", "true");
    item_flag_add(ms, request_folder(ctx), form_find(ctx, "item"), "replied,");
    item_set_header_vars(ctx, ms);
    // The reply threads on the original (RFC 5322 3.6.4).
    const item_captures& c = message_of(ctx).captures;
    const reply_ids ids = reply_ids_of(c.message_id, c.references);
    if (!ids.in_reply_to.empty()) ctx.tpl.var_set("h_in_reply_to", html_escape(ids.in_reply_to));
    if (!ids.references.empty()) ctx.tpl.var_set("h_reply_references", html_escape(ids.references));
    return true;
}

}  // namespace

int r_reply(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    if (!reply_start(ctx, ms, true)) return 0;
    ctx.tpl.var_set("h_cc", "");
    compose_page(ctx);
    return 1;
}

int r_replyall(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    if (!reply_start(ctx, ms, true)) return 0;  // quoted as a reply is
    const int folder = request_folder(ctx);
    if (!fld_readxov(ms, folder, true)) return 0;
    const int pos = fld_find_id(ms, std::atoi(form_find(ctx, "item").c_str()));
    if (pos >= 0) {
        const std::string all = everyone(fld_rec_at(ms, pos));
        const std::string shown = html_escape(hdr_decode(all));
        const std::string own = addr_extract(std::string_view(user_from_address(ctx))).value_or("");
        const std::string others = html_escape(addr_list_others(all, own));
        ctx.tpl.var_set("h_from", shown);
        ctx.tpl.var_set("h_reply", shown);
        ctx.tpl.var_set("a_from", others);
        ctx.tpl.var_set("a_reply", others);
    }
    ctx.tpl.var_set("h_cc", "");
    compose_page(ctx);
    return 1;
}

int r_forward_edit(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    user_settings& s = *ms.user;
    compose_pick_lists(ctx);
    const int folder = request_folder(ctx);
    if (folder == 0) {
        if (!fld_readxov(ms, 0, false)) {
            f_error_text(ctx, translate(ctx, "Couldn't read inbox folder index"));
            return 1;
        }
        const int pos = fld_find_id(ms, std::atoi(form_find(ctx, "item").c_str()));
        if (pos >= 0 && fld_rec_at(ms, pos)[fi_flags].find("rbody,") != std::string::npos) {
            int quota_hit = 0;
            const bool fetched = ms.calls.fetch_remote_body ? ms.calls.fetch_remote_body(ms, pos)
                                                            : fetch_remote_body(ms, pos, quota_hit) != 0;
            if (!fetched)
                f_error_text(ctx, translate(ctx, "pop read of remote msg failed in forward edit\n"));
            else if (!user_read_only(ctx))
                fld_write(ms, 0);
        }
    }
    if (!load_message(ctx, ms)) {
        f_error_text(ctx, translate(ctx, "Cannot get message to forward (edit)"));
        return 1;
    }
    item_flag_add(ms, folder, form_find(ctx, "item"), "forwarded,");
    // The forwarded message is attached, not shown inline: for this request only.
    const int stored_inline = s.v_inline;
    s.v_inline = 0;
    item_set_header_vars(ctx, ms);
    pick_pgpto(ctx, "");
    ctx.tpl.var_set("h_from", "");
    ctx.tpl.var_set("fwdedit", "checked");
    ctx.tpl.var_set("fwdedit_headers", "checked");
    ctx.tpl.var_set("fwdedit_attachments", "checked");
    compose_show(ctx, "fwdedit");
    s.v_inline = stored_inline;
    return 1;
}
