// Address books: the name check, sorting and cleaning of saved text, the
// cache, group paths and the alias search, against books in a temporary
// user directory.
#include "mail/abook/abook.h"

#include "lib/lang.h"
#include "lib/report.h"
#include "../../temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads in binary, so carriage returns and control bytes reach the comparisons unchanged. A file
// that cannot be opened gives an empty string, the same as an empty file; where the difference
// matters, check existence as well.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent directories and replaces a file already there. The stream is a temporary,
// closed at the end of the statement, so the text is on disk before the next call reads it.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// GoogleTest builds a new fixture object for each test, so the directory, the environment, the
// cache and the collected errors all start fresh. A test that loads the same book twice does so
// through one cache, as within one request.
class books : public ::testing::Test {
protected:
    // Must stay declared before work and me: members are initialised in declaration order, and
    // both paths are built from tmp.path.
    temp_dir tmp{"qb_abook"};
    fs::path work = tmp.path / "work";
    fs::path me = work / "a" / "me";
    abook_env env;
    abk_cache cache;
    std::vector<std::string> errors;

    void SetUp() override {
        fs::create_directories(me);
        env.user_dir = me.string();
        env.work_area = work.string();
        // Stands in for the login lookup: a login maps to a directory under work/o, and an empty
        // string means the login has none. Tests that need a group book put it in that tree, as in
        // work/o/bob/public_team.abk.
        env.owner_dir = [this](std::string_view login) {
            if (login.find('/') != std::string_view::npos || login.find("..") != std::string_view::npos) return std::string();
            return (work / "o" / std::string(login)).string();
        };
        report_reset();
        report_sinks s;
        // The sink captures this fixture, so it must not outlive it; TearDown resets the reporter
        // for that reason.
        s.error = [this](const std::string& t) { errors.push_back(t); };
        report_install(s);
        // The tests compare messages with their English text, so translation is switched off.
        lang_off();
    }
    void TearDown() override { report_reset(); }
    // The failure's text as a page shows it: a name is outside text and passes the escaper.
    static std::string shown(const abk_error& e) {
        // Only '<' is escaped here, which is enough to prove that names go through the escaper:
        // "<b>/x.y" is shown as "&lt;b>/x.y", with '>' untouched.
        return e.message.render({}, [](std::string_view t) {
            std::string out;
            for (char c : t) out += c == '<' ? std::string("&lt;") : std::string(1, c);
            return out;
        });
    }
    fs::path book(const std::string& name) { return me / (name + ".abk"); }
};

}  // namespace

// Blanks, tabs and bytes outside ASCII become one underscore per byte, so each two-byte é gives
// two and the name ends up as "__t__". Path and punctuation characters refuse the name instead.
// The limit is 100 bytes, and a refused character outranks length: 101 dots are refused, not
// too_long.
TEST(BookName, OneCheckForEveryEntryPoint) {
    struct row {
        std::string in;
        book_name_status status;
        std::string name;
    } rows[] = {
        {"", book_name_status::empty, ""},
        {"main", book_name_status::ok, "main"},
        {"Work-2024", book_name_status::ok, "Work-2024"},
        {"my book", book_name_status::ok, "my_book"},
        {"a_b", book_name_status::ok, "a_b"},
        {"tab\there", book_name_status::ok, "tab_here"},
        {"\xc3\xa9t\xc3\xa9", book_name_status::ok, "__t__"},
        {"../x", book_name_status::refused, ""},
        {"a/b", book_name_status::refused, ""},
        {"a\\b", book_name_status::refused, ""},
        {"c:", book_name_status::refused, ""},
        {"a,b", book_name_status::refused, ""},
        {"a.b", book_name_status::refused, ""},
        {"it's", book_name_status::refused, ""},
        {"say\"", book_name_status::refused, ""},
        {"me@host", book_name_status::refused, ""},
        {"50%", book_name_status::refused, ""},
        {std::string(100, 'x'), book_name_status::ok, std::string(100, 'x')},
        {std::string(101, 'x'), book_name_status::too_long, ""},
        {std::string(101, '.'), book_name_status::refused, ""},
    };
    for (const row& r : rows) {
        const book_name b = abook_name_check(r.in);
        EXPECT_EQ(b.status, r.status) << r.in;
        EXPECT_EQ(b.name, r.name) << r.in;
    }
}

