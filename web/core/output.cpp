#include "web/core/output.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/lang.h"
#include "lib/strings.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"

namespace {

void out_log_copy(request_context& ctx, std::string_view text) {
    // A failure is logged at debug level, which writes nothing to the page, so out is not entered
    // again from here.
    if (!file_append(workarea_path(ctx, "out.log"), text, {}, true))
        debug_log(ctx, "Error: Can't open out.log");
}

}  // namespace

// ---- page output

void out(request_context& ctx, std::string_view text) {
    if (ctx.page.write)
        ctx.page.write(text);
    else
        std::fwrite(text.data(), 1, text.size(), stdout);
    ctx.page.out_count += static_cast<long>(text.size());
    if (ctx.page.outlog) out_log_copy(ctx, text);
}

void gprintf(request_context& ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A long format, or a long text under a bare "%s", gets room of its own; other output is cut
    // at 24999 characters.
    bool big = std::strlen(fmt) > gprintf_big_text;
    if (!big && (std::strcmp(fmt, "%s") == 0 || std::strcmp(fmt, "%s\n") == 0)) {
        va_list copy;
        // The argument is read through a copy, so that ap still stands at the first argument for
        // the formatting below.
        va_copy(copy, ap);
        const char* s = va_arg(copy, const char*);
        va_end(copy);
        big = s && std::strlen(s) > gprintf_big_text;
    }
    bool cut = false;
    std::string t;
    if (big) {
        t = vformat_limited(fmt, ap, static_cast<size_t>(-1) / 2, &cut);
        debug_log(ctx, "gprintf mallocing %d", static_cast<int>(t.size() + gprintf_buffer));
    } else {
        t = vformat_limited(fmt, ap, gprintf_buffer - 1, &cut);
    }
    va_end(ap);
    // The message reaches the page first; the cut text still follows it.
    if (cut) emsg_do(ctx, log_level::error, "FATAL ERROR GPRINTF TOO LONG \n");
    out(ctx, t);
}

void flush_output(request_context& ctx) {
    if (!ctx.page.write) std::fflush(stdout);
}

void output_finish(request_context& ctx) {
    if (ctx.page.write) return;
    std::fflush(stdout);
    // A web server may end a program whose response is complete with
    // SIGTERM; the closing steps that follow (lock release, purge) are short
    // and must not be cut, so that signal waits until the program exits.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    // Standard output stays a valid descriptor (later stray output is
    // discarded), but the pipe to the web server is closed.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    // open returns the number of standard output itself when that was closed before; then there is
    // nothing to move, and closing it would undo the step.
    if (null_fd != STDOUT_FILENO) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
}

// ---- HTTP header

std::string page_content_type(const request_context& ctx) {
    // The setting wins over both built-in types.
    const std::string& ct = ini_get(ctx.ini, setting::content_type);
    if (!ct.empty()) return ct.substr(0, ini_value_max);
    return ctx.page.wml ? "text/vnd.wap.wml" : "text/html";
}

std::string charset_suffix(const request_context& ctx) {
    if (!ini_true(ctx.ini, setting::set_charset) || ctx.page.charset.empty()) return "";
    return "; charset=\"" + ctx.page.charset + "\"";
}

namespace {
// "Set-cookie: utok=secret; path=/" gives "utok=****".
std::string cookie_masked(std::string_view c) {
    constexpr std::string_view head = "Set-cookie: ";
    if (c.size() >= head.size() && strncasecmp(c.data(), head.data(), head.size()) == 0) c.remove_prefix(head.size());
    size_t eq = c.find('=');
    return std::string(c.substr(0, eq == std::string_view::npos ? c.find_first_of("\r\n;") : eq)) + "=****";
}
}  // namespace

namespace {
constexpr std::string_view csp_field = "content-security-policy:";
std::string field_name(std::string_view line);
}  // namespace

int http_header(request_context& ctx) {
    if (ctx.page.header_sent || ctx.env.query_mode) return 1;
    ctx.page.header_sent = true;
    escape_set_page_charset(ctx.page.charset);
    std::string h;
    // The one Cache-Control line is page_cache_lines' "no-store", which also
    // covers what "no-cache" asked of WAP gateways and of answers to a POST.
    if (ctx.env.is_post && !ini_true(ctx.ini, setting::cache_posts)) h += "Pragma: no-cache\n";
    h += "Content-type: " + page_content_type(ctx);
    if (!ctx.page.wml) h += charset_suffix(ctx);
    h += "\n";
    h += page_cache_lines;
    // One policy line: the page's own directives (the message page's
    // script and image policy) with the frame rule.
    h += csp_header_line(ctx.page);
    h += "X-Frame-Options: SAMEORIGIN\n";
    h += http_header_extra(ctx, h);
    const std::string* cookies[3] = {&ctx.cookies.login, &ctx.cookies.utok, &ctx.cookies.utokc};
    static const char* const labels[3] = {"Serve cookie1: %s", "Serve Cookie2 %s", "Serve Cookie3 %s"};
    for (int i = 0; i < 3; ++i) {
        if (cookies[i]->empty()) continue;
        h += *cookies[i];
        if (log_word(ctx, "cookie")) debug_log(ctx, labels[i], cookie_masked(*cookies[i]).c_str());
    }
    h += "\n";
    out(ctx, h);
    return 1;
}

