// Many processes of one user moving and copying messages at once, each
// under the user's lock as the must-lock commands run, with readers that
// take no lock: no record or file is lost or overwritten, every index
// always parses, and the disk use matches the files.
#include "tests/unit/mail/folder_fixture.h"

#include "mail/store/diskuse.h"
#include "mail/core/folder_names.h"
#include "mail/store/folder_ops.h"

#include <fcntl.h>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A plain exclusive-create lock on the user directory, held for one "request".
struct dir_lock {
    std::string path;
    // O_EXCL makes the open fail while the file exists, so one process at a time gets through. The
    // file's existence is the lock, which is why the descriptor can be closed at once. Any open
    // failure is retried, so the user directory must exist and be writable.
    explicit dir_lock(const std::string& user) : path(user + "/test_lock") {
        for (;;) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            ::usleep(200);
        }
    }
    ~dir_lock() { ::unlink(path.c_str()); }
};

constexpr int k_writers = 8;
constexpr int k_readers = 2;
constexpr int k_rounds = 40;
constexpr int k_messages = 30;

}  // namespace

class folder_concurrency : public folder_fixture {
protected:
    // References into the session settings: what load_state reads into du is at once what the
    // folder operations see.
    fld_name_table& tbl = us.folders;
    int& du = us.diskuse;

    void SetUp() override {
        folder_fixture::SetUp();
        tbl.names[0] = "Inbox";
        tbl.names[1] = "A";
        tbl.names[2] = "B";
        tbl.names[3] = "C";
        tbl.count = 4;
        tbl.trash = -1;
        tbl.copies = -1;
    }
    void ops_env() {
        fld_ops_reset(ms);
    }
    // The user's saved settings: next id and disk use.
    void load_state() {
        std::ifstream in(user + "/state");
        in >> nextid >> du;
    }
    void save_state() {
        // The pid keeps the temporary name apart from that of another process, and the rename puts
        // the new state in place whole.
        std::string tmp = user + "/state.tmp" + std::to_string(::getpid());
        {
            // The inner block closes the stream, so the text is written out before the rename.
            std::ofstream out(tmp);
            out << nextid << " " << du << "\n";
        }
        fs::rename(tmp, user + "/state");
    }
    // Runs in a forked child and leaves through _exit, so that the child does not return into the
    // test runner. One round is lock, load state, one copy or move, save state; the lock goes at
    // the end of the loop body, also on continue.
    [[noreturn]] void writer(int seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        // Seeds run from 1 to 8, so four writers start each round at id 1, although files with low
        // ids may exist. New ids must then be chosen by what is on disk.
        bool stale_nextid = seed % 2 == 1;  // half of them lost their counter
        for (int round = 0; round < k_rounds; ++round) {
            dir_lock lock(user);
            load_state();
            if (stale_nextid) nextid = 1;
            install();
            ops_env();
            int src = 1 + static_cast<int>(rng() % 3), dst = 1 + static_cast<int>(rng() % 3);
            // Picks the following folder when both are equal: 1 gives 2, and 3 wraps round to 1.
            if (src == dst) dst = src % 3 + 1;
            if (!fld_readxov(ms, src, false)) _exit(2);
            if (fld_cur(ms).count() == 0) continue;
            int n = 1 + static_cast<int>(rng() % 3);
            std::vector<int> items;
            // The same message can be drawn twice, so the operations also get lists with repeated
            // ids.
            for (int k = 0; k < n; ++k)
                items.push_back(fld_rec_id(ms, static_cast<int>(rng() % static_cast<unsigned>(fld_cur(ms).count()))));
            if (rng() % 3 == 0)
                fld_items_copy(ms, src, items, dst);
            else
                fld_items_move(ms, src, items, dst);
            save_state();
        }
        _exit(0);
    }
    [[noreturn]] void reader() {
        install();
        // Passing true makes a missing index an error instead of creating it. Exit code 3 means a
        // load failed, 4 that a load took the index for lost and began a rebuild.
        for (int round = 0; round < k_rounds * 4; ++round)
            for (int f = 1; f <= 3; ++f)
                if (!fld_readxov(ms, f, true)) _exit(3);
        if (debug_has("No index but some messages")) _exit(4);
        _exit(0);
    }
};

TEST_F(folder_concurrency, moves_and_copies_lose_nothing) {
    ops_env();
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    for (int i = 0; i < k_messages; ++i) {
        std::string mid = "<c" + std::to_string(i) + "@x>";
        int id = fld_append(ms, rec(mid));
        ASSERT_GT(id, 0);
        // The file holds its own message id, so a file overwritten by another message shows up in
        // the comparison at the end.
        spit(item_path(ms, 1, id), mid);
        du += static_cast<int>(mid.size());
    }
    // Creates the empty indexes of folders 2 and 3 before the readers start, since they refuse a
    // missing one.
    for (int f : {2, 3}) ASSERT_EQ(fld_readxov(ms, f, false), 1);
    save_state();

    std::vector<pid_t> kids;
    for (int w = 0; w < k_writers; ++w) {
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) writer(w + 1);
        kids.push_back(p);
    }
    for (int r = 0; r < k_readers; ++r) {
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) reader();
        kids.push_back(p);
    }
    for (pid_t p : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    // The parent's memory still holds the values from before the forks; the writers' results are
    // on disk.
    load_state();
    install();
    std::set<std::string> seen;
    for (int f = 1; f <= 3; ++f) {
        ASSERT_EQ(fld_readxov(ms, f, true), 1);
        std::set<std::string> files;
        for (const auto& e : fs::directory_iterator(dir(f))) {
            std::string n = e.path().filename().string();
            EXPECT_FALSE(n.starts_with("index") && n.ends_with(".tmp")) << n;
            if (n.starts_with("m_")) files.insert(n);
        }
        std::set<std::string> mids_here;
        for (const index_rec& r : fld_cur(ms).recs) {
            std::string name = "m_" + r[fi_id] + ".dat";
            ASSERT_TRUE(files.count(name)) << "record without file " << f << "/" << name;
            EXPECT_EQ(slurp(dir(f) + "/" + name), r[fi_message_id]) << "overwritten " << f << "/" << name;
            // A message may be in several folders through copies, but not twice in one.
            EXPECT_TRUE(mids_here.insert(r[fi_message_id]).second) << "twice in folder " << f;
            // Files matched by a record are struck off, so what remains has no record.
            files.erase(name);
            seen.insert(r[fi_message_id]);
        }
        EXPECT_TRUE(files.empty()) << "file without record in folder " << f << ": " << *files.begin();
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(k_messages));
    int sum = 0;
    recalc_diskuse(user, tbl, sum);
    EXPECT_EQ(du, sum);
}
