// The outgoing mail of this request as the configuration makes it: the
// site settings that govern a send (outgoing_settings) and the SMTP server
// with its greeting domain and, with `smtp_auth`, the account whose
// credentials answer AUTH LOGIN (smtp_target). One fill for every sender:
// the compose page's send, the forward page, the rules' forwards and the
// resend of a child's mail.
#pragma once

#include "mail/smtp/outgoing.h"

#include <string>

struct mail_session;
struct request_context;

struct send_config {
    outgoing_settings settings;
    smtp_target target;
};

// The settings and the server. `helo_domain` is the mail domain the
// caller's sender writes (the greeting names it). With `smtphost`
// "$pophost" the AUTH account is the current one (its host is the one
// used), with any other host the first one.
send_config send_config_of(request_context& ctx, mail_session& ms, const std::string& helo_domain);