// Dropping empty lines and ending the last line with a line feed happen with nosort too; the flag
// only keeps the order.
TEST(SortLines, CaseBlindNoLineLimitEmptyLinesGone) {
    struct row {
        std::string in;
        bool nosort;
        std::string out;
    } rows[] = {
        {"", false, ""},
        {"\n\n", false, ""},
        {"b\nA\nc", false, "A\nb\nc\n"},
        {"zed\nAnn\n\nann\nBob\n", false, "Ann\nann\nBob\nzed\n"},  // equal when folded: order kept
        {"b\nA\n\nc", true, "b\nA\nc\n"},
        {"[x\n_y\n", false, "[x\n_y\n"},
    };
    for (const row& r : rows) EXPECT_EQ(sort_lines(r.in, r.nosort), r.out) << r.in;

    // Numbers run from 112000 down to 100001, all six digits, so text order equals number order
    // and the input is exactly reversed. At 20 bytes a line this is 240000 bytes, enough to show a
    // limit on lines or size.
    std::string big;
    for (int i = 12000; i > 0; --i) big += "u" + std::to_string(100000 + i) + "@example.org\n";
    const std::string sorted = sort_lines(big, false);
    EXPECT_EQ(std::count(sorted.begin(), sorted.end(), '\n'), 12000);
    EXPECT_TRUE(sorted.starts_with("u100001@example.org\n"));
    EXPECT_TRUE(sorted.ends_with("u112000@example.org\n"));
}

// A carriage return vanishes only before a line feed or at the end of the text; elsewhere it
// becomes a blank. In "\r\r\n" the first is followed by another carriage return and turns into a
// blank, while the second belongs to the line end. The explicit length 5 keeps the zero byte,
// where a plain literal would stop.
TEST(BookTextClean, LineEndsAndControlBytes) {
    struct row {
        std::string in, out;
    } rows[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n", "a b\n"},
        {"x = a@b\r", "x = a@b"},
        {std::string("n\0ul\n", 5), "n ul\n"},
        {"\r\r\n", " \n"},
        {"keep\ttab\n", "keep\ttab\n"},
    };
    for (const row& r : rows) EXPECT_EQ(book_text_clean(r.in), r.out);
}

// An empty line comes back as an empty string and the end of the text as nullopt, so a loop must
// test for nullopt, not for emptiness.
TEST(LineWalker, LinesWithoutEndsAndCut) {
    const std::string text = "one\n\n" + std::string(600, 'x') + "\nlast";
    line_walker w(text);
    EXPECT_EQ(w.next_line(), "one");
    EXPECT_EQ(w.next_line(), "");
    // The 600-byte line is cut to 511 and its other 89 bytes are skipped, not handed out as a
    // further line: the next call returns "last".
    EXPECT_EQ(w.next_line(), std::string(511, 'x'));
    EXPECT_EQ(w.next_line(), "last");
    EXPECT_EQ(w.next_line(), std::nullopt);
    line_walker empty("");
    EXPECT_EQ(empty.next_line(), std::nullopt);
}

