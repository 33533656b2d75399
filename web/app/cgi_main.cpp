#include "web/app/cgi_main.h"
#include "web/app/app_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/lang.h"
#include "lib/lock.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/tcp.h"
#include "mail/newmail/rule_names.h"
#include "web/core/cleanup.h"
#include "lib/line_file.h"
#include "web/core/link_escape.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"
#include "web/abook/pgp_request.h"
#include "web/session/session.h"
#include "web/user/user_glue.h"
#include "lib/decimal.h"

namespace {

// An unset variable reads as empty text, so callers cannot tell the two apart.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}


// What the signal handler needs, prepared before any signal is caught.
struct signal_data {
    char log_path[512];
    char date[8];        // "Mmm dd " of the start
    char pid[24];
    long day_start;      // local midnight of the start, in epoch seconds
    volatile sig_atomic_t debug;
    volatile sig_atomic_t ready;
};
signal_data sigdata;

// Formats beforehand all that needs the C library's time and stdio calls, which a signal handler
// must not use. ready is set last; until then signal_log writes nothing.
void signal_prepare(request_context& ctx) {
    std::memset(&sigdata, 0, sizeof sigdata);
    std::snprintf(sigdata.log_path, sizeof sigdata.log_path, "%s", ctx.log.log_path.c_str());
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(sigdata.date, sizeof sigdata.date, "%b %e ", &tm);
    std::snprintf(sigdata.pid, sizeof sigdata.pid, "%ld", ctx.env.pid);
    // Taking off the local time of day gives local midnight: at 13:05:09 that is 46800 + 300 + 9 =
    // 47109 seconds. The handler then gets the local clock time by subtraction alone.
    sigdata.day_start = static_cast<long>(now) - (tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec);
    sigdata.debug = ctx.log.debug ? 1 : 0;
    sigdata.ready = 1;
}

// Async-signal-safe decimal.
size_t put_num(char* at, long v, int width) {
    char tmp[24];
    size_t n = 0;
    if (v < 0) v = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof tmp);
    while (static_cast<int>(n) < width) tmp[n++] = '0';
    // The digits were produced lowest first and are copied back reversed: 7 with width 2 puts '7',
    // '0' in tmp and "07" at the target.
    for (size_t i = 0; i < n; ++i) at[i] = tmp[n - 1 - i];
    return n;
}

// Like put_num, this writes no terminating NUL; the caller advances by the returned count and
// writes the line by its length.
size_t put_text(char* at, const char* s) {
    size_t n = 0;
    while (s[n]) {
        at[n] = s[n];
        ++n;
    }
    return n;
}

void signal_log(int sig) {
    if (!sigdata.ready || !sigdata.debug) return;
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The remainder keeps the hour below 24 when the process has run past midnight: 86400 + 125
    // seconds gives 125, written as 00:02:05.
    long secs = (static_cast<long>(ts.tv_sec) - sigdata.day_start) % 86400;
    char line[128];
    size_t n = 0;
    n += put_text(line + n, sigdata.date);
    n += put_num(line + n, secs / 3600, 2);
    line[n++] = ':';
    n += put_num(line + n, secs / 60 % 60, 2);
    line[n++] = ':';
    n += put_num(line + n, secs % 60, 2);
    line[n++] = ' ';
    n += put_text(line + n, sigdata.pid);
    n += put_text(line + n, ": Signal: ");
    n += put_num(line + n, sig, 1);
    line[n++] = '\n';
    int fd = ::open(sigdata.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line, n);
    (void)w;
    ::close(fd);
}

bool gateway_call() { return !env_text("GATEWAY_INTERFACE").empty(); }

