#include "mail/core/engine_base.h"

#include "lib/report.h"
#include "lib/strings.h"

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

mail_request& engine_base::rq() { return request ? *request : own_request_; }

user_settings& engine_base::settings_of_user() { return user ? *user : own_user_; }

std::string engine_base::setting(::setting key) const {
    return settings ? settings(key) : report_setting(key);
}

bool engine_base::setting_true(::setting key) const {
    const std::string v = setting(key);
    return streq_nocase(v, "true") || v == "1";
}

std::string engine_base::user_domain() const {
    if (!user || !user->domain || user->domain->empty()) return "";
    if (*user->domain == "$pophost" && !domain_pophost.empty()) return domain_pophost;
    return *user->domain;
}

pop_text pop_current_host(engine_base& ms) {
    const int slot = ms.settings_of_user().pop_cur;
    if (slot < 0 || slot >= k_pop_slots) return std::nullopt;
    const pop_text& host = ms.settings_of_user().pop[static_cast<std::size_t>(slot)].host;
    return host && !host->empty() ? host : std::nullopt;
}
