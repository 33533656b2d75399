// The assistant's settings page: the user's kuser.dat shown for editing
// (made from the site's kdefault.dat when the user has none), its save, and
// the return to the site's defaults.
#pragma once

#include <string>

struct request_context;

// The page "kconfig"; arg 1 ("dfltkconf") first replaces the user's file by
// the site's defaults. 0 when the session check fails.
int r_kconf(request_context& ctx, int arg);
// Stores the form's values and lists into the user's file; the folder list
// (or the frame set), or the page "ok" with the failure.
int r_savekconf(request_context& ctx, int arg);

// The user's kuser.dat in the request's own user directory ("" without one).
std::string kuser_path(request_context& ctx);
// The site's kdefault.dat in the work area.
std::string kdefault_path(const request_context& ctx);
