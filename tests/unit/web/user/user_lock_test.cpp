/*
 * Checks when a request takes, skips or fails to get the `user_lock` file in a user's directory,
 * and how that lock guards the user's data file. Some tests call user_lock directly and look at
 * the state it fills in and at the disk. Others fork real processes with spawn, line them up
 * through one-byte pipe messages or signals, and collect the result with wait_for. Where a store
 * is tied to a lock by user_lock_bind, the bind comes before user_store_read, because the read
 * then takes the lock, and the release comes after user_store_write.
 */
#include "tests/unit/web/user/user_file_fixture.h"

#include "lib/lock.h"
#include "web/user/user_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Fills in only what the tests share. Fields such as post, page and settings_changed keep their
// defaults, so a test that needs them sets them before it calls user_lock.
user_lock_request request_for(user_file_env& env, const std::string& cmd, std::vector<std::string> items = {}) {
    user_lock_request r;
    r.login = "jo@mail";
    r.cmd = cmd;
    r.item_names = std::move(items);
    r.user_directory = env.udir().string();
    return r;
}

// Runs fn in a child process; its exit status.
template <typename Fn>
pid_t spawn(Fn fn) {
    pid_t p = ::fork();
    if (p == 0) {
        // Stays 1 if fn throws, so an exception in the child reaches the parent as a failed status
        // instead of unwinding into the forked copy of the test runner.
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
        }
        // Ends the child here, without exit handlers, stdio flushing or destructors of objects
        // copied from the parent, such as the fixture. Locals of fn are already destroyed by then,
        // since fn has returned.
        _exit(rc);
    }
    return p;
}

