/*
 * Tests the routines that treat user.dat as plain lines of key and value, without building a full
 * settings object. They split a line, read up to a given key, copy the file without some keys,
 * append lines, and put a new text in place through a temporary file and a rename. Editing lines
 * breaks the file's line count, so the edited text ends with a line that turns the count off, and
 * the full reader is then used to prove that the result is still accepted.
 */
#include "tests/unit/web/user/user_file_fixture.h"

#include "web/user/user_dat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Taken from the source tree named by the build, so the tests do not depend on the directory they
// are started in.
const fs::path k_golden = fs::path(QB_SOURCE_DIR) / "tests/unit/web/user/golden_userdat";

}  // namespace

// Every reader of the file cuts a line the same way: by its key's limit,
// the key at k_str_max and a NUL, the value at CR, LF or NUL.
TEST(UserDat, SplitCutsByTheKeysLimits) {
    struct row {
        const char* what;
        std::string line;
        std::string key;
        std::size_t value_size;
        std::string value_start;
    };
    // The line limit covers the key and the blank: "sig " takes 4 of 16384 characters and
    // "real_name " takes 10 of 2046. An overlong key is cut to 511, yet its value is still found
    // behind the blank. The s suffix on some literals keeps the embedded NUL, which would
    // otherwise end the string.
    const row rows[] = {
        {"signature keeps a long line", "sig " + std::string(20000, 's'), "sig", 16384 - 4, "sss"},
        {"address keeps a long line", "uaddress " + std::string(20000, 'a'), "uaddress", 16384 - 9, "aaa"},
        {"other keys are cut", "real_name " + std::string(3000, 'r'), "real_name", 2046 - 10, "rrr"},
        {"a key alone", "keyalone", "keyalone", 0, ""},
        {"a key too long", std::string(600, 'k') + " v", std::string(511, 'k'), 1, "v"},
        {"a key with a NUL", "ke\0y v"s, "ke", 1, "v"},
        {"the value ends at CR", "k a\rb", "k", 1, "a"},
        {"the value ends at NUL", "k a\0b"s, "k", 1, "a"},
        {"the LF is not part of it", "k a b\n", "k", 3, "a b"},
        {"an empty value", "k ", "k", 0, ""},
    };
    for (const row& r : rows) {
        const kv_line got = user_dat_split(r.line);
        EXPECT_EQ(got.key, r.key) << r.what;
        EXPECT_EQ(got.value.size(), r.value_size) << r.what;
        EXPECT_EQ(got.value.substr(0, r.value_start.size()), r.value_start) << r.what;
    }
}

TEST(UserDat, ReadStopsAfterTheStopKey) {
    user_file_env env;
    env.put(env.dat(), user_file_env::get(k_golden / "full_in.dat"));
    const auto head = user_dat_read(env.dat().string(), "last_login");
    ASSERT_TRUE(head);
    ASSERT_FALSE(head->empty());
    EXPECT_EQ(head->front().key, "has_checksum");
    EXPECT_EQ(head->back().key, "last_login");
    EXPECT_EQ(head->back().value, "1700000100");
    // Stopping early spares a caller that needs only the head of the file from reading the rest;
    // the stop key itself is still included.
    for (const kv_line& l : *head) EXPECT_NE(l.key, "diskuse");  // written after last_login
    const auto all = user_dat_read(env.dat().string());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->back().key, "checksum");
    // A missing file gives an empty optional, which a caller can tell from a file without lines.
    EXPECT_FALSE(user_dat_read((env.work / "none" / "user.dat").string()));
}

