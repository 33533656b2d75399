#include "mail/core/smtp_config.h"

#include "lib/decimal.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "mail/core/engine_base.h"

int smtp_port_get(engine_base& ms) {
    if (ms.smtp_port != 0) return ms.smtp_port;
    std::string v = ms.setting(setting::smtp_port);
    int port = v.empty() ? smtp_port_standard : dec_int_wrapped(v);
    if (port != 0) ms.smtp_port = port;
    return port;
}

std::string smtp_hostname(engine_base& ms) {
    std::string v = ms.setting(setting::smtphost);
    if (v.empty()) return tcp_hostname();
    if (v == "$pophost") {
        pop_text h = pop_current_host(ms);
        if (h) return *h;
    }
    return v;
}

std::string mail_domain(engine_base& ms) {
    const std::string own = ms.user_domain();
    if (!own.empty()) {
        // "$pophost" stands for the POP host of the moment, which it keeps for the rest of the request.
        if (own == "$pophost") {
            pop_text h = pop_current_host(ms);
            if (h) ms.domain_pophost = *h;
            return ms.user_domain();
        }
        return own;
    }
    std::string v = ms.setting(setting::domain);
    if (v == "$pophost") {
        pop_text h = pop_current_host(ms);
        if (h) return *h;
    }
    if (v.empty()) return tcp_hostname();
    return v;
}

int send_wrap_width(engine_base& ms) {
    int w = static_cast<int>(dec_long(ms.setting(setting::send_wrap)));
    return w == 0 ? send_wrap_standard : w;
}

