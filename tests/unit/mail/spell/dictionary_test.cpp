// The dictionary: buckets, look-ups, the two lists, suggestions and their
// scores, on small lists that show each rule and on the real English list.
#include "mail/spell/dictionary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Owns a fresh directory for one test; the destructor removes it with the files written there, so
// the object must outlive each use of a path from write().
struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char t[] = "/tmp/qb_dictXXXXXX";
        path = ::mkdtemp(t);
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

// The bucket is (first byte % 26) * 26 + second byte % 26, with a missing byte counted as 0. For
// "ab" that is 19 * 26 + 20 = 514, for "a" 494. The \xe9 row gives 25 * 26 + 12 = 662; read as a
// signed char, the byte would be negative.
TEST(Dictionary, BucketsByFirstTwoBytes) {
    struct row {
        std::string word;
        std::size_t bucket;
    } rows[] = {
        {"a", (97 % 26) * 26},
        {"ab", (97 % 26) * 26 + 98 % 26},
        {"abc", (97 % 26) * 26 + 98 % 26},
        {"\xe9t\xe9", (233 % 26) * 26 + 116 % 26},  // a byte above 127 counts unsigned
        {"", 0},
    };
    for (const row& r : rows) EXPECT_EQ(dictionary::bucket_of(r.word), r.bucket) << r.word;
}

// The word asked for is lower-cased, and so is the personal list on loading, but the main list is
// kept as it is. "Paris" is therefore stored with its capital while the look-up searches for
// "paris". The main list also ends without a separator, so its last word must still be added.
TEST(Dictionary, LooksUpLowerCasedAgainstTheListsAsStored) {
    temp_dir t;
    const std::string main = t.write("words.dat", "apple Paris banana\r\ncherry\nboth");
    const std::string user = t.write("words.usr", "Zorblat\tquux\nboth\n");
    dictionary d;
    ASSERT_TRUE(dict_load(d, main, user).empty());
    struct row {
        const char* word;
        bool known;
    } rows[] = {
        {"apple", true},   {"APPLE", true},   {"banana", true},  {"cherry", true},
        {"Paris", false},  {"paris", false},  // a capital in the main list never matches
        {"zorblat", true}, {"Zorblat", true}, {"quux", true},    // the personal list is lower-cased
        {"both", true},    {"appl", false},   {"apples", false}, {"", false},
    };
    for (const row& r : rows) EXPECT_EQ(d.check(r.word), r.known) << r.word;
    // The same word in both lists is stored twice.
    const auto b = d.bucket(dictionary::bucket_of("both"));
    EXPECT_EQ(std::count(b.begin(), b.end(), "both"), 2);
}

// All three words share the bucket for "ca", so the order seen is purely the reverse of adding:
// car, cat, cab.
TEST(Dictionary, BucketsHoldNewestFirst) {
    dictionary d;
    d.add_words("cab cat\ncar");
    const auto b = d.bucket(dictionary::bucket_of("ca"));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], "car");
    EXPECT_EQ(b[2], "cab");
}

TEST(Dictionary, LoadErrorsAndAMissingPersonalList) {
    temp_dir t;
    dictionary d;
    const msg_text e = dict_load(d, (t.path / "none.dat").string(), "");
    // The key is the message pattern with its %s still open; the file name appears only in the
    // rendered text.
    EXPECT_EQ(e.key, "Could not read %s %s\n");
    EXPECT_NE(e.render().find("none.dat"), std::string::npos);
    const std::string main = t.write("words.dat", "one two");
    // An absent personal list is no error: the load reports nothing and the main list's words are
    // usable.
    EXPECT_TRUE(dict_load(d, main, (t.path / "missing.usr").string()).empty());
    EXPECT_TRUE(d.check("two"));
}

TEST(Dictionary, AWordSpanningReadChunksIsAddedWhole) {
    temp_dir t;
    // Leaves three bytes of the first chunk for "spl", so "itword" opens the next one. Neither
    // half may be stored as a word of its own.
    std::string text(k_dict_read_chunk - 3, ' ');
    text += "splitword tail";
    dictionary d;
    ASSERT_TRUE(dict_load(d, t.write("words.dat", text), "").empty());
    EXPECT_TRUE(d.check("splitword"));
    EXPECT_FALSE(d.check("spl"));
    EXPECT_FALSE(d.check("itword"));
    EXPECT_TRUE(d.check("tail"));
}

