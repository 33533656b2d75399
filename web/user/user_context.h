// The user's settings, directory and lock as one request uses them: the
// settings table and the request context turned into the plain values
// the user modules take, and the hooks that lead back into the request
// (pending error, template variables, escaping).
#pragma once

#include "mail/abook/abook.h"
#include "mail/abook/key_ring.h"
#include "mail/mail_session.h"
#include "web/user/user_file.h"
#include "web/user/user_lock.h"

#include <memory>
#include <string_view>

struct request_context;
struct ini_settings;

// A request's user state; one per request, kept beside the request context.
struct user_session {
    user_store store;
    user_lock_state lock;
    user_lock_settings lock_cfg;
    user_lock_request lock_req;
    abk_cache books;  // the address books read in this request
    key_ring ring;    // the key ring list of this request
    bool begun = false;
    std::unique_ptr<mail_request> mail_side;  // the mail session's view of the request
};

user_dir_settings user_dir_settings_of(const ini_settings& ini);
user_lock_settings user_lock_settings_of(const ini_settings& ini);
// Every value the reader and writer take from the configuration (the site key included).
user_file_settings user_file_settings_of(request_context& ctx);

// Fills the session for the login name from the request and binds its hooks to ctx. The session must
// stay where it is while the request runs (the hooks point into it).
void user_session_begin(request_context& ctx, user_session& u, std::string_view login);
// The settings read of the request (takes the lock first); keeps ctx.login.settings_changed in step.
int user_session_read(request_context& ctx, user_session& u, bool create, bool ignore_cookie);
// The settings write of the request end.
void user_session_write(request_context& ctx, user_session& u);
// The lock release of the request end.
void user_session_unlock(user_session& u);
