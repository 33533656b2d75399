// Reporting interface of the base libraries.
//
// The libraries never call into the program. They report through hooks
// that the program installs at start-up: an error-level sink, a
// debug-level sink, a query for the words of the `log` setting, the
// request's pending error text, "send the HTTP header if it has not gone
// out" and a settings lookup by key (lib/setting_keys.h).
// Until the program installs its own, the test defaults apply: errors go
// to standard error, debug lines and pending errors are captured in
// memory, no log word is on, the header hook does nothing and every
// setting is "".
#pragma once

#include "lib/setting_keys.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct report_sinks {
    std::function<void(const std::string&)> error;      // error level
    std::function<void(const std::string&)> debug;      // debug level
    std::function<bool(std::string_view)> log_word;     // is this `log` word on?
    std::function<void(const std::string&)> pending_error;  // add to the pending error
    std::function<void()> send_header;                  // header out, if not yet sent
    std::function<std::string(::setting)> setting;      // value by key, "" unset
};

// Installs the program's sinks; an empty member keeps the default for it.
void report_install(report_sinks sinks);
// Back to the test defaults, and the captured debug lines are dropped.
void report_reset();

void report_error(const std::string& text);
void report_debug(const std::string& text);
bool report_log_word(std::string_view word);
void report_pending_error(const std::string& text);
void report_send_header();
std::string report_setting(setting key);

// printf-style convenience forms; the result is handed on as one text.
void report_errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report_debugf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A system-error report on standard error ("text: strerror(errno)"),
// never on standard output, so nothing can come before an HTTP header.
void report_syserr(const std::string& text, int err);

// Debug lines captured by the default debug sink (for tests).
const std::vector<std::string>& report_captured_debug();
// Pending errors captured by the default pending-error sink (for tests).
const std::vector<std::string>& report_captured_pending();