// Folds both ways of ending into one number: a normal exit gives its code, a death by signal gives
// 100 plus the signal, so SIGKILL (9) gives 109. The exit codes used by the children here stay
// below 100, so the two cannot be confused.
int wait_for(pid_t p) {
    int status = 0;
    ::waitpid(p, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(UserLockDecision, MustLockReadOnlyAndQuickTry) {
    struct row {
        std::string cmd;
        std::vector<std::string> items;
        bool post;
        std::string page;
        int must, ro, quick;
    };
    // Each row expects exactly one of the three flags to be 1. The same command can land in
    // different classes: a posted "send" must lock, while a GET "send" is a quick try.
    const std::vector<row> rows = {
        {"saveconfig", {}, true, "", 1, 0, 0},
        {"login", {}, true, "", 1, 0, 0},
        {"config", {}, false, "", 1, 0, 0},  // a substring of the must-lock text
        {"list", {"delsel"}, true, "", 1, 0, 0},
        {"list", {"item_del_12"}, true, "", 1, 0, 0},
        {"fld_rename3", {}, false, "", 1, 0, 0},
        {"send", {}, true, "", 1, 0, 0},
        {"send", {}, false, "", 0, 0, 1},  // a GET send only shows the compose page
        {"list", {"uvar2"}, false, "", 1, 0, 0},
        {"list", {"u_colour"}, false, "", 1, 0, 0},
        {"list", {"clear_uvars"}, false, "", 1, 0, 0},
        {"list", {"must_lock"}, false, "", 1, 0, 0},
        {"show", {}, false, "MenuBar", 0, 1, 0},
        {"menubar", {}, false, "", 0, 1, 0},
        {"do_purge", {}, false, "", 0, 1, 0},
        {"list", {"read_only"}, false, "", 0, 1, 0},
        {"list", {}, false, "", 0, 0, 1},
        {"item", {"item_del_x"}, false, "", 0, 0, 1},
        {"checknew", {}, false, "", 0, 0, 1},
        {"", {"savekconf"}, true, "", 1, 0, 0},  // the assistant's save also sets `refresh`
        {"kconf", {}, false, "", 0, 0, 1},
        {"dfltkconf", {}, false, "", 0, 0, 1},
        {"", {"dfltkconf"}, true, "", 0, 0, 1},
    };
    user_file_env env;
    user_lock_settings cfg;
    // Matches the start of "u_colour" in the table, the row that is expected to lock because of a
    // setting's name.
    cfg.user_prefix = "u_";
    cfg.no_locks = false;
    for (const row& r : rows) {
        // A fresh state for each row keeps flags set by one decision from leaking into the next.
        user_lock_state ls;
        user_lock_request req = request_for(env, r.cmd, r.items);
        req.post = r.post;
        req.page = r.page;
        req.user_directory = "";  // decide only
        user_lock(ls, cfg, req, false);
        EXPECT_EQ(ls.must_lock, r.must) << r.cmd;
        EXPECT_EQ(ls.read_only, r.ro) << r.cmd;
        EXPECT_EQ(ls.quick_try, r.quick) << r.cmd;
    }
    user_lock_state changed;
    user_lock_request req = request_for(env, "list");
    req.user_directory = "";
    // A plain "list" is a quick try in the table above; a callback that reports changed settings
    // is enough to turn it into a must-lock request.
    req.settings_changed = [] { return true; };
    user_lock(changed, cfg, req, false);
    EXPECT_EQ(changed.must_lock, 1);
}

TEST(UserLock, MenubarNeverMakesALockFileAndNoLocksNeverLocks) {
    user_file_env env;
    // The directory has to exist here, or a missing lock file would prove nothing about the
    // read-only decision.
    fs::create_directories(env.udir());
    user_lock_settings cfg;
    user_lock_state ls;
    user_lock_request req = request_for(env, "show");
    req.page = "menubar";
    EXPECT_EQ(user_lock(ls, cfg, req, true), 1);
    EXPECT_FALSE(fs::exists(env.udir() / "user_lock"));
    cfg.no_locks = true;
    user_lock_state ls2;
    // "saveconfig" is a must-lock command, so this shows that no_locks wins even over that, and
    // that the call still reports success.
    EXPECT_EQ(user_lock(ls2, cfg, request_for(env, "saveconfig"), true), 1);
    EXPECT_FALSE(fs::exists(env.udir() / "user_lock"));
}

TEST(UserLock, DirectoriesOnlyUnderTheCreateFlag) {
    user_file_env env;
    user_lock_settings cfg;
    user_lock_state ls;
    // A result of 1 means the request may go on, not that a lock was taken: here the directory is
    // missing and held stays 0. Code that needs the lock itself must look at held as well.
    EXPECT_EQ(user_lock(ls, cfg, request_for(env, "list"), false), 1);
    EXPECT_EQ(ls.held, 0);
    EXPECT_FALSE(fs::exists(env.udir()));
    user_lock_state ls2;
    EXPECT_EQ(user_lock(ls2, cfg, request_for(env, "login"), true), 1);
    EXPECT_GT(ls2.held, 0);
    EXPECT_TRUE(fs::exists(env.udir() / "user_lock"));
    user_lock_release(ls2);
    EXPECT_FALSE(fs::exists(env.udir() / "user_lock"));
    EXPECT_EQ(ls2.held, 0);
}

TEST(UserLock, BusyLockMustLockFailsQuickTryRunsReadOnly) {
    user_file_env env;
    fs::create_directories(env.udir());
    env.put(env.dat(), with_checksum("real_name Jo\npophost 0 h\tjo\t\t0\t\t110\nfolder 0 Inbox\n"));
    // Made before the fork so that both processes share them: one tells the parent that the lock
    // is taken, the other tells the child to let go.
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const std::string dir = env.udir().string();
    pid_t holder = spawn([&]() {
        user_lock_settings cfg;
        user_lock_state ls;
        user_lock_request req = request_for(env, "saveconfig");
        if (user_lock(ls, cfg, req, false) != 1 || !ls.held) return 2;
        char c = 'x';
        if (::write(to_parent[1], &c, 1) != 1) return 3;
        // Blocks with the lock held until the parent has finished its checks. The distinct return
        // codes show which step failed.
        if (::read(to_child[0], &c, 1) != 1) return 4;
        user_lock_release(ls);
        return 0;
    });
    char c;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);

    user_lock_settings cfg;
    // The holder lets go only after this process writes to the pipe, so waiting for the lock here
    // could never succeed.
    cfg.lock_wait = 0;
    user_lock_state must;
    user_lock_request save = request_for(env, "saveconfig");
    user_store st = env.store();
    user_lock_bind(st.hooks, must, cfg, save);
    EXPECT_EQ(user_store_read(st, false, false), 0);
    EXPECT_EQ(env.errors.back(), "Server busy, please try again.");

    user_lock_state quick;
    user_lock_request list = request_for(env, "list");
    user_store ro = env.store();
    user_lock_bind(ro.hooks, quick, cfg, list);
    // Drops the message left by the failed must-lock read, so that the comparison below sees only
    // what the quick try reports.
    env.errors.clear();
    EXPECT_EQ(user_store_read(ro, false, false), 1);
    EXPECT_EQ(quick.read_only, 1);
    EXPECT_EQ(env.errors, std::vector<std::string>{"Server busy, please try again."});  // the user is told
    EXPECT_EQ(ro.s->real_name, "Jo");
    ro.s->real_name = "Changed";
    user_changed(ro);
    user_store_write(ro);  // read-only: not written
    EXPECT_NE(user_file_env::get(env.dat()).find("real_name Jo\n"), std::string::npos);

    ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    EXPECT_EQ(wait_for(holder), 0);
    // Checked only after the holder has been reaped, because its exit status of 0 comes after its
    // release.
    EXPECT_FALSE(fs::exists(env.udir() / "user_lock"));
}

TEST(UserLock, SignalReleaseRemovesTheLockFile) {
    user_file_env env;
    fs::create_directories(env.udir());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = spawn([&]() {
        // Installed before the lock is taken, so there is no moment when SIGTERM could kill the
        // child with the lock file left behind. A handler cannot capture ls, which is why the
        // release call takes no argument. Exit status 0 proves that the handler ran; an unhandled
        // SIGTERM (15) would give 115.
        std::signal(SIGTERM, [](int) {
            user_lock_release_now();
            _exit(0);
        });
        user_lock_settings cfg;
        user_lock_state ls;
        if (user_lock(ls, cfg, request_for(env, "saveconfig"), false) != 1) return 2;
        if (::write(ready[1], "x", 1) != 1) return 3;
        for (;;) ::pause();
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(fs::exists(env.udir() / "user_lock"));
    ::kill(child, SIGTERM);
    EXPECT_EQ(wait_for(child), 0);
    EXPECT_FALSE(fs::exists(env.udir() / "user_lock"));
}

// Many requests of one user at once: every must-lock change survives and the file always reads.
TEST(UserLockConcurrency, ManyProcessesNeverLoseAMustLockWrite) {
    user_file_env env;
    fs::create_directories(env.udir());
    env.put(env.dat(), with_checksum("pophost 0 h\tjo\t\t0\t\t110\nfolder 0 Inbox\nnextid 0\n"));
    constexpr int k_children = 24;
    std::vector<std::pair<pid_t, bool>> kids;
    for (int i = 0; i < k_children; ++i) {
        // Even children, 12 of the 24, must lock and odd ones only try.
        const bool must = i % 2 == 0;
        kids.emplace_back(spawn([&env, i, must]() {
                              user_lock_settings cfg;
                              // Lets the writers queue for one another; one that gave up would
                              // fail its read and exit with 10.
                              cfg.lock_wait = 60;
                              user_lock_state ls;
                              user_lock_request req = request_for(env, must ? "reject" : "list");
                              user_store st = env.store();
                              st.hooks.sleep_ms = [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); };
                              user_lock_bind(st.hooks, ls, cfg, req);
                              // The lock is taken inside this read and kept until after the write.
                              // Releasing it in between would let another writer start from the
                              // old contents and overwrite this child's change.
                              if (user_store_read(st, false, false) != 1) return 10;
                              if (must) {
                                  // Each writer adds its own address, so a lost update shows up as
                                  // one missing entry at the end.
                                  addr_list_add(st.s->reject, "sender" + std::to_string(i) + "@example.org");
                                  user_changed(st);
                              } else if (ls.held) {
                                  // Only a quick try that won the lock may change anything; the
                                  // others go through the write call with no change of their own.
                                  st.s->nextid += 1;
                                  user_changed(st);
                              }
                              user_store_write(st);
                              // A flag still set after the write means that the change did not
                              // reach the file.
                              if (st.changed) return 11;
                              user_lock_release(ls);
                              return 0;
                          }),
                          must);
    }
    // Meanwhile lock-free readers must always find a whole file.
    for (int r = 0; r < 40; ++r) {
        user_store st = env.store();
        // Reports success without taking anything, so these reads really overlap the children's
        // writes. The 40 rounds, 2 ms apart, span at least 80 ms.
        st.hooks.lock = [](bool) { return 1; };
        st.hooks.lock_held = [] { return false; };
        st.hooks.sleep_ms = [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); };
        ASSERT_EQ(user_store_read(st, false, false), 1) << (env.errors.empty() ? "" : env.errors.back());
        ::usleep(2000);
    }
    for (auto& [pid, must] : kids) EXPECT_EQ(wait_for(pid), 0);
    user_store last = env.store();
    ASSERT_EQ(user_store_read(last, false, false), 1);
    std::set<std::string> rejected(last.s->reject.begin(), last.s->reject.end());
    // Steps by two to visit just the must-lock children: sender0, sender2 and so on up to
    // sender22.
    for (int i = 0; i < k_children; i += 2)
        EXPECT_TRUE(rejected.count("sender" + std::to_string(i) + "@example.org")) << i;
    EXPECT_FALSE(fs::exists(env.udir() / "user_lock"));
}

// A writer killed at any moment leaves the old or the new file, never a broken one.
TEST(UserLockConcurrency, KilledWriterLeavesAWholeFile) {
    user_file_env env;
    fs::create_directories(env.udir());
    env.put(env.dat(), with_checksum("pophost 0 h\tjo\t\t0\t\t110\nfolder 0 Inbox\n"));
    // The fixed seed repeats the same series of delays on each run; each kill comes about 1 to 21
    // ms after the fork.
    std::mt19937 rng(7);
    for (int round = 0; round < 25; ++round) {
        pid_t writer = spawn([&env]() {
            user_store st = env.store();
            // Claims the lock without taking one, which is enough because each round has a single
            // writer and the check starts after its death.
            st.hooks.lock_held = [] { return true; };
            for (int n = 0;; ++n) {
                if (user_store_read(st, false, false) != 1) return 12;
                st.s->nextid = n;
                for (int k = 0; k < 50; ++k) addr_list_push(st.s->accept, "a" + std::to_string(k) + "@example.org");
                user_changed(st);
                user_store_write(st);
                st.read_done = false;
            }
        });
        ::usleep(1000 + rng() % 20000);
        ::kill(writer, SIGKILL);
        // The writer loops without end, so 109 is the only good result; 12 would mean that it
        // could not read back its own file.
        EXPECT_EQ(wait_for(writer), 100 + SIGKILL);
        user_store check = env.store();
        check.hooks.lock_held = [] { return false; };
        ASSERT_EQ(user_store_read(check, false, false), 1) << round;
        EXPECT_EQ(check.s->folders.count >= 1, true);
        const std::vector<std::string> lines = text_lines(user_file_env::get(env.dat()));
        ASSERT_FALSE(lines.empty());
        // The last line carries the number of lines, itself included: a file of three lines ends
        // in "checksum 3". A file cut short would lose that line or disagree with its number.
        EXPECT_EQ(lines.back(), "checksum " + std::to_string(lines.size()));
    }
}

// The second lock on another user's directory: taken beside the request's
// own and freed alone and at once (the own lock stays held); busy while
// another process holds it; nothing under no_locks, for a missing
// directory, or for the request's own directory (left held as it was).
TEST(UserLockOther, SecondLockFreesOnlyItself) {
    user_file_env env;
    fs::create_directories(env.udir());
    const fs::path child = env.udir().parent_path() / "kid_dir";
    fs::create_directories(child);
    user_lock_settings cfg;
    user_lock_state own;
    ASSERT_EQ(user_lock(own, cfg, request_for(env, "child_save"), false), 1);
    // Needed besides the result of 1, which is also returned when no lock is taken; the later
    // checks on the own lock depend on it.
    ASSERT_GT(own.held, 0);
    {
        user_lock_other second;
        EXPECT_EQ(second.take(cfg, child.string(), "child_save"), user_lock_other::outcome::held);
        EXPECT_TRUE(fs::exists(child / "user_lock"));
        second.release();
        EXPECT_FALSE(fs::exists(child / "user_lock"));
        EXPECT_TRUE(fs::exists(env.udir() / "user_lock"));
        // The own lock is not passed to take, which gets only the settings, a path and a text, yet
        // the directory must be recognised as already locked by this process and not reported as
        // busy.
        EXPECT_EQ(second.take(cfg, env.udir().string(), "x"), user_lock_other::outcome::not_needed);
        EXPECT_EQ(second.take(cfg, (child / "none").string(), "x"), user_lock_other::outcome::not_needed);
        user_lock_settings off = cfg;
        off.no_locks = true;
        EXPECT_EQ(second.take(off, child.string(), "x"), user_lock_other::outcome::not_needed);
        EXPECT_FALSE(fs::exists(child / "user_lock"));
        // Taken once more and deliberately not released, so that the check after the block tests
        // the destructor.
        ASSERT_EQ(second.take(cfg, child.string(), "x"), user_lock_other::outcome::held);
    }  // the end of the object frees it
    EXPECT_FALSE(fs::exists(child / "user_lock"));
    EXPECT_TRUE(fs::exists(env.udir() / "user_lock"));
    EXPECT_GT(own.held, 0);

    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t holder = spawn([&]() {
        user_lock_other l;
        if (l.take(cfg, child.string(), "child") != user_lock_other::outcome::held) return 2;
        char c = 'x';
        if (::write(ready[1], &c, 1) != 1) return 3;
        if (::read(done[0], &c, 1) != 1) return 4;
        // Returning destroys l and so frees the child's lock, while the inherited copy of own is
        // left alone because spawn ends with _exit.
        return 0;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    user_lock_settings quick = cfg;
    quick.lock_wait = 0;
    user_lock_other busy;
    EXPECT_EQ(busy.take(quick, child.string(), "child_save"), user_lock_other::outcome::busy);
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    EXPECT_EQ(wait_for(holder), 0);
    user_lock_reset(own);
}
