/*
 * Works out the addresses a login sends mail under. fixed_reply joins the host-stripped login, the
 * mailbox name and the domain from mail_domain_of; user_from_address uses it when the site forces
 * that address or when neither the request nor the settings supply one, and then stores it in
 * dflt_reply.
 */
#include "web/user/sender.h"

#include "mail/message/mail_format.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/user/login_codec.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

// The text cut at a second '@' counted from `from`.
std::string cut_second_at(std::string text, size_t from) {
    size_t first = text.find('@', from);
    if (first == std::string::npos) return text;
    size_t second = text.find('@', first + 1);
    if (second != std::string::npos) text.resize(second);
    return text;
}

std::string fixed_reply(request_context& ctx) {
    return login_address(user_strip_host(ctx.session.login), user_mailbox_name(ctx, ctx.session.login),
                         mail_domain_of(ctx));
}

}  // namespace

std::string user_mailbox_name(request_context& ctx, std::string_view login) {
    return mailbox_name(login, ini_get(ctx.ini, setting::prefix), ini_get(ctx.ini, setting::suffix));
}

std::string user_login_address(request_context& ctx) { return fixed_reply(ctx); }

std::string mail_domain_of(request_context& ctx) {
    if (user_loaded(ctx)) {
        // The user's own domain is asked for only once a user is loaded; an empty one falls
        // through to the site setting.
        const std::string own = mail_of(ctx).user_domain();
        if (!own.empty()) return own;
    }
    if (!ini_get(ctx.ini, setting::domain).empty()) return ini_get(ctx.ini, setting::domain);
    const std::string& login = ctx.session.login;
    size_t at = login.rfind('@');
    return at == std::string::npos ? std::string() : login.substr(at + 1);
}

std::string user_from_address(request_context& ctx) {
    // With noedit_reply_to the sender comes from the user's settings only, never from a form.
    std::string reply =
        ini_true(ctx.ini, setting::noedit_reply_to) ? std::string() : form_find(ctx, "reply").substr(0, reply_copy_max);
    user_settings& s = *users_of(ctx).s;
    // Tested before the form's reply, so a fixed address wins over it and also overwrites the
    // stored default.
    if (ini_true(ctx.ini, setting::replyto_fixed)) {
        s.dflt_reply = fixed_reply(ctx);
        return s.dflt_reply;
    }
    if (!reply.empty()) {
        // A quoted display name may itself hold '@', as in "a@b" <c@d>, so counting starts at the
        // closing quote. Without a complete pair of quotes it starts at 0.
        size_t q1 = reply.find('"');
        size_t q2 = q1 == std::string::npos ? std::string::npos : reply.find('"', q1 + 1);
        return cut_second_at(reply, q2 == std::string::npos ? 0 : q2);
    }
    if (s.dflt_reply.empty()) s.dflt_reply = fixed_reply(ctx);
    return cut_second_at(s.dflt_reply, 0);
}
