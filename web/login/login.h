// The login: the login command with its checks, the login-page code, the
// password check against the stored checked password or the POP server,
// the first page, and the login page with its cookie login.
#pragma once

#include <string>
#include <string_view>

struct request_context;

// The password check (session_validate with flag 1).
int login_password_check(request_context& ctx);
// A fresh login-page code: tencode of a random number in 1..bound-1, as a number.
int tcode_fresh();
// Cut at the first CR or LF, then trailing blanks removed.
void trim_line_end(std::string& text);
// A hook for site-specific refusals: allows every user.
int user_allowed(std::string_view login);
