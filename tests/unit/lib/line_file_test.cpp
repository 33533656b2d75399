#include "lib/line_file.h"

#include "tests/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned mode_of(const fs::path& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 ? (sb.st_mode & 0777) : 0;
}

std::vector<std::string> keys_of(const std::vector<kv_line>& lines) {
    std::vector<std::string> out;
    for (const kv_line& l : lines) out.push_back(l.key);
    return out;
}

// The retries with pauses counted instead of slept.
struct counted_retries {
    std::vector<int> pauses;
    replace_retries r;
    counted_retries() {
        r.sleep_ms = [this](int ms) { pauses.push_back(ms); };
    }
};

}  // namespace

TEST(LineFile, SplitAtTheFirstBlank) {
    struct row {
        std::string line, key, value;
    };
    const row rows[] = {
        {"key value", "key", "value"},
        {"key value\n", "key", "value"},        // the LF is not part of the value
        {"key  two words", "key", " two words"},  // only the first blank splits
        {"key", "key", ""},
        {"key \n", "key", ""},
        {" lead", "", "lead"},
        {"k v\r", "k", "v\r"},  // a CR stays for the format to judge
        {"", "", ""},
    };
    for (const row& r : rows) {
        const kv_line got = kv_split(r.line);
        EXPECT_EQ(got.key, r.key) << r.line;
        EXPECT_EQ(got.value, r.value) << r.line;
    }
    // No value from outside adds a line.
    EXPECT_EQ(kv_format("name", std::string("a\r\nb\0c", 6)), "name a  b c\n");
    EXPECT_EQ(kv_format("na\nme", "v"), "na me v\n");
}

