// Records read from index text: their fields are cut as split_char cuts the
// line, read in place until operator[] hands one out, and stay right when
// they are changed, copied, cleared or outlive the vector that read them.
#include "tests/unit/mail/folder_fixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pieces are parted by one TAB each and the default end begins with one more, so splitting the
// result gives one piece more than went in, and that last piece holds just the line feed. This is
// why the table below passes index_min_pieces - 1 pieces to get a line of exactly 14.
std::string join(const std::vector<std::string>& pieces, const std::string& end = "\t\n") {
    std::string line;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) line += '\t';
        line += pieces[i];
    }
    return line + end;
}

// n pieces "f0", "f1", ... (piece i as given by name when set).
std::vector<std::string> numbered(int n, std::function<std::string(int)> name = nullptr) {
    std::vector<std::string> p;
    for (int i = 0; i < n; ++i) p.push_back(name ? name(i) : "f" + std::to_string(i));
    return p;
}

// The fields as every record read from the line must have them: the first
// pieces of split_char, none when the line has too few.
std::vector<std::string> expected_fields(std::string_view line, bool& kept) {
    // The pieces are views into line, so they are copied into strings before they leave this
    // function.
    std::vector<std::string_view> pieces = split_char(line, "\t", index_split_max);
    // Whether a line gives a record depends on its piece count, and empty pieces count like
    // others.
    kept = static_cast<int>(pieces.size()) >= index_min_pieces;
    std::vector<std::string> f(index_field_count);
    // Pieces past index_field_count are dropped and fields without a piece stay empty: a line of
    // 14 pieces fills fields 0 to 13 and leaves 14 to 23 empty.
    for (std::size_t i = 0; i < pieces.size() && i < f.size(); ++i) f[i] = std::string(pieces[i]);
    return f;
}

}  // namespace

// Each line read alone and inside a text of other lines, fields read in place
// and through operator[], against split_char.
TEST(index_record, fields_are_cut_as_split_char_cuts) {
    report_reset();
    // Too long for 16 bits to count: an offset or length kept in 16 bits would wrap from 70000 to
    // 4464.
    const std::string big(70000, 'b');
    struct cut_case {
        const char* name;
        std::string line;
    } cases[] = {
        {"a full record", join(numbered(index_field_count))},
        {"the last field holding the line end", join(numbered(index_field_count - 1))},
        {"no line end", join(numbered(index_field_count), "")},
        {"more than 24 pieces", join(numbered(40))},
        {"more pieces than a line may have", join(numbered(100))},
        {"fewer than 14 pieces", join(numbered(index_min_pieces - 2))},
        {"exactly 14 pieces", join(numbered(index_min_pieces - 1))},
        {"CR before LF", join(numbered(index_field_count), "\t\r\n")},
        {"CR in the last field", join(numbered(index_field_count - 1), "\r\n")},
        {"empty fields", join(numbered(index_field_count, [](int i) { return i % 3 ? "" : "x"; }))},
        {"every field empty", join(std::vector<std::string>(index_field_count))},
        {"TABs at every position within eight bytes",
         join(numbered(30, [](int i) { return std::string(static_cast<std::size_t>(i % 17), 'a' + i % 26); }))},
        {"bytes one bit away from a TAB", join(numbered(index_field_count, [](int i) {
             static const char near[] = {0x08, 0x0b, 0x0d, 0x01, 0x19, 0x29, 0x49, static_cast<char>(0x89), 0x00};
             // Run lengths go from 1 to 10 while the bytes repeat after nine, so the two cycles
             // drift apart and the TABs land at varied offsets. Building from a count and a
             // character also keeps a NUL as field data.
             return std::string(static_cast<std::size_t>(1 + i % 10), near[i % 9]);
         }))},
        {"a field longer than 65,535 bytes", join(numbered(index_field_count, [&](int i) {
             return i == fi_subject ? big : "f" + std::to_string(i);
         }))},
        {"the longest field last", join(numbered(index_field_count, [&](int i) {
             return i == index_field_count - 1 ? big : "f" + std::to_string(i);
         }))},
    };
    // The neighbours carry names of their own, so a cut that runs over a line end shows up as
    // "before..." or "after..." text in the wrong record.
    const std::string before = join(numbered(index_field_count, [](int i) { return "before" + std::to_string(i); }));
    const std::string after = join(numbered(index_field_count, [](int i) { return "after" + std::to_string(i); }));
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        bool kept = false;
        const std::vector<std::string> want = expected_fields(c.line, kept);
        for (const bool among_others : {false, true}) {
            SCOPED_TRACE(among_others ? "among other lines" : "alone");
            fld_vec v;
            // A line without its line end can only come last.
            const bool then_after = among_others && c.line.ends_with('\n');
            const std::string text = (among_others ? before : "") + c.line + (then_after ? after : "");
            fld_vec_parse(v, text);
            // The line under test comes second when it has neighbours, as "before" is then record
            // 0.
            const std::size_t at = among_others ? 1 : 0;
            // A line with too few pieces leaves no record at all, not an empty one: between its
            // neighbours it must give 2 records, not 3. The assert also guards the indexing below.
            ASSERT_EQ(v.recs.size(), at + (kept ? 1u : 0u) + (then_after ? 1u : 0u));
            if (!kept) continue;
            const index_rec& r = v.recs[at];
            // All fields are read through field() before operator[] touches the record; the other
            // order would no longer test the reading in place.
            for (int i = 0; i < index_field_count; ++i) EXPECT_EQ(r.field(i), want[static_cast<std::size_t>(i)]) << i;
            for (int i = 0; i < index_field_count; ++i) EXPECT_EQ(r[i], want[static_cast<std::size_t>(i)]) << i;
            if (among_others) {
                EXPECT_EQ(v.recs[0].field(fi_id), "before0");
            }
            // Record 2 exists only because the line under test was kept; the rounds where it was
            // dropped have already moved on.
            if (then_after) {
                EXPECT_EQ(v.recs[2].field(index_field_count - 1), "after23");
            }
        }
    }
}

