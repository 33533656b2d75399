#include "lib/fd_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// A text larger than a pipe holds goes out whole through partial writes,
// to a pipe and to a socket alike.
TEST(FdWrite, LargeTextArrivesWhole) {
    const std::string text(300000, 'q');
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int fds[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
        std::string got;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            ::_exit((socket ? send_all(fds[1], text) : write_all(fds[1], text)) ? 0 : 1);
        }
        ::close(fds[1]);
        got = drain(fds[0]);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(got.size(), text.size());
    }
}

TEST(FdWrite, FailureIsReportedNotRaised) {
    EXPECT_FALSE(write_all(-1, "x"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(write_all(-1, ""));  // nothing to write
    // A socket whose peer has gone fails without a SIGPIPE.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    EXPECT_FALSE(send_all(fds[0], "hello"));
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[0]);
}

// The count tells how much went out before a failure: a full non-blocking
// pipe takes part of the text, and exactly that part arrives.
TEST(FdWrite, CountOfAPartialWrite) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string text(1 << 22, 'w');
    std::size_t written = 12345;
    EXPECT_FALSE(write_all(fds[1], text, written));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, text.size());
    ::close(fds[1]);
    EXPECT_EQ(drain(fds[0]).size(), written);
    ::close(fds[0]);
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(write_all(fds[1], "abc", written));
    EXPECT_EQ(written, 3u);
    ::close(fds[1]);
    ::close(fds[0]);
}
