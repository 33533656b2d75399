// The new-mail check's call points as this request binds them: the user's
// rules on each downloaded message and the resend of a child account's
// mail to its parent, both sending through the resend made here from the
// configuration, the login and the user's settings.
#include "web/rules/rules_handlers.h"

#include "lib/report.h"
#include "mail/store/folder_index.h"
#include "mail/session/mail_session.h"
#include "mail/session/resend_buffer.h"
#include "mail/newmail/rules.h"
#include "mail/core/smtp_config.h"
#include "web/abook/abook_request.h"
#include "web/core/config.h"
#include "web/core/msg_show.h"
#include "web/core/output.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"
#include "web/user/account.h"
#include "web/user/send_config.h"
#include "web/user/sender.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

// The automatic resends go as the user's default reply address, else as the login's own.
std::string dflt_reply(request_context& ctx) {
    const std::string& r = users_of(ctx).s->dflt_reply;
    return r.empty() ? user_login_address(ctx) : r;
}

}  // namespace

void rules_report(request_context& ctx, const send_text& t) { msg_show(ctx, t); }

resend_result resend_of(request_context& ctx, const resend_request& rq, const std::string& sender) {
    mail_session& ms = mail_of(ctx);
    resend_sender who;
    who.from_address = sender;
    who.login_address = user_login_address(ctx);
    who.mailbox = user_mailbox_name(ctx, ctx.session.login);
    who.mail_domain = mail_domain_of(ctx);
    const send_config config = send_config_of(ctx, ms, who.mail_domain);
    resend_settings s;
    s.out = config.settings;
    s.disable_message_part = ini_true(ctx.ini, setting::disable_message_part);
    s.login_name = ctx.session.login;
    // The resend greets with HELO: its target's AUTH account is not used.
    const smtp_target& t = config.target;
    resend_hooks h;
    request_context* c = &ctx;
    h.alias = [c](std::string_view name) { return abk_alias_lookup(*c, name); };
    h.book_add = [c](const std::string& addr) {
        int count = 0;
        abk_append(*c, addr, count);
    };
    h.write_settings = [c] {
        user_write(*c);
        return true;
    };
    return resend_message(ms, rq, who, s, t, h);
}

// The default address is looked up on each call, so a reply address changed earlier in the request
// is used by the next resend.
resend_result resend_of(request_context& ctx, const resend_request& rq) { return resend_of(ctx, rq, dflt_reply(ctx)); }

void rules_calls_set(request_context& ctx) {
    request_context* c = &ctx;
    mail_calls& k = ctx.mail.calls;
    k.do_rules = [c](int pos) {
        rule_env env;
        // A rule's forward goes, and names its resender, as the user's own sends do.
        env.resend = [c](const resend_request& rq) {
            resend_request own = rq;
            const std::string sender = user_from_address(*c);
            own.resent_from = sender;
            return resend_of(*c, own, sender);
        };
        const rules_result r = do_rules(c->mail, pos, env);
        for (const send_text& t : r.errors) rules_report(*c, t);
    };
    k.resend_to_parent = [c](const std::string& parent, const index_rec& rec) {
        resend_request rq;
        rq.to = parent;
        rq.resent_from = c->session.login;
        rq.flags = rec[fi_tqflags];
        rq.keep_from = false;
        const resend_result r = resend_of(*c, rq);
        for (const send_text& t : r.notes) rules_report(*c, t);
        rules_report(*c, r.message);
        return r.sent ? 1 : 0;
    };
}