namespace {

// Each line has all its fields and the closing TAB, so a vector that nobody changed must give back
// this text byte for byte. The words the cases replace occur once in their line.
const std::string line_a = "1\tu1\tunseen,\t<a@x>\tfirst\tAnn\t3\tbob\tMon, 1 Jan 2024 10:00:00 +0000\t\t\t"
                           "pop.example\t0\tann\t100\t\t\t\t\t\t\t\t\t\t\n";
const std::string line_b = "2\tu2\tread,\t<b@x>\tsecond\tBen\t4\tbob\tTue, 2 Jan 2024 10:00:00 +0000\t\t\t"
                           "pop.example\t0\tann\t200\t\t\t\t\t\t\t\t\t\t\n";

// The text is a temporary that dies with the parse statement, and the vector is then returned, so
// the records must not depend on the caller's string staying alive.
fld_vec loaded() {
    fld_vec v;
    fld_vec_parse(v, line_a + line_b);
    return v;
}

// Changes the first occurrence of from, which must be there: with no match, find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string line, const std::string& from, const std::string& to) {
    return line.replace(line.find(from), from.size(), to);
}

}  // namespace

// What operator[] hands out is the field from then on, for this record only.
TEST(index_record, changes_stick_to_their_record) {
    report_reset();
    struct change_case {
        const char* name;
        std::function<void(fld_vec&)> act;
        std::string text;   // fld_vec_text of the vector afterwards
        // What fld_vec_text must report about its output. It is false for two cases: a field whose
        // TAB, CR and LF are each written as a blank ("a\tb\r\n" becomes "a b" and two more
        // blanks), and a deleted record that is left out.
        bool as_is;
    } cases[] = {
        {"nothing changed", [](fld_vec&) {}, line_a + line_b, true},
        {"a field set through operator[]", [](fld_vec& v) { v.recs[0][fi_flags] = "read,"; },
         replaced(line_a, "unseen,", "read,") + line_b, true},
        {"a field changed in place", [](fld_vec& v) { flag_add(v.recs[1][fi_flags], "replied,"); },
         line_a + replaced(line_b, "read,", "replied,read,"), true},
        {"a reference kept while other fields are handed out",
         [](fld_vec& v) {
             // The reference is taken first and written last, so handing out the other fields must
             // not move the string it refers to.
             std::string& subject = v.recs[0][fi_subject];
             // The loop passes fi_subject too: asking for a field a second time must give the same
             // string, not a fresh one.
             for (int i = 0; i < index_field_count; ++i) (void)v.recs[0][i];
             subject = "changed";
         },
         replaced(line_a, "first", "changed") + line_b, true},
        {"a field read through the const operator[] and then set",
         [](fld_vec& v) {
             // A read through the const operator[] must not fix the value: the later write has to
             // win in the written text.
             const index_rec& r = v.recs[0];
             EXPECT_EQ(r[fi_from], "Ann");
             v.recs[0][fi_from] = "Amy";
         },
         replaced(line_a, "Ann", "Amy") + line_b, true},
        {"a copy changed",
         [](fld_vec& v) {
             index_rec copy = v.recs[0];
             copy[fi_subject] = "copy";
             EXPECT_EQ(copy.field(fi_subject), "copy");
         },
         line_a + line_b, true},
        {"a copy of a changed record changed",
         [](fld_vec& v) {
             // The record already has a changed field when it is copied, so the copy must take
             // "own" along yet keep its later change to itself, while the untouched field still
             // reads "Ann".
             v.recs[0][fi_subject] = "own";
             index_rec copy = v.recs[0];
             copy[fi_subject] = "copy";
             EXPECT_EQ(copy[fi_from], "Ann");
         },
         replaced(line_a, "first", "own") + line_b, true},
        {"the original changed after the copy",
         [](fld_vec& v) {
             // The other direction: a change to the original must not reach a copy taken earlier.
             index_rec copy = v.recs[1];
             v.recs[1][fi_subject] = "original";
             EXPECT_EQ(copy.field(fi_subject), "second");
             // Equality holds between the copy and its rec_dup_fields result, and ends as soon as
             // one subject differs.
             EXPECT_EQ(copy, rec_dup_fields(copy));
             EXPECT_FALSE(copy == v.recs[1]);
         },
         line_a + replaced(line_b, "second", "original"), true},
        {"a record assigned over another",
         [](fld_vec& v) {
             // Gives the target a changed field first, which the assignment must drop; otherwise
             // "gone" would show where line_b is expected.
             v.recs[0][fi_subject] = "gone";
             v.recs[0] = v.recs[1];
         },
         line_b + line_b, true},
        {"two records swapped", [](fld_vec& v) { std::swap(v.recs[0], v.recs[1]); }, line_b + line_a, true},
        {"a record cleared",
         [](fld_vec& v) {
             // Taken before the clear and written after it: the reference must still be the flags
             // field. The expected text has 2 TABs before "read," and 22 after it, 24 in all with
             // the closing one.
             std::string& flags = v.recs[0][fi_flags];
             rec_clear(v.recs[0]);
             EXPECT_EQ(v.recs[0].field(fi_subject), "");
             flags = "read,";
         },
         std::string("\t\tread,") + std::string(index_field_count - 2, '\t') + "\n" + line_b, true},
        {"a field given a TAB", [](fld_vec& v) { v.recs[1][fi_subject] = "a\tb\r\n"; },
         line_a + replaced(line_b, "second", "a b  "), false},
        {"a record marked deleted", [](fld_vec& v) { v.recs[0][fi_flags] = "deleted,"; }, line_b,
         false},
        {"sorted by date ascending then descending",
         [](fld_vec& v) {
             // The plain key puts the later date first, so the second sort has to turn the order
             // of the first around.
             fld_sort(v, "-datetime");
             fld_sort(v, "datetime");
         },
         line_b + line_a, true},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        fld_vec v = loaded();
        c.act(v);
        // Starts as the opposite of the expected value, so the check fails if fld_vec_text leaves
        // it unwritten.
        bool as_is = !c.as_is;
        EXPECT_EQ(fld_vec_text(v, index_field_count, &as_is), c.text);
        EXPECT_EQ(as_is, c.as_is);
    }
}

