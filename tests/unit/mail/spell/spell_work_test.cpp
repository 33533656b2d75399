// The spelling check's work: the tokenizers, the replacement, the wrap and
// the work files, also when the files were tampered with.
#include "mail/spell/spell_work.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A scratch directory per test, removed with everything in it when the object goes out of scope,
// so tests neither see nor leave each other's work files.
struct temp_dir {
    std::string path;
    temp_dir() {
        // mkdtemp writes the unique name over the six X's, so the template has to be a writable
        // array and not a string literal.
        char t[] = "/tmp/qb_spellXXXXXX";
        path = ::mkdtemp(t);
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& text) const {
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the code under test opens the file.
        std::ofstream(path + "/" + name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(path + "/" + name, std::ios::binary);
        std::stringstream s;
        // A file that is absent and one that is empty both come back as an empty string.
        s << f.rdbuf();
        return s.str();
    }
};

// Collects what spell_next_word yields until it returns nothing. The tokenizer advances pos
// itself, and each offset counts from the start of the whole text, not from the previous word.
std::vector<std::pair<std::size_t, std::string>> words_of(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t pos = 0;
    while (auto f = spell_next_word(text, pos)) out.emplace_back(f->offset, f->word);
    return out;
}

TEST(SpellWords, PlainTokenizer) {
    using W = std::vector<std::pair<std::size_t, std::string>>;
    // Only runs of 3 to 29 letters are reported. In "ab 12abc x" the word "ab" is too short and
    // the digits at 3 and 4 are passed over, so "abc" starts at 5. After 30 a's, a blank, "ok" and
    // a blank, "fine" starts at 34.
    struct row {
        std::string text;
        W words;
    } rows[] = {
        {"I recieve teh mail", {{2, "recieve"}, {10, "teh"}, {14, "mail"}}},
        {"end. (word) \"quoted\"!", {{0, "end"}, {6, "word"}, {13, "quoted"}}},
        {"don't re-enter", {{0, "don't"}, {6, "re-enter"}}},
        {"ab 12abc x\tyes\r\nno", {{5, "abc"}, {11, "yes"}}},  // digits skipped ahead, two letters never checked
        {std::string(30, 'a') + " ok fine", {{34, "fine"}}},    // 30 letters never checked
        {std::string(29, 'b'), {{0, std::string(29, 'b')}}},
        {"", {}},
        {"... ,,, 123", {}},
    };
    for (const row& r : rows) EXPECT_EQ(words_of(r.text), r.words) << r.text;
}

TEST(SpellWords, HtmlTokenizerKeepsEveryCharacter) {
    struct tok {
        std::string text;
        bool word;
    };
    // Gathers text and word flag of each token. Non-words are kept too, since the page is put
    // together again from the whole sequence.
    auto tokens = [](std::string_view t) {
        std::vector<std::pair<std::string, bool>> out;
        std::size_t pos = 0;
        while (auto k = spell_next_token_html(t, pos)) out.emplace_back(k->text, k->is_word);
        return out;
    };
    using T = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(tokens("ab&lt;cd"), (T{{"ab", true}, {"<", false}, {"cd", true}}));
    // BR and a closing P turn into a line break whatever their case, while another tag such as <b>
    // still yields a token, with empty text.
    EXPECT_EQ(tokens("one<BR>two</P>x<b>y"),
              (T{{"one", true}, {"\n", false}, {"two", true}, {"\n", false}, {"x", true}, {"", false}, {"y", true}}));
    EXPECT_EQ(tokens("a, b"), (T{{"a", true}, {", ", false}, {"b", true}}));
    // Entity names match without regard to case and numeric ones are decoded (65 is "A"); an
    // unknown entity stays as literal text.
    EXPECT_EQ(tokens("&AMP;&nbsp;&#65;&bogus;"), (T{{"&", false}, {" ", false}, {"A", false}, {"&bogus;", false}}));
    // Unlike the plain tokenizer, which skips overlong runs, this one cuts them: 40 letters become
    // words of 29 and 11.
    EXPECT_EQ(tokens(std::string(40, 'w')), (T{{std::string(29, 'w'), true}, {std::string(11, 'w'), true}}));
    EXPECT_EQ(tokens(std::string(40, ' ')), (T{{std::string(30, ' '), false}}));
}

spell_state state_of(std::string text, std::vector<spell_word> words) {
    spell_state st;
    st.message = std::move(text);
    // The size is read from st.message because text has already been moved from. The extra
    // k_spell_room is what replacements may grow into.
    st.capacity = st.message.size() + k_spell_room;
    st.words = std::move(words);
    return st;
}

TEST(SpellChange, ReplacesInPlaceAndMovesLaterWords) {
    // "mesage" starts at byte 8. Replacing the three bytes of "Teh" with the five of "Thine" moves
    // it to 10, and the last row does the same with two-byte letters, whose first one is also
    // raised to a capital.
    struct row {
        std::string text;
        std::string value;
        std::string result;
        long later_offset;  // of word 1 afterwards
    } rows[] = {
        {"Teh cat mesage", "thine", "Thine cat mesage", 10},  // the capital carried over, two bytes longer
        {"Teh cat mesage", "2nd", "2nd cat mesage", 8},      // a digit stays
        {"Teh cat mesage", "The\nword 9 0 forged", "The cat mesage", 8},  // cut at the line end
        {"Teh cat mesage", "\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9 cat mesage", 10},
    };
    for (const row& r : rows) {
        // Built anew for each row, because spell_change edits the message and the offsets in
        // place.
        spell_state st = state_of(r.text, {{0, false, true, "Teh"}, {8, false, true, "mesage"}});
        const spell_change_result c = spell_change(st, 0, r.value, false);
        EXPECT_TRUE(c.changed) << r.value;
        EXPECT_EQ(st.message, r.result);
        EXPECT_EQ(st.words[1].offset, r.later_offset);
        // Reads the message through the moved offset, which shows that the offset and the text
        // still agree.
        EXPECT_EQ(st.message.substr(static_cast<std::size_t>(st.words[1].offset), 6), "mesage");
    }
}

TEST(SpellChange, Refusals) {
    spell_state st = state_of("abc def", {{0, false, true, "abc"}});
    // Index 1 is one past the only word and -1 lies below the first; both are refused without a
    // change.
    EXPECT_FALSE(spell_change(st, 1, "x", false).changed);
    EXPECT_FALSE(spell_change(st, -1, "x", false).changed);
    EXPECT_EQ(spell_change(st, 0, std::string(904, 'x'), false).error.key, "str_replace failed as new word too long\n");
    // The stored word no longer matches the message at its offset. Replacing by offset alone would
    // overwrite unrelated text, so the change is refused.
    st.words[0].text = "xyz";
    EXPECT_EQ(spell_change(st, 0, "q", false).error.key, "str_replace failed as old word missing\n");
    EXPECT_EQ(st.message, "abc def");
}

TEST(SpellWrap, BreaksAtBlanksNeverInsideEntitiesOrTags) {
    EXPECT_EQ(spell_wrap("short", 10), "short");
    // "aaaa bbbb" is exactly 9 wide and still fits; the blank after it is replaced by the line
    // break rather than kept.
    EXPECT_EQ(spell_wrap("aaaa bbbb cccc", 9), "aaaa bbbb\ncccc");
    // A negative width turns wrapping off.
    EXPECT_EQ(spell_wrap("aaaa bbbb cccc", -1), "aaaa bbbb cccc");
    // Without a blank to break at, the run is cut hard at the width: 4, 4 and the remaining 2.
    EXPECT_EQ(spell_wrap("abcdefghij", 4), "abcd\nefgh\nij");
    const std::string ent = spell_wrap("aa&quot;bb&quot;cc&quot;dd", 4);
    EXPECT_NE(ent.find("&quot;"), std::string::npos);
    // Visits every '&' and wants a whole entity there, so a break put inside any of them fails the
    // test.
    for (std::size_t p = ent.find('&'); p != std::string::npos; p = ent.find('&', p + 1))
        EXPECT_EQ(ent.compare(p, 6, "&quot;"), 0) << ent;
    // The link is far wider than 6 and has a blank inside its tag, yet it must come out in one
    // piece.
    const std::string link = spell_wrap("xx <a href=\"p?cmd=spell_fix&amp;wordi=0\">word</a> yy zz", 6);
    EXPECT_NE(link.find("<a href=\"p?cmd=spell_fix&amp;wordi=0\">word</a>"), std::string::npos) << link;
    // A text holding an escape byte comes back as it was, even though the run of b's is wider than
    // 3.
    EXPECT_EQ(spell_wrap("a\x1b bbbbbbbbbbbbb", 3), "a\x1b bbbbbbbbbbbbb");
}

TEST(SpellFiles, WriteThenReadRoundTrips) {
    temp_dir t;
    spell_state st = state_of("Helo wrld", {{0, false, true, "Helo"}, {5, false, true, "wrld"}});
    st.to = "bob@example.org";
    st.subject = "Line\nword 0 0 forged";  // a line break adds no line
    st.attach[2] = "report.pdf";
    // An empty result from spell_write means success; otherwise it holds the error.
    ASSERT_TRUE(spell_write(t.path, st, false).empty());
    EXPECT_EQ(t.read("spell.msg"), "Helo wrld\n");
    const std::string dat = t.read("spell.dat");
    EXPECT_EQ(dat.find("\nword 0 0 forged"), std::string::npos) << dat;
    // The record is index, offset and text: "wrld" follows the five bytes of "Helo ".
    EXPECT_NE(dat.find("word 1 5 wrld\n"), std::string::npos) << dat;
    spell_read r = read_spell(t.path, false);
    ASSERT_TRUE(r.state) << r.error.key;
    EXPECT_EQ(r.state->to, "bob@example.org");
    // The line break was stored as a blank, so the would-be record stays part of the subject.
    EXPECT_EQ(r.state->subject, "Line word 0 0 forged");
    EXPECT_EQ(r.state->attach[2], "report.pdf");
    ASSERT_EQ(r.state->words.size(), 2u);
    EXPECT_EQ(r.state->words[1].text, "wrld");
    EXPECT_EQ(r.state->words[1].offset, 5);
    EXPECT_TRUE(r.debug.empty());
}

TEST(SpellFiles, HtmlTokensKeepLineBreaksAsBytes) {
    temp_dir t;
    // Offsets refer to the HTML source, not to the decoded text: <br> takes bytes 1 to 4, so "b"
    // is at 5.
    spell_state st = state_of("a<br>b", {{0, true, true, "a"}, {1, false, false, "\n"}, {5, false, true, "b"}});
    ASSERT_TRUE(spell_write(t.path, st, true).empty());
    // The file has one record per line, so a line break inside a token is stored as the byte 0xfe
    // and turned back on reading.
    EXPECT_NE(t.read("spell.dat").find("word 1 1 0 0 \xfe\n"), std::string::npos);
    spell_read r = read_spell(t.path, true);
    ASSERT_TRUE(r.state);
    EXPECT_EQ(r.state->words[1].text, "\n");
    EXPECT_TRUE(r.state->words[0].known);
    st.message.clear();
    st.words.clear();
    ASSERT_TRUE(spell_write(t.path, st, true).empty());
    EXPECT_EQ(t.read("spell.msg"), "");  // an empty text leaves no old text behind
}

TEST(SpellFiles, HostileWordLinesAreDropped) {
    temp_dir t;
    t.write("spell.msg", "one two three\n");
    t.write("spell.dat",
            "to x\nattach 7 evil\nattach -1 evil\n"
            "word 0 4 two\n"       // kept
            "word 1 0 one\n"       // before the previous kept word
            "word 2 99999 far\n"   // outside the text
            "word 3 8 thre\n"      // not the word at that offset... it is "thre" of "three": kept
            "word 4 9 xyz\n"       // not the text at that offset
            "word 5 -3 neg\n"
            "word 6 12\n"          // no text: an empty word
            "word x y z\n"
            "word -1 0 stop\n"
            "word 7 0 after\n");
    spell_read r = read_spell(t.path, false);
    ASSERT_TRUE(r.state);
    const auto& w = r.state->words;
    // The indexes 0 to 6 give seven slots. A refused word keeps its slot with empty text, so the
    // numbers of later words stay valid.
    ASSERT_EQ(w.size(), 7u);  // reading ended at the negative index
    EXPECT_EQ(w[0].text, "two");
    EXPECT_EQ(w[1].text, "");
    EXPECT_EQ(w[2].text, "");
    // "three" starts at 8, and the check compares only as many bytes as the word has, so its
    // beginning "thre" passes.
    EXPECT_EQ(w[3].text, "thre");
    EXPECT_EQ(w[4].text, "");
    EXPECT_EQ(w[5].text, "");
    EXPECT_EQ(r.debug.size(), 4u);
    // The attachment numbers 7 and -1 are outside the slots and must not be written anywhere.
    for (const auto& a : r.state->attach) EXPECT_EQ(a, "");
}

TEST(SpellFiles, LimitsAndMissingFiles) {
    temp_dir t;
    EXPECT_EQ(read_spell(t.path, false).error.key, "Could not read (%s) \n");
    t.write("spell.dat", "word 9999 0 abc\n");
    EXPECT_EQ(read_spell(t.path, false).error.key, "Could not read (%s) \n");  // no spell.msg
    t.write("spell.msg", "abc\n");
    spell_read ok = read_spell(t.path, false);
    ASSERT_TRUE(ok.state);
    // The list is as long as the highest index plus one, so 9999 just reaches the limit.
    EXPECT_EQ(ok.state->words.size(), static_cast<std::size_t>(k_spell_words));
    // One index further fails the whole read, instead of dropping the one line.
    t.write("spell.dat", "word 10000 0 abc\n");
    spell_read r = read_spell(t.path, false);
    EXPECT_FALSE(r.state);
    EXPECT_EQ(r.error.key, "Message too long to spell check: (%d words)");
    // The text at offset 2 is "c", not "a". HTML tokens are decoded, so they need not equal the
    // source bytes and are not compared with them.
    t.write("spell.dat", "word 0 2 0 1 a\n");  // HTML: an offset inside the text is enough
    spell_read h = read_spell(t.path, true);
    ASSERT_TRUE(h.state);
    EXPECT_EQ(h.state->words[0].offset, 2);
    // Offset 3 equals the length of "abc" and already counts as outside; the line break ending the
    // file is not part of the text.
    t.write("spell.dat", "word 0 3 0 1 a\n");
    h = read_spell(t.path, true);
    ASSERT_TRUE(h.state);
    EXPECT_EQ(h.state->words[0].text, "");
}

}  // namespace
