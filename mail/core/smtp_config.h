// What outgoing mail needs of the settings: the SMTP server's host and
// port, the mail domain of the addresses the program writes, and the line
// width of outgoing text, each by the settings rule, read through the
// request's mail session. The SMTP client itself is in mail/smtp/ (the
// session in smtp_session.h, the send in outgoing.h).
#pragma once

#include <string>

struct engine_base;

inline constexpr int smtp_port_standard = 25;
inline constexpr int send_wrap_standard = 75;  // send_wrap_width when `send_wrap` is 0

// `smtphost`; none set: this machine's name; "$pophost": the current POP
// account's host (the text itself when that account has none).
std::string smtp_hostname(engine_base& ms);
// `smtp_port`, 25 when unset; a set value is kept for the rest of the request.
int smtp_port_get(engine_base& ms);
// The user's own mail domain (engine_base::user_domain) when set, else `domain`;
// "$pophost" in either is the current POP account's host (an override so
// met is replaced by it for the rest of the request); none: this machine's name.
std::string mail_domain(engine_base& ms);
// `send_wrap` as a number; 75 when it is 0.
int send_wrap_width(engine_base& ms);

