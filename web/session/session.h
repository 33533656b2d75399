// The session: the user token, the four cookies, the session check every
// command after the login runs first, the logout, the redirect page and the
// plain template command.
//
// The token is the login name, "_" and the session secret: 32 lower-case
// hex digits of 128 random bits drawn at each login and kept in user.dat as
// `session_key`. The check compares it in constant time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

struct request_context;

constexpr size_t session_key_bytes = 16;
constexpr size_t session_key_hex = 2 * session_key_bytes;
constexpr size_t cookie_name_value_max = 511;   // cookie values taken
constexpr long cookie_login_days = 365;         // brsid/brssig live a year
constexpr int ipcheck_default = 3;

// A fresh session secret as 32 lower-case hex digits; "" when the OS random source fails.
std::string session_key_new();
// True for exactly 32 lower-case hex digits.
bool session_key_form_ok(std::string_view text);
// The login name, "_" and the code text (511 characters at most).
std::string make_token(std::string_view login, std::string_view code);
// Splits a token at its last "_": the user name (the whole text without "_") and the code part.
std::string utoken_decode(std::string_view token, std::string& user);
// A login name from a token, cookie or form is refused with "../" or "..\" (unless allow../) or CR, LF, NUL.
bool login_name_acceptable(request_context& ctx, std::string_view name);

// The session check every command after the login runs first: 1 when the
// session is valid (the outcome is kept for the request).
int session_check(request_context& ctx);
// Loads the session token (newframe): as utoken_get.
int utoken_load(request_context& ctx);
// Command-line test of a token (-utoken).
void utoken_test(request_context& ctx, const char* token);

// 1 when a token is known (the login name and code are set), 0 otherwise.
int utoken_get(request_context& ctx);
// 1 when the code, the day and the client address pass.
int session_token_check(request_context& ctx);
// 0: the session check; 1: the login's password check. The outcome is kept for the request.
int session_validate(request_context& ctx, int flag);
// The local day number of a time shifted back by `logout_time`.
long session_day(request_context& ctx, std::time_t when);
// Compares the first `parts` dot-separated parts of two addresses; 0 when they differ (logged).
int ip_parts_match(request_context& ctx, std::string_view stored, std::string_view current, long parts);

// "%a, %d-%b-%Y %H:%M:%S GMT;\n" (the platform's asctime text with `old_cookies`).
std::string cookie_date(const std::tm& gmt);
// The attributes of a cookie after its value: domain text, HttpOnly, Secure, SameSite.
std::string cookie_attributes(request_context& ctx, std::string_view name);
// One "Set-cookie:" line with the attributes and the expiry.
std::string cookie_line(request_context& ctx, std::string_view name, std::string_view value, std::time_t expires);
// The clearing lines of the login pair and of the token pair.
std::string cookie_clear_login(request_context& ctx);
std::string cookie_clear_token(request_context& ctx);
// Queues the utok cookie with the token text.
void utok_cookie_set(request_context& ctx);
void utokc_cookie_set(request_context& ctx);
// Queues the clearing cookies and shows the template `logout`.
void logout_page(request_context& ctx);
// The page token: the token text, "" under require_cookies.
void page_token_set(request_context& ctx);
// A page name from the request: letters, digits, '_', '-', '.', never "..".
bool page_name_ok(std::string_view name);