// A name counts only at the start of a line, in the same case, followed by optional blanks and
// '='. A name that ends the text with nothing but blanks after it gives at_end, a result apart
// from absent because the lookup stops on it. The 511-byte cut applies to the value alone: counted
// over the line, the seven bytes of "team = " would leave 504.
TEST(AliasScan, WhereAnOccurrenceCounts) {
    struct row {
        std::string text, name;
        alias_scan result;
        std::string value;
    } rows[] = {
        {"team = a@x, b@x\n", "team", alias_scan::found, "a@x, b@x"},
        {"x@y\nteam\t=\t  a@x\n", "team", alias_scan::found, "a@x"},
        {"teams = a@x\nteam = b@x\n", "team", alias_scan::found, "b@x"},
        {"myteam = a@x\nteam = b@x\n", "team", alias_scan::found, "b@x"},
        {"Team = a@x\n", "team", alias_scan::absent, ""},
        {"team a@x\nteam=b@x\n", "team", alias_scan::found, "b@x"},
        {"team=\n", "team", alias_scan::found, ""},
        {"x = team\n", "team", alias_scan::absent, ""},
        {"a@x\nteam", "team", alias_scan::at_end, ""},
        {"a@x\nteam  \t", "team", alias_scan::at_end, ""},
        {"team = a@x\r\n", "team", alias_scan::found, "a@x"},
        {"team = " + std::string(600, 'v') + "\n", "team", alias_scan::found, std::string(511, 'v')},
    };
    for (const row& r : rows) {
        std::string v;
        EXPECT_EQ(abk_alias_scan(r.text, r.name, v), r.result) << r.text;
        // The value is compared only for found; the rows set no expectation for it otherwise.
        if (r.result == alias_scan::found) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

TEST_F(books, MissingBookIsCreatedEmptyAndNotCached) {
    // Loading has a side effect here: a missing book is created on disk, and the caller gets empty
    // text without an error.
    EXPECT_EQ(abk_load(cache, env, "main").text, "");
    ASSERT_TRUE(fs::exists(book("main")));
    // The argument picks which entries are counted: false for the user's own books, true for group
    // books.
    EXPECT_EQ(cache.size(false), 0u);
    put(book("main"), "a@x\n");
    EXPECT_EQ(abk_load(cache, env, "main").text, "a@x\n");  // read again: the creation was not cached
    EXPECT_EQ(cache.size(false), 1u);
}

TEST_F(books, CacheKeepsTheFirstTextAndOverflowStillReads) {
    put(book("b"), "one\n");
    EXPECT_EQ(abk_load(cache, env, "b").text, "one\n");
    put(book("b"), "two\n");
    EXPECT_EQ(abk_load(cache, env, "b").text, "one\n");  // not refreshed within the request
    // With "b" already held, these 25 make 26 different names. The slots fill in order of loading,
    // so k24, the last one, finds none free and is read from disk at each call.
    for (int i = 0; i < 25; ++i) put(book("k" + std::to_string(i)), "entry " + std::to_string(i) + "\n");
    for (int i = 0; i < 25; ++i) EXPECT_EQ(abk_load(cache, env, "k" + std::to_string(i)).text, "entry " + std::to_string(i) + "\n");
    EXPECT_EQ(cache.size(false), k_abook_cache_slots);
    put(book("k24"), "changed\n");
    EXPECT_EQ(abk_load(cache, env, "k24").text, "changed\n");  // past the slots: read each time
}

TEST_F(books, RefusedNamesTouchNoFile) {
    // From the user directory, "../../etc/passwd" would lead to work/etc, still inside the
    // temporary directory, so a file created by mistake would show up in the count below.
    for (const char* bad : {"../../etc/passwd", "a.b", "x<y>@z", "c:d"}) {
        abk_text t = abk_load(cache, env, bad);
        EXPECT_EQ(t.error.code, abk_code::bad_name) << bad;
        const std::string text = shown(t.error);
        EXPECT_TRUE(text.starts_with("Invalid address book name ")) << text;
        EXPECT_EQ(text.find('<'), std::string::npos) << text;
        EXPECT_EQ(abk_save(cache, env, bad, "x\n").code, abk_code::bad_name);
        EXPECT_EQ(abk_delete(env, bad).code, abk_code::bad_name);
    }
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path)) files.push_back(e.path().string());
    EXPECT_EQ(files.size(), 3u);  // work, work/a, work/a/me and nothing else
}

TEST_F(books, SaveSortsCleansAndReplaces) {
    // An abk_error tests true when something failed, so EXPECT_FALSE means success. Cleaning comes
    // before sorting: the lone carriage return in the bob line becomes a blank and the line stays
    // whole, then the three lines are ordered without regard to case.
    EXPECT_FALSE(abk_save(cache, env, "friends", "zoe@x\r\nAnn <ann@x>\r\n\r\nbob@x\rnext\n"));
    EXPECT_EQ(slurp(book("friends")), "Ann <ann@x>\nbob@x next\nzoe@x\n");
    struct stat sb{};
    ASSERT_EQ(::stat(book("friends").c_str(), &sb), 0);
    // The saved book is readable and writable by its owner only.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    env.nosortaddr = true;
    EXPECT_FALSE(abk_save(cache, env, "friends", "b\na\n"));
    EXPECT_EQ(slurp(book("friends")), "b\na\n");
    EXPECT_FALSE(abk_save(cache, env, "friends", ""));
    EXPECT_EQ(slurp(book("friends")), "");
    // Any other extension would mean that a save left its temporary file behind.
    for (const auto& e : fs::directory_iterator(me)) EXPECT_EQ(e.path().extension(), ".abk") << e.path();
}

