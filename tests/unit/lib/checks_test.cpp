/*
 * Pins what the text checks, the random source and the private file opener accept, refuse and
 * return. The text checks run through tables that pair an input with its expected answer. Two
 * random tests swap in their own byte sources, which share one call counter, so each zeroes the
 * counter, sets its source and clears it again before judging the outcome. The file test works in
 * a fresh temporary directory and changes the process umask while it runs.
 */
#include "lib/checks.h"

#include "lib/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

TEST(LineValueClean, BlanksLineBreaksAndNul) {
    struct row {
        std::string in;
        bool tab_too;
        std::string want;
    };
    // Each blanked byte becomes a space of its own, so \r\n gives two. Rows holding a NUL need the
    // s suffix, because a plain literal would end there on conversion to std::string.
    const std::vector<row> rows = {
        {"plain value", false, "plain value"},
        {"a\r\nb", false, "a  b"},
        {"x\ny\rz", false, "x y z"},
        {"nul\0here"s, false, "nul here"},
        {"tab\tkept", false, "tab\tkept"},
        {"tab\tgone", true, "tab gone"},
        {"\r\n\t\0"s, true, "    "},
        {"\xC4\xE4 8-bit", true, "\xC4\xE4 8-bit"},
        {"", true, ""},
    };
    for (const row& r : rows) EXPECT_EQ(line_value_clean(r.in, r.tab_too), r.want);
    // The length never changes, so no field can shift.
    EXPECT_EQ(line_value_clean("pw\nuser evil 1"s).find('\n'), std::string::npos);
}

TEST(ProtocolValue, RefusesCrLfNul) {
    struct row {
        std::string v;
        bool ok;
    };
    const std::vector<row> rows = {
        {"secret pass", true}, {"", true},        {"tab\tok", true},
        {"pw\r\nDELE 1", false}, {"pw\n", false}, {"\rpw", false},
        {"pw\0x"s, false},
    };
    for (const row& r : rows) EXPECT_EQ(protocol_value_ok(r.v), r.ok) << r.v;
}

TEST(UserVarName, OnlyWordCharacters) {
    for (const char* good : {"a", "Z9", "set_x", "_", "ABC_def_123"})
        EXPECT_TRUE(user_var_name_ok(good)) << good;
    // These are std::string, unlike the good names, so that "x\0y" arrives whole; as a C text it
    // would shrink to "x".
    for (std::string bad : {""s, "a b"s, "a-b"s, "a.b"s, "x\n"s, "x\0y"s, "na\xE4me"s, "x="s, "../x"s})
        EXPECT_FALSE(user_var_name_ok(bad)) << bad;
}

TEST(HostName, LowerCaseNamesWithOptionalPort) {
    // A single dot at the end is accepted, though two dots in a row are refused below. The highest
    // port is 65535, so 65536 fails on its value and not on its digit count.
    for (const char* good : {"mail.example.org", "localhost", "127.0.0.1", "a-b.c", "host:8080", "h:1",
                             "h:65535", "example.org."})
        EXPECT_TRUE(host_name_ok(good)) << good;
    for (std::string bad : {""s, "Mail.Example.org"s, "host name"s, "host:"s, ":80"s, "host:80a"s,
                            "host:123456"s, "host:65536"s, "h:1:2"s, "a/b"s, ".."s, "a..b"s, "../etc"s,
                            "h\n"s, "h\0x"s, "h_x"s, "[::1]"s, "h\xE4st"s})
        EXPECT_FALSE(host_name_ok(bad)) << bad;
}

TEST(PathName, LettersDigitsAndThreeMarks) {
    for (const char* good : {"inbox", "my_book-2", "page.tpl", "a.b.c", ".hidden", "x."})
        EXPECT_TRUE(name_ok(good)) << good;
    for (std::string bad : {""s, "."s, ".."s, "../etc"s, "a..b"s, "a/b"s, "/abs"s, "a\\b"s, "a b"s,
                            "x\0y"s, "x\n"s, "$inc"s, "n\xE4me"s, "~user"s, "a:b"s})
        EXPECT_FALSE(name_ok(bad)) << bad;
}

