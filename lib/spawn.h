// Child programs over pipes ("lib_spawn" version "2.1c").
//
// sp_do starts a program with its standard input and output connected to
// this process by pipes; sp_gets reads its output line by line with a
// time-out, sp_write writes to its input and sp_close ends it. The program
// is executed by its full path (no search along PATH, no shell) with an
// environment of exactly PATH and TIMEZONE, and starts with standard error
// closed. A program that cannot be executed is not a failure of sp_do: the
// first line read is "-ERR Spawn error on exec <program> <error text>".
//
// The library reports through three callbacks (error, info, debug), each
// given one finished text (ending in a newline), to be logged as text and
// never used as a format. Until sp_init installs them, every text goes to
// report_debug (lib/report.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

using sp_callback = std::function<void(const std::string&)>;

constexpr const char* sp_version = "2.1c";
constexpr int sp_magic = 12345;        // a valid handle carries it
constexpr int sp_msg_size = 512;       // message buffer
constexpr int sp_msg_room = 505;       // characters of a message before "...\n"
constexpr int sp_in_size = 1024;       // child output buffered, terminator included
constexpr int sp_max_args = 94;        // arguments passed to the program
constexpr int sp_printf_size = 1024;   // sp_printf's buffer
constexpr int sp_throw_away_show = 100;// characters shown of a thrown-away line
constexpr int sp_timeout = -2;         // sp_gets: nothing within the wait

// One started child; allocated by sp_do, released by sp_close.
struct sp_rec {
    int magic = 0;
    int rfd = -1;          // our read end: the child's standard output
    int wfd = -1;          // our write end: the child's standard input
    pid_t pid = -1;
    int msg_size = sp_msg_size;
    std::string msg;       // the last message formatted for this handle
    int in_size = sp_in_size;
    std::string in;        // child output read and not yet returned as lines
    std::vector<std::string> env;  // the environment built for the start
};

// Waits of sp_gets and sp_close. The defaults are the library's; tests may
// shorten them with sp_set_wait_times.
struct sp_wait_times {
    int poll_ms = 100;        // sp_gets: pause between looks at the pipe
    int reap_pause_ms = 1000; // sp_close: pause before the child is terminated
    int kill_tries = 30;      // sp_close: looks for the child after SIGTERM
    int kill_pause_ms = 1000; // sp_close: pause between those looks
};
void sp_set_wait_times(const sp_wait_times& w);

// Stores the callbacks, ignores SIGPIPE. Returns 1.
int sp_init(sp_callback error, sp_callback info, sp_callback debug);

// Splits cmd at every blank, tab, CR or LF (two in a row give an empty
// argument) and starts it with sp_do_argv. New handle, or null on failure.
sp_rec* sp_do(std::string_view cmd);

// Starts argv[0] with argv as its arguments, each passed as it stands
// (at most 94; more give "E40: Too many tokens in this cmd" and are dropped).
// Standard output and the other stdio streams are flushed before the fork.
sp_rec* sp_do_argv(const std::vector<std::string>& argv);

// Next line of the child's output (with its "\n") into line, at most n-1
// characters. wait in seconds, negative: block. Returns the length, -1 on
// error or (blocking only) end of output, -2 when nothing came in time.
int sp_gets(sp_rec* sp, std::string& line, int n, int wait);

// One read of the child's output into buf (at most size-1 bytes, then a
// terminator). Bytes read, or -1.
int sp_read(sp_rec* sp, char* buf, int size);

// Writes len bytes to the child's input. Bytes written, or -1.
int sp_write(sp_rec* sp, const char* text, int len);
int sp_printf(sp_rec* sp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Throws away the complete lines already waiting and the buffered rest.
// Number of characters thrown away, or -1.
int sp_flush(sp_rec* sp);

// Reaps the child (terminating it when it has not ended after a pause),
// closes the pipes and frees the handle; *sp becomes null. 1, or 0 when the
// child could not be reaped or a close failed.
int sp_close(sp_rec** sp);

// The handle's last message, or the library's own for null or a bad handle.
const std::string& sp_last_msg(const sp_rec* sp);

// The argument list of the last start.
const std::vector<std::string>& sp_last_args();

// Owning handle that calls sp_close when it goes.
struct sp_closer {
    void operator()(sp_rec* sp) const { sp_close(&sp); }
};
using sp_ptr = std::unique_ptr<sp_rec, sp_closer>;
