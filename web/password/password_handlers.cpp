#include "web/password/password_handlers.h"

#include <array>
#include <string>

#include "lib/checks.h"
#include "lib/net.h"
#include "lib/strings.h"
#include "mail/pop3/pop3.h"
#include "web/core/log.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/core/var_store.h"
#include "web/folders/newmail_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

constexpr int pass_button_slots = 4;  // pass0..pass3 name slots 0..3
constexpr std::string_view change_failed = "Change password failed. Error %s";
constexpr std::string_view admin_note =
    "Your mail server may need a poppassd service on port 106; please contact your administrator.";

// The request's one info text.
void info_set(request_context& ctx, const std::string& text) {
    ctx.session.info_msg = text;
    var_set(ctx, "info_msg", text);
}

// "Change password failed. Error %s" with a reason that is page text already.
std::string failed_text(request_context& ctx, const std::string& reason) {
    return format_string(translate(ctx, change_failed).c_str(), reason.c_str());
}

// The form again, with the host and user as they were typed (escaped).
int show_form(request_context& ctx, const std::string& host, const std::string& user) {
    var_set(ctx, "pop_name", html_escape(host));
    var_set(ctx, "pop_user", html_escape(user));
    page_render(ctx, "ch_pass");
    return 1;
}

// The password service's dialogue for the typed account: true when the
// service accepted the new password. A failure leaves its text in the info
// message.
bool service_change(request_context& ctx, const std::string& host, const std::string& user,
                    const std::string& old_pass, const std::string& new_pass) {
    request_context* c = &ctx;
    net_rec n;
    // The library's texts reach the page through the error log, which escapes them.
    const net_callback on_error = [c](const std::string& t) { emsg_do(*c, log_level::error, t + "\n"); };
    const net_callback on_log = [c](const std::string& t) { emsg_do(*c, log_level::debug, t); };
    const char* setup_failed = nullptr;
    if (net_init(&n, on_error, on_log) != 1)
        setup_failed = "net_init failed\n";
    else if (net_set_user(&n, user, old_pass) != 1)
        setup_failed = "net_set_user failed\n";
    else if (net_set(&n, host, net_poppassd_port, net_chan_poppass) != 1)
        setup_failed = "net_set failed\n";
    if (setup_failed) {
        emsg(ctx, "%s", setup_failed);
        info_set(ctx, failed_text(ctx, html_escape(net_strerror(&n))));
        return false;
    }
    const bool changed = net_newpass(&n, new_pass) == 1;
    if (!changed) {
        const std::string text = failed_text(ctx, html_escape(net_strerror(&n))) + ctx.page.line_break + translate(ctx, admin_note);
        info_set(ctx, page_text_cut(text, pass_fail_text_max));
    }
    net_quit(&n);
    net_end(&n);
    return changed;
}

}  // namespace

std::string page_text_cut(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t end = max;
    // Not inside a UTF-8 character: back to the start of the one that is cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Not inside an entity: an '&' in the kept part without its ';' goes with the rest.
    const std::size_t amp = text.rfind('&', end == 0 ? 0 : end - 1);
    if (amp != std::string_view::npos && amp < end && text.find(';', amp) >= end) end = amp;
    return std::string(text.substr(0, end));
}

int r_set_pass(request_context& ctx, int slot) {
    if (!session_check(ctx)) return 1;
    if (slot < 0 || slot >= pass_button_slots) slot = 0;
    const pophost_slot& p = users_of(ctx).s->pop[static_cast<std::size_t>(slot)];
    return show_form(ctx, p.host.value_or(""), p.user.value_or(""));
}

int r_do_ch_pass(request_context& ctx, int) {
    if (!session_check(ctx)) return 1;
    const std::string host = form_find(ctx, "pop_name");
    const std::string user = form_find(ctx, "pop_user");
    const std::string old_pass = form_find(ctx, "old_pass");
    const std::string new_pass1 = form_find(ctx, "new_pass1");
    const std::string new_pass2 = form_find(ctx, "new_pass2");
    if (new_pass1 != new_pass2) {
        info_set(ctx, translate(ctx, "The two new password entries dont match, please re enter"));
        return show_form(ctx, host, user);
    }
    // Nothing that would break a line of the dialogue is sent.
    if (!protocol_value_ok(user) || !protocol_value_ok(old_pass) || !protocol_value_ok(new_pass1)) {
        info_set(ctx, failed_text(ctx, translate(ctx, "Invalid characters in user name or password")));
        return show_form(ctx, host, user);
    }
    // Only to the host of one of the user's own accounts, for that account's user, and only a host the
    // site allows: the passwords never go to a host the form names.
    mail_session& ms = mail_of(ctx);
    if (pophost_slot_find(ms, host, user) < 0 || !pop_host_allowed(ms, host)) {
        const std::string reason = format_string(translate(ctx, "Invalid POP host %s\n").c_str(), html_escape(host).c_str());
        info_set(ctx, failed_text(ctx, reason));
        return show_form(ctx, host, user);
    }
    if (!service_change(ctx, host, user, old_pass, new_pass1)) return show_form(ctx, host, user);

    std::string info = translate(ctx, "Password change succeeded");
    user_settings& s = *users_of(ctx).s;
    for (pophost_slot& p : s.pop)
        if (p.host && p.user && *p.host == host && *p.user == user) p.password.set(new_pass1);
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    // The service holds the new password already: a write that failed is told, as the stored one is old.
    if (!user_write(ctx)) info += ctx.page.line_break + translate(ctx, "Failed to save new settings");
    info_set(ctx, info);
    if (!form_find(ctx, "newframe").empty() && s.frames) {
        page_render(ctx, "frame");
        return 1;
    }
    do_list(ctx);
    return 1;
}
