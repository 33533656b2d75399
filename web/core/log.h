// The log core: one line per logged text in the program's log file, held in
// memory until the configuration has named the file; error-level texts are
// also shown on the page.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct request_context;

constexpr std::size_t mem_log_size = 10000;  // log lines held before the config
constexpr std::size_t mem_log_fill = 9000;   // no more lines once this is used
constexpr std::size_t msg_max = 4999;        // formatted log / error texts

// The log core's state.
struct emsg_state {
    std::string log_path = "vesk.log";
    std::string mem_log;
    std::size_t mem_pos = 0;
    bool mem_mode = true;
    bool debug = false;
    // The time source of the line prefix (tests fix it); time(nullptr) when empty.
    std::function<long()> clock;
};

enum class log_level { error = 0, debug = 1, always = 3 };

void emsg_do(request_context& ctx, log_level level, std::string_view text);
void emsg(request_context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void emsg2(request_context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void debug_log(request_context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the lines held in memory to the log file (when the request ends
// before the configuration could be read).
void log_flush_memory(request_context& ctx);
// The line prefix: "Mmm dd hh:mm:ss PID: ".
std::string log_prefix(long when, long pid);
// Is this word of the `log` setting on?
bool log_word(const request_context& ctx, std::string_view word);

// Appends a then b to a file opened and closed for this one write (mode
// 0600 when created; made 0600 when `private_mode`). The log file and the
// copy of the page output use it.
bool file_append(const std::string& path, std::string_view a, std::string_view b, bool private_mode);

// Formats printf-style into a string, cut at `limit` characters;
// `cut` tells whether it was cut.
std::string vformat_limited(const char* fmt, va_list ap, std::size_t limit, bool* cut);
std::string format_limited(std::size_t limit, bool* cut, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