TEST_F(books, SaveOfTheCachedTextWritesNothing) {
    put(book("b"), "a\nb\n");
    abk_load(cache, env, "b");
    // With the file gone, any write would bring it back, which makes a skipped save visible.
    fs::remove(book("b"));
    // The comparison is made after sorting and against the cached text, not the disk: "b\na\n"
    // becomes "a\nb\n", which is what the load cached.
    EXPECT_FALSE(abk_save(cache, env, "b", "b\na\n"));
    EXPECT_FALSE(fs::exists(book("b")));  // the sorted text equals the cached one
    EXPECT_FALSE(abk_save(cache, env, "b", "c\n"));
    EXPECT_EQ(slurp(book("b")), "c\n");
}

TEST_F(books, FailedSaveKeepsTheOldBook) {
    put(book("b"), "old\n");
    env.pid = 4242;
    // The temporary file's name is built from env.pid. A directory of that name makes the open
    // fail whatever rights the test runs with.
    fs::create_directories(me / "abook_4242.tmp");  // the temporary file cannot be made
    const abk_error e = abk_save(cache, env, "b", "new\n");
    EXPECT_EQ(e.code, abk_code::io_failed);
    EXPECT_EQ(slurp(book("b")), "old\n");
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors.back().starts_with("Can't open address book for write ")) << errors.back();
}

