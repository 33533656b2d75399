#include "mail/session/mail_session.h"

#include "lib/report.h"
#include "lib/strings.h"

#include <unistd.h>

std::optional<std::string> mail_request::item(std::string_view) { return std::nullopt; }
void mail_request::pending_error(const std::string& text) { report_pending_error(text); }
void mail_request::info(const std::string&) {}
void mail_request::set_var(const std::string&, const std::string&) {}

std::string mail_request::html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void mail_request::settings_changed() {}
bool mail_request::session_ok() { return true; }
pop_text mail_request::pop_password(int) { return std::nullopt; }
bool mail_request::token_loads() { return true; }
void mail_request::logged_out() {}

mail_request& mail_session::rq() { return request ? *request : own_request_; }

user_settings& mail_session::settings_of_user() { return user ? *user : own_user_; }

std::string mail_session::setting(::setting key) const {
    return settings ? settings(key) : report_setting(key);
}

bool mail_session::setting_true(::setting key) const {
    const std::string v = setting(key);
    return streq_nocase(v, "true") || v == "1";
}

std::string mail_session::user_domain() const {
    if (!user || !user->domain || user->domain->empty()) return "";
    if (*user->domain == "$pophost" && !domain_pophost.empty()) return domain_pophost;
    return *user->domain;
}

void mail_session::reset() {
    fld_store_reset(*this);
    fld_ops_reset(*this);
    msgbuf_clear(*this);
    restore_message(*this);
    msgbuf_clear(*this);
    pop_reset(*this);
    newmail_reset(*this);
    rule_log.clear();
    domain_pophost.clear();
}
