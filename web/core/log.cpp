/*
 * Builds one log line per text and either holds it in memory or appends it to the log file;
 * error-level texts also go to the page at once, after the HTTP header. The printf-style calls
 * format through vlog, which cuts at msg_max, and end in emsg_do. The state sits in ctx.log: while
 * mem_mode is on, lines gather in mem_log, and log_flush_memory writes them out. http_header and
 * out call back in here with debug texts, which do not reach the page, so the calls do not circle.
 */
#include "web/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "lib/fd_write.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "web/core/request_context.h"

namespace {

constexpr const char* wml_doctype =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

// The text escaped for the page, its line-break texts kept as line breaks.
std::string escape_keep_breaks(std::string_view text, const std::string& br) {
    // With an empty break text, find would match again and again at the same place and the loop
    // below would not end.
    if (br.empty()) return html_escape(text);
    std::string r;
    size_t at = 0;
    // With br "<br>", the text "a&b<br>c" is escaped as "a&b" and "c", and the break goes back
    // between them untouched.
    for (size_t p; (p = text.find(br, at)) != std::string_view::npos; at = p + br.size()) {
        r += html_escape(text.substr(at, p - at));
        r += br;
    }
    return r + html_escape(text.substr(at));
}

}  // namespace

bool file_append(const std::string& path, std::string_view a, std::string_view b, bool private_mode) {
    // O_APPEND puts the text at the current end of the file, even when other processes add to it.
    // The mode counts only on creation; an older file keeps its own unless private_mode resets it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (private_mode) ::fchmod(fd, 0600);
    bool ok = write_all(fd, a) && write_all(fd, b);
    ::close(fd);
    return ok;
}


std::string vformat_limited(const char* fmt, va_list ap, size_t limit, bool* cut) {
    if (cut) *cut = false;
    std::string s = vformat_string(fmt, ap);
    if (s.size() > limit) {
        s.resize(limit);
        if (cut) *cut = true;
    }
    return s;
}

std::string format_limited(size_t limit, bool* cut, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat_limited(fmt, ap, limit, cut);
    va_end(ap);
    return s;
}

// ---- log

std::string log_prefix(long when, long pid) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%b %e %H:%M:%S", &tm);
    return std::string(buf) + " " + std::to_string(pid) + ": ";
}

bool log_word(const request_context& ctx, std::string_view word) {
    return ini_get(ctx.ini, setting::log).find(word) != std::string::npos;
}

void emsg_do(request_context& ctx, log_level level, std::string_view text) {
    emsg_state& st = ctx.log;
    if (level == log_level::debug && !st.mem_mode && !st.debug) return;
    long now = st.clock ? st.clock() : static_cast<long>(std::time(nullptr));
    std::string prefix = log_prefix(now, ctx.env.pid);
    if (level == log_level::error) {
        http_header(ctx);
        if (ctx.page.wml) {
            out(ctx, wml_doctype);
            out(ctx, "<wml><p>Error: " + escape_keep_breaks(text, ctx.page.line_break) + " </p></wml>\n");
        } else if (ctx.ini.ini_loaded) {
            // A page that is not WML needs a loaded configuration here; without it the text goes
            // to the log alone.
            const std::string& br = ctx.page.line_break;
            out(ctx, br + " Error: " + escape_keep_breaks(text, br) + " " + br);
        }
    }
    // A logged text adds exactly one entry to the log: line breaks and NUL
    // bytes inside it (from a request, a message or a server) become
    // blanks; its own closing line ends stay.
    std::string_view body = text;
    // Counts the closing line ends so that they can be put back after the clean-up: "a\nb\n\n" is
    // logged as "a b" with two line ends.
    std::size_t ends = 0;
    while (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
        ++ends;
    }
    std::string line = prefix + std::string(body);
    for (std::size_t i = prefix.size(); i < line.size(); ++i)
        if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0') line[i] = ' ';
    line.append(ends == 0 ? 1 : ends, '\n');
    if (st.mem_mode && st.mem_pos < mem_log_fill) {
        // Cannot go below zero: mem_pos adds full line lengths, so mem_log holds no more than
        // mem_pos, at most 8999 here, which leaves 1000 of 9999. A longer line is cut to the room
        // left.
        size_t room = mem_log_size - 1 - st.mem_log.size();
        st.mem_log += line.substr(0, room);
        st.mem_pos += line.size();
        return;
    }
    std::string held;
    // The held lines go out in the same write, ahead of the new one, so the file keeps the order
    // of logging.
    held.swap(st.mem_log);
    st.mem_pos = 0;
    if (!file_append(st.log_path, held, line, false)) report_syserr(st.log_path, errno);
}

void log_flush_memory(request_context& ctx) {
    emsg_state& st = ctx.log;
    if (st.mem_log.empty()) return;
    if (!file_append(st.log_path, st.mem_log, {}, false)) report_syserr(st.log_path, errno);
    st.mem_log.clear();
    st.mem_pos = 0;
}

namespace {
void vlog(request_context& ctx, log_level level, const char* fmt, va_list ap) {
    std::string t = vformat_limited(fmt, ap, msg_max, nullptr);
    emsg_do(ctx, level, t);
}
}  // namespace

void emsg(request_context& ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(ctx, log_level::error, fmt, ap);
    va_end(ap);
}

void emsg2(request_context& ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(ctx, log_level::error, fmt, ap);
    va_end(ap);
}

void debug_log(request_context& ctx, const char* fmt, ...) {
    // The same test as in emsg_do, made early to save the formatting.
    if (!ctx.log.mem_mode && !ctx.log.debug) return;
    va_list ap;
    va_start(ap, fmt);
    vlog(ctx, log_level::debug, fmt, ap);
    va_end(ap);
}

