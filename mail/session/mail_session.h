// The mail engine's state for one request, every layer of it: the base
// with the request interface, the configuration, the call points and the
// user's settings (mail/core/engine_base.h), the loaded folder, the folder
// operations' selection and the message buffer (mail/store), the POP3
// connection (mail/pop3), the new-mail check's results and the rule log
// (mail/newmail), and the resend of the buffer's message as the user
// (resend_buffer.h). The request context owns one mail_session; every engine
// function takes the narrowest layer it needs by reference, so two sessions
// never share anything: the POP3 connection is the session's own
// (pop.reader), and the folder store asks the session, not a socket,
// whether it is open. The session answers the store's calls that go to a
// higher layer: a call point of `calls` when set, else the engine's own.
#pragma once

#include "mail/core/engine_base.h"
#include "mail/core/smtp_config.h"
#include "mail/core/user_settings.h"
#include "mail/newmail/newmail_engine.h"
#include "mail/pop3/pop3.h"
#include "mail/session/resend_buffer.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/store/msgbuf.h"

struct mail_session : newmail_engine {
    mail_session() = default;
    mail_session(const mail_session&) = delete;
    mail_session& operator=(const mail_session&) = delete;

    void server_delete_at(int pos) override;
    bool server_delete_copy(const pop_item_ref& ref) override;
    bool remote_body(int pos) override;

    // Back to the start of a request: the store emptied, no selection, no
    // message, the POP3 record, the check's results and the rule log
    // cleared (an open connection is closed without QUIT).
    void reset();
};
