#include "lib/lang.h"

#include "lib/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch directory for translation files, and captured reports; the
// translation table starts empty in every test.
class Lang : public ::testing::Test {
protected:
    fs::path dir;
    std::vector<std::string> errors, debug;

    void SetUp() override {
        // Process id and test name together keep the directories apart when several test processes
        // run at once.
        dir = fs::temp_directory_path() /
              ("lang_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        lang_reset();
        report_reset();
        report_sinks s;
        // Both sinks hold a pointer to this fixture, so they must not be called once it is gone;
        // TearDown resets the reports before anything else.
        s.error = [this](const std::string& t) { errors.push_back(t); };
        s.debug = [this](const std::string& t) { debug.push_back(t); };
        report_install(s);
    }
    void TearDown() override {
        report_reset();
        lang_reset();
        fs::remove_all(dir);
    }
    // Binary mode keeps \r\n as two bytes for the CRLF cases. The stream is a temporary, so the
    // file is flushed and closed before the path is returned.
    std::string file(const std::string& name, const std::string& content) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Counts messages, not occurrences: a message holding the part twice adds one.
    int debug_count(const std::string& part) const {
        int n = 0;
        for (const auto& d : debug)
            if (d.find(part) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace

TEST_F(Lang, PairsTranslate) {
    // The doubled backslash puts a backslash and an n into the file, which the reader turns into a
    // real line end. That is why the E34 key matches only with \n at its end.
    std::string p = file("lang.txt",
                         "# comment\n"
                         "Error processing command\n"
                         "Fehler beim Verarbeiten\n"
                         "E34: Folder size exceeded %d  %d\\n\n"
                         "E34: Ordner zu gross %d  %d\\n\n"
                         "Untranslated\n"
                         "\n"
                         "CRLF key\r\n"
                         "CRLF value\r\n");
    EXPECT_EQ(lang_read(p), 1);
    // The pair with the empty translation is counted too; the comment line is not.
    EXPECT_EQ(lang_count(), 4u);
    struct Case { const char* in; const char* out; } cases[] = {
        {"Error processing command", "Fehler beim Verarbeiten"},
        {"E34: Folder size exceeded %d  %d\n", "E34: Ordner zu gross %d  %d\n"},
        {"E34: Folder size exceeded %d  %d", "E34: Folder size exceeded %d  %d"},  // exact match
        {"error processing command", "error processing command"},              // case matters
        {"Untranslated", "Untranslated"},  // an empty second line is no translation
        {"CRLF key", "CRLF value"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lang_get(c.in), c.out) << c.in;
    EXPECT_TRUE(errors.empty());
}

TEST_F(Lang, FileStructure) {
    // An empty line ends reading only where a key is due, so b stays untranslated in the second
    // case. In the last case both # lines are skipped: had the second been taken as a key, it
    // would have paired with a, and a would not show A. In the escapes case \r and \n are
    // converted, while \t stays as two characters.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<std::string, std::string>> expect;  // key -> shown
    } cases[] = {
        {"comment as translation", "key\n# not a comment\n", {{"key", "# not a comment"}}},
        {"empty line ends reading", "a\nA\n\nb\nB\n", {{"a", "A"}, {"b", "b"}}},
        {"missing last translation", "a\nA\nb", {{"a", "A"}, {"b", "b"}}},
        {"no line end at the end", "a\nA", {{"a", "A"}}},
        {"escapes", "x\\r\\n\\t\n\\ny\\\\n\n", {{"x\r\n\\t", "\ny\\\n"}}},
        {"first match wins", "a\nA1\na\nA2\n", {{"a", "A1"}}},
        {"comment before first line only", "#c\n#c\na\nA\n", {{"a", "A"}, {"#c", "#c"}}},
    };
    for (const auto& c : cases) {
        lang_reset();
        ASSERT_EQ(lang_read(file(std::string(c.name) + ".txt", c.content)), 1) << c.name;
        for (const auto& [key, shown] : c.expect) EXPECT_EQ(lang_get(key), shown) << c.name;
    }
}

TEST_F(Lang, AtMostAThousandPairs) {
    std::string content;
    // Writes k0 to k1004. The pairs from k1000 on are dropped, and lang_read still reports
    // success.
    for (int i = 0; i < 1005; ++i)
        content += "k" + std::to_string(i) + "\nv" + std::to_string(i) + "\n";
    ASSERT_EQ(lang_read(file("many.txt", content)), 1);
    EXPECT_EQ(lang_count(), lang_pairs_max);
    EXPECT_EQ(lang_get("k999"), "v999");
    EXPECT_EQ(lang_get("k1000"), "k1000");
}

TEST_F(Lang, OverLongLinesAreCutNotSplit) {
    std::string long_key(600, 'k');
    std::string content = long_key + "\n" + "translated\n" + "next\n" + "NEXT\n";
    // The rest of the 600-character line has to be thrown away. Read as a line of its own it would
    // become the translation, and the following pairs would shift by one line.
    ASSERT_EQ(lang_read(file("long.txt", content)), 1);
    EXPECT_EQ(lang_count(), 2u);
    EXPECT_EQ(lang_get(long_key.substr(0, lang_line_max)), "translated");
    EXPECT_EQ(lang_get("next"), "NEXT");  // the pairs after it are not shifted
    EXPECT_EQ(debug_count("longer than 511"), 1);

    lang_reset();
    std::string fits(510, 'f');  // 510 characters and the line end: 511
    ASSERT_EQ(lang_read(file("fits.txt", fits + "\nF\n")), 1);
    EXPECT_EQ(lang_get(fits), "F");
    // Still 1, from the first file: lang_reset does not clear the captured messages, so the line
    // of exactly 511 added none.
    EXPECT_EQ(debug_count("longer than 511"), 1);
}

TEST_F(Lang, TranslationsMustKeepTheConversions) {
    // A translated text may serve as a printf format with the original's arguments, so its
    // conversions must agree in type and order. Flags, width and precision may differ: "%5.2f
    // %-10s" and "%f %s" both give f,s. A star takes an argument of its own, so "%*d" and "%d" do
    // not match.
    std::string p = file("fmt.txt",
                         "ok %s has %d\n"
                         "OK %s hat %d\n"
                         "swapped %s %d\n"
                         "SWAPPED %d %s\n"
                         "extra %s\n"
                         "EXTRA %s %s\n"
                         "fewer %s %s\n"
                         "FEWER %s\n"
                         "writes %d\n"
                         "WRITES %d%n\n"
                         "long %ld\n"
                         "LONG %d\n"
                         "percent 100%% %s\n"
                         "PROZENT %s 100%%\n"
                         "width %5.2f %-10s\n"
                         "BREITE %f %s\n"
                         "star %*d\n"
                         "STERN %d\n"
                         "plain\n"
                         "PLAIN\n"
                         "no args\n"
                         "HAS %s\n");
    // Refused pairs do not make the read fail; their keys just show untranslated.
    ASSERT_EQ(lang_read(p), 1);
    struct Case { const char* key; const char* shown; } cases[] = {
        {"ok %s has %d", "OK %s hat %d"},
        {"swapped %s %d", "swapped %s %d"},
        {"extra %s", "extra %s"},
        {"fewer %s %s", "fewer %s %s"},
        {"writes %d", "writes %d"},
        {"long %ld", "long %ld"},
        {"percent 100%% %s", "PROZENT %s 100%%"},
        {"width %5.2f %-10s", "BREITE %f %s"},
        {"star %*d", "star %*d"},
        {"plain", "PLAIN"},
        {"no args", "no args"},
    };
    for (const auto& c : cases) EXPECT_EQ(lang_get(c.key), c.shown) << c.key;
    // The seven are swapped, extra, fewer, writes, long, star and no args.
    EXPECT_EQ(debug_count("refused"), 7);
    EXPECT_EQ(debug_count("%n"), 1);
}

TEST_F(Lang, ConversionLists) {
    // Each star is listed as an entry and length modifiers stay with their letter. "%%s" is an
    // escaped percent sign followed by a plain s, so it lists nothing. A percent sign that starts
    // no complete conversion is listed as "%", which keeps it from matching a text without one.
    struct Case { const char* fmt; const char* list; } cases[] = {
        {"none", ""},          {"%s", "s"},           {"%%s", ""},
        {"%-5.3lu x %c", "lu,c"}, {"%*.*f", "*,*,f"}, {"%lld%hhx", "lld,hhx"},
        {"%zu%n", "zu,n"},     {"end %", "%"},        {"%5%", "%"},
    };
    for (const auto& c : cases) EXPECT_EQ(lang_conversions(c.fmt), c.list) << c.fmt;
}

TEST_F(Lang, ReadPaths) {
    std::string good = file("good.txt", "a\nA\n");
    std::string other = file("other.txt", "a\nB\n");
    std::string missing = (dir / "missing.txt").string();

    EXPECT_EQ(lang_read(good), 1);
    EXPECT_EQ(lang_get("a"), "A");
    EXPECT_EQ(lang_read(good), 1);  // the same path: nothing changes
    EXPECT_EQ(lang_read(other), 1);
    EXPECT_EQ(lang_get("a"), "B");

    EXPECT_EQ(lang_read(missing), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Could not open language file " + missing + "\n");
    EXPECT_EQ(lang_get("a"), "a");  // translation is off
    // A return of 1 therefore does not prove that translation is on. The failed path is
    // remembered, which also prevents a second error report.
    EXPECT_EQ(lang_read(missing), 1);  // the same path again: 1, still off
    EXPECT_EQ(lang_get("a"), "a");
    EXPECT_EQ(errors.size(), 1u);

    // This path was read before, but the last one tried was the missing file, so it is loaded
    // afresh.
    EXPECT_EQ(lang_read(good), 1);  // a good file switches it on again
    EXPECT_EQ(lang_get("a"), "A");
    // An empty path counts as a failure and switches translation off.
    EXPECT_EQ(lang_read(""), 0);
    EXPECT_EQ(lang_get("a"), "a");
}

TEST_F(Lang, OffLogsNothing) {
    ASSERT_EQ(lang_read(file("f.txt", "a\nA\n")), 1);
    EXPECT_EQ(lang_get("zzz"), "zzz");
    EXPECT_EQ(debug_count("No language translation for zzz\n tried 1"), 1);
    lang_off();
    // Drops the message from the lookup above, so that only calls made after lang_off can fill the
    // vector.
    debug.clear();
    EXPECT_EQ(lang_get("a"), "a");
    EXPECT_EQ(lang_get("zzz"), "zzz");
    EXPECT_TRUE(debug.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Lang, GetBeforeRead) {
    EXPECT_EQ(lang_get("hello"), "hello");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "lang_get was called before lang_read\n");

    // An error sink that translates its own text does not loop.
    report_sinks s;
    s.error = [this](const std::string& t) { errors.push_back(lang_get(t)); };
    report_install(s);
    EXPECT_EQ(lang_get("again"), "again");
    // Just one more entry: the outer call reports, and the nested lang_get made by the sink
    // returns its text without reporting again.
    EXPECT_EQ(errors.size(), 2u);

    lang_reset();
    errors.clear();
    // Switching translation off counts as a decision, so lang_get no longer complains that nothing
    // was read.
    lang_off();  // start-up with no language_file setting
    EXPECT_EQ(lang_get("hello"), "hello");
    EXPECT_TRUE(errors.empty());
}

TEST_F(Lang, LookupAndUnescape) {
    ASSERT_EQ(lang_read(file("f.txt", "a\nA\nb\n\n")), 1);
    // Unlike lang_get, the lookup hands back an empty translation as it is, so a caller can tell
    // it from a missing key, which returns the key.
    EXPECT_EQ(lang_lookup("a"), "A");
    EXPECT_EQ(lang_lookup("b"), "");  // a pair with an empty translation
    EXPECT_EQ(lang_lookup(""), "");
    EXPECT_EQ(lang_lookup("c"), "c");
    // Only \n and \r are converted. An unknown escape and a lone backslash at the end stay as they
    // are.
    EXPECT_EQ(lang_unescape("a\\nb\\rc\\x\\"), "a\nb\rc\\x\\");
}

// A translated message with its arguments, cut at the caller's room.
TEST_F(Lang, FormatTranslatesThenCuts) {
    EXPECT_EQ(lang_read(file("lang.txt", "Folder %s holds %d\nOrdner %s: %d\n")), 1);
    EXPECT_EQ(lang_format(100, "Folder %s holds %d", "Inbox", 7), "Ordner Inbox: 7");
    EXPECT_EQ(lang_format(10, "Folder %s holds %d", "Inbox", 7), "Ordner Inb");
    EXPECT_EQ(lang_format(3, "Other %s", "text"), "Oth");
    EXPECT_EQ(lang_format(0, "Other %s", "text"), "");
    const std::string long_arg(3000, 'x');
    EXPECT_EQ(lang_format(2047, "Other %s", long_arg.c_str()).size(), 2047u);
}
