// The resend (mail/smtp/resend.h) of the message in a request's message
// buffer as the request's user: the user's values are taken from the
// user's settings, and what the resend changes (the daily counter, the
// resend-as-user setting, the recent list) goes back into them and marks
// them changed.
#pragma once

#include "mail/smtp/resend.h"

struct store_engine;

// Resends the message in the buffer (see resend_message of mail/smtp/resend.h).
resend_result resend_message(store_engine& ms, const resend_request& rq, const resend_sender& who,
                             const resend_settings& s, const smtp_target& t, const resend_hooks& h = {});