TEST(ConstTimeEqual, EqualOnlyForSameBytes) {
    struct row {
        std::string a, b;
        bool eq;
    };
    // The last row differs only after a NUL, so a comparison that stops there would take the two
    // for equal.
    const std::vector<row> rows = {
        {"", "", true},
        {"0123456789abcdef", "0123456789abcdef", true},
        {"0123456789abcdef", "0123456789abcdeF", false},
        {"0123456789abcdef", "0123456789abcde", false},
        {"abc", "abcabc", false},  // b repeating a's bytes must not pass
        {"abcabc", "abc", false},
        {"", "x", false},
        {"x", "", false},
        {"a\0b"s, "a\0c"s, false},
    };
    for (const row& r : rows) EXPECT_EQ(const_time_equal(r.a, r.b), r.eq) << r.a << " / " << r.b;
}

namespace {

// Counts calls to the replacement sources below. It must be zero before interrupted_then_short is
// set, since that source fails only on call 1.
int calls = 0;

ssize_t interrupted_then_short(void* buf, std::size_t len, unsigned) {
    ++calls;
    if (calls == 1) {
        errno = EINTR;
        return -1;
    }
    std::size_t n = len < 3 ? len : 3;  // short reads: the rest must be asked for again
    std::memset(buf, 0xAB, n);
    return static_cast<ssize_t>(n);
}

ssize_t broken(void*, std::size_t, unsigned) {
    ++calls;
    errno = ENOSYS;
    return -1;
}

}  // namespace

TEST(OsRandom, FillsTheWholeBuffer) {
    std::vector<unsigned char> a(16, 0), b(16, 0);
    ASSERT_TRUE(os_random_bytes(a.data(), a.size()));
    ASSERT_TRUE(os_random_bytes(b.data(), b.size()));
    EXPECT_NE(a, b);  // two 128-bit draws colliding means a broken source
    EXPECT_TRUE(os_random_bytes(nullptr, 0));
}

TEST(OsRandom, RetriesOnInterruptAndShortReads) {
    calls = 0;
    os_random_set_source(interrupted_then_short);
    std::vector<unsigned char> buf(10, 0);
    EXPECT_TRUE(os_random_bytes(buf.data(), buf.size()));
    os_random_set_source(nullptr);
    // One interrupted call, then reads of 3, 3, 3 and 1 bytes to fill 10.
    EXPECT_EQ(calls, 1 + 4);
    EXPECT_EQ(buf, std::vector<unsigned char>(10, 0xAB));
}

TEST(OsRandom, FailureIsReportedNotReplaced) {
    report_reset();
    std::string error;
    report_sinks s;
    // The sink holds a reference to the local error, so report_reset must run before this test
    // returns.
    s.error = [&](const std::string& t) { error = t; };
    report_install(s);
    calls = 0;
    os_random_set_source(broken);
    std::vector<unsigned char> buf(8, 0);
    EXPECT_FALSE(os_random_bytes(buf.data(), buf.size()));
    os_random_set_source(nullptr);
    report_reset();
    // ENOSYS ends the attempt at once, where EINTR was tried again.
    EXPECT_EQ(calls, 1);
    EXPECT_NE(error.find("getrandom"), std::string::npos);
    EXPECT_EQ(buf, std::vector<unsigned char>(8, 0));  // nothing made up in its place
}

TEST(FopenPrivate, NewFilesAreTheOwnersOnlyWhateverTheUmask) {
    char tmpl[] = "/tmp/qb_private_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // With no umask bits set, the 0600 checked below must come from fopen_private itself. The
    // umask belongs to the whole process, so the old one is put back after the loop.
    const mode_t old = ::umask(0);
    for (const char* mode : {"w", "wb", "a", "ab"}) {
        const std::string path = dir + "/f_" + mode;
        std::FILE* f = fopen_private(path, mode);
        ASSERT_NE(f, nullptr) << mode;
        std::fputs("one\n", f);
        std::fclose(f);
        // The second open meets an existing file, which is what tells the modes apart: 4 + 4 bytes
        // when appending, 4 when replacing.
        f = fopen_private(path, mode);
        std::fputs("two\n", f);
        std::fclose(f);
        struct stat sb {};
        ASSERT_EQ(::stat(path.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0600u) << mode;
        EXPECT_EQ(sb.st_size, mode[0] == 'a' ? 8 : 4) << mode;  // append keeps, write replaces
        ::unlink(path.c_str());
    }
    ::umask(old);
    EXPECT_EQ(fopen_private(dir + "/missing/f", "w"), nullptr);
    // Read straight after the failing open, before another call can change errno.
    EXPECT_EQ(errno, ENOENT);
    ::rmdir(dir.c_str());
}
