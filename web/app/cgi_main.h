// The program's entry: command-line options, start-up, the first dispatch,
// the three request ends with their second dispatches, signals and the
// dump/replay of a request.
#pragma once

#include <string_view>

#include "web/app/dispatch.h"
#include "web/core/product.h"

struct request_context;

constexpr const char* program_name = product_name;
constexpr const char* program_version = product_version;
constexpr const char* program_build = product_build;
constexpr size_t dump_line_max = 89999;    // replayed environment lines
constexpr size_t dump_copy_chunk = 65536;  // the body is copied in chunks

// The whole request; ends the process with the request's exit status.
[[noreturn]] int cgi_main(int argc, char** argv);
// The same on a context the caller made (the tests use it).
int cgi_run(request_context& ctx, int argc, char** argv);

// The initialisation after the configuration: 1, or 0 without a file.
int prog_init(request_context& ctx, std::string_view ini_path);
// Runs the request ends from `end` on, with the second dispatches; the
// result is the exit status.
int request_finish(request_context& ctx, request_end end);
// Installs the program's sinks of the libraries' reporting interface.
void install_report_sinks(request_context& ctx);
// The handler of the caught signals.
void signal_exit(int sig);