TEST(LineFile, ReadUpToAStopKey) {
    temp_dir d;
    const fs::path p = d.path / "f.dat";
    put(p, "a 1\nb 2\nlast_login 3\nc 4\nd");  // the last line has no LF
    struct row {
        std::string stop;
        std::vector<std::string> keys;
    };
    const row rows[] = {
        {"", {"a", "b", "last_login", "c", "d"}},
        {"last_login", {"a", "b", "last_login"}},  // the stop line is read
        {"a", {"a"}},
        {"absent", {"a", "b", "last_login", "c", "d"}},
        {"last", {"a", "b", "last_login", "c", "d"}},  // whole keys only
    };
    for (const row& r : rows) {
        const auto lines = kv_read(p.string(), r.stop);
        ASSERT_TRUE(lines) << r.stop;
        EXPECT_EQ(keys_of(*lines), r.keys) << r.stop;
    }
    EXPECT_EQ((*kv_read(p.string(), "b"))[1].value, "2");
    EXPECT_FALSE(kv_read((d.path / "missing").string()));
    // The format's own split decides what a key is.
    const auto upper = kv_read(p.string(), "B", [](std::string_view line) {
        kv_line l = kv_split(line);
        for (char& c : l.key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return l;
    });
    ASSERT_TRUE(upper);
    EXPECT_EQ(keys_of(*upper), (std::vector<std::string>{"A", "B"}));
}

TEST(LineFile, CopyWithoutSomeKeysKeepsTheOtherLinesByteForByte) {
    temp_dir d;
    const fs::path p = d.path / "f.dat";
    put(p, "af: x@y\nafx keep\nrf: z@y\n\nsig a\r b\nparent ann\nvalue with  blanks  \nlast");
    const auto copy = kv_copy_without(p.string(), {"af:", "rf:", "parent"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, "afx keep\n\nsig a\r b\nvalue with  blanks  \nlast\n");
    EXPECT_EQ(*kv_copy_without(p.string(), {}), get(p) + "\n");
    EXPECT_FALSE(kv_copy_without((d.path / "missing").string(), {"af:"}));
}

TEST(LineFile, AppendAddsCleanLinesToAPrivateFile) {
    temp_dir d;
    const fs::path p = d.path / "f.dat";
    ASSERT_TRUE(kv_append(p.string(), {{"diskuse", "12"}, {"note", "two\nlines"}}));
    EXPECT_EQ(get(p), "diskuse 12\nnote two lines\n");
    EXPECT_EQ(mode_of(p), 0600u);
    ASSERT_TRUE(kv_append(p.string(), {{"has_checksum", "0"}}));
    EXPECT_EQ(get(p), "diskuse 12\nnote two lines\nhas_checksum 0\n");
    EXPECT_FALSE(kv_append((d.path / "no" / "f.dat").string(), {{"a", "b"}}));
}

TEST(LineFile, TemporaryFileIsPrivateAndGoesWhenNotFinished) {
    temp_dir d;
    const fs::path deep = d.path / "new" / "dir" / "t.tmp";
    {
        temp_file missing(deep.string());
        EXPECT_FALSE(missing);
        EXPECT_EQ(missing.failed_step(), temp_file::step::open);
        EXPECT_EQ(missing.error(), ENOENT);
    }
    int made = 0;
    {
        temp_file t(deep.string(), [&made](const std::string& path) {
            ++made;
            fs::create_directories(fs::path(path).parent_path());
        });
        ASSERT_TRUE(t);
        EXPECT_TRUE(fs::exists(deep));
    }
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(fs::exists(deep));  // not finished: removed
    put(deep, "an old, longer text");
    {
        temp_file t(deep.string());
        ASSERT_TRUE(t.finish("new"));
        EXPECT_TRUE(t);
    }
    EXPECT_EQ(get(deep), "new");
    EXPECT_EQ(mode_of(deep), 0600u);
}

TEST(LineFile, TemporaryFileThatCannotBeWrittenIsRemoved) {
    temp_dir d;
    const fs::path p = d.path / "t.tmp";
    // A child with a file size limit below the text: the write fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = 10;
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
        temp_file t(p.string());
        if (!t) ::_exit(3);
        const bool ok = t.finish(std::string(100, 'x'));
        ::_exit(!ok && t.failed_step() == temp_file::step::write && t.error() == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(p));
}

TEST(LineFile, RenameAndRemoveRetryWithTheirPauses) {
    temp_dir d;
    const fs::path from = d.path / "t.tmp";
    put(from, "x");
    {
        counted_retries c;
        std::vector<int> tries;
        EXPECT_FALSE(rename_retry(from.string(), (d.path / "no" / "f").string(), c.r, [&tries](int i) { tries.push_back(i); }));
        EXPECT_EQ(tries, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(c.pauses, std::vector<int>(4, 100));  // between two tries only
        EXPECT_TRUE(fs::exists(from));
    }
    {
        counted_retries c;
        c.r.rename_tries = 2;
        c.r.rename_pause_ms = 7;
        EXPECT_FALSE(rename_retry(from.string(), (d.path / "no" / "f").string(), c.r));
        EXPECT_EQ(c.pauses, std::vector<int>{7});
    }
    {
        counted_retries c;
        EXPECT_TRUE(rename_retry(from.string(), (d.path / "f").string(), c.r));
        EXPECT_TRUE(c.pauses.empty());
        EXPECT_EQ(get(d.path / "f"), "x");
    }
    // A directory with a file in it cannot be unlinked: every try fails, each followed by a pause.
    fs::create_directories(d.path / "busy");
    put(d.path / "busy" / "inner", "y");
    {
        counted_retries c;
        int failed = 0;
        EXPECT_FALSE(remove_retry((d.path / "busy").string(), c.r, [&failed](int, int err) {
            ++failed;
            EXPECT_NE(err, 0);
        }));
        EXPECT_EQ(failed, 9);
        EXPECT_EQ(c.pauses, std::vector<int>(9, 200));
    }
    {
        counted_retries c;
        EXPECT_TRUE(remove_retry((d.path / "f").string(), c.r));
        EXPECT_FALSE(fs::exists(d.path / "f"));
        EXPECT_TRUE(remove_retry((d.path / "f").string(), c.r));  // already gone
        EXPECT_TRUE(c.pauses.empty());
    }
}

TEST(LineFile, ReplaceSwapsTheWholeFile) {
    temp_dir d;
    const fs::path p = d.path / "f.dat";
    const fs::path tmp = d.path / "f_1.tmp";
    put(p, "old text that is longer\n");
    ASSERT_TRUE(replace_file(p.string(), tmp.string(), "new 1\n"));
    EXPECT_EQ(get(p), "new 1\n");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(mode_of(p), 0600u);
    // A temporary file that cannot be made leaves the old file alone.
    counted_retries c;
    EXPECT_FALSE(replace_file(p.string(), (d.path / "no" / "f.tmp").string(), "lost\n", c.r));
    EXPECT_EQ(get(p), "new 1\n");
    EXPECT_TRUE(c.pauses.empty());
}

// The replacement for a directory another user can write: never through a
// planted name, mode and owner whatever the umask, old or new file only.
TEST(ReplaceFileAt, PlantedLinksAreReplacedNotFollowed) {
    temp_dir d;
    const fs::path victim = d.path / "victim";
    put(victim, "victim\n");
    fs::create_symlink(victim, d.path / "target");
    replace_options o;
    o.mode = 0640;
    const mode_t old_mask = ::umask(0077);
    replace_result r = replace_file(( d.path / "target").string(), "new\n", o);
    ::umask(old_mask);
    ASSERT_TRUE(r);
    EXPECT_EQ(get(victim), "victim\n");
    EXPECT_FALSE(fs::is_symlink(d.path / "target"));
    EXPECT_EQ(get(d.path / "target"), "new\n");
    struct stat st;
    ASSERT_EQ(::stat((d.path / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing else is left in the directory.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(d.path)) entries += e.path().filename() != "victim";
    EXPECT_EQ(entries, 1);
}

TEST(ReplaceFileAt, KeepExistingLeavesAnyEntry) {
    temp_dir d;
    put(d.path / "file", "old\n");
    fs::create_symlink("/nonexistent", d.path / "dangling");
    replace_options o;
    o.keep_existing = true;
    for (const char* name : {"file", "dangling"}) {
        replace_result r = replace_file((d.path / name).string(), "new\n", o);
        EXPECT_EQ(r.state, replace_result::status::kept) << name;
    }
    EXPECT_EQ(get(d.path / "file"), "old\n");
    EXPECT_TRUE(fs::is_symlink(d.path / "dangling"));
    EXPECT_EQ(replace_file((d.path / "fresh").string(), "new\n", o).state, replace_result::status::written);
}

TEST(ReplaceFileAt, FailedRenameLeavesTheOldFileAndNoTemporary) {
    temp_dir d;
    fs::create_directory(d.path / "dir");
    put(d.path / "dir" / "inside", "x");
    replace_options o;
    o.temp_prefix = ".t-";
    // A non-empty directory cannot be replaced by a file.
    replace_result r = replace_file((d.path / "dir").string(), "new\n", o);
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(d.path / "dir"));
    for (const auto& e : fs::directory_iterator(d.path))
        EXPECT_FALSE(e.path().filename().string().starts_with(".t-")) << e.path();
    EXPECT_FALSE(replace_file((d.path / "a/b").string(), "x", o));  // missing directory
    EXPECT_FALSE(replace_file_at(AT_FDCWD, "a/b", "x", o));         // not one name
}
