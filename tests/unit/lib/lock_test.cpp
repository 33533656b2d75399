#include "lib/lock.h"
#include "lib/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Global because the log callbacks are plain functions and cannot capture anything. A forked child
// fills its own copy, so the parent sees only its own lines.
std::vector<std::string> g_lines;

// The leading letter keeps the level, so a test can tell an error from an information line with
// the same text.
void cap_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    g_lines.push_back("E " + vformat_string(fmt, ap));
    va_end(ap);
}

void cap_info(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    g_lines.push_back("I " + vformat_string(fmt, ap));
    va_end(ap);
}

// Compares whole lines, level letter included.
bool has_line(const std::string& text) {
    return std::find(g_lines.begin(), g_lines.end(), text) != g_lines.end();
}

bool exists(const std::string& p) {
    struct stat sb;
    return stat(p.c_str(), &sb) == 0;
}

// A file that cannot be opened gives an empty string, so a content check fails rather than throws.
std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs body in a child process; the child ends with _exit(body()).
pid_t run_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            // An exception must not travel up into the child's copy of the test framework; it is
            // swallowed and the exit code stays 1.
            rc = body();
        } catch (...) {
        }
        // _exit skips exit handlers and destructors, so a child that returns without lock_end
        // leaves its lock file behind. The stale lock test depends on that.
        _exit(rc);
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, becomes
    // 143. It cannot be mistaken for the small codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A one-byte signal between processes.
struct channel {
    // Create the channel before the fork so that both processes share the pipe. A byte posted
    // early waits there, so it does not matter which side arrives first.
    int fd[2] = {-1, -1};
    channel() { EXPECT_EQ(pipe(fd), 0); }
    ~channel() {
        close(fd[0]);
        close(fd[1]);
    }
    void post() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    bool await() {
        char c;
        return read(fd[0], &c, 1) == 1;
    }
};

class LockTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char tmpl[] = "/tmp/qb_lock_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/user";
        g_lines.clear();
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
    }
    void TearDown() override {
        // A test may have left a release wait set. Setting it to 0 makes lock_end remove held
        // locks at once, and that has to happen before the directory goes.
        lock_setup("testhost", 0, 0, cap_error, cap_info);
        lock_end();
        std::system(("rm -rf " + dir).c_str());
    }
    int nfs() const { return GetParam(); }
    std::string lockfile() const { return path + "_lock"; }

    std::string dir;
    std::string path;
};