using index_record_store = folder_fixture;

// Records taken from a vector keep their fields when that vector is freed,
// set aside, replaced by another folder or sorted.
TEST_F(index_record_store, records_outlive_the_vector_that_read_them) {
    spit(dir(0) + "/index.dat", line_a + line_b);
    // Folder 1 has a single record that differs from folder 0 in its subject, so a mix-up between
    // the two vectors shows as "other".
    spit(dir(1) + "/index.dat", replaced(line_a, "first", "other"));
    auto subjects = [](const std::vector<index_rec>& recs) {
        std::string s;
        for (const index_rec& r : recs) s += std::string(r.field(fi_subject)) + " ";
        return s;
    };
    struct keep_case {
        const char* name;
        std::function<std::vector<index_rec>()> run;
        std::string subjects;
    } cases[] = {
        {"copied out, the vector freed",
         [&] {
             std::vector<index_rec> out(fld_cur(ms).recs.begin(), fld_cur(ms).recs.end());
             fld_vec_free(fld_cur(ms));
             return out;
         },
         "first second "},
        {"moved out, the vector freed",
         [&] {
             // Moving takes the whole list away before the store is reset, so no copying of single
             // records helps them here.
             std::vector<index_rec> out = std::move(fld_cur(ms).recs);
             fld_store_reset(ms);
             return out;
         },
         "first second "},
        {"set aside, another folder loaded and freed, taken back",
         [&] {
             // Puts the current vector aside so that loading folder 1 does not replace it; the pop
             // below brings it back.
             fld_vec_push(ms);
             EXPECT_EQ(fld_readxov(ms, 1, false), 1);
             fld_vec_pop(ms);
             return fld_cur(ms).recs;
         },
         "first second "},
        {"copied into another folder's vector, the first one dropped",
         [&] {
             fld_vec_push(ms);
             EXPECT_EQ(fld_readxov(ms, 1, false), 1);
             // The records of folder 0 go behind the one of folder 1, which gives "other first
             // second ", and their source is freed right after.
             for (const index_rec& r : ms.store.aside.recs) fld_vec_add(fld_cur(ms), r);
             fld_vec_free(ms.store.aside);
             // Must come before the pop, which makes the vector set aside the current one again.
             // The records returned are copies, so they also outlive kept.
             fld_vec kept = std::move(fld_cur(ms));
             fld_vec_pop(ms);
             return kept.recs;
         },
         "other first second "},
        {"the folder read again over the records taken",
         [&] {
             std::vector<index_rec> out = fld_cur(ms).recs;
             // Has one field handed out and leaves the rest as read, so the reloads below meet a
             // record in a mixed state.
             out[0][fi_from];
             EXPECT_EQ(fld_readxov(ms, 1, false), 1);
             EXPECT_EQ(fld_readxov(ms, 0, false), 1);
             return out;
         },
         "first second "},
        {"written with a change and kept",
         [&] {
             // The change has to survive both the write and the reset that follows, while the
             // first record stays as it was read.
             fld_rec_at(ms, 1)[fi_subject] = "new";
             EXPECT_EQ(fld_write_keep(ms, 0), 1);
             EXPECT_TRUE(ms.store.kept);
             std::vector<index_rec> out = fld_cur(ms).recs;
             fld_store_reset(ms);
             return out;
         },
         "first new "},
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.name);
        install();
        // Written again for each case, since a case may write folder 0 itself.
        spit(dir(0) + "/index.dat", line_a + line_b);
        ASSERT_EQ(fld_readxov(ms, 0, false), 1);
        const std::vector<index_rec> out = c.run();
        EXPECT_EQ(subjects(out), c.subjects);
        // A field that no case changes, read after the subjects to show that the rest of the
        // record is still right too.
        for (const index_rec& r : out) EXPECT_EQ(r[fi_pophost], "pop.example");
    }
}
