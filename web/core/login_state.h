// The request's login: who is logged in, the token that proves it, and what
// the session check found.
#pragma once

#include <string>

constexpr size_t login_name_max = 511;      // login name, token, typed password
constexpr size_t session_code_max = 99;     // the session code text
constexpr size_t login_field_max = 230;     // characters taken from the login form

// Outcome of the session check in this request.
enum class session_outcome { not_run, passed, failed };

struct login_state {
    std::string login;                   // user "@" POP host: the key of every per-user path
    std::string code = "not yet set";    // session code text (32 hex digits after a login)
    std::string utoken;                  // the token as received or as built at login
    std::string password;                // the typed password
    std::string chosen_pophost;
    bool page_logged_out = false;        // pages get an empty utoken and logged_out "true"
    session_outcome outcome = session_outcome::not_run;
    bool token_loaded = false;           // utoken_get found a token
    bool token_from_item = false;        // ... in the item `utoken`, not the cookie
    bool pass_checked_now = false;       // slot 0's password passed a POP check in this request
    bool pass_revoked = false;           // the POP server refused the stored password: it and the session were dropped
    std::string info_msg;                // the informational text of this request
    bool just_created_dir = false;       // this request made the user directory
};