INSTANTIATE_TEST_SUITE_P(Methods, LockTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Nfs" : "Std"; });

TEST_P(LockTest, TakeAgainExpireAndRelease) {
    EXPECT_EQ(lock_get(path, "login", 0, 300, 0), lock_locked);
    EXPECT_TRUE(has_line("I LOCK: Got lock on {" + path + "}"));
    ASSERT_TRUE(exists(lockfile()));
    EXPECT_EQ(slurp(lockfile()), "PID=" + std::to_string(getpid()) + ", DATA=login, HOST=testhost\n");
    EXPECT_EQ(lock_held(path), 1);
    EXPECT_EQ(lock_get(path, "login", 0, 300, 0), lock_already);

    // A release wait keeps the lock after lock_expire_set.
    lock_setup("testhost", nfs(), 100, cap_error, cap_info);
    EXPECT_EQ(lock_expire_set(path), 1);
    EXPECT_EQ(lock_get(path, "login", 0, 300, 0), lock_already_expiring);
    EXPECT_TRUE(exists(lockfile()));

    // Setting up again keeps the held lock; without a release wait,
    // lock_end removes it at once.
    lock_setup("otherid", nfs(), 0, cap_error, cap_info);
    EXPECT_EQ(lock_held(path), 1);
    lock_end();
    EXPECT_FALSE(exists(lockfile()));
    EXPECT_EQ(lock_held(path), 0);
    if (nfs()) {
        EXPECT_FALSE(exists(path + "_" + std::to_string(getpid()) + "_testhost"));
    }
}

TEST_P(LockTest, DataTextCannotAddALine) {
    ASSERT_EQ(lock_get(path, "cmd\r\nPID=1, DATA=x", 0, 300, 0), lock_locked);
    EXPECT_EQ(slurp(lockfile()), "PID=" + std::to_string(getpid()) + ", DATA=cmd  PID=1, DATA=x, HOST=testhost\n");
    lock_end();
    ASSERT_EQ(lock_get(path, nullptr, 0, 300, 0), lock_locked);
    EXPECT_EQ(slurp(lockfile()), "PID=" + std::to_string(getpid()) + ", DATA=NULL, HOST=testhost\n");
}

TEST_P(LockTest, ExpireWithoutReleaseWaitRemovesAtOnce) {
    ASSERT_EQ(lock_get(path, "x", 0, 300, 0), lock_locked);
    EXPECT_EQ(lock_expire_set(path), 1);
    EXPECT_FALSE(exists(lockfile()));
    EXPECT_EQ(lock_held(path), 0);
    // The entry went with the first call, so a second one returns 0 and logs that there is no such
    // lock.
    EXPECT_EQ(lock_expire_set(path), 0);
    EXPECT_TRUE(has_line("I LOCK: lock for {" + path + "} does not exist."));
}

// lock_free drops one lock at once, also under a release wait, and leaves
// the others held; a path not held frees nothing.
TEST_P(LockTest, FreeDropsOnlyItsOwnEntry) {
    const std::string other = dir + "/child";
    lock_setup("testhost", nfs(), 100, cap_error, cap_info);
    ASSERT_EQ(lock_get(path, "own", 0, 300, 0), lock_locked);
    ASSERT_EQ(lock_get(other, "second", 0, 300, 0), lock_locked);
    EXPECT_EQ(lock_free(other), 1);
    EXPECT_FALSE(exists(other + "_lock"));
    EXPECT_EQ(lock_held(other), 0);
    EXPECT_TRUE(exists(lockfile()));
    EXPECT_EQ(lock_held(path), 1);
    EXPECT_EQ(lock_free(other), 0);
    EXPECT_EQ(lock_free(dir + "/never"), 0);
    EXPECT_EQ(lock_held(path), 1);
    lock_setup("testhost", nfs(), 0, cap_error, cap_info);
}

TEST_P(LockTest, MissingDirectory) {
    std::string p = dir + "/nouser/user";
    // A missing directory has its own result, so a caller can tell it from a busy lock.
    EXPECT_EQ(lock_get(p, "x", 2, 300, 0), lock_no_dir);
    EXPECT_TRUE(has_line("E LOCK: Directory does not exists. (New User?) {" + p + "}"));
    EXPECT_EQ(lock_get("", "x", 0, 300, 0), 0);
}

TEST_P(LockTest, SecondProcessWaitsThenGetsTheLock) {
    channel held, release;
    pid_t holder = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        if (lock_get(path, "holder", 0, 300, 0) != 1) return 2;
        held.post();
        release.await();
        lock_end();
        // The holder checks the removal itself, before the waiter can create the file anew; 3
        // marks a file left behind.
        return exists(lockfile()) ? 3 : 0;
    });
    ASSERT_TRUE(held.await());

    EXPECT_EQ(lock_get(path, "x", 0, 300, 0), lock_busy);  // one try
    EXPECT_TRUE(has_line("I LOCK: Failed in getting lock on {" + path + "}"));
    // Forcing lets the caller go on, but the holder keeps its lock and its file.
    EXPECT_EQ(lock_get(path, "x", 0, 300, 1), lock_forced);
    EXPECT_TRUE(exists(lockfile()));
    if (nfs()) {
        // A taker that did not get the lock must leave no unique file of its own.
        EXPECT_FALSE(exists(path + "_" + lock_current().id));
    }

    // A waiting taker gets the lock once the holder lets it go.
    pid_t waiter = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        int r = lock_get(path, "waiter", 5, 300, 0);
        // Adding 10 keeps the lock_get result apart from the other exit codes.
        if (r != 1) return 10 + r;
        lock_end();
        return 0;
    });
    // Gives the waiter time to start and find the lock taken, so that it really has to wait.
    usleep(300 * 1000);
    release.post();
    EXPECT_EQ(wait_child(holder), 0);
    EXPECT_EQ(wait_child(waiter), 0);
    EXPECT_FALSE(exists(lockfile()));
    EXPECT_EQ(lock_get(path, "x", 0, 300, 0), lock_locked);
}