TEST_F(books, DeleteRemovesTheFileAndLogsAMissingOne) {
    put(book("b"), "x\n");
    EXPECT_FALSE(abk_delete(env, "b"));
    EXPECT_FALSE(fs::exists(book("b")));
    // Deleting a missing book still counts as success for the caller and is only logged. The
    // single entry checked next also shows that the first delete logged nothing.
    EXPECT_FALSE(abk_delete(env, "b"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Cant delete ")) << errors[0];
}

// A group name is login/book. The prefix "public_" is added unless already there, and dots in the
// login become underscores, as in b.o.b to b_o_b. The path is worked out without looking for the
// file; a name that cannot give one yields an empty string.
TEST_F(books, GroupPaths) {
    put(work / "o" / "bob" / "public_team.abk", "t = a@x\n");
    struct row {
        std::string name, path;
    } rows[] = {
        {"bob/team", (work / "o" / "bob" / "public_team.abk").string()},
        {"bob/public_team", (work / "o" / "bob" / "public_team.abk").string()},
        {"b.o.b/team", (work / "o" / "b_o_b" / "public_team.abk").string()},
        {"bob/", ""},
        {"bob", ""},
        {"bob/../x", ""},
        {"bob/a.b", ""},
        {"bob/public_", ""},
        {"../x/team", ""},
    };
    for (const row& r : rows) EXPECT_EQ(abk_group_path(env, r.name), r.path) << r.name;
    EXPECT_EQ(abk_load_group(cache, env, "bob/team").text, "t = a@x\n");
    EXPECT_EQ(abk_load_group(cache, env, "bob/public_team").text, "t = a@x\n");
    // Both spellings lead to the same path and so share one cache entry.
    EXPECT_EQ(cache.size(true), 1u);
}

// Dots are replaced only in the part of the path below env.work_area: "w.1" stays as it is while
// the login a.b becomes a_b.
TEST_F(books, GroupPathKeepsDotsAboveTheWorkArea) {
    env.work_area = (tmp.path / "w.1").string();
    env.owner_dir = [this](std::string_view login) { return (tmp.path / "w.1" / std::string(login)).string(); };
    EXPECT_EQ(abk_group_path(env, "a.b/team"), (tmp.path / "w.1" / "a_b" / "public_team.abk").string());
}

// Unlike abk_list_items, this check does not drop empty items: a trailing or doubled comma gives
// an item without a slash and fails with no_slash. Blanks after a comma are accepted. The file
// must exist but may be empty, and for a missing one the message is the bare path.
TEST_F(books, CheckGroups) {
    put(work / "o" / "bob" / "public_team.abk", "");
    struct row {
        std::string list;
        abk_code code;
        std::string text;
    } rows[] = {
        {"", abk_code::ok, ""},
        {"bob/team", abk_code::ok, ""},
        {"bob/team, bob/public_team", abk_code::ok, ""},
        {"bob/team,", abk_code::no_slash, "No / in "},
        {"bob/team,,bob/team", abk_code::no_slash, "No / in "},
        {"bob", abk_code::no_slash, "No / in bob"},
        {"bob/", abk_code::bad_group, "Invalid group address book name: bob"},
        {"bob/a.b", abk_code::bad_group, "Invalid group address book name: bob/a.b"},
        {"<b>/x.y", abk_code::bad_group, "Invalid group address book name: &lt;b>/x.y"},
        {"bob/other", abk_code::group_missing, (work / "o" / "bob" / "public_other.abk").string()},
    };
    for (const row& r : rows) {
        const abk_error e = abk_check_groups(env, r.list);
        EXPECT_EQ(e.code, r.code) << r.list;
        EXPECT_EQ(shown(e), r.text) << r.list;
    }
}

TEST_F(books, AliasLookupOrder) {
    put(book("first"), "ann@x\nteam = a@x, b@x\n");
    put(book("second"), "team = other@x\nsolo = s@x\n");
    put(work / "o" / "bob" / "public_pub.abk", "solo = group@x\npubonly =  p@x\n");
    // Both lists are taken as stored text; the line feed that ends the first one must not become
    // part of the name "second".
    const std::string books = "first,second\n", groups = "bob/pub";
    struct row {
        std::string name;
        std::optional<std::string> value;
    } rows[] = {
        {"team", "a@x, b@x"},      // the first book wins
        {"  team \t", "a@x, b@x"},  // blanks around the name
        {"solo", "s@x"},           // personal books before group books
        {"pubonly", "p@x"},
        {"Team", std::nullopt},
        {"", std::nullopt},
        {"nobody", std::nullopt},
    };
    for (const row& r : rows) EXPECT_EQ(abk_alias_lookup(cache, env, books, groups, r.name), r.value) << r.name;
}

TEST_F(books, AliasSearchStopsAtAnOccurrenceThatEndsABook) {
    put(book("first"), "x@y\nteam");
    put(book("second"), "team = b@x\n");
    put(work / "o" / "bob" / "public_pub.abk", "team = g@x\n");
    // The name that ends "first" stops the search through the personal books, so b@x in "second"
    // is never returned, but the group books are still searched.
    EXPECT_EQ(abk_alias_lookup(cache, env, "first,second", "bob/pub", "team"), "g@x");
    put(work / "o" / "bob" / "public_end.abk", "team");
    // The same stop within the group list leaves nothing further to search, so g@x in bob/pub is
    // not reached.
    EXPECT_EQ(abk_alias_lookup(cache, env, "first", "bob/end,bob/pub", "team"), std::nullopt);
}

TEST_F(books, AliasLookupReportsARefusedBook) {
    put(book("ok"), "x = y@z\n");
    abk_error e;
    // The dot gets the first book refused, yet the search goes on to "ok". The caller receives
    // both the value and, through the last argument, the error.
    EXPECT_EQ(abk_alias_lookup(cache, env, "bad.name,ok", "", "x", &e), "y@z");
    EXPECT_EQ(e.code, abk_code::bad_name);
}

TEST(BookList, ItemsAtCommasAndLineFeeds) {
    EXPECT_EQ(abk_list_items("a,b\nc,"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(abk_list_items(""), std::vector<std::string>{});
    EXPECT_EQ(abk_list_items(",,x"), std::vector<std::string>{"x"});
}

// A save killed at any moment leaves the old or the new book, whole.
TEST_F(books, KilledSaveLeavesAWholeBook) {
    // Both texts are already in sorted order, so a save stores them byte for byte, and they differ
    // in every line. A cut or mixed file therefore equals neither.
    std::string a, b;
    for (int i = 0; i < 4000; ++i) {
        a += "a" + std::to_string(10000 + i) + "@example.org\n";
        b += "b" + std::to_string(10000 + i) + "@example.org\n";
    }
    ASSERT_FALSE(abk_save(cache, env, "big", a));
    // The fixed seed gives the same delays in each run, from 1 to just under 21 milliseconds, so
    // the kills fall at varied points of a save.
    std::mt19937 rng(11);
    for (int round = 0; round < 25; ++round) {
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            // The child has no way out of this loop and must not get one: it would carry on
            // running the tests as a second process.
            for (int n = 0;; ++n) {
                // A new cache for each round keeps a save from being skipped because its text
                // equals a cached one.
                abk_cache fresh;
                abk_save(fresh, env, "big", n % 2 ? a : b);
            }
        }
        ::usleep(1000 + rng() % 20000);
        ::kill(saver, SIGKILL);
        int status = 0;
        ::waitpid(saver, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = slurp(book("big"));
        EXPECT_TRUE(now == a || now == b) << round << ": " << now.size() << " bytes";
    }
}

// The add_book append: once per address, one line per entry, and a refused
// book name (escaped in its message) writes nothing.
TEST_F(books, AppendsOnceAndRefusesBadBookNames) {
    std::string book_text;
    // abk_append learns what the book holds from this callback. It captures book_text by
    // reference, so the test decides when an appended entry becomes visible, by the assignment
    // further down.
    const abk_book_text current = [&book_text](const std::string&) { return book_text; };
    EXPECT_EQ(abk_append(env, "", "a@b", current).appended, 0);  // no add_book
    EXPECT_EQ(abk_append(env, "friends", "", current).appended, 0);
    abk_append_result r = abk_append(env, "friends", "Ann <ann@example.org>  \t", current);
    EXPECT_EQ(r.appended, 1);
    EXPECT_EQ(r.present, 0);
    EXPECT_TRUE(r.refused.empty());
    // The line feed goes before the entry, not after it, so an entry never joins an unfinished
    // last line. Trailing blanks are dropped.
    EXPECT_EQ(slurp(book("friends")), "\nAnn <ann@example.org>");
    book_text = slurp(book("friends"));
    // Presence is judged by the address alone: the bare address matches the stored entry that also
    // has a name.
    r = abk_append(env, "friends", "ann@example.org", current);
    EXPECT_EQ(r.appended, 0);
    EXPECT_EQ(r.present, 1);
    // An entry stays one line.
    EXPECT_EQ(abk_append(env, "friends", "Bob\r\nX-Evil: 1 <bob@example.org>", current).appended, 1);
    // The carriage return and the line feed each become a blank, hence the two blanks after Bob.
    EXPECT_EQ(slurp(book("friends")), "\nAnn <ann@example.org>\nBob  X-Evil: 1 <bob@example.org>");
    for (const char* bad : {"../x", "a/b", "c:d", "..", "<x>.y", "me@host", "50%"}) {
        r = abk_append(env, bad, "z@example.org", current);
        EXPECT_EQ(r.appended, 0) << bad;
        // An assertion that ends the test, because the lines after it index refused[0].
        ASSERT_EQ(r.refused.size(), 1u) << bad;
        EXPECT_EQ(r.refused[0].code, abk_code::bad_name);
        EXPECT_EQ(shown(r.refused[0]).rfind("Invalid address book name ", 0), 0u);
        EXPECT_EQ(shown(r.refused[0]).find('<'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(me / "x.abk"));
}

// A comma list: each item on its own, the outcomes summed, one refusal per item.
TEST_F(books, AppendListSumsItsItems) {
    // Only the callback's text contains ann, not the file, so the file afterwards shows exactly
    // what was appended: bob and cy. The empty item between the commas counts as neither appended
    // nor present.
    std::string book_text = "\nann@example.org";
    const abk_book_text current = [&book_text](const std::string&) { return book_text; };
    abk_append_result r = abk_append_list(env, "friends", "ann@example.org,bob@example.org,,cy@example.org", current);
    EXPECT_EQ(r.appended, 2);
    EXPECT_EQ(r.present, 1);
    EXPECT_EQ(slurp(book("friends")), "\nbob@example.org\ncy@example.org");
    r = abk_append_list(env, "a/b", "p@x,q@y,", current);
    EXPECT_EQ(r.appended, 0);
    EXPECT_EQ(r.refused.size(), 2u);  // the empty last item is no entry
}

// The encoding is decided line by line: \xf6 followed by "rg" is not valid UTF-8, so the first
// line is converted, while the second is valid and stays as it is. Deciding for the whole book
// would garble one of them.
TEST_F(books, LinesFromOlderFormsAreReadAsWindows1252) {
    // One line as an ISO-8859-1 form saved it, one in UTF-8.
    put(book("mixed"), "J\xf6rg=J\xf6rg M\xfcller <j@x>\n\xc3\x85sa=\xc3\x85sa <a@x>\n");
    EXPECT_EQ(abk_load(cache, env, "mixed").text, "Jörg=Jörg Müller <j@x>\nÅsa=Åsa <a@x>\n");
}
