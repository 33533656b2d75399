/*
 * Works out the SMTP port, host, mail domain and wrap width from the settings, with a fallback for
 * unset ones. The port is cached in a file-wide variable until smtp_reset.
 */
#include "mail/smtp.h"

#include "lib/decimal.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "mail/pop3.h"
#include "mail/pop3_names.h"

namespace {

int smtp_port_cache = 0;

std::string setting(std::string_view name) { return report_setting(name); }

}  // namespace

int smtp_port_get() {
    if (smtp_port_cache != 0) return smtp_port_cache;
    std::string v = setting("smtp_port");
    int port = v.empty() ? smtp_port_standard : dec_int_wrapped(v);
    // A port of 0 is not cached, because 0 marks the cache as empty; the setting is then read
    // again at the next call.
    if (port != 0) smtp_port_cache = port;
    return port;
}

std::string smtp_hostname() {
    std::string v = setting("smtphost");
    if (v.empty()) return tcp_hostname();
    if (v == "$pophost") {
        pop_text h = pop_current_host();
        if (h) return *h;
    }
    return v;
}

std::string mail_domain() {
    if (!domain_override().empty()) {
        // Once the account's host is known it replaces the "$pophost" override, so later calls
        // return it directly.
        if (domain_override() == "$pophost") {
            pop_text h = pop_current_host();
            if (h) domain_set(*h);
        }
        return domain_override();
    }
    std::string v = setting("domain");
    if (v == "$pophost") {
        pop_text h = pop_current_host();
        if (h) return *h;
    }
    if (v.empty()) return tcp_hostname();
    return v;
}

int send_wrap_width() {
    int w = static_cast<int>(dec_long(setting("send_wrap")));
    return w == 0 ? send_wrap_standard : w;
}

void smtp_reset() { smtp_port_cache = 0; }