TEST_P(LockTest, StaleLockOfADeadHolderIsBroken) {
    pid_t dead = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        return lock_get(path, "dead", 0, 300, 0) == 1 ? 0 : 2;  // exits holding it
    });
    ASSERT_EQ(wait_child(dead), 0);
    ASSERT_TRUE(exists(lockfile()));

    EXPECT_EQ(lock_get(path, "x", 0, -1, 0), lock_busy);  // -1 never breaks a lock
    if (nfs()) {
        // Still young: with the NFS method the holder may live on another host.
        EXPECT_EQ(lock_get(path, "x", 0, 30, 0), lock_busy);
        sleep(2);
    }
    // The standard method breaks the lock of a holder that is gone at once.
    g_lines.clear();
    EXPECT_EQ(lock_get(path, "x", 0, nfs() ? 1 : 300, 0), lock_locked);
    EXPECT_EQ(has_line("I LOCK: Holder " + std::to_string(dead) + " of {" + lockfile() + "} is gone"), !nfs());
    EXPECT_EQ(slurp(lockfile()), "PID=" + std::to_string(getpid()) + ", DATA=x, HOST=testhost\n");
    lock_end();

    // Max age 0 breaks a lock from an earlier second.
    pid_t dead2 = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        return lock_get(path, "dead", 0, 300, 0) == 1 ? 0 : 2;
    });
    ASSERT_EQ(wait_child(dead2), 0);
    sleep(1);
    g_lines.clear();
    EXPECT_EQ(lock_get(path, "x", 0, 0, 0), lock_locked);
    for (const auto& l : g_lines) EXPECT_EQ(l.rfind("E ", 0), std::string::npos) << l;
}

TEST_P(LockTest, YoungLockOfALivingHolderStays) {
    // A holder that lives, and lock files written by hand (no flock) naming a living or a gone process.
    channel taken, done;
    pid_t holder = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        if (lock_get(path, "alive", 0, 300, 0) != 1) return 2;
        taken.post();
        done.await();
        return 0;
    });
    ASSERT_TRUE(taken.await());
    EXPECT_EQ(lock_get(path, "x", 0, 300, 0), lock_busy);
    done.post();
    ASSERT_EQ(wait_child(holder), 0);

    pid_t gone = run_child([] { return 0; });
    ASSERT_EQ(wait_child(gone), 0);
    // Only a lock that names this host can be judged by its process; the others wait for their age.
    const std::string g = std::to_string(gone);
    struct by_hand {
        std::string line;
        int std_result;
    };
    for (const by_hand& c : {
             by_hand{"PID=1, DATA=by hand, HOST=testhost", lock_busy},
             by_hand{"PID=" + g + ", DATA=by hand, HOST=testhost", lock_locked},
             by_hand{"PID=" + g + ", DATA=by hand, HOST=testhost2", lock_busy},
             by_hand{"PID=" + g + ", DATA=by hand, HOST=", lock_busy},
             by_hand{"PID=" + g + ", DATA=by hand", lock_busy},
             by_hand{"PID=" + g + ", DATA=x, HOST=testhost, HOST=otherhost", lock_busy},
             by_hand{"PID=-1, DATA=by hand, HOST=testhost", lock_busy},
         }) {
        std::ofstream(lockfile()) << c.line << "\n";
        EXPECT_EQ(lock_get(path, "x", 0, 300, 0), nfs() ? lock_busy : c.std_result) << c.line;
        lock_end();
        ::unlink(lockfile().c_str());
    }
}

// A lock of another host, or of no host, whose process id is gone here, is kept until it is older
// than the maximum age, then broken.
TEST_P(LockTest, ForeignLockIsBrokenOnlyByAge) {
    pid_t gone = run_child([] { return 0; });
    ASSERT_EQ(wait_child(gone), 0);
    const std::string g = std::to_string(gone);
    for (const std::string& line : {"PID=" + g + ", DATA=far, HOST=otherhost", "PID=" + g + ", DATA=old"}) {
        std::ofstream(lockfile()) << line << "\n";
        EXPECT_EQ(lock_get(path, "x", 0, 30, 0), lock_busy) << line;
        sleep(2);
        g_lines.clear();
        EXPECT_EQ(lock_get(path, "x", 0, 1, 0), lock_locked) << line;
        EXPECT_FALSE(has_line("I LOCK: Holder " + g + " of {" + lockfile() + "} is gone")) << line;
        lock_end();
        EXPECT_FALSE(exists(lockfile()));
    }
}

