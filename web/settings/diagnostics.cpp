// The configuration listing and the self-test: two plain pages for the
// administrator, reached without a login and switched off by `notest`.
// Every value on them is HTML-escaped (the server name comes from the
// client's Host header).
#include "web/settings/settings_handlers.h"

#include "lib/tcp.h"
#include "mail/pop3/pop3.h"
#include "mail/core/smtp_config.h"
#include "web/core/config.h"
#include "web/core/output.h"
#include "web/core/paths.h"
#include "web/core/product.h"
#include "web/core/request_context.h"
#include "web/core/res_file.h"
#include "web/page/escape.h"
#include "web/user/user_glue.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t k_host_details_max = 99;   // host details text on both pages
constexpr std::string_view k_secret_shown = "*****";

// r_showini prints asterisks for the settings named here, whether or not they have a value. A new
// setting that holds a password or key must be added, or the listing shows it in plain text.
bool secret_setting(setting s) {
    return s == setting::manager_password || s == setting::hide_key || s == setting::testweb_password ||
           s == setting::testweb2_password;
}

// The text is cut before it is escaped; the other way round, the cut could split an entity such as
// "&amp;" in the middle.
std::string host_text() { return html_escape(host_details().substr(0, k_host_details_max)); }

// The cells are inserted as they are, so callers must escape whatever comes from settings, the
// environment or the request.
std::string row(std::string_view label, std::string_view value, std::string_view result) {
    std::string r = "<tr><td>";
    r += label;
    r += "</td><td>";
    r += value;
    r += "</td><td>";
    r += result;
    r += "</td></tr>\n";
    return r;
}

const char* outcome(bool ok) { return ok ? "Succeeded" : "Failed"; }

bool opens_for_append(const std::string& path) {
    // Append mode leaves existing content alone, but it creates a missing file, and that file
    // stays behind.
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool opens_for_reading(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// A file that can be created there (and is removed again).
bool can_create(const std::string& path) {
    // O_EXCL makes the call fail if the name exists, so the unlink below can only remove a file
    // made here. A leftover test.tmp therefore shows as "Failed" even in a writable directory.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

// A TCP connection that is closed at once: the row of the page.
std::string connect_row(std::string_view label, std::string host, int port) {
    const std::string shown = html_escape(host) + ":" + std::to_string(port);
    int lookup_failed = 0;
    // Cleared so that the number in a failed row comes from this attempt and not from an earlier
    // call; "Failed:0" means that no error number was set.
    errno = 0;
    const int fd = tcp_connect(host, port, lookup_failed);
    if (fd >= 0) {
        ::close(fd);
        return row(label, shown, "Succeeded");
    }
    return row(label, shown, std::string("Failed:") + std::to_string(errno));
}

// The effective user's name from the password file (the program is linked
// statically, without the name services); its number when it has none.
std::string effective_user() {
    const long uid = static_cast<long>(::geteuid());
    if (std::FILE* f = std::fopen("/etc/passwd", "r")) {
        char line[1024];
        std::string name;
        while (name.empty() && std::fgets(line, sizeof line, f)) {
            const std::string_view l(line);
            const std::size_t a = l.find(':');
            const std::size_t b = a == std::string_view::npos ? a : l.find(':', a + 1);
            const std::size_t c = b == std::string_view::npos ? b : l.find(':', b + 1);
            // Lines with fewer than three colons or an empty name are passed over. In
            // "www:x:80:80:" the colons at 3, 5 and 8 enclose the number "80", which is compared
            // as text with the user number.
            if (c == std::string_view::npos || a == 0) continue;
            if (l.substr(b + 1, c - b - 1) == std::to_string(uid)) name = std::string(l.substr(0, a));
        }
        std::fclose(f);
        if (!name.empty()) return html_escape(name);
    }
    return std::to_string(uid);
}

std::string dir_file(const std::string& dir, std::string_view name) {
    // An empty directory setting gives the bare name, which is then looked up in the current
    // directory rather than in "/".
    return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

// Walks the setting numbers from 0 to setting_count - 1, so a new setting appears without a change
// here. With notest set it returns 1 before any output, so the caller sees the command as handled.
int r_showini(request_context& ctx, int) {
    if (ini_true(ctx.ini, setting::notest)) return 1;
    http_header(ctx);
    std::string page = "<html><head><title>" + std::string(product_name) + " Config Settings\n</title></head><body>\n";
    page += "<h2>" + std::string(product_name) + " " + product_version + " Config Settings for " + host_text() + "</h2>\n";
    page += "<table>\n";
    for (int i = 0; i < setting_count; ++i) {
        const auto s = static_cast<setting>(i);
        const std::string value = secret_setting(s) ? std::string(k_secret_shown) : html_escape(ini_get(ctx.ini, s));
        page += row(html_escape(ini_name(s)), "...", value);
    }
    page += "<td>Web Advert:</td><td>...</td><td>" + html_escape(res_value(ctx, "advert")) + "</td>\n";
    page += "</table>\n</body></html>\n";
    out(ctx, page);
    return 1;
}

// Tests the installation by really doing things: it opens the log, creates and removes probe files
// and connects to both mail servers. The page is collected in one string and sent at the end, so
// nothing of the table appears until both connection attempts have finished.
int r_selftest(request_context& ctx, int) {
    if (ini_true(ctx.ini, setting::notest)) return 1;
    http_header(ctx);
    std::string page = "<html><head><title>" + std::string(product_name) + " Test Results\n</title></head><body>\n";
    page += "<h2>" + std::string(product_name) + " " + product_version + "(build " + product_build + ") Test Results for " +
            host_text() + "</h2>\n";
    page += "<table border=\"2\">\n";
    page += row("SYSTEM_TYPE", "BSDI", product_name);
    page += row("Config_file", html_escape(ctx.ini.ini_path), "");
    page += row("Argv[0]", html_escape(ctx.env.argv0), "");
    page += row("VHost", html_escape(ctx.env.server), "");
    page += row("User", effective_user(), "");
    page += row("SERVER_NAME", html_escape(ctx.env.server_env), "");
    const char* software = std::getenv("SERVER_SOFTWARE");
    // getenv gives null when the variable is not set, and a string must not be built from null,
    // hence the empty text.
    page += row("SERVER_SOFTWARE", html_escape(software ? software : ""), "");
    page += row("path_script", html_escape(ctx.env.prog_url), "");
    page += row("log_file", html_escape(ctx.log.log_path), outcome(opens_for_append(ctx.log.log_path)));
    const std::string& templates = ini_get(ctx.ini, setting::templates);
    const std::string login_tpl = dir_file(templates, "login.tpl");
    page += row("Read template file", html_escape(login_tpl), outcome(opens_for_reading(login_tpl)));
    // This probe and the one in the work area use the same file name, so if both settings point to
    // one directory they depend on the first being removed before the second is tried.
    const std::string tpl_probe = dir_file(templates, "test.tmp");
    page += row("Write to template area", html_escape(tpl_probe), outcome(can_create(tpl_probe)));
    const std::string work_probe = workarea_path(ctx, "test.tmp");
    page += row("Write to work area", html_escape(work_probe), outcome(can_create(work_probe)));
    // No user is logged in here: account 0 is the configured POP host and port.
    mail_session& ms = mail_of(ctx);
    page += connect_row("POP Open", pophost_name(ms, 0), pop_port(ms, 0));
    page += connect_row("SMTP Open", smtp_hostname(ms), smtp_port_get(ms));
    page += "</table>\n</body></html>\n";
    out(ctx, page);
    return 1;
}
