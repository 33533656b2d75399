// The pause before a finished process exits: SIGTERM (blocked, as it is
// once the page is out) ends it and is taken, so the process goes on with
// its closing steps and exits by itself; without SIGTERM the pause is kept.
#include "lib/term_pause.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the pause in a child with SIGTERM blocked; sends SIGTERM first
// (pending), during the pause, or not at all. The child exits with 10 when
// the pause reported SIGTERM, 20 when it ran out; the parent's wait gives up
// after a few seconds (a child still pausing then is killed: status -1).
int child_status(int pause_ms, int when) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        if (when == 0) ::raise(SIGTERM);
        const bool ended = term_pause(pause_ms);
        ::_exit(ended ? 10 : 20);
    }
    if (when == 1) {
        ::usleep(50 * 1000);
        ::kill(pid, SIGTERM);
    }
    int status = 0;
    for (int waited = 0; waited < 5000; waited += 10) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        ::usleep(10 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(TermPause, SigtermEndsThePauseAndTheProcessGoesOn) {
    const struct {
        const char* name;
        int pause_ms, when, status;
    } cases[] = {
        {"pending before the pause", 60000, 0, 10},
        {"arriving during the pause", 60000, 1, 10},
        {"no request to end", 30, 2, 20},
    };
    for (const auto& c : cases) EXPECT_EQ(child_status(c.pause_ms, c.when), c.status) << c.name;
}

}  // namespace
