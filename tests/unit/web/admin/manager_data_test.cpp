/*
 * Pins down the text handling behind the administrator commands: changing one key in a user's
 * key/value text, vetting posted keys and inputs, writing the manager record and reading it back,
 * and judging from a user's stored lines whether to remove or purge. The larger tests walk tables
 * whose case name is printed on failure. Text, lines and the current time are handed in by the
 * tests, so the limits can be hit to the second.
 */
#include "web/admin/manager_data.h"

#include <gtest/gtest.h>

namespace {

struct update_case {
    const char* name;
    const char* text;
    const char* key;
    const char* value;
    bool add, blank_only;
    const char* want;
    int modified, added;
};

TEST(UserUpdateText, Table) {
    const update_case cases[] = {
        {"replace", "a 1\nrefresh 5\nb 2\n", "refresh", "9", false, false, "a 1\nrefresh 9\nb 2\n", 1, 0},
        {"absent unchanged", "a 1\n", "refresh", "9", false, false, "a 1\n", 0, 0},
        {"empty value drops", "refresh 5\nb 2\nrefresh 6\n", "refresh", "", false, false, "b 2\nhas_checksum 0\n", 2, 0},
        {"prefix matches longer key", "page 1\npage_size 20\n", "page", "3", false, false, "page 3\npage 3\n", 2, 0},
        {"add when missing", "a 1\n", "k", "v", true, false, "a 1\nk v\nhas_checksum 0\n", 0, 1},
        {"blank only keeps a value", "k old\n", "k", "v", false, true, "k old\n", 0, 0},
        {"blank only fills empty", "k \n", "k", "v", false, true, "k v\n", 1, 0},
        {"blank only adds missing", "a 1\n", "k", "v", false, true, "a 1\nk v\nhas_checksum 0\n", 0, 1},
        {"flag with empty value", "a 1\n", "k", "", true, false, "a 1\nk \nhas_checksum 0\n", 0, 1},
        {"line break in value stays one line", "k 1\n", "k", "x\r\ny 2", false, false, "k x  y 2\n", 1, 0},
        {"key only at line starts", "sig xx refresh 5\n", "refresh", "9", false, false, "sig xx refresh 5\n", 0, 0},
    };
    for (const update_case& c : cases) {
        // Replacing leaves the other lines alone, while dropping or adding a line also appends
        // "has_checksum 0". With "refresh 5", "b 2", "refresh 6" and an empty value, both refresh
        // lines go, modified is 2 and the text ends in that extra line.
        const user_update_result r = user_update_text(c.text, c.key, c.value, c.add, c.blank_only);
        EXPECT_EQ(r.text, c.want) << c.name;
        EXPECT_EQ(r.modified, c.modified) << c.name;
        EXPECT_EQ(r.added, c.added) << c.name;
    }
}

// A key becomes the start of a stored line, so a space or line break in it would shift the
// key/value split or begin another line.
TEST(ManagerKey, RefusesOddAndReservedKeys) {
    const std::pair<const char*, bool> cases[] = {
        {"refresh", true},      {"page_size", true}, {"a:b", true},        {"", false},
        {"bad key", false},     {"k\nx", false},     {"login_name", false}, {"login", false},
        {"session_key", false}, {"pop", false},      {"pophost", false},    {"pass_checked", false},
        {"has_checksum", false}, {"check", false},
    };
    for (const auto& [key, ok] : cases) EXPECT_EQ(manager_key_ok(key), ok) << key;
}

TEST(ManagerInput, DaysBoxesAndSecret) {
    EXPECT_EQ(manager_kill_days("-30"), 0);
    EXPECT_EQ(manager_kill_days("30"), 30);
    EXPECT_EQ(manager_kill_days("x"), 0);
    EXPECT_TRUE(manager_box_on("on"));
    EXPECT_TRUE(manager_box_on("ON"));
    // Just the all-lower and all-upper spellings count as ticked; mixed case does not.
    EXPECT_FALSE(manager_box_on("On"));
    EXPECT_FALSE(manager_box_on(""));
    EXPECT_TRUE(secret_equal("s3cret", "s3cret"));
    EXPECT_FALSE(secret_equal("s3cret", "s3cre"));
    EXPECT_FALSE(secret_equal("s3cret", "S3cret"));
    EXPECT_FALSE(secret_equal("", "x"));
}

TEST(ManagerFile, RoundTripAndCleanValues) {
    manager_rec m;
    m.last_purge = 77;
    m.tcode = 123456;
    m.upurge = true;
    m.ukill_days = 30;
    m.uwild = "a*";
    m.uset = "refresh";
    // The line break is the point of this value: written as it stands, it would put a second
    // last_purge line into the record. It has to come back as one line with a space instead.
    m.uval = "1\nlast_purge 0";
    const std::string text = manager_format(m);
    std::vector<kv_line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        lines.push_back(kv_split(text.substr(pos, end - pos)));
        // Relies on each formatted line ending in a line break. Without the last one, end would be
        // npos and end + 1 would wrap to 0, starting the loop over.
        pos = end + 1;
    }
    const manager_rec r = manager_parse(lines);
    EXPECT_EQ(r.last_purge, 77);
    EXPECT_EQ(r.tcode, 123456);
    EXPECT_TRUE(r.upurge);
    EXPECT_EQ(r.ukill_days, 30);
    EXPECT_EQ(r.uwild, "a*");
    EXPECT_EQ(r.uval, "1 last_purge 0");
}

