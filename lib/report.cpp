/*
 * Routes reports through one process-wide set of hooks, held in current() and filled with the
 * defaults on first use. The plain report functions forward to a hook, and the printf-style ones
 * format first and then take the same path. report_syserr bypasses the hooks and writes to
 * standard error itself.
 */
#include "lib/report.h"

#include "lib/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::vector<std::string>& captured() {
    static std::vector<std::string> lines;
    return lines;
}

std::vector<std::string>& captured_pending() {
    static std::vector<std::string> lines;
    return lines;
}

report_sinks defaults() {
    report_sinks s;
    s.error = [](const std::string& t) { std::fprintf(stderr, "%s\n", t.c_str()); };
    s.debug = [](const std::string& t) { captured().push_back(t); };
    s.log_word = [](std::string_view) { return false; };
    s.pending_error = [](const std::string& t) { captured_pending().push_back(t); };
    s.send_header = [] {};
    s.setting = [](setting) { return std::string(); };
    return s;
}

report_sinks& current() {
    static report_sinks s = defaults();
    return s;
}

}  // namespace

void report_install(report_sinks sinks) {
    report_sinks& c = current();
    // Only filled members are taken over, so no hook ever becomes empty and the forwarding
    // functions can call them without a test. An empty member leaves the hook now in place, which
    // may come from an earlier install.
    if (sinks.error) c.error = std::move(sinks.error);
    if (sinks.debug) c.debug = std::move(sinks.debug);
    if (sinks.log_word) c.log_word = std::move(sinks.log_word);
    if (sinks.pending_error) c.pending_error = std::move(sinks.pending_error);
    if (sinks.send_header) c.send_header = std::move(sinks.send_header);
    if (sinks.setting) c.setting = std::move(sinks.setting);
}

void report_reset() {
    current() = defaults();
    captured().clear();
    captured_pending().clear();
}

void report_error(const std::string& text) { current().error(text); }
void report_debug(const std::string& text) { current().debug(text); }
bool report_log_word(std::string_view word) { return current().log_word(word); }
void report_pending_error(const std::string& text) { current().pending_error(text); }
void report_send_header() { current().send_header(); }
std::string report_setting(setting key) { return current().setting(key); }

void report_errorf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat_string(fmt, ap);
    va_end(ap);
    // The finished text goes on as plain data, so a '%' in an argument's value is not read as a
    // format again.
    report_error(t);
}

void report_debugf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat_string(fmt, ap);
    va_end(ap);
    report_debug(t);
}

// The caller passes the error number because calls made in between could change errno.
void report_syserr(const std::string& text, int err) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), std::strerror(err));
}

// Both accessors return the live list: later captured reports extend it, and report_reset empties
// it.
const std::vector<std::string>& report_captured_debug() { return captured(); }
const std::vector<std::string>& report_captured_pending() { return captured_pending(); }
