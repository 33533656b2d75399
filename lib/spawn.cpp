/*
 * Runs child programs over a pair of pipes and exchanges text with them. Both start calls end in
 * one routine that makes the pipes, builds arguments and environment, forks and fills a handle,
 * which serves reads and writes until sp_close reaps the child and frees it. Output goes from the
 * pipe through sp_read into the handle's buffer, where sp_gets cuts lines, so bytes taken by a
 * direct sp_read are missing from later lines. Callbacks, waits, the last argument list and
 * messages without a handle are shared between handles.
 */
#include "lib/spawn.h"

#include "lib/report.h"
#include "lib/strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct library_state {
    sp_callback error;
    sp_callback info;
    sp_callback debug;
    std::string msg;                 // messages without a handle
    std::vector<std::string> args;   // argument list of the last start
    sp_wait_times waits;
};

library_state& lib() {
    static library_state s;
    return s;
}

enum class level { error, info, debug };

// Reads the record itself, so sp must be null or point to a live sp_rec. The number is set only
// after a successful fork and cleared just before the record is freed.
bool valid(const sp_rec* sp) { return sp && sp->magic == sp_magic; }

// 1500 becomes 1 second and 500000000 nanoseconds. nanosleep stores the time left back in ts, so a
// signal neither shortens nor restarts the pause.
void sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Formats a message into the handle's buffer (the library's without a
// handle), cut to 505 characters plus "...\n" or ended with a newline, and
// hands it to the callback of its level.
__attribute__((format(printf, 3, 4))) void message(sp_rec* sp, level lv, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_string(fmt, ap);
    va_end(ap);
    if (text.size() > static_cast<size_t>(sp_msg_room)) {
        text.resize(sp_msg_room);
        text += "...\n";
    } else if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    std::string& buf = sp ? sp->msg : lib().msg;
    buf = std::move(text);
    const sp_callback& cb = lv == level::error ? lib().error : lv == level::info ? lib().info : lib().debug;
    if (cb)
        cb(buf);
    else
        report_debug(buf);
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Every separator ends the argument before it; an empty rest after the last
// separator gives no further argument. Stops after the 94th argument when a
// separator follows it (too_many is then set).
std::vector<std::string> split_command(std::string_view cmd, bool& too_many) {
    std::vector<std::string> args;
    too_many = false;
    size_t start = 0;
    // "a", two blanks and "b" give a, an empty argument and b; "a" with one blank after it gives
    // only a, since start then equals cmd.size().
    for (size_t i = 0; i < cmd.size(); ++i) {
        if (!is_separator(cmd[i])) continue;
        args.emplace_back(cmd.substr(start, i - start));
        start = i + 1;
        if (args.size() == static_cast<size_t>(sp_max_args)) {
            too_many = true;
            return args;
        }
    }
    if (start < cmd.size()) args.emplace_back(cmd.substr(start));
    return args;
}

std::string env_entry(const char* name) {
    const char* v = std::getenv(name);
    return std::string(name) + "=" + (v ? v : "");
}

// The child after the fork: standard input and output onto the pipes, then
// the program. When it cannot be run, the child writes its error line with
// write(2) and leaves with _exit, so neither the parent's buffered output
// nor its exit handlers run here.
[[noreturn]] void run_child(int in_r, int out_w, char* const argv[], char* const envp[],
                            const char* program) {
    if (out_w == 0) out_w = dup(out_w);  // keep it clear of the dup2 below
    if (in_r != 0) {
        dup2(in_r, 0);
        close(in_r);
    }
    if (out_w != 1) {
        dup2(out_w, 1);
        close(out_w);
    }
    // start sets close-on-exec on 0, 1 and 2. dup2 clears it on its target, but a pipe end that
    // already had the right number skipped dup2 and would be closed by execve without this.
    fcntl(0, F_SETFD, 0);
    fcntl(1, F_SETFD, 0);
    execve(program, argv, envp);
    // Reached only when execve failed. The message below runs in the child's copy of the library,
    // so the parent's last message stays as it was; the parent learns of the failure from the line
    // written to the pipe.
    int e = errno;
    message(nullptr, level::error, "sp_do: Error on exec %s %s", program, std::strerror(e));
    std::string line = std::string("-ERR Spawn error on exec ") + program + " " + std::strerror(e) + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(1, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    _exit(0);
}

// Gives a handle only after a successful fork. Each earlier failure closes the pipe ends made so
// far, frees the record and reports without a handle, since the record is not yet valid.
sp_rec* start(std::vector<std::string> args, bool too_many) {
    sp_rec* sp = new (std::nothrow) sp_rec;
    if (!sp) {
        message(nullptr, level::error, "Cant allocate memory for sp structure");
        return nullptr;
    }
    sp->msg.reserve(sp_msg_size);
    sp->in.reserve(sp_in_size);

    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0) {
        message(nullptr, level::error, "sp_do: Cant create pipe: %s", std::strerror(errno));
        delete sp;
        return nullptr;
    }
    if (pipe(out_pipe) != 0) {
        message(nullptr, level::error, "sp_do: Cant create pipe: %s", std::strerror(errno));
        close(in_pipe[0]);
        close(in_pipe[1]);
        delete sp;
        return nullptr;
    }

    if (too_many) message(nullptr, level::info, "E40: Too many tokens in this cmd");
    lib().args = args;

    sp->env = {env_entry("PATH"), env_entry("TIMEZONE")};

    // The parent's pipe ends must not reach the program: a copy of the write end held there would
    // keep its own input from ever ending. 0, 1 and 2 are marked too, which is why it starts
    // without standard error.
    for (int fd : {in_pipe[1], out_pipe[0], 0, 1, 2}) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
            message(nullptr, level::error, "Error doing close on exit fcntl");
    }

    // Everything the child needs is built before the fork.
    const std::string program = args.empty() ? std::string() : args[0];
    // The pointers aim into args and sp->env, so neither may change between here and the execve in
    // the child.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : sp->env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        message(nullptr, level::error, "sp_do: Cant fork: %s", std::strerror(errno));
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        delete sp;
        return nullptr;
    }
    if (pid == 0) run_child(in_pipe[0], out_pipe[1], argv.data(), envp.data(), program.c_str());

    // The child's ends are of no use here, and while the parent held the write end of the output
    // pipe, a read would never meet the end of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    sp->wfd = in_pipe[1];
    sp->rfd = out_pipe[0];
    sp->pid = pid;
    sp->magic = sp_magic;
    return sp;
}

