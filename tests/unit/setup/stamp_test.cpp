/*
 * Checks the stamps put into template pages, the choice between keeping and upgrading a page, and
 * the registering and copying of template sets. A page gets its header line first and its checksum
 * second, since the sum covers the header. Reading goes the other way: the header fills a
 * tpl_info, a failed sum marks it as modified, and the category is worked out from the installed
 * and distributed halves of that record. The file tests run in fresh directories with a wizard
 * that logs there.
 */
#include "setup/wizard.h"

#include "tests/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The sum as a reference written from the definition, byte by byte.
std::int32_t reference_sum(const std::string& text) {
    // Unsigned, so that a long text wraps around; overflow of a signed sum would be undefined.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Line ends add nothing but still use up an offset: in "a\nb" the b is at offset 2, so the
        // sum is 97 + (98 << 2) = 489.
        if (text[i] == '\r' || text[i] == '\n') continue;
        // Bytes from 0x80 up count as negative: 0xff is -1, and at offset 1 it adds -2.
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(text[i]))) << (i % 3);
    }
    return static_cast<std::int32_t>(sum);
}

}  // namespace

TEST(TemplateStamps, ChecksumFollowsOffsetsAndStoredValue) {
    const std::string page = "<p>Hello</p>\n||var||\n<b>x</b>\n";
    // The header has to go in before the checksum; added afterwards, it would change the sum just
    // stored.
    const std::string stamped = tpl_stamp_checksum_text(tpl_stamp_header_text(page, "qbn_s2", "2.0a"));
    // With true the stored value is taken off the sum, so 0 means that the page matches its stamp.
    EXPECT_EQ(tpl_checksum_text(stamped, true), 0);
    const struct {
        const char* name;
        std::string text;
        bool verifies;
    } cases[] = {
        {"as stamped", stamped, true},
        {"one character changed", [&] {
             std::string t = stamped;
             t[t.find("Hello")] = 'J';
             return t;
         }(), false},
        {"bytes moved, same values", [&] {
             std::string t = stamped;
             // Neighbouring offsets never share a shift, so swapping two different bytes always
             // changes the sum.
             std::swap(t[t.find("Hello") + 1], t[t.find("Hello") + 2]);  // "el" -> "le"
             return t;
         }(), false},
        {"a CR added inside a line moves later bytes", [&] {
             std::string t = stamped;
             // The CR adds nothing itself; the test fails the page only through the new shifts of
             // the bytes after it.
             t.insert(t.find("</p>"), "\r");
             return t;
         }(), false},
        {"restamped: one more empty line, still verifies", tpl_stamp_checksum_text(stamped), true},
        {"bytes (high bit set) count as signed", tpl_stamp_checksum_text("caf\xc3\xa9 \xff\n"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(tpl_checksum_text(c.text, true) == 0, c.verifies) << c.name;

    // The sum of a page without stamps is the byte sum of the definition,
    // also across the 512-byte pieces of a long line.
    const std::string long_line = std::string(1500, 'z') + "\xe9\r\n" + std::string(700, '\x80') + "\n";
    EXPECT_EQ(tpl_checksum_text(long_line, false), reference_sum(long_line));
    // The second argument is the offset of the first byte. The leading NUL stands in for it and
    // adds 0, giving 194 + 392 + 396 = 982 on both sides. The length 6 is needed because a plain C
    // string would end at that NUL.
    EXPECT_EQ(tpl_checksum_line("ab\r\nc", 1), reference_sum(std::string("\0ab\r\nc", 6)));
}

TEST(TemplateStamps, ChecksumLineCountsOnlyItsTail) {
    // The text "ab" sums to 97 + (98 << 1) = 293, so a stored 5 leaves 288 and a stored -7 leaves
    // 300. Checksum lines are not part of the sum, not even an earlier one that the last line
    // overrules.
    const struct {
        const char* name;
        std::string text;
        std::int32_t verify;
    } cases[] = {
        {"no checksum line: N is 0", "ab\n", reference_sum("ab\n")},
        {"stored value subtracted", "ab\n||checksum=5||\n", reference_sum("ab\n") - 5},
        {"negative stored value", "ab\n||checksum=-7||\n", reference_sum("ab\n") + 7},
        {"the last line counts", "ab\n||checksum=5||\n||checksum=9||\n", reference_sum("ab\n") - 9},
        // Text after the closing "||" counts as if it began its line (offset 3).
        {"tail after the close", "ab\n||checksum=0||xy\n", reference_sum("ab\nxy")},
        {"number left open: nothing else summed", "ab\n||checksum=12 xyz\n", reference_sum("ab\n") - 12},
    };
    for (const auto& c : cases) EXPECT_EQ(tpl_checksum_text(c.text, true), c.verify) << c.name;
}

TEST(TemplateStamps, HeaderStampsAndReads) {
    temp_dir dir("qb_stamp");
    wizard w;
    const std::string d = dir.path.string();
    w.log.open(d, "t");
    const std::string header = "||header: modified=false tpl_set=qbn_s2 tpl_version=2.0a||\n";
    // Older header lines anywhere are dropped; a WML deck keeps its XML declaration first.
    EXPECT_EQ(tpl_stamp_header_text("a\n||header: old||\nb\n", "qbn_s2", "2.0a"), header + "a\nb\n");
    EXPECT_EQ(tpl_stamp_header_text("<?xml version=\"1.0\"?>\n<wml/>\n", "qbn_s2", "2.0a"),
              "<?xml version=\"1.0\"?>\n" + header + "<wml/>\n");
    // An empty page becomes the header line alone.
    EXPECT_EQ(tpl_stamp_header_text("", "s", "v"), tpl_header_line("s", "v"));

    const struct {
        const char* name;
        std::string text;
        int found;
        const char* set;
        const char* version;
        int modified;
    } cases[] = {
        {"first line", header + "x\n", 1, "qbn_s2", "2.0a", 0},
        {"fifth line, inside the line", "1\n2\n3\n4\n<!-- ||header: modified=TRUE tpl_set=brs_s1 tpl_version=1.5||\n",
         1, "brs_s1", "1.5", 1},
        {"sixth line: not found", "1\n2\n3\n4\n5\n" + header, 0, "", "", 0},
        {"missing version", "||header: modified=false tpl_set=qbn_s2\n", 1, "qbn_s2", "", 0},
    };
    for (const auto& c : cases) {
        put(d + "/p.tpl", c.text);
        // A new record for each case, so the row without a header shows that the fields are left
        // empty and not carried over.
        tpl_info r;
        r.name = "p.tpl";
        EXPECT_EQ(tpl_read_header(w, r, d + "/p.tpl", 0), c.found) << c.name;
        EXPECT_EQ(r.cur_set, c.set) << c.name;
        EXPECT_EQ(r.cur_version, c.version) << c.name;
        EXPECT_EQ(r.modified, c.modified) << c.name;
    }

    // An unmodified header whose checksum fails counts as modified; a link
    // is never read: the defaults (an old, modified page) apply.
    put(d + "/ok.tpl", tpl_stamp_checksum_text(header + "body\n"));
    // The header still says modified=false here; the sum that no longer fits is what turns the
    // flag to 1.
    put(d + "/edited.tpl", tpl_stamp_checksum_text(header + "body\n") + "more\n");
    // The link points to a page that verifies, so getting the defaults shows that it was not
    // followed.
    ASSERT_EQ(::symlink((d + "/ok.tpl").c_str(), (d + "/link.tpl").c_str()), 0);
    // For a page that can't be read, the product picks the default set; the name in the last row
    // has none of its own and gets qbn_s1.
    const struct {
        const char* file;
        const char* product;
        int found;
        const char* set;
        const char* version;
        int modified;
    } got[] = {
        {"ok.tpl", "quorbane", 1, "qbn_s2", "2.0a", 0},
        {"edited.tpl", "quorbane", 1, "qbn_s2", "2.0a", 1},
        {"link.tpl", "quorbane", 0, "qbn_s1", "1.0a", 1},
        {"missing.tpl", "brisel", 0, "brs_s1", "1.0a", 1},
        {"missing.tpl", "ostrale", 0, "ost_s1", "1.0a", 1},
        {"missing.tpl", "pellian", 0, "qbn_s1", "1.0a", 1},
    };
    for (const auto& g : got) {
        tpl_info r;
        r.name = g.file;
        EXPECT_EQ(tpl_get_header(w, r, d + "/" + g.file, g.product, 0), g.found) << g.file;
        EXPECT_EQ(r.cur_set, g.set) << g.file << " " << g.product;
        EXPECT_EQ(r.cur_version, g.version) << g.file;
        EXPECT_EQ(r.modified, g.modified) << g.file;
    }
    tpl_info dist;
    // The last argument 1 fills the distributed half, whose defaults are newer than the installed
    // ones. An unreadable installed page (qbn_s1, modified) set against them falls into category
    // 2.
    EXPECT_EQ(tpl_get_header(w, dist, d + "/missing.tpl", "quorbane", 1), 0);
    EXPECT_EQ(dist.dist_set, "qbn_s2");
    EXPECT_EQ(dist.dist_version, "2.0a");
}

TEST(TemplateStamps, Categories) {
    // Category 0 means no upgrade, 1 an upgrade of an unmodified page, 2 an upgrade of a modified
    // one and 3 sets of different families. The versions decide only when both sets are the same.
    const struct {
        const char *cur_set, *cur_version, *dist_set, *dist_version;
        int modified, category;
    } cases[] = {
        {"qbn_s1", "2.0a", "qbn_s2", "1.0a", 0, 1},  // a later set is an upgrade whatever the versions
        {"qbn_s1", "2.0a", "qbn_s2", "1.0a", 1, 2},
        {"qbn_s2", "1.0a", "qbn_s1", "2.0a", 0, 0},
        {"brs_s2", "2.0a", "qbn_s2", "2.0a", 0, 3},
        {"qbn_s2", "2.0a", "qbn_s2", "2.0b", 0, 1},
        {"qbn_s2", "2.0a", "qbn_s2", "2.0b", 1, 2},
        {"qbn_s2", "2.1", "qbn_s2", "2.0b", 0, 0},
        {"qbn_s2", "2.0a", "qbn_s2", "2.0a", 1, 0},
        {"qbn_s2", "1.9", "qbn_s2", "10.0", 0, 1},  // numbers, not texts
    };
    for (const auto& c : cases) {
        tpl_info r;
        r.cur_set = c.cur_set;
        r.cur_version = c.cur_version;
        r.dist_set = c.dist_set;
        r.dist_version = c.dist_version;
        r.modified = c.modified;
        EXPECT_EQ(tpl_category(r), c.category) << c.cur_set << " " << c.cur_version << " / " << c.dist_set << " "
                                               << c.dist_version;
    }
}

TEST(TemplateSets, RegisterNumbersSortedSetsWithTheDefaultFirst) {
    temp_dir dir("qb_sets");
    const std::string d = dir.path.string();
    wizard w;
    w.log.open(d, "t");
    w.start_values();
    w.set(kv_templates, "/srv/t");
    w.set(kv_tqimg, "/img");
    // Made out of order on purpose: numbers follow the sorted names, so blue is 1, marble 2 and
    // red 3. The directory common and the plain file get no number.
    for (const char* s : {"red", "marble", "blue", "common"}) ::mkdir((d + "/" + s).c_str(), 0700);
    put(d + "/notaset", "x");
    std::string url = "before";
    const std::optional<std::string> got = tplset_register(w, d, url);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "/srv/t/marble");
    EXPECT_EQ(url, "/img/marble");
    // The default moves to the front but keeps its number 2.
    EXPECT_EQ(w.values.get_all("tpl_set"),
              (std::vector<std::string>{"2 /srv/t/marble /img/marble marble Set", "1 /srv/t/blue /img/blue blue Set",
                                        "3 /srv/t/red /img/red red Set"}));
    // The templates value also answers for this key.
    EXPECT_EQ(w.str(kv_install_dir), "/srv/t");

    // A default numbered 10 or more finds no line: nothing returned, the URL kept, the order kept.
    temp_dir many("qb_sets");
    // Nine names sort before marble, which makes it number 10.
    for (const char* s : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "marble"})
        ::mkdir((many.path.string() + "/" + s).c_str(), 0700);
    wizard w2;
    w2.log.open(many.path.string(), "t");
    w2.start_values();
    std::string url2 = "kept";
    EXPECT_FALSE(tplset_register(w2, many.path.string(), url2));
    EXPECT_EQ(url2, "kept");
    const std::vector<std::string> lines = w2.values.get_all("tpl_set");
    ASSERT_EQ(lines.size(), 10u);
    // The blank matters, as "10 " would also start with a bare "1".
    EXPECT_TRUE(lines.front().starts_with("1 ")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("10 ")) << lines.back();
}

TEST(TemplateSets, CopyMergesCommonAndRefusesALinkedSet) {
    temp_dir src("qb_src"), dst("qb_dst"), outside("qb_out");
    const std::string s = src.path.string(), t = dst.path.string();
    wizard w;
    w.log.open(t, "t");
    w.out = std::fopen("/dev/null", "w");
    for (const char* d : {"/blue", "/red", "/common", "/common/sub"}) ::mkdir((s + d).c_str(), 0700);
    put(s + "/blue/a.tpl", "blue a");
    put(s + "/red/b.tpl", "red b");
    put(s + "/common/words.dat", "words");
    put(s + "/common/c.inc", "common c");
    // With true, words.dat is left out. The other files of common go into every set, while its
    // subdirectory and common itself are not copied.
    EXPECT_EQ(tplset_copy(w, s, t, true), 1);
    struct stat st;
    for (const char* f : {"/blue/a.tpl", "/red/b.tpl", "/blue/c.inc", "/red/c.inc"})
        EXPECT_EQ(::lstat((t + f).c_str(), &st), 0) << f;
    for (const char* f : {"/blue/words.dat", "/red/words.dat", "/blue/sub", "/common"})
        EXPECT_NE(::lstat((t + f).c_str(), &st), 0) << f;
    // Copying over sets already in place succeeds too, and with false words.dat arrives as well.
    EXPECT_EQ(tplset_copy(w, s, t, false), 1);
    EXPECT_EQ(::lstat((t + "/red/words.dat").c_str(), &st), 0);

    // A link planted in a set's place ends the copy; nothing lands outside.
    temp_dir dst2("qb_dst");
    ASSERT_EQ(::symlink(outside.path.c_str(), (dst2.path.string() + "/blue").c_str()), 0);
    // The same sources copied with result 1 above, so the 0 comes from the link alone.
    EXPECT_EQ(tplset_copy(w, s, dst2.path.string(), true), 0);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path));
    std::fclose(w.out);
}
