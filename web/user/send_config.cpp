/*
 * Gathers what an outgoing mail needs into one value: first the site's sending rules, then the
 * SMTP server and, if authentication is on and the session has a user, the credentials. Nothing is
 * sent here; the caller gets a self-contained send_config by value.
 */
#include "web/user/send_config.h"

#include "lib/strings.h"
#include "mail/session/mail_session.h"
#include "mail/core/smtp_config.h"
#include "mail/core/user_settings.h"
#include "web/core/config.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"
#include "web/core/res_file.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

constexpr std::string_view k_pophost_word = "$pophost";

// An empty file name yields the directory itself. Trailing separators of both kinds are stripped,
// so "/srv/tpl//" becomes "/srv/tpl", while the size test keeps a lone "/" intact.
std::string template_dir(request_context& ctx) {
    std::string dir = tpl_file_path(ctx, "");
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir;
}

}  // namespace

send_config send_config_of(request_context& ctx, mail_session& ms, const std::string& helo_domain) {
    const ini_settings& ini = ctx.ini;
    send_config c;
    outgoing_settings& s = c.settings;
    s.fix_from = ini_true(ini, setting::fix_from);
    s.no_sender = ini_true(ini, setting::no_sender);
    s.poplist_reply = ini_true(ini, setting::poplist_reply);
    s.no_wrap_to = ini_true(ini, setting::no_wrap_to);
    s.hide_x_mailer = ini_true(ini, setting::hide_x_mailer);
    s.hide_ip = ini_true(ini, setting::hide_ip);
    s.no_quoted_printable = ini_true(ini, setting::no_quoted_printable);
    s.valid_to = ini_get(ini, setting::valid_to);
    s.body_add = ini_get(ini, setting::body_add);
    s.template_dir = template_dir(ctx);
    s.max_sends = ini_number(ini, setting::max_sends);
    s.wrap_width = send_wrap_width(ms);
    s.advert = res_value(ctx, "advert");
    s.timezone = ini_get(ini, setting::timezone);

    smtp_target& t = c.target;
    t.host = smtp_hostname(ms);
    t.port = smtp_port_get(ms);
    t.helo_domain = helo_domain;
    const std::string& auth = ini_get(ini, setting::smtp_auth);
    // Either a true value or the word "plain" in any letter case turns authentication on.
    t.auth = ini_true(ini, setting::smtp_auth) || ascii_lower(auth) == "plain";
    if (t.auth && ms.user) {
        const user_settings& u = *ms.user;
        int slot = ini_get(ini, setting::smtphost) == k_pophost_word ? u.pop_cur : 0;
        // The slot indexes u.pop below, so a stored pop_cur outside 0..k_pop_slots-1 falls back to
        // the first account.
        if (slot < 0 || slot >= k_pop_slots) slot = 0;
        t.auth_user = u.pop[static_cast<std::size_t>(slot)].user.value_or("");
        // The name comes from ms.user and the password from users_of(ctx), so both must describe
        // the same user for the pair to match.
        t.auth_password = user_pop_password(users_of(ctx), slot);
    }
    return c;
}
