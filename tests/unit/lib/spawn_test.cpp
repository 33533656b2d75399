/*
 * Starts real child programs and checks the output, return values and messages that come back. The
 * fixture gives each test a fresh directory, an empty message list and short waits. A test starts
 * a child with sp_do, which splits a command line, or sp_do_argv, which takes the words as they
 * are; it then reads with sp_gets and ends with sp_close, which clears the caller's handle.
 * Process ids needed after the close must be copied before it.
 */
#include "lib/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// All three callbacks given to sp_init append here, so a test sees the text of a message but not
// which callback got it. Tests clear the list midway when an earlier message would spoil a later
// check.
std::vector<std::string> g_msgs;

// Compares the whole message, including its line end.
bool has_msg(const std::string& text) {
    return std::find(g_msgs.begin(), g_msgs.end(), text) != g_msgs.end();
}

bool has_msg_starting(const std::string& prefix) {
    // rfind with position 0 can match only at the start, so it tests for a prefix without
    // searching the rest.
    return std::any_of(g_msgs.begin(), g_msgs.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// Every line of the child's output, read blocking until its end.
std::vector<std::string> all_lines(sp_rec* sp) {
    std::vector<std::string> out;
    std::string line;
    while (sp_gets(sp, line, sp_in_size, -1) > 0) out.push_back(line);
    return out;
}

// A file that cannot be opened gives "", the same as an empty one. The exit handler check relies
// on this, as its marker file should never be created.
std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/qb_spawn_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        g_msgs.clear();
        auto keep = [](const std::string& t) { g_msgs.push_back(t); };
        sp_init(keep, keep, keep);
        // Short waits keep the tests that end a stubborn child quick. The 5 tries also show up in
        // the "waitpid 5" message that one test looks for.
        sp_wait_times fast;
        fast.poll_ms = 10;
        fast.reap_pause_ms = 50;
        fast.kill_tries = 5;
        fast.kill_pause_ms = 50;
        sp_set_wait_times(fast);
        // A program that prints how many arguments it got, then each one.
        args_prog = write_script("args", "echo \"$#\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    }
    void TearDown() override {
        // The wait times are not tied to a handle, so the defaults are put back for whatever runs
        // next.
        sp_set_wait_times(sp_wait_times{});
        std::system(("rm -rf " + dir).c_str());
    }
    std::string write_script(const std::string& name, const std::string& body) {
        std::string p = dir + "/" + name;
        // The temporary stream closes the file at the end of this statement. That must come before
        // the script is run, since Linux refuses to execute a file that is still open for writing.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
        return p;
    }

    std::string dir;
    std::string args_prog;
};

TEST_F(SpawnTest, InitMessage) {
    EXPECT_TRUE(has_msg("lib_spawn initialized Version 2.1c\n"));
}

TEST_F(SpawnTest, OutputReadBackAndHandleCleared) {
    sp_rec* sp = sp_do("/bin/echo hello world");
    ASSERT_NE(sp, nullptr);
    std::string line;
    // The count includes the newline: 11 characters and the line end make 12.
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 5), 12);
    EXPECT_EQ(line, "hello world\n");
    EXPECT_EQ(sp_close(&sp), 1);
    EXPECT_EQ(sp, nullptr);
}

// Each separator ends a word, so two in a row give an empty argument: " a  b" arrives as "a", ""
// and "b", and "\r\n" also leaves an empty one. A separator at the very end adds nothing. The
// first "" in each row stands for the program.
TEST_F(SpawnTest, CommandSplitting) {
    struct row {
        std::string cmd;
        std::vector<std::string> want;
    } rows[] = {
        {" a  b", {"", "a", "", "b"}},
        {" a\tb\r\nc ", {"", "a", "b", "", "c"}},
        {" x", {"", "x"}},
    };
    for (const auto& r : rows) {
        sp_rec* sp = sp_do(args_prog + r.cmd);
        ASSERT_NE(sp, nullptr) << r.cmd;
        std::vector<std::string> want = r.want;
        want.erase(want.begin());  // the program itself
        std::vector<std::string> lines = all_lines(sp);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::to_string(want.size()) + "\n") << r.cmd;
        // The second condition keeps a child that printed too little from causing a read past the
        // end of lines.
        for (size_t i = 0; i < want.size() && i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i + 1], "[" + want[i] + "]\n") << r.cmd;
        sp_close(&sp);
    }
}