// Replays a request saved by the dump: the environment from "dump.env",
// the body from "dump.in".
void replay(request_context& ctx) {
    line_file f("dump.env");
    // Without a dump to replay the program ends here with status 0.
    if (!f) std::exit(0);
    std::string line;
    while (f.next(line)) {
        if (line.size() > dump_line_max) line.resize(dump_line_max);
        // Only the first '=' divides name from value, so QUERY_STRING=cmd=list keeps "cmd=list" as
        // its value.
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    // Read after the loop, so this is the replayed length when the dump holds one. Without a
    // positive length the input stays stdin.
    if (dec_long(env_text("CONTENT_LENGTH")) > 0) {
        if (std::FILE* in = std::fopen("dump.in", "rb")) ctx.env.input = in;
    }
}

int private_file(const char* path) {
    // O_NOFOLLOW makes the open fail when the path is a symbolic link, and the caller then leaves
    // that file out. The mode given to open counts only for a new file, so fchmod sets it on one
    // that already existed.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

// write may take only part of the text, so the rest is tried again. An interrupted call is
// repeated; after any other failure the remainder is dropped without a report.
void write_fd(int fd, std::string_view t) {
    while (!t.empty()) {
        ssize_t n = ::write(fd, t.data(), t.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        t.remove_prefix(static_cast<size_t>(n));
    }
}

// Saves the request for a replay and answers "Data dumped".
[[noreturn]] void dump_request(request_context& ctx) {
    // The previous dump is kept under the dump2 names. The results are ignored, since there may be
    // nothing to rename.
    std::rename("dump.env", "dump2.env");
    std::rename("dump.in", "dump2.in");
    int fd = private_file("dump.env");
    if (fd >= 0) {
        for (char** e = environ; e && *e; ++e) {
            write_fd(fd, *e);
            write_fd(fd, "\n");
        }
        ::close(fd);
    }
    long n = dec_long(env_text("CONTENT_LENGTH"));
    if (n < 0) n = 0;
    fd = private_file("dump.in");
    if (fd >= 0) {
        std::string chunk(dump_copy_chunk, '\0');
        // Reading stops at CONTENT_LENGTH because a CGI server need not signal the end of the
        // body: 100000 bytes go as 65536 and then 34464. A body that ends early stops the loop
        // too.
        while (n > 0) {
            size_t want = std::min<size_t>(chunk.size(), static_cast<size_t>(n));
            size_t got = std::fread(chunk.data(), 1, want, ctx.env.input);
            if (got == 0) break;
            write_fd(fd, std::string_view(chunk.data(), got));
            n -= static_cast<long>(got);
        }
        ::close(fd);
    }
    std::string ct = page_content_type(ctx).substr(0, 200);
    out(ctx, "Content-type: " + ct + "\n\n");
    out(ctx, "Data dumped\n");
    flush_output(ctx);
    // The body has been taken from the input by now, so no dispatch could read it again.
    std::exit(0);
}

// A CGI reply needs a header even when no handler wrote one. Query mode prints the bare result and
// gets none.
void header_safety_net(request_context& ctx) {
    if (!ctx.env.query_mode && !ctx.page.header_sent) http_header(ctx);
}

void end_cleanup(request_context& ctx) {
    header_safety_net(ctx);
    uploads_remove(ctx);
    cleanup_remove_files();
    flush_output(ctx);
}

// Once the page is out the process keeps only what the lock release and
// the end of the request need: the loaded folder, the message, the
// template variables and the request's items are freed, and the memory
// goes back to the system before the release pause.
void last_unlock(request_context& ctx) {
    ctx.mail.reset();
    ctx.tpl.release();
    ctx.items.query = cgi_table{};
    ctx.items.form = cgi_table{};
    user_unlock_last(ctx);
}

// The end of a command that ran: the user's settings written, the POP
// session and the signing helper closed.
void command_done(request_context& ctx) {
    user_write(ctx);
    pop_close(ctx);
    pgp_end(ctx);
    debug_log(ctx, "Finished cmd=%s\n\n", ctx.env.cmd.c_str());
}

}  // namespace

void install_report_sinks(request_context& ctx) {
    report_sinks s;
    s.error = [&ctx](const std::string& t) { emsg_do(ctx, log_level::error, t); };
    s.debug = [&ctx](const std::string& t) { emsg_do(ctx, log_level::debug, t); };
    s.log_word = [&ctx](std::string_view w) { return log_word(ctx, w); };
    s.pending_error = [&ctx](const std::string& t) { f_error_text(ctx, t); };
    s.send_header = [&ctx]() { http_header(ctx); };
    s.setting = [&ctx](setting key) { return ini_get(ctx.ini, key); };
    report_install(std::move(s));
}

// The lock is given up and the files are removed here because _exit runs no destructors and no
// exit handlers that could do it later.
void signal_exit(int sig) {
    signal_log(sig);
    lock_release_now();
    cleanup_in_signal();
    ::_exit(0);
}

int prog_init(request_context& ctx, std::string_view ini_path) {
    // In a normal request this is the second reading. cgi_run reads the file once to test the dump
    // setting, and it is read again here after a vhost item may have replaced the server name.
    if (!ini_read(ctx, ini_path)) return 0;
    const std::string& cgi_path = ini_get(ctx.ini, setting::cgi_path);
    if (!cgi_path.empty()) {
        ctx.env.prog_url = cgi_path.substr(0, env_text_max);
        // A `tqimg` line always wins; its default follows the program URL.
        if (ini_is_default(ctx.ini, setting::tqimg)) {
            ini_set(ctx.ini, setting::tqimg, ctx.env.prog_url);
            // Marked as a default again, because the value is derived and not a line of the
            // configuration.
            ctx.ini.values[static_cast<size_t>(setting::tqimg)].from_default = true;
        }
    }
    const std::string& lf = ini_get(ctx.ini, setting::log_file);
    if (!lf.empty()) {
        // A setting with a dot is taken as the full file name; otherwise it is a directory. With
        // base_name "mail", "logs" gives "logs/mail.log", while "logs/web.txt" stays as it is.
        ctx.log.log_path = lf.find('.') != std::string::npos ? lf : lf + "/" + ctx.env.base_name + ".log";
    }
    ctx.log.debug = ini_get(ctx.ini, setting::debug) == "true";
    const std::string& lang = ini_get(ctx.ini, setting::language_file);
    if (!lang.empty())
        lang_read(tpl_file_path(ctx, lang));
    else
        lang_off();
    rule_names_set([&ctx](std::string_view t) { return translate(ctx, t); });
    // The six POP slots start empty, with their delete-from-server flag from
    // `pop_delete_default`, when the user's record is made (web/user/user_file).
    std::signal(SIGPIPE, SIG_IGN);
    // Must follow the lines that settle the log path and the debug flag, since it copies both, and
    // come before the handlers are installed, since they read the copy.
    signal_prepare(ctx);
    for (int s : {SIGTERM, SIGTRAP, SIGBUS, SIGQUIT, SIGHUP}) std::signal(s, signal_exit);
    return 1;
}

int request_finish(request_context& ctx, request_end end) {
    for (;;) {
        switch (end) {
        case request_end::exit_ok:
            end_cleanup(ctx);
            return 0;
        case request_end::normal:
            if (!ctx.env.query_mode && error_page(ctx) == 1) {
                end = dispatch_get(ctx, get_entry::after_error_do);
                continue;
            }
            command_done(ctx);
            if (!ctx.env.process_done) {
                if (const std::string* p = nform_find(ctx, "process")) {
                    ctx.env.cmd = p->substr(0, env_text_max);
                    ctx.env.process_done = true;
                    end = dispatch_get(ctx, get_entry::after_process);
                    continue;
                }
            }
            output_finish(ctx);
            last_unlock(ctx);
            end_cleanup(ctx);
            return 0;
        case request_end::error:
            if (ctx.page.error_text.empty()) f_error_text(ctx, translate(ctx, "Error processing command"));
            if (error_page(ctx) == 1) {
                end = dispatch_get(ctx, get_entry::after_error_do);
                continue;
            }
            debug_log(ctx, "Finished with error cmd=%s\n\n", ctx.env.cmd.c_str());
            output_finish(ctx);
            last_unlock(ctx);
            end_cleanup(ctx);
            return 1;
        case request_end::login:
            if (error_page(ctx) == 1) {
                end = dispatch_get(ctx, get_entry::after_error_do);
                continue;
            }
            command_done(ctx);
            end_cleanup(ctx);
            output_finish(ctx);
            // The page is out (the output on the null device): the purge runs
            // before the last unlock, after which nothing may follow.
            auto_purge(ctx);
            last_unlock(ctx);
            return 0;
        }
    }
}

int cgi_run(request_context& ctx, int argc, char** argv) {
    // 1.
    ctx.env.cmd.clear();
    std::string ini_path = argc > 0 && argv[0] ? argv[0] : "";
    ctx.env.argv0 = ini_path.substr(0, env_text_max);
    ctx.env.input = stdin;
    std::signal(SIGVTALRM, SIG_IGN);
    std::signal(SIGPROF, SIG_IGN);
    ctx.env.pid = static_cast<long>(::getpid());
    install_report_sinks(ctx);
    lang_off();  // until the configuration names a translation file

    // 2, 3. A web server passes the words of a query without '=' as
    // arguments: under a gateway no option acts.
    if (!gateway_call()) {
        if (argc == 2 && std::strcmp(argv[1], "-test") == 0) {
            ctx.env.test_mode = true;
            replay(ctx);
        }
        for (int i = 1; i < argc; ++i) {
            std::string_view a = argv[i];
            bool has_next = i + 1 < argc;
            if (a == "-query" && has_next) {
                ctx.env.query_mode = true;
                ctx.env.query_text = argv[++i];
                ctx.page.line_break.clear();
            } else if (a == "-ini" && has_next) {
                ini_path = argv[++i];
            } else if (a == "-utoken" && has_next) {
                utoken_test(ctx, argv[++i]);
                return 0;
            } else if (a == "-spell") {
                spell_test(ctx);
                return 0;
            } else if (a == "-build" || a == "-version") {
                std::printf("Version: %.200s v%.200s (build %.200s)\n", program_name, program_version, program_build);
                return 0;
            }
        }
    }

    // 4, 5.
    ctx.env.server_env = env_text("SERVER_NAME");
    ctx.env.server = ascii_lower(ctx.env.server_env).substr(0, server_name_max);
    ctx.log.log_path = "vesk.log";
    set_script_name(ctx.env, env_text("SCRIPT_NAME"));
    ctx.log.log_path = ctx.env.base_name + ".log";

    // 6.
    std::string qs = env_text("QUERY_STRING");
    if (qs.empty()) qs = ctx.env.query_text;
    if (!query_read(ctx, qs)) {
        prog_init(ctx, ini_path);
        ctx.env.remote_addr = ascii_lower(env_text("REMOTE_ADDR")).substr(0, env_text_max);
        emsg(ctx, "*** Hacking attempt from %s  reported to sysadmin ***", ctx.env.remote_addr.c_str());
        ctx.env.cmd.clear();
        return request_finish(ctx, request_end::error);
    }

    // 7, 8.
    ctx.env.method = ascii_lower(env_text("REQUEST_METHOD")).substr(0, env_text_max);
    if (!ini_read(ctx, ini_path)) {
        log_flush_memory(ctx);
        flush_output(ctx);
        return 0;
    }
    // 9.
    if (!ctx.env.test_mode && ini_true(ctx.ini, setting::dump)) dump_request(ctx);

    // 10.
    ctx.env.is_post = ctx.env.method == "post";
    std::string vhost = ascii_lower(query_find(ctx, "vhost")).substr(0, server_name_max);
    if (!vhost.empty() && server_name_acceptable(vhost)) ctx.env.server = vhost;

    // 11.
    if (!prog_init(ctx, ini_path)) {
        flush_output(ctx);
        return 0;
    }
    // A request killed by SIGKILL leaves its upload files behind: the next one removes them.
    if (int stale = uploads_remove_stale(ctx, std::time(nullptr)); stale > 0)
        debug_log(ctx, "Removed %d upload file(s) left by killed requests\n", stale);
    tcp_startup();
    pgp_init(ctx);
    ctx.tpl.install_escape_hooks();
    escape_hooks links;
    links.program_url = [&ctx] { return ctx.env.prog_url; };
    links.url_bang_escape = [](std::string_view url) { return url_bang_escape(url, ini_value_max + 1); };
    escape_install(std::move(links));

    // 12.
    if (!ctx.env.server_env.empty() && !ini_true(ctx.ini, setting::no_cookie_domain))
        ctx.env.cookie_domain = ("domain=" + ctx.env.server + "; ").substr(0, env_text_max);
    // 13.
    if (log_word(ctx, "query")) query_log(ctx);
    if (log_word(ctx, "query_string")) debug_log(ctx, "Query=%s", query_masked(env_text("QUERY_STRING")).c_str());
    // 14.
    ctx.env.user_agent = ascii_lower(env_text("HTTP_USER_AGENT")).substr(0, env_text_max);
    ctx.env.port = dec_long(env_text("SERVER_PORT"));
    ctx.env.remote_addr = ascii_lower(env_text("REMOTE_ADDR")).substr(0, env_text_max);
    std::string https = env_text("HTTPS");
    ctx.env.scheme = https.find("on") != std::string::npos ? "https://" : "http://";
    ctx.env.http_host = ascii_lower(env_text("HTTP_HOST")).substr(0, env_text_max);
    ctx.env.origin = env_text("HTTP_ORIGIN").substr(0, env_text_max);
    ctx.env.fetch_site = ascii_lower(env_text("HTTP_SEC_FETCH_SITE")).substr(0, env_text_max);
    // 15.
    ctx.page.wml = ini_true(ctx.ini, setting::wml);
    if (ctx.page.wml) ctx.page.line_break = "<br/>";
    if (ctx.env.query_mode) ctx.page.line_break.clear();
    ctx.page.outlog = ini_true(ctx.ini, setting::outlog);
    ctx.env.send_log = log_word(ctx, "send");
    // 16.
    ctx.env.cmd = query_find(ctx, "cmd").substr(0, env_text_max);
    debug_log(ctx, "* [%s]   %s %s host=%s\n", ctx.env.cmd.c_str(), program_name, program_version,
              ctx.env.server.c_str());
    // 17.
    ctx.env.fetch_min = ini_number(ctx.ini, setting::fetch_min);
    // 18.
    if (ini_get(ctx.ini, setting::lock_id).empty()) {
        std::string host = tcp_hostname();
        host = host.substr(0, host.find('.'));
        ini_set(ctx.ini, setting::lock_id, host.empty() ? "kl" : host);
    }
    // 19.
    request_end end = ctx.env.cmd.empty() && ctx.env.is_post ? dispatch_post(ctx)
                                                             : dispatch_get(ctx, get_entry::first);
    return request_finish(ctx, end);
}

int cgi_main(int argc, char** argv) {
    static request_context ctx;
    // Must come before cgi_run, because code in the lower folders reaches the higher ones through
    // the calls set here.
    app_calls_set(ctx);
    int status = cgi_run(ctx, argc, argv);
    // Nothing is left to release but memory: end without running the
    // destructors of the request's tables.
    std::fflush(nullptr);
    std::_Exit(status);
}
