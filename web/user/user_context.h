// The user's settings, directory and lock as one request uses them: the
// settings table and the request context turned into the plain values
// the user modules take, the binding of a store to this request (its
// items, the cookie from the environment, and the hooks that lead back
// into it: pending error, template variables, escaping), and the store of
// another login made from this request's configuration alone.
#pragma once

#include "mail/abook/abook.h"
#include "mail/abook/key_ring.h"
#include "mail/session/mail_session.h"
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

// The values of this request that a store of another login takes: the
// command, the client address the writer records and the process id; no
// items, no cookie to check.
user_request user_request_for(const request_context& ctx, std::string_view login);
// Binds the store to this request for its login: the form and query items,
// clear_uvars and the utokc cookie of the environment become its request
// values, and its hooks lead to the page (pending errors, the template
// variables, the address books through the request's calls).
void user_store_bind(request_context& ctx, user_store& st, std::string_view login);
// A store of another login, made from this request's configuration and
// user_request_for: reading and writing it leaves the request's template
// variables, settings and page alone (its errors stay in its `errors`).
user_store user_store_other(request_context& ctx, std::string_view login);

// Fills the session for the login name from the request and binds its hooks to ctx. The session must
// stay where it is while the request runs (the hooks point into it).
void user_session_begin(request_context& ctx, user_session& u, std::string_view login);
// The settings read of the request (takes the lock first); keeps ctx.login.settings_changed in step.
int user_session_read(request_context& ctx, user_session& u, bool create, bool ignore_cookie);
// The settings write of the request end: false when changed settings could not be written.
bool user_session_write(request_context& ctx, user_session& u);
// The lock release of the request end.
void user_session_unlock(user_session& u);