// A letter in the same place scores 3, and a candidate letter found one place earlier in the typed
// word scores 2; the length difference is then subtracted. In teh/the the h lies one place later
// in the typed word and adds nothing, so the total is 3 + 2 = 5. Scores can fall below zero.
TEST(Dictionary, SimilarityScores) {
    struct row {
        const char* typed;
        const char* candidate;
        int score;
    } rows[] = {
        {"teh", "the", 5},          // 3 for t, 2 for the e one place earlier
        {"the", "the", 9},
        {"abc", "abcd", 9 - 1},     // the length difference counts against
        {"abcd", "ab", 6 - 2},      // positions past the candidate's end are never compared
        {"ab", "abcd", 6 - 2},      // positions past the typed word's end are blank
        {"xyz", "abc", -0},
        {"", "abc", -3},
        {"aab", "aba", 3 + 2},      // a matched position never matches again
    };
    for (const row& r : rows) EXPECT_EQ(dict_similarity(r.typed, r.candidate), r.score) << r.typed << "/" << r.candidate;
}

TEST(Dictionary, SuggestsFromTheWordsOwnBucketBestFirst) {
    dictionary d;
    d.add_words("ten tea tech the");
    std::vector<std::string> s = d.suggest("teh");
    ASSERT_EQ(s.size(), 3u);  // "the" lies in another bucket
    // "tech" gets 3 + 3 for "te", 2 for the h typed one place earlier, and loses 1 for length: 7,
    // against 6 for "ten" and "tea".
    EXPECT_EQ(s[0], "tech");
    dictionary two;
    two.add_words("xaq xab");
    s = two.suggest("xab");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "xab");
    EXPECT_EQ(s[1], "xaq");
    EXPECT_TRUE(two.suggest("qqq").empty());
    dictionary many;
    // All 50 words start with "ta" and so fall into one bucket, more than suggest() may return;
    // the result must be cut to the maximum.
    for (int i = 0; i < 50; ++i) many.add("ta" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
    EXPECT_EQ(many.suggest("tab").size(), k_dict_suggestions);
}

TEST(Dictionary, TheInteractiveTest) {
    dictionary d;
    d.add_words("hello world");
    std::istringstream in("hello\nHello\nhelo\r\n");
    std::ostringstream out;
    dict_test(d, in, out);
    // Four prompts for three words: the prompt is written before each read, so the last one meets
    // the end of input.
    EXPECT_EQ(out.str(), "Enter word Right\nEnter word Right\nEnter word Wrong\nEnter word ");
}

// The real English list, lower-cased as the default template set ships it.
TEST(Dictionary, TheEnglishWordList) {
    std::ifstream src("/usr/share/dict/american-english");
    if (!src) GTEST_SKIP() << "wamerican is not installed (scripts/deps.sh)";
    std::string text((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
    // Needed because look-ups are lower-cased and the main list is not: without it "paris" would
    // not be found. The cast keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    temp_dir t;
    dictionary d;
    ASSERT_TRUE(dict_load(d, t.write("words.dat", text), "").empty());
    EXPECT_GT(d.size(), 50000u);
    for (const char* known : {"receive", "the", "message", "Because", "spelling", "paris"}) EXPECT_TRUE(d.check(known)) << known;
    for (const char* wrong : {"recieve", "teh", "mesage", "becuase", "speling"}) EXPECT_FALSE(d.check(wrong)) << wrong;
    // Each pair shares its first two letters, since suggestions come from the typed word's bucket
    // only; "teh" could not lead to "the". For thier/their the score is 3 + 3 + 2 + 3 = 11.
    struct row {
        const char* typed;
        const char* expected;
    } rows[] = {{"recieve", "receive"}, {"mesage", "message"}, {"speling", "spelling"}, {"thier", "their"}};
    for (const row& r : rows) {
        const std::vector<std::string> s = d.suggest(r.typed);
        // Asks only that the word is among the suggestions, not first, as other words of the
        // bucket may score as well.
        EXPECT_NE(std::find(s.begin(), s.end(), r.expected), s.end()) << r.typed;
    }
}

}  // namespace