// The limit of 94 counts the program itself. Of 95 words the last is dropped with a message and
// the child still runs: it reports 93 arguments, ending in w93, which makes 94 lines of output.
TEST_F(SpawnTest, AtMost94Arguments) {
    std::string cmd = args_prog;
    for (int i = 1; i <= 94; ++i) cmd += " w" + std::to_string(i);
    sp_rec* sp = sp_do(cmd);  // the program and 94 words: 95 in all
    ASSERT_NE(sp, nullptr);
    EXPECT_TRUE(has_msg("E40: Too many tokens in this cmd\n"));
    EXPECT_EQ(sp_last_args().size(), 94u);
    std::vector<std::string> lines = all_lines(sp);
    ASSERT_EQ(lines.size(), 94u);
    EXPECT_EQ(lines[0], "93\n");
    EXPECT_EQ(lines.back(), "[w93]\n");
    sp_close(&sp);

    // The message from the first half must go, or the check that 94 entries raise none would fail.
    // One more entry then brings it back.
    g_msgs.clear();
    std::vector<std::string> argv{args_prog};
    for (int i = 1; i <= 93; ++i) argv.push_back("w");
    sp = sp_do_argv(argv);
    EXPECT_FALSE(has_msg("E40: Too many tokens in this cmd\n"));
    sp_close(&sp);
    argv.push_back("w");
    sp = sp_do_argv(argv);
    EXPECT_TRUE(has_msg("E40: Too many tokens in this cmd\n"));
    EXPECT_EQ(sp_last_args().size(), 94u);
    sp_close(&sp);
}

// No shell may interpret the words on their way to the child. The script prints each argument in
// brackets through printf, so "" shows as "[]" and "-n" is not taken as an option.
TEST_F(SpawnTest, HostileArgumentsArriveAsOneArgumentEach) {
    const std::string marker = dir + "/touched";
    const std::vector<std::string> hostile = {
        "a b c",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "| touch " + marker,
        "&& touch " + marker,
        "'\"\\",
        "*",
        "$HOME",
        "-n",
        "",
        "tab\there",
    };
    std::vector<std::string> argv{args_prog};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    sp_rec* sp = sp_do_argv(argv);
    ASSERT_NE(sp, nullptr);
    std::vector<std::string> lines = all_lines(sp);
    ASSERT_EQ(lines.size(), hostile.size() + 1);
    EXPECT_EQ(lines[0], std::to_string(hostile.size()) + "\n");
    for (size_t i = 0; i < hostile.size(); ++i) EXPECT_EQ(lines[i + 1], "[" + hostile[i] + "]\n");
    sp_close(&sp);
    struct stat sb;
    // If any of the substitutions or command separators had been acted on, touch would have
    // created this file.
    EXPECT_NE(stat(marker.c_str(), &sb), 0);

    // A line break inside an argument does not make two arguments either.
    sp = sp_do_argv({args_prog, "one\ntwo"});
    lines = all_lines(sp);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1\n");
    // The count of 1 shows a single argument; its own line break merely splits the printed form
    // into "[one" and "two]".
    EXPECT_EQ(lines[1] + lines[2], "[one\ntwo]\n");
    sp_close(&sp);
}

// The child's environment is built anew, not inherited: neither the extra variable nor TZ gets
// through. Comparing the whole list also fixes the order, PATH before TIMEZONE.
TEST_F(SpawnTest, EnvironmentIsOnlyPathAndTimezone) {
    setenv("QB_SECRET_FOR_TEST", "leak", 1);
    setenv("TIMEZONE", "Europe/Oslo", 1);
    setenv("TZ", "UTC", 1);
    sp_rec* sp = sp_do("/usr/bin/env");
    ASSERT_NE(sp, nullptr);
    std::vector<std::string> lines = all_lines(sp);
    sp_close(&sp);
    std::vector<std::string> want{std::string("PATH=") + getenv("PATH") + "\n", "TIMEZONE=Europe/Oslo\n"};
    EXPECT_EQ(lines, want);

    unsetenv("TIMEZONE");
    sp = sp_do("/usr/bin/env");
    lines = all_lines(sp);
    sp_close(&sp);
    ASSERT_EQ(lines.size(), 2u);
    // An unset TIMEZONE is still passed on, with an empty value.
    EXPECT_EQ(lines[1], "TIMEZONE=\n");
    unsetenv("QB_SECRET_FOR_TEST");
    unsetenv("TZ");
}

