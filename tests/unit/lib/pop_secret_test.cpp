/*
 * The tests cover a site key and the two things made with it: sealed mail passwords and marks that
 * record when a password was last checked. site_key_load() derives the key from configured words
 * or keeps it in a file, and that key then goes into every seal, open and mark call. Opening
 * reports failure as an empty string and a mark check as false. Fixed stored values pin the
 * formats.
 */
#include "lib/pop_secret.h"

#include <gtest/gtest.h>

#include "tests/unit/temp_dir.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(PopSecret, SealOpensOnlyForTheSameKeyLoginAndSlot) {
    const std::string key = *site_key_load("configured secret", "");
    ASSERT_EQ(key.size(), k_site_key_bytes);
    // High bytes, a control byte and trailing blanks must all come back unchanged, so nothing may
    // trim or convert the text.
    const std::string pw = "p\xe4ss\x01w\xffrd \t";
    const std::string field = pop_password_seal(key, "jo@mail", 0, pw);
    // Nonce, encrypted text and tag are written as two hex digits a byte, and the encrypted text
    // is as long as the password.
    EXPECT_EQ(field.size(), 2 * (k_seal_nonce_bytes + pw.size() + k_seal_tag_bytes));
    EXPECT_EQ(field.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(pop_password_open(key, "jo@mail", 0, field), pw);
    EXPECT_NE(pop_password_seal(key, "jo@mail", 0, pw), field);  // a fresh nonce each time
    // Login and slot are bound into the seal, so a field copied to another user or slot does not
    // open.
    EXPECT_EQ(pop_password_open(key, "eve@mail", 0, field), "");
    EXPECT_EQ(pop_password_open(key, "jo@mail", 1, field), "");
    EXPECT_EQ(pop_password_open(*site_key_load("other", ""), "jo@mail", 0, field), "");
    std::string flipped = field;
    // Picks a digit that surely differs from the one there; a single changed digit must make the
    // whole field fail.
    flipped[30] = flipped[30] == '0' ? '1' : '0';
    EXPECT_EQ(pop_password_open(key, "jo@mail", 0, flipped), "");
    for (const char* junk : {"", "zz", "00", "abc", "0123456789abcdef0123"}) EXPECT_EQ(pop_password_open(key, "jo@mail", 0, junk), "");
    EXPECT_EQ(pop_password_seal(key, "jo@mail", 0, ""), "");
}

TEST(PopSecret, GeneratedKeyFileIsMadeOnceWithMode0600) {
    temp_dir d("qb_key");
    const std::string file = (d.path / "hide.key").string();
    // Several processes racing for the first key all end with the same one.
    for (int i = 0; i < 6; ++i) {
        // The parent starts all six without waiting in between, so that their first loads can
        // overlap.
        pid_t p = ::fork();
        // _exit() skips the exit handlers and buffered output the child inherited from the test
        // program.
        if (p == 0) _exit(site_key_load("", file) ? 0 : 1);
    }
    int status = 0;
    while (::wait(&status) > 0) EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto a = site_key_load("", file), b = site_key_load("", file);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A single entry means that no temporary file of a losing process stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

TEST(PopSecret, PassCheckedMark) {
    const std::string key = *site_key_load("k", "");
    const long t = 1'700'000'000, hour = 3600;
    const std::string mark = pass_checked_mac(key, "jo@mail", "secret", t);
    // The mark is 64 hex digits, a space and the time in decimal: 64 + 1 + 10 = 75 characters
    // here.
    EXPECT_EQ(mark.size(), 64u + 1 + std::to_string(t).size());
    EXPECT_TRUE(pass_checked_ok(key, "jo@mail", "secret", mark, t, hour));
    // The age limit is inclusive: exactly 3600 seconds pass, 3601 do not.
    EXPECT_TRUE(pass_checked_ok(key, "jo@mail", "secret", mark, t + hour, hour));
    struct refused {
        const char* why;
        std::string login, password, stored;
        long now;
    };
    const std::string digest = mark.substr(0, 64);
    // Each case spoils one thing only. The empty password comes with a mark properly made for it,
    // so the password itself is refused; the changed time is also given as `now`, so the age fits
    // and only the digest can fail.
    const refused cases[] = {
        {"other password", "jo@mail", "Secret", mark, t},
        {"other login", "eve@mail", "secret", mark, t},
        {"empty password", "jo@mail", "", pass_checked_mac(key, "jo@mail", "", t), t},
        {"no mark", "jo@mail", "secret", "", t},
        {"older than the age", "jo@mail", "secret", mark, t + hour + 1},
        {"from the future", "jo@mail", "secret", mark, t - 1},
        {"time changed", "jo@mail", "secret", digest + " " + std::to_string(t + 100), t + 100},
        {"a mark without a time", "jo@mail", "secret", digest, t},
        {"a time that is no number", "jo@mail", "secret", digest + " 17x", t},
        {"a huge time", "jo@mail", "secret", digest + " 99999999999999999999999999", t},
    };
    for (const refused& c : cases) EXPECT_FALSE(pass_checked_ok(key, c.login, c.password, c.stored, c.now, hour)) << c.why;
}

// Fields and marks already stored in users' files keep opening and matching:
// standard AES-256-GCM, HMAC-SHA-256 and SHA-256 answers computed elsewhere.
TEST(PopSecret, StoredFieldsAndMarksKeepTheirMeaning) {
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
    // A stored field is opened rather than a new one compared, because sealing takes a fresh nonce
    // each time.
    EXPECT_EQ(pop_password_open(key, "alice", 1,
                                "6465666768696a6b6c6d6e6f3874ae4b0a8c35ec5b1686f1b950693ccce8e506e164b408e33f"),
              "pop-secret");
    EXPECT_EQ(pass_checked_mac(key, "alice", "pw", 1700000000),
              "98dff8c3b25af03cf94a57033e38374107f849c50bdf12e8ded8f8327fd200a6 1700000000");
    const std::string hidden = *site_key_load("site words", "");
    std::string hex;
    // High half first, then low: the byte 0xb2 becomes "b2".
    for (unsigned char c : hidden) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_EQ(hex, "b27c003c478a2242dba91d5b8a3ec3425814ed8925e77afcf527e4568607b346");
}