// Another user's file copied without some keys, with lines added, reads
// back: "has_checksum 0" at the end turns off the count the copy broke.
TEST(UserDat, FileChangedLineByLineReadsBack) {
    user_file_env env;
    env.put(env.dat(), user_file_env::get(k_golden / "full_in.dat"));
    const std::string dat = env.dat().string();
    // The keys are given with their colon where the file has one, and every line with such a key
    // goes, both af: lines included.
    const auto copy = user_dat_copy_without(dat, {"af:", "rf:", "parent"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->find("\naf: "), std::string::npos);
    EXPECT_EQ(copy->find("\nparent "), std::string::npos);
    EXPECT_NE(copy->find("\nch: kid@example.org\n"), std::string::npos);  // kept as it was
    // The difference in size is exactly the four removed lines, so nothing else was added or
    // dropped.
    EXPECT_EQ(copy->size(), user_file_env::get(env.dat()).size() - "parent mum@example.org\naf: friend@example.org\n"
                                                                      "af: pal@example.org\nrf: spam@example.org\n"s.size());

    // The copy alone fails the line count.
    const std::string udir = env.udir().string();
    ASSERT_TRUE(user_dat_replace(dat, udir + "/user_1.tmp", *copy, [](int) {}));
    {
        user_store st = env.store();
        // The file's login token is 4242. With the matching cookie, the failure below can only
        // come from the line count.
        st.req.utokc_cookie = "4242";
        EXPECT_EQ(user_store_read(st, false, false), 0);
    }
    // The file is put down afresh, because the failed read above may have moved it out of the way.
    env.put(env.dat(), user_file_env::get(k_golden / "full_in.dat"));
    // The second value tries to smuggle in an rf: line. The appendix turns the line break into a
    // blank, so the text stays part of the diskuse value.
    const std::string text = *user_dat_copy_without(dat, {"af:", "rf:", "parent"}) +
                             user_dat_appendix({{"af:", "new@example.org"}, {"diskuse", "77\nrf: sneaked@example.org"}});
    EXPECT_TRUE(text.ends_with("af: new@example.org\ndiskuse 77 rf: sneaked@example.org\nhas_checksum 0\n"));
    ASSERT_TRUE(user_dat_replace(dat, udir + "/user_1.tmp", text, [](int) {}));
    EXPECT_FALSE(fs::exists(udir + "/user_1.tmp"));
    user_store st = env.store();
    st.req.utokc_cookie = "4242";
    ASSERT_EQ(user_store_read(st, false, false), 1) << (env.errors.empty() ? "" : env.errors.back());
    EXPECT_EQ(st.s->accept, std::vector<std::string>{"new@example.org"});
    EXPECT_TRUE(st.s->reject.empty());
    EXPECT_FALSE(st.s->parent);
    // The number is read up to the blank, so the rest of that value does no harm.
    EXPECT_EQ(st.s->diskuse, 77);
    EXPECT_EQ(st.s->real_name, "Jo Smith");
    EXPECT_EQ(env.var("u_colour"), "blue");

    // Lines appended to the file itself.
    ASSERT_TRUE(user_dat_append(dat, {{"diskuse", "5"}}));
    EXPECT_TRUE(user_file_env::get(env.dat()).ends_with("has_checksum 0\ndiskuse 5\nhas_checksum 0\n"));
    user_store again = env.store();
    again.req.utokc_cookie = "4242";
    ASSERT_EQ(user_store_read(again, false, false), 1);
    // The appended line comes after the earlier "diskuse 77", and the later of two lines with the
    // same key wins.
    EXPECT_EQ(again.s->diskuse, 5);
}

// A replacement that cannot rename keeps its temporary file (the reader
// looks for it) after the writer's tries, with the pauses between them.
TEST(UserDat, ReplaceRetriesTheRenameAsTheWriterDoes) {
    user_file_env env;
    const fs::path udir = env.udir();
    fs::create_directories(udir / "user.dat" / "busy");  // a directory in the way
    std::vector<int> pauses;
    const std::string tmp = (udir / "user_9.tmp").string();
    // The pause is passed in as a function, so the test records the waits and does not sleep.
    EXPECT_FALSE(user_dat_replace((udir / "user.dat").string(), tmp, "x 1\n", [&pauses](int ms) { pauses.push_back(ms); }));
    // There is one pause fewer than there are tries, as no wait follows the last failure.
    EXPECT_EQ(pauses, std::vector<int>(k_user_rename_tries - 1, k_user_rename_pause_ms));
    EXPECT_EQ(user_file_env::get(tmp), "x 1\n");
    const replace_retries r = user_dat_retries();
    EXPECT_EQ(r.rename_tries, 5);
    EXPECT_EQ(r.remove_tries, 9);
}
