/*
 * Sleeps for a given time, measured on the monotonic clock; when the caller has SIGTERM blocked,
 * the wait is made on that signal instead, so its arrival ends the pause.
 */
#include "lib/term_pause.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

long long now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

bool term_pause(int ms) {
    if (ms <= 0) return false;
    sigset_t blocked;
    sigemptyset(&blocked);
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    if (!sigismember(&blocked, SIGTERM)) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return false;
    }
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    const long long end = now_ns() + static_cast<long long>(ms) * 1000000LL;
    for (;;) {
        // Taking the remainder anew each round keeps an interrupted wait from starting the full
        // pause again; after EAGAIN the loop ends here once nothing is left.
        const long long left = end - now_ns();
        if (left <= 0) return false;
        const timespec wait{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        if (::sigtimedwait(&term, nullptr, &wait) == SIGTERM) return true;
        if (errno != EINTR && errno != EAGAIN) return false;
    }
}
