// Reporting interface of the base libraries.
//
// The libraries never call into the program. They report through three
// hooks that the program installs at start-up: an error-level sink, a
// debug-level sink and a query for the words of the `log` setting.
// Until the program installs its own, the test defaults apply: errors go
// to standard error, debug lines are captured in memory, no log word is on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct report_sinks {
    std::function<void(const std::string&)> error;      // error level
    std::function<void(const std::string&)> debug;      // debug level
    std::function<bool(std::string_view)> log_word;     // is this `log` word on?
};

// Installs the program's sinks; an empty member keeps the default for it.
void report_install(report_sinks sinks);
// Back to the test defaults, and the captured debug lines are dropped.
void report_reset();

void report_error(const std::string& text);
void report_debug(const std::string& text);
bool report_log_word(std::string_view word);

// printf-style convenience forms; the result is handed on as one text.
void report_errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report_debugf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A system-error report on standard error ("text: strerror(errno)"),
// never on standard output, so nothing can come before an HTTP header.
void report_syserr(const std::string& text, int err);

// Debug lines captured by the default debug sink (for tests).
const std::vector<std::string>& report_captured_debug();
