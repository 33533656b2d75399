// Page output: the page text written to the web server, the HTTP header
// that goes before it, and the pending user-visible error that the request
// end turns into the error page.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/core/log.h"
#include "web/page/escape.h"

struct request_context;

constexpr size_t error_text_max = 511;     // pending error text
constexpr size_t gprintf_buffer = 25000;   // ordinary page output buffer
constexpr size_t gprintf_big_text = 12500; // "%s" texts above this get their own

// The request's output and error state.
struct page_state {
    std::string error_text;
    bool page_shown = false;
    bool header_sent = false;
    long out_count = 0;
    bool outlog = false;
    std::string line_break = "<br>";
    bool wml = false;
    bool error_do_used = false;
    std::string charset = "UTF-8";  // the set the page announces: every page is UTF-8
    // Further header lines of this page (each without its line end), in order.
    std::vector<std::string> extra_headers;
    // The directives of this page's Content-Security-Policy, in order, each
    // without its ';' (csp_directive_add); the HTTP header joins them into
    // one line, so each part of the program adds its own directives.
    std::vector<std::string> csp_directives;
    // Where page output goes; standard output when empty.
    std::function<void(std::string_view)> write;
    // Renders a named page; the built-in pages when empty.
    std::function<void(request_context&, std::string_view)> render;
};

// Set-cookie texts written by the HTTP header in this order; each text
// carries its own line end.
struct cookie_queue {
    std::string login;   // brsid/brssig pair
    std::string utok;
    std::string utokc;
};

// Page output.
void out(request_context& ctx, std::string_view text);
void gprintf(request_context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void flush_output(request_context& ctx);
// Ends the response: flushes the page and hands the web server its end of
// file, so the user does not wait for the lock release that follows.
void output_finish(request_context& ctx);

// The HTTP header, at most once per request and never in query mode.
int http_header(request_context& ctx);
// For handlers that write their own header: flushes the page output and
// records the header as sent.
void http_header_mark_sent(request_context& ctx);
std::string page_content_type(const request_context& ctx);
// Adds a line ("Name: value") to the page's HTTP header; a line holding a
// CR, LF or NUL is refused (false); a second line of the same field is not
// added.
bool http_header_add(request_context& ctx, std::string_view line);
// Adds a directive ("img-src 'self' data:") to the page's
// Content-Security-Policy; one holding a control byte, ';' or ',' is
// refused (false), the same directive twice is added once.
bool csp_directive_add(request_context& ctx, std::string_view directive);
// "Content-Security-Policy: " and the page's directives with the frame
// rule last, joined by "; ", ended by "\n".
std::string csp_header_line(const page_state& page);
// The extra lines as header text, each ended by "\n", leaving out lines
// that `written` (header text so far) already holds.
std::string http_header_extra(const request_context& ctx, std::string_view written);
// "; charset=..." of the Content-type line: only with `set_charset` on and
// a character-set name to give.
std::string charset_suffix(const request_context& ctx);
// Header lines every page carries, also those written by their own
// handlers: a browser or a shared cache keeps no copy of a page (the Back
// button after logging out shows no mail), and links never hand the page's
// URL, which may hold the session token, to another site; and no page of
// another origin shows a page of the program in a frame (the program's own
// frame set may).
inline constexpr std::string_view page_cache_lines = "Cache-Control: no-store\nReferrer-Policy: no-referrer\n";
inline constexpr std::string_view frame_ancestors_policy = "frame-ancestors 'self'";
inline constexpr std::string_view page_policy_lines =
    "Cache-Control: no-store\nReferrer-Policy: no-referrer\n"
    "Content-Security-Policy: frame-ancestors 'self'\nX-Frame-Options: SAMEORIGIN\n";

// The pending user-visible error. f_error keeps the text's markup; its
// arguments must already be safe for the page. f_error_esc HTML-escapes
// every %s argument (for arguments from the request, a server or a message).
void f_error(request_context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void f_error_text(request_context& ctx, std::string_view text);
// The page's line of what a change did ("info_msg"): markup, so its
// arguments must already be escaped for the page.
void page_info(request_context& ctx, const std::string& html);
template <class... A>
void f_error_esc(request_context& ctx, const char* fmt, const A&... args);
const std::string& error_text(const request_context& ctx);
void tpl_set_error(request_context& ctx);
// The error page step of the request ends: 1 when an `error_do` command
// is to run, else 0.
int error_page(request_context& ctx);

// A user-visible message in the user's language (the translation file).
std::string translate(request_context& ctx, std::string_view text);

// Renders a named page with the template engine.
void page_render(request_context& ctx, std::string_view name);

// ---- implementation of the template
namespace output_detail {
inline std::string esc_arg(const request_context&, const char* s) { return html_escape(s ? s : ""); }
inline std::string esc_arg(const request_context&, const std::string& s) { return html_escape(s); }
inline std::string esc_arg(const request_context&, std::string_view s) { return html_escape(s); }
template <class T>
inline T esc_arg(const request_context&, const T& v) { return v; }
inline const char* pass(const std::string& s) { return s.c_str(); }
template <class T>
inline T pass(const T& v) { return v; }
}  // namespace output_detail

template <class... A>
void f_error_esc(request_context& ctx, const char* fmt, const A&... args) {
    bool cut = false;
    std::string t = format_limited(msg_max, &cut, fmt,
                                   output_detail::pass(output_detail::esc_arg(ctx, args))...);
    if (cut) emsg_do(ctx, log_level::error, "FATAL, F_ERROR TOO LONG\n");
    f_error_text(ctx, t);
}
