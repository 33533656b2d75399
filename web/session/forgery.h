// Forged requests: a page elsewhere, even on this host, can make a
// logged-in browser send a form or load an image address here, and the
// browser adds the session cookie. So a command that changes stored state
// or sends runs only when the request carries the session's token as an
// item (which a page elsewhere cannot know) and when no header names
// another origin. Under `require_cookies` pages carry no utoken; the
// session's change token (`change_key` in user.dat, the template variable
// `ctoken`, the item `ctok`) takes its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct request_context;

constexpr std::size_t change_key_bytes = 16;
constexpr long http_default_port = 80;
constexpr long https_default_port = 443;

// "scheme://host[:port]" of an http or https origin, lower-cased, without
// a default port; "" for anything else (also "null").
std::string origin_canonical(std::string_view origin);
// The program's own origin as the browser addressed it: the host (and
// port) of HTTP_HOST, else the server name and port.
std::string own_origin(bool https, std::string_view http_host, std::string_view server_name, long server_port);
// True when a request comes from elsewhere: an Origin that is not `own`
// (an unreadable one included), or, without Origin or with "null", a
// Sec-Fetch-Site of "cross-site" or "same-site". No header at all is not
// foreign.
bool foreign_request(std::string_view origin, std::string_view fetch_site, std::string_view own);

// The request's headers name no other origin than the program's own.
bool request_origin_ok(const request_context& ctx);
// The session's change token: drawn when the user has none yet, kept in
// the settings and set as the template variable `ctoken`.
void change_key_ensure(request_context& ctx);
// A fresh change token for a new session (the login).
void change_key_new(request_context& ctx);
// The request carries the session's token as an item: the `utoken` item
// (whose code the session check compared), or `ctok` equal to the stored
// change token. Call only after the session code passed its check.
bool change_token_ok(request_context& ctx);
// Both of the above.
bool change_permitted(request_context& ctx);
// The answer to a refused change: the session error, the settings left as
// stored, and no token on the page.
void change_refuse(request_context& ctx);