// The first child is kept open so that this process holds live pipe ends when the second one
// starts. An inherited copy of a write end would keep cat from seeing the end of its input after
// this process closes its own.
TEST_F(SpawnTest, ChildGetsNoPipeEndsAndNoStandardError) {
    sp_rec* first = sp_do("/bin/cat");  // its pipe ends stay open in this process
    ASSERT_NE(first, nullptr);
    // The shell lists its own descriptors ($$), not those of ls.
    sp_rec* sp = sp_do_argv({"/bin/sh", "-c", "ls /proc/$$/fd"});
    ASSERT_NE(sp, nullptr);
    std::vector<std::string> fds = all_lines(sp);
    auto has_fd = [&](int fd) {
        return std::find(fds.begin(), fds.end(), std::to_string(fd) + "\n") != fds.end();
    };
    EXPECT_TRUE(has_fd(0));
    EXPECT_TRUE(has_fd(1));
    EXPECT_FALSE(has_fd(2));
    // These are descriptor numbers of this process; finding one in the child's list would mean
    // that it was inherited.
    for (int fd : {first->rfd, first->wfd, sp->rfd, sp->wfd}) EXPECT_FALSE(has_fd(fd)) << fd;
    sp_close(&sp);
    sp_close(&first);
}

TEST_F(SpawnTest, WaitsAndTimeOuts) {
    sp_rec* sp = sp_do("/bin/sleep 5");
    ASSERT_NE(sp, nullptr);
    std::string line;
    // A wait of 0 only looks at what is there and returns at once.
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 0), sp_timeout);
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 1), sp_timeout);
    pid_t pid = sp->pid;
    EXPECT_EQ(sp_close(&sp), 1);  // terminated and reaped
    EXPECT_TRUE(has_msg("killing process " + std::to_string(pid) + "\n"));
    // Signal 0 only tests whether the process exists. A finished child that nobody has waited for
    // would still be found, so a failure here means it was reaped too.
    EXPECT_NE(kill(pid, 0), 0);

    // A last line without a newline does not come back with a wait;
    // the blocking form reports the end of the output as -1.
    sp = sp_do_argv({"/usr/bin/printf", "one\\ntail"});
    // The child gets a backslash and an n, which the printf program turns into a line break, so
    // "one\n" counts 4.
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 2), 4);
    EXPECT_EQ(line, "one\n");
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 1), sp_timeout);
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, -1), -1);
    EXPECT_EQ(sp_close(&sp), 1);
}