// waitpid without blocking; -1 only for a real failure.
pid_t poll_child(pid_t pid, int& status) {
    status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG | WUNTRACED);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

void sp_set_wait_times(const sp_wait_times& w) { lib().waits = w; }

int sp_init(sp_callback error, sp_callback info, sp_callback debug) {
    lib().error = std::move(error);
    lib().info = std::move(info);
    lib().debug = std::move(debug);
    message(nullptr, level::info, "lib_spawn initialized Version %s", sp_version);
    // Writing to a child that has ended then fails with EPIPE, which sp_write reports, instead of
    // ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    return 1;
}

sp_rec* sp_do(std::string_view cmd) {
    bool too_many = false;
    std::vector<std::string> args = split_command(cmd, too_many);
    return start(std::move(args), too_many);
}

sp_rec* sp_do_argv(const std::vector<std::string>& argv) {
    const bool too_many = argv.size() > static_cast<size_t>(sp_max_args);
    std::vector<std::string> args(argv.begin(), too_many ? argv.begin() + sp_max_args : argv.end());
    return start(std::move(args), too_many);
}

// Repeats three steps: return a line if the buffer holds one, wait for bytes, read them into the
// buffer. Part of a line stays in sp->in when the time runs out, and the next call goes on from
// it.
int sp_gets(sp_rec* sp, std::string& line, int n, int wait) {
    line.clear();
    if (!valid(sp)) {
        message(nullptr, level::info, "sp_gets: Invalid sp pointer");
        return -1;
    }
    const auto called = std::chrono::steady_clock::now();
    const size_t room = n > 1 ? static_cast<size_t>(n - 1) : 0;
    const size_t in_max = static_cast<size_t>(sp_in_size - 1);
    for (;;) {
        size_t nl = sp->in.find('\n');
        if (nl != std::string::npos) {
            const size_t len = nl + 1;
            if (len <= room) {
                line.assign(sp->in, 0, len);
            } else {
                // With n = 10 and "hello world\n", 9 of 12 characters are returned. The whole line
                // leaves the buffer, so a later call does not see its rest.
                line.assign(sp->in, 0, room);
                message(sp, level::error, "sp_gets: line too long returning %d of %d chars",
                        static_cast<int>(room), static_cast<int>(len));
            }
            sp->in.erase(0, len);
            return static_cast<int>(line.size());
        }

        size_t amount;
        if (wait < 0) {
            amount = n > 0 ? static_cast<size_t>(n) : 0;
        } else {
            int ready = 0;
            if (ioctl(sp->rfd, FIONREAD, &ready) != 0) {
                int e = errno;
                message(sp, level::error, "sp_gets: Error ioctl failed errno = %d:%s", e, std::strerror(e));
                return -1;
            }
            // 0 bytes ready means either a silent child or one whose output has ended, so with a
            // wait of 0 or more the end of output also shows as sp_timeout.
            if (ready <= 0) {
                if (wait == 0) return sp_timeout;
                auto spent = std::chrono::steady_clock::now() - called;
                if (spent < std::chrono::seconds(wait)) {
                    sleep_ms(lib().waits.poll_ms);
                    continue;
                }
                return sp_timeout;
            }
            message(sp, level::debug, "Bytes available = %lu", static_cast<unsigned long>(ready));
            amount = static_cast<size_t>(ready);
        }

        // 1023 characters without a newline fill the buffer. They are dropped to make room, and
        // what follows up to the newline is later returned as a line of its own.
        if (sp->in.size() >= in_max) {
            const size_t show = std::min<size_t>(sp_throw_away_show, room);
            message(sp, level::error, "sp_gets: line too long throwing away line starting %s",
                    sp->in.substr(0, show).c_str());
            sp->in.clear();
        }
        // At most 1023; the extra 1 passed to sp_read is for its terminator, so the 1024 bytes of
        // buf hold both.
        const size_t want = std::min(amount, in_max - sp->in.size());
        char buf[sp_in_size];
        int got = sp_read(sp, buf, static_cast<int>(want) + 1);
        if (got <= 0) {
            message(sp, level::error, "sp_gets: Error on read sp_read returned %d of %d", got,
                    static_cast<int>(want));
            return -1;
        }
        if (static_cast<size_t>(got) < want)
            message(sp, level::debug, "sp_gets: Error only read %d of %d available", got,
                    static_cast<int>(want));
        sp->in.append(buf, static_cast<size_t>(got));
    }
}

