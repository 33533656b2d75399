// The mail engine up to the folder store: the base (mail/core/engine_base.h)
// with the loaded folder, the folder operations' selection and the message
// buffer of one request. The store's functions take it by reference.
#pragma once

#include "mail/core/engine_base.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/store/msgbuf.h"

struct store_engine : engine_base {
    fld_store store;          // the loaded folder
    fld_ops_state ops;        // the selection and the copy in progress
    msg_buffer message;       // the message text a request works on
};