TEST_P(LockTest, ReleasedAtExitAndFromASignalHandler) {
    pid_t normal = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        if (lock_get(path, "x", 0, 300, 0) != 1) return 2;
        lock_end();
        return 0;
    });
    EXPECT_EQ(wait_child(normal), 0);
    EXPECT_FALSE(exists(lockfile()));

    // With a release wait and no release time set, lock_end still ends.
    pid_t waiting = run_child([&] {
        // The release wait is 1 but lock_expire_set is never called, so lock_end has to set the
        // lock expiring itself or it would wait for ever.
        lock_setup("testhost", nfs(), 1, cap_error, cap_info);
        if (lock_get(path, "x", 0, 300, 0) != 1) return 2;
        lock_end();
        return 0;
    });
    EXPECT_EQ(wait_child(waiting), 0);
    EXPECT_FALSE(exists(lockfile()));

    channel held;
    pid_t victim = run_child([&] {
        lock_setup("testhost", nfs(), 0, cap_error, cap_info);
        // Installed before the lock is taken, and the parent sends the signal only after the post,
        // so handler and lock are both in place when it arrives.
        std::signal(SIGTERM, [](int) {
            lock_release_now();
            _exit(0);
        });
        if (lock_get(path, "x", 0, 300, 0) != 1) return 2;
        held.post();
        for (;;) pause();
    });
    ASSERT_TRUE(held.await());
    EXPECT_TRUE(exists(lockfile()));
    kill(victim, SIGTERM);
    // A result of 0 shows that the handler ran to its end; death by the signal itself would give
    // 143.
    EXPECT_EQ(wait_child(victim), 0);
    EXPECT_FALSE(exists(lockfile()));
    EXPECT_FALSE(exists(path + "_" + std::to_string(victim) + "_testhost"));

    lock_release_now();  // nothing held: no effect
}

TEST_P(LockTest, TwentyProcessesHammeringOneLock) {
    constexpr int procs = 20;
    constexpr int rounds = 10;
    const std::string counter = dir + "/counter";
    const std::string inside = dir + "/inside";
    {
        // The inner block closes the file, so the 0 is on disk before the first child starts.
        std::ofstream(counter) << 0;
    }
    std::vector<pid_t> kids;
    for (int k = 0; k < procs; ++k) {
        kids.push_back(run_child([&] {
            lock_setup("testhost", nfs(), 0, cap_error, cap_info);
            for (int r = 0; r < rounds; ++r) {
                // A wait of 60 lets each child queue behind the other nineteen; running out of
                // time ends it with 2.
                if (lock_get(path, "hammer", 60, 300, 0) != 1) return 2;
                // Nobody else may be inside now.
                int fd = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                // O_EXCL makes open fail if the file exists, so two processes inside at once show
                // up as exit code 3.
                if (fd < 0) return 3;
                close(fd);
                // Stays -1 if the counter cannot be opened or is empty, as it would be while
                // another process rewrites it.
                int n = -1;
                {
                    std::ifstream in(counter);
                    in >> n;
                }
                if (n < 0) return 4;
                // Widens the gap between reading and writing, so that a broken lock would lose an
                // update.
                usleep(200);
                {
                    std::ofstream out(counter, std::ios::trunc);
                    out << n + 1;
                }
                // Must come before the release, or the next holder would find the file and stop
                // with 3.
                unlink(inside.c_str());
                // The release wait is 0, so this frees the lock straight away for the others.
                if (lock_expire_set(path) != 1) return 5;
            }
            return 0;
        }));
    }
    for (pid_t k : kids) EXPECT_EQ(wait_child(k), 0);
    int total = -1;
    std::ifstream(counter) >> total;
    // 20 processes times 10 rounds make 200; a lost update would leave less.
    EXPECT_EQ(total, procs * rounds);
    EXPECT_FALSE(exists(lockfile()));
}