int sp_read(sp_rec* sp, char* buf, int size) {
    if (!valid(sp)) {
        lib().msg = "sp_read: Invalid sp pointer";
        return -1;
    }
    if (size <= 0) return -1;
    ssize_t n;
    do {
        n = read(sp->rfd, buf, static_cast<size_t>(size - 1));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        message(sp, level::info, "Read failed %d:%s", e, std::strerror(e));
        return -1;
    }
    buf[n] = '\0';
    message(sp, level::debug, "Got %d %s", static_cast<int>(n), buf);
    return static_cast<int>(n);
}

int sp_write(sp_rec* sp, const char* text, int len) {
    if (!valid(sp)) {
        lib().msg = "sp_write: Invalid sp pointer";
        return -1;
    }
    message(sp, level::debug, "Writing data %d bytes", len);
    if (len <= 49 && std::memchr(text, '\0', static_cast<size_t>(len)) == nullptr)
        message(sp, level::debug, "-> %.*s", len, text);
    size_t done = 0;
    while (done < static_cast<size_t>(len)) {
        ssize_t n = write(sp->wfd, text + done, static_cast<size_t>(len) - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            message(sp, level::error, "Write failed %d:%s", e, std::strerror(e));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    message(sp, level::debug, "Writing data done %d", len);
    return len;
}

int sp_printf(sp_rec* sp, const char* fmt, ...) {
    if (!valid(sp)) {
        message(nullptr, level::info, "sp_printf: Invalid sp pointer");
        return -1;
    }
    char buf[sp_printf_size];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    // n is the length the whole text needs: 1023 fits with its terminator, 1024 does not. A longer
    // text is refused whole, so the child gets no part of it.
    if (n > sp_printf_size - 1) {
        message(sp, level::error, "Fatal error print overuns buffer %d>%d", n, sp_printf_size);
        return -1;
    }
    return sp_write(sp, buf, n);
}

int sp_flush(sp_rec* sp) {
    if (!valid(sp)) {
        message(nullptr, level::info, "sp_flush: Invalid sp pointer");
        return -1;
    }
    int total = 0;
    std::string line;
    int r;
    // A size of 1024 leaves room for 1023 characters, as many as the buffer can hold, so no line
    // is cut here. The wait of 0 ends the loop once the pipe has nothing ready.
    while ((r = sp_gets(sp, line, sp_in_size, 0)) > 0) {
        message(sp, level::debug, "Flushing %d chars", r);
        total += r;
    }
    sp->in.clear();
    return total;
}

// With the default waits, a child that does not end on SIGTERM takes about 31 seconds: 1 before
// the signal, then 30 looks with a second after each. No stronger signal follows, so such a child
// outlives the handle, which is freed all the same, and the result is 0.
int sp_close(sp_rec** spp) {
    sp_rec* sp = spp ? *spp : nullptr;
    if (!valid(sp)) {
        message(nullptr, level::info, "sp_gets: Invalid sp pointer");
        return 0;
    }
    const sp_wait_times& w = lib().waits;
    int result = 1;
    // The pipes are still open during these looks, so a child that waits for the end of its input
    // does not get it before SIGTERM comes.
    if (sp->pid > 0) {
        int status = 0;
        pid_t r = poll_child(sp->pid, status);
        message(sp, level::debug, "waitpid returned %d status=%d errno=%d", static_cast<int>(r), status, errno);
        if (r == 0) {
            sleep_ms(w.reap_pause_ms);
            r = poll_child(sp->pid, status);
            message(sp, level::debug, "waitpid returned %d status=%d errno=%d", static_cast<int>(r), status,
                    errno);
        }
        if (r == 0) {
            message(sp, level::info, "killing process %d", static_cast<int>(sp->pid));
            kill(sp->pid, SIGTERM);
            for (int attempt = 1; attempt <= w.kill_tries && r == 0; ++attempt) {
                r = poll_child(sp->pid, status);
                message(sp, level::debug, "waitpid %d returned %d status=%d errno=%d", attempt,
                        static_cast<int>(r), status, errno);
                if (r == 0) sleep_ms(w.kill_pause_ms);
            }
        }
        if (r <= 0) result = 0;
    }
    if (close(sp->rfd) != 0) result = 0;
    if (close(sp->wfd) != 0) result = 0;
    sp->magic = 0;
    delete sp;
    *spp = nullptr;
    return result;
}

// The reference follows the live buffer: the next message changes its text, and a handle's buffer
// is gone after sp_close.
const std::string& sp_last_msg(const sp_rec* sp) { return valid(sp) ? sp->msg : lib().msg; }

const std::vector<std::string>& sp_last_args() { return lib().args; }