namespace {
// The field name of a header line, lower-cased, with its ':'.
std::string field_name(std::string_view line) {
    std::size_t colon = line.find(':');
    // "Content-Type: a/b" gives "content-type:"; a line without ':' is taken whole.
    std::string n(line.substr(0, colon == std::string_view::npos ? line.size() : colon + 1));
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
}

// The text holds this exact line.
bool has_line(std::string_view text, std::string_view line) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start) == line) return true;
        start = end + 1;
    }
    return false;
}
}  // namespace

bool http_header_add(request_context& ctx, std::string_view line) {
    // The length 3 is given because the view would otherwise stop at the NUL and not search for
    // it.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    if (line.find(':') == std::string_view::npos) return false;
    const std::string name = field_name(line);
    // The first line of a field wins; a later one is dropped but still reported as true.
    for (const std::string& e : ctx.page.extra_headers)
        if (field_name(e) == name) return true;
    ctx.page.extra_headers.emplace_back(line);
    return true;
}

bool csp_directive_add(request_context& ctx, std::string_view directive) {
    if (directive.empty()) return false;
    for (const char c : directive)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ';' || c == ',') return false;
    for (const std::string& d : ctx.page.csp_directives)
        if (d == directive) return true;
    ctx.page.csp_directives.emplace_back(directive);
    return true;
}

std::string csp_header_line(const page_state& page) {
    std::string line = "Content-Security-Policy: ";
    for (const std::string& d : page.csp_directives) {
        line += d;
        line += "; ";
    }
    line += frame_ancestors_policy;
    return line + "\n";
}

std::string http_header_extra(const request_context& ctx, std::string_view written) {
    std::string out;
    for (const std::string& e : ctx.page.extra_headers) {
        if (has_line(written, e) || field_name(e) == csp_field) continue;
        out += e;
        out += '\n';
    }
    return out;
}

void http_header_mark_sent(request_context& ctx) {
    flush_output(ctx);
    ctx.page.header_sent = true;
}

// ---- pending error

void page_info(request_context& ctx, const std::string& html) {
    ctx.session.info_msg = html;
    ctx.tpl.var_set("info_msg", html);
}

void f_error_text(request_context& ctx, std::string_view text) {
    // Debug level keeps the text off the page for now; it waits in error_text.
    emsg_do(ctx, log_level::debug, text);
    std::string& e = ctx.page.error_text;
    e += text;
    e += ctx.page.line_break;
    // The limit holds for the pending texts together, so once 511 characters are reached further
    // texts are lost.
    if (e.size() > error_text_max) e.resize(error_text_max);
}

void f_error(request_context& ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    bool cut = false;
    std::string t = vformat_limited(fmt, ap, msg_max, &cut);
    va_end(ap);
    if (cut) emsg_do(ctx, log_level::error, "FATAL, F_ERROR TOO LONG\n");
    f_error_text(ctx, t);
}

const std::string& error_text(const request_context& ctx) { return ctx.page.error_text; }

void tpl_set_error(request_context& ctx) {
    if (!ctx.page.error_text.empty()) var_set(ctx, "error", ctx.page.error_text);
}

int error_page(request_context& ctx) {
    if (ctx.page.error_text.empty()) return 0;
    var_set(ctx, "error", ctx.page.error_text);
    // A page has already gone out, so the variable is set but no second page follows.
    if (ctx.page.page_shown) return 0;
    // An error_do item names a command to run in place of the error page. The flag allows this
    // once per request, so an error raised by that command gets the error page instead of a loop.
    if (!ctx.page.error_do_used) {
        if (const std::string* ed = nform_find(ctx, "error_do")) {
            ctx.page.error_do_used = true;
            // Copied before the query table changes, as ed may point into that table.
            std::string cmd = *ed;
            query_put(ctx, "cmd", cmd);
            ctx.page.error_text.clear();
            return 1;
        }
    }
    if (ctx.user.frames && nform_find(ctx, "newframe")) {
        // In a frame set the error page is loaded by a request of its own, so the text travels in
        // its query. The set_error item comes back through store_item, which sets the variable
        // "error" from it. Page breaks become newlines for the trip.
        std::string err = ctx.page.error_text;
        for (const std::string& br : {std::string("<br/>"), std::string("<br>")}) {
            for (size_t p; (p = err.find(br)) != std::string::npos;) err.replace(p, br.size(), "\n");
        }
        std::string docmd = "cmd=show&amp;page=error&amp;utoken=" +
                            url_escape(ctx.login.page_token).substr(0, ini_value_max) +
                            "&amp;set_error=" + url_escape(err).substr(0, ini_value_max) + "&amp;";
        var_set(ctx, "docmd", docmd.substr(0, ini_value_max));
        page_render(ctx, "frame");
        return 0;
    }
    page_render(ctx, "error");
    return 0;
}

// ---- pages

std::string translate(request_context&, std::string_view text) { return lang_get(text); }


void page_render(request_context& ctx, std::string_view name) {
    if (ctx.page.render)
        ctx.page.render(ctx, name);
    else
        ctx.tpl.tpl_show(name);
}