TEST_P(LockTest, TwoExpiredEntriesGoInOneIdle) {
    const std::string other = dir + "/other";
    lock_setup("testhost", nfs(), 1, cap_error, cap_info);
    ASSERT_EQ(lock_get(path, "a", 0, 300, 0), lock_locked);
    ASSERT_EQ(lock_get(other, "b", 0, 300, 0), lock_locked);
    EXPECT_EQ(lock_expire_set(path), 1);
    EXPECT_EQ(lock_expire_set(other), 1);
    // With a release wait both entries stay in the table after being marked; lock_end has to clear
    // them.
    EXPECT_EQ(lock_current().table.size(), 2u);
    g_lines.clear();
    lock_end();
    EXPECT_TRUE(lock_current().table.empty());
    EXPECT_FALSE(exists(lockfile()));
    EXPECT_FALSE(exists(other + "_lock"));
    // The idle pass that removed the first also removed the second.
    auto first = std::find_if(g_lines.begin(), g_lines.end(),
                              [](const std::string& l) { return l.find("Lock expired after") != std::string::npos; });
    ASSERT_NE(first, g_lines.end());
    // Stops at the next expiry or at the end of the idle pass, whichever comes first. Had the pass
    // ended in between, the line found would be "Finish Idle" and the last check would fail.
    auto second = std::find_if(first + 1, g_lines.end(), [](const std::string& l) {
        return l.find("Lock expired after") != std::string::npos || l == "I LOCK: Finish Idle";
    });
    ASSERT_NE(second, g_lines.end());
    EXPECT_NE(second->find("{" + other + "} Lock expired after"), std::string::npos) << *second;
}

class LockSetup : public ::testing::Test {
protected:
    void SetUp() override { g_lines.clear(); }
    void TearDown() override {
        // Back to no release wait, so that lock_end does not delay the next test.
        lock_setup(nullptr, 0, 0, cap_error, cap_info);
        lock_end();
    }
};

TEST_F(LockSetup, IdentityAndSetupLines) {
    const std::string pid = std::to_string(getpid());
    // The identity is the process id, an underscore and the host name, with dots turned into
    // underscores and anything from a colon on cut off. At most 30 characters of the name are
    // kept, so the long one ends at 0123. Without a name the process id stands alone.
    struct row {
        const char* id;
        int nfs, wait;
        std::string want_id;
        const char* line;
    } rows[] = {
        {"mail.example.com", 0, 0, pid + "_mail_example_com", "I LOCK: Setup (STD Server)"},
        {"host:8080", 1, 0, pid + "_host", "I LOCK: Setup (NFS Server)"},
        {nullptr, 1, 3, pid, "I LOCK: Setup (NFS Server) (Forced)"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", 0, 2, pid + "_abcdefghijklmnopqrstuvwxyz0123",
         "I LOCK: Setup (STD Server) (Forced*)"},
    };
    for (const auto& r : rows) {
        g_lines.clear();
        EXPECT_EQ(lock_setup(r.id, r.nfs, r.wait, cap_error, cap_info), 1);
        EXPECT_EQ(lock_current().id, r.want_id);
        EXPECT_TRUE(has_line(r.line)) << r.line;
    }
}

TEST_F(LockSetup, AbsentFileCountsAsRemoved) {
    // A file that is already gone is the result wanted, so it gives 0 and logs nothing.
    EXPECT_EQ(lock_unlink_retry("/tmp/qb_lock_surely_absent_file"), 0);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(LockSetup, NfsLeftoverUniqueFileAndLinkCount) {
    char tmpl[] = "/tmp/qb_lock_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/user";
    lock_setup("h", 1, 0, cap_error, cap_info);
    const std::string unique = path + "_" + lock_current().id;
    // A leftover with exactly the name this process will use, as can happen when a process id
    // comes round again. It must not stop lock_get.
    std::ofstream(unique) << "PID=1, DATA=old\n";

    // A maximum age of -1 rules out breaking a lock, so the success comes from dealing with the
    // leftover.
    ASSERT_EQ(lock_get(path, "x", 0, -1, 0), lock_locked);
    struct stat us, ls;
    ASSERT_EQ(stat(unique.c_str(), &us), 0);
    ASSERT_EQ(stat((path + "_lock").c_str(), &ls), 0);
    // Two links and the same inode show that the lock file is a hard link to the unique file.
    EXPECT_EQ(us.st_nlink, 2u);
    EXPECT_EQ(us.st_ino, ls.st_ino);
    // The NFS method keeps no descriptor open for the lock.
    EXPECT_EQ(lock_current().table[0].fd, -1);
    lock_end();
    EXPECT_FALSE(exists(unique));
    EXPECT_FALSE(exists(path + "_lock"));
    rmdir(tmpl);
}

}  // namespace