struct purge_case {
    const char* name;
    std::vector<kv_line> lines;
    long kill_days, logout_mins;
    bool remove, purge, logged_out;
};

TEST(PurgeRead, Table) {
    // Idle time counts from log_time, not last_login: a login 9000 seconds ago with activity 60
    // seconds ago stays. Both limits are exclusive, so 3600 seconds idle is kept at 60 minutes and
    // 3660 is purged.
    const long now = 10'000'000;
    auto t = [](long v) { return std::to_string(v); };
    const purge_case cases[] = {
        {"idle one minute past", {{"last_login", t(now - 9000)}, {"log_time", t(now - 61 * 60)}}, 0, 60, false, true, false},
        {"idle exactly the limit", {{"last_login", t(now - 9000)}, {"log_time", t(now - 60 * 60)}}, 0, 60, false, false, false},
        {"long logged in, still active", {{"last_login", t(now - 9000)}, {"log_time", t(now - 60)}}, 0, 60, false, false, false},
        {"logged out", {{"last_login", "0"}, {"log_time", t(now - 61 * 60)}}, 0, 60, false, false, true},
        {"unused 31 days", {{"last_login", "0"}, {"log_time", t(now - 31 * 86400)}}, 30, 60, true, false, true},
        {"unused exactly 30 days", {{"last_login", "0"}, {"log_time", t(now - 30 * 86400)}}, 30, 60, false, false, true},
        {"no day limit", {{"last_login", "0"}, {"log_time", t(now - 300 * 86400)}}, 0, 60, false, false, true},
        {"last value counts", {{"log_time", t(now - 40 * 86400)}, {"last_login", "0"}, {"log_time", t(now - 86400)}}, 30, 60,
         false, false, true},
    };
    for (const purge_case& c : cases) {
        const purge_scan p = purge_read(c.lines, now, c.kill_days, c.logout_mins, "Trash Can");
        EXPECT_EQ(p.remove, c.remove) << c.name;
        EXPECT_EQ(p.purge, c.purge) << c.name;
        EXPECT_EQ(p.logged_out, c.logged_out) << c.name;
    }
}

TEST(PurgeRead, SumsOnceTrashAndAccounts) {
    const std::vector<kv_line> lines = {{"diskuse", "100"}, {"msgs", "3"},        {"diskuse", "40"},
                                        {"folder", "2 Trash Can"}, {"pophost", "0 mail.example\tpia\tSEALED\t1"}};
    // A repeated key replaces the earlier value, so diskuse is 40 and not 140. The folder line
    // counts as trash because its name equals the last argument.
    const purge_scan p = purge_read(lines, 0, 0, 60, "Trash Can");
    EXPECT_EQ(p.diskuse, 40);
    EXPECT_EQ(p.msgs, 3);
    EXPECT_EQ(p.trash, 2);
    EXPECT_EQ(p.slots[0].host, "mail.example");
    EXPECT_EQ(p.slots[0].user, "pia");
    EXPECT_EQ(p.slots[0].del, 1);
}

}  // namespace