// An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores
// SIGTERM as well. sp_close then gives up after its tries: it returns 0 and clears the handle, but
// the process lives on.
TEST_F(SpawnTest, ChildIgnoringTerminationIsLeftAndHandleFreed) {
    sp_rec* sp = sp_do_argv({"/bin/sh", "-c", "trap '' TERM; echo ready; exec /bin/sleep 30"});
    ASSERT_NE(sp, nullptr);
    std::string line;
    // Waiting for "ready" makes sure the trap is set before sp_close sends its signal; otherwise
    // the child could die from it.
    ASSERT_EQ(sp_gets(sp, line, sp_in_size, 5), 6);
    pid_t pid = sp->pid;
    EXPECT_EQ(sp_close(&sp), 0);
    EXPECT_EQ(sp, nullptr);
    EXPECT_TRUE(has_msg_starting("waitpid 5 returned 0"));
    EXPECT_EQ(kill(pid, 0), 0);  // still running
    // The child was left running, so the test itself has to end and reap it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(SpawnTest, FailedExecGivesOnlyTheErrorLine) {
    // In a process of its own: standard output goes to a file and holds
    // unwritten data when the failing child is started.
    const std::string out = dir + "/page";
    const std::string marker = dir + "/atexit";
    const std::string got_file = dir + "/got";
    pid_t p = fork();
    if (p == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        // atexit takes a plain function pointer, so the handler cannot capture anything and reads
        // the path from a static.
        static std::string s_marker;
        s_marker = marker;
        std::atexit([] { std::ofstream(s_marker, std::ios::app) << "ran\n"; });
        // A 64 KiB buffer holds PAGE-DATA back in memory when sp_do forks, so the child has a copy
        // of it. If the child ended through exit() after the failed exec, that copy would be
        // flushed and the file would hold the text twice.
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        std::printf("PAGE-DATA");
        sp_rec* sp = sp_do("/nonexistent/prog arg");
        std::string got;
        if (sp) {
            char buf[256];  // the raw pipe content, not only whole lines
            int n;
            while ((n = sp_read(sp, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
            sp_close(&sp);
        } else {
            got = "sp_do failed";
        }
        std::ofstream(got_file) << got;
        // _exit flushes nothing, so the page text has to be written out by hand first. Using _exit
        // also keeps this process from running the handler itself, which would create the marker.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_EQ(slurp(got_file), "-ERR Spawn error on exec /nonexistent/prog No such file or directory\n");
    EXPECT_EQ(slurp(out), "PAGE-DATA");
    EXPECT_EQ(slurp(marker), "");  // no exit handler ran in the failed child
}

TEST_F(SpawnTest, LongLines) {
    // A 1500-character line: its first 1023 characters are thrown away and
    // the rest comes back as a line of its own.
    sp_rec* sp = sp_do_argv({"/bin/sh", "-c", "head -c 1500 /dev/zero | tr '\\0' a; echo"});
    std::string line;
    // The line is 1501 characters with its newline; less the 1023 thrown away, 478 remain.
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 5), 478);
    EXPECT_EQ(line, std::string(477, 'a') + "\n");
    // The message quotes only the first 100 of the discarded characters.
    EXPECT_TRUE(has_msg("sp_gets: line too long throwing away line starting " + std::string(100, 'a') + "\n"));
    // Messages longer than 505 characters are cut and marked.
    EXPECT_TRUE(std::any_of(g_msgs.begin(), g_msgs.end(), [](const std::string& m) {
        // 505 characters kept plus the four of "...\n" make 509.
        return m.size() == 509 && m.compare(505, 4, "...\n") == 0;
    }));
    sp_close(&sp);

    // Against the caller's size n.
    sp = sp_do_argv({"/usr/bin/printf", "12345678\\n1234567890abc\\nnext\\n"});
    EXPECT_EQ(sp_gets(sp, line, 10, 5), 9);
    EXPECT_EQ(line, "12345678\n");  // exactly n-1 with its newline: whole
    // The second line has 14 characters with its newline, more than the 9 that fit. The first 9
    // come back without a line end and the other 5 are lost, so the next read starts at "next".
    EXPECT_EQ(sp_gets(sp, line, 10, 5), 9);
    EXPECT_EQ(line, "123456789");
    EXPECT_TRUE(has_msg("sp_gets: line too long returning 9 of 14 chars\n"));
    EXPECT_EQ(sp_gets(sp, line, 10, 5), 5);
    EXPECT_EQ(line, "next\n");
    sp_close(&sp);
}

TEST_F(SpawnTest, WriteToTheChildAndFlush) {
    sp_rec* sp = sp_do("/bin/cat");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp_printf(sp, "hello %d\n", 5), 8);
    EXPECT_TRUE(has_msg("-> hello 5\n"));
    std::string line;
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 5), 8);
    EXPECT_EQ(line, "hello 5\n");
    // Text over the 1024 limit is refused whole. Nothing of it reaches cat, as the next line read
    // back is "a\n".
    EXPECT_EQ(sp_printf(sp, "%s", std::string(2000, 'x').c_str()), -1);
    EXPECT_TRUE(has_msg("Fatal error print overuns buffer 2000>1024\n"));

    const std::string two = "a\nbb\npartial";
    EXPECT_EQ(sp_write(sp, two.data(), static_cast<int>(two.size())), static_cast<int>(two.size()));
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 5), 2);
    // The return value counts only whole lines: "bb\n" gives 3, and the 7 characters of "partial"
    // are dropped without being counted.
    EXPECT_EQ(sp_flush(sp), 3);  // "bb\n" thrown away, "partial" dropped too
    EXPECT_EQ(sp_gets(sp, line, sp_in_size, 0), sp_timeout);
    EXPECT_EQ(sp_close(&sp), 1);  // cat is still reading: terminated
}

// Functions report a null handle in two ways. sp_gets and sp_close send a message to the
// callbacks, both with the same text naming sp_gets, so the list is cleared between them. sp_read
// and sp_write send none and keep their text for sp_last_msg(nullptr).
TEST_F(SpawnTest, InvalidHandles) {
    std::string line;
    sp_rec* none = nullptr;
    EXPECT_EQ(sp_gets(nullptr, line, 10, 0), -1);
    EXPECT_TRUE(has_msg("sp_gets: Invalid sp pointer\n"));
    g_msgs.clear();
    EXPECT_EQ(sp_close(&none), 0);
    EXPECT_TRUE(has_msg("sp_gets: Invalid sp pointer\n"));
    g_msgs.clear();
    char buf[8];
    EXPECT_EQ(sp_read(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(sp_last_msg(nullptr), "sp_read: Invalid sp pointer");
    EXPECT_EQ(sp_write(nullptr, "x", 1), -1);
    EXPECT_EQ(sp_last_msg(nullptr), "sp_write: Invalid sp pointer");
    EXPECT_TRUE(g_msgs.empty());
    EXPECT_EQ(sp_printf(nullptr, "x"), -1);
    EXPECT_EQ(sp_flush(nullptr), -1);
}

// Leaving the inner block must end and reap the child without a call to sp_close here. The pid is
// kept outside, since the handle is gone by then.
TEST_F(SpawnTest, OwningHandleClosesTheChild) {
    pid_t pid;
    {
        sp_ptr sp(sp_do("/bin/sleep 5"));
        ASSERT_TRUE(sp);
        pid = sp->pid;
    }
    EXPECT_NE(kill(pid, 0), 0);
}

}  // namespace
