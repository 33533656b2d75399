// A mail session's POP3 side over a test's user settings: each slot's
// account and password, the current slot, and no pause before a retry.
// The session keeps the login account's port, so it starts afresh.
#pragma once

#include "mail/session/mail_session.h"
#include "mail/pop3/pop3.h"
#include "mail/core/user_settings.h"
#include "tests/unit/mail/test_request.h"

inline void install_user_pop(mail_session& ms, test_request& req, user_settings& u) {
    pop_reset(ms);
    ms.request = &req;
    ms.user = &u;
    passwords_from(req, u);
    ms.calls.sleep = [](int) {};
}
