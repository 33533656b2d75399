// The mail engine up to the POP3 session: the store's engine
// (mail/store/store_engine.h) with the request's POP3 connection. It
// answers the store's questions about that connection; the POP3 session's
// functions take it by reference.
#pragma once

#include "mail/pop3/pop3.h"
#include "mail/store/store_engine.h"

struct pop3_engine : store_engine {
    pop_session pop;          // the POP3 connection

    bool pop_connected() const override { return pop.reader.is_open(); }
    void pop_input_drop() override { pop.reader.clear_pending(); }
    bool pop_dele_sent() const override { return pop.conn.dele_sent; }
    void pop_close() override;
};
