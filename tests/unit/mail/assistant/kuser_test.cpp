// The assistant's data file: what each line sets, the written text in its
// fixed order and line ends, the round trip of every field, and the safe
// replacement (old file whole on failure, its mode kept, nothing left over).
#include "mail/assistant/kuser.h"

#include "../../temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Binary mode keeps CR LF pairs as they are on disk, which the comparison with kuser_format needs.
// A file that cannot be opened gives the empty string, so a missing file and an empty one look
// alike here.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An existing file is truncated, and the stream closes on return, so whatever reads the path next
// sees the complete text.
void spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The values differ from those of a cleared record (check_mins 30 against 60, report_days 7
// against 5, hold_days 9 against 5, the other numbers not zero), so a field lost in writing or
// parsing breaks the comparison. A field added to the format needs such a value here too. The
// dirty flag is left alone; KuserWrite sets it for itself.
kuser_rec full_record() {
    kuser_rec r;
    r.smtp_address = "smtp.example.test";
    r.last_check = 934552800;
    r.check_mins = 30;
    r.last_report = 934000000;
    r.report_days = 7;
    r.hold_days = 9;
    r.intros_sent = 12;
    r.report_id = 321;
    r.offer_id = 31999;
    // The empty last entry is a blank line of the letter and must survive. It does so as the key
    // followed by a blank and nothing else, since a key without the blank is ignored by the
    // parser.
    r.offer = {"Hello, I screen my mail.", "Please answer this note.", ""};
    r.mpoh = {"Your message is on hold."};
    r.report = {"Report line 1", "Report line 2"};
    r.nir = {"An introduction came in."};
    r.nirm = {"An introduction came in, nothing held."};
    r.ifoa = {"You are now a friend."};
    r.hostiles_removed = 4;
    r.current_held = 2;
    r.friends = {"ann@example.test", "bob@example.test"};
    r.gen_friend = {"*@friends.example"};
    r.hostile = {"spam@example.test"};
    r.gen_hostile = {"*@spam.example", "*.bulk.example"};
    // Two entries with six different numbers show both a swapped counter and a mix-up between
    // entries.
    r.intro_header = {{"carl@example.test", 1, 2, 3}, {"dora@example.test", 4, 5, 6}};
    return r;
}

// Each key of the format and what it sets; unknown keys, comments and lines without a blank change nothing.
struct line_case {
    const char* line;
    // Receives the parsed record. Rows for lines that count look at one field; rows for lines to
    // be ignored compare the whole record with a cleared one.
    std::function<bool(const kuser_rec&)> holds;
};

TEST(KuserParse, EachLineSetsItsField) {
    // Numbers are read from their leading digits: "12days" gives 12, and "many" gives 0 rather
    // than the default 60. An intro_header needs a name and three numbers; a doubled blank or a
    // trailing word does no harm, but with two numbers the entry is dropped whole.
    const line_case cases[] = {
        {"smtp_address mx.example.test", [](const kuser_rec& r) { return r.smtp_address == "mx.example.test"; }},
        {"last_check 1000", [](const kuser_rec& r) { return r.last_check == 1000; }},
        {"check_mins 15", [](const kuser_rec& r) { return r.check_mins == 15; }},
        {"last_report 2000", [](const kuser_rec& r) { return r.last_report == 2000; }},
        {"report_days 3", [](const kuser_rec& r) { return r.report_days == 3; }},
        {"hold_days 4", [](const kuser_rec& r) { return r.hold_days == 4; }},
        {"hostiles_removed 8", [](const kuser_rec& r) { return r.hostiles_removed == 8; }},
        {"current_held 9", [](const kuser_rec& r) { return r.current_held == 9; }},
        {"intros_sent 10", [](const kuser_rec& r) { return r.intros_sent == 10; }},
        {"report_id 77", [](const kuser_rec& r) { return r.report_id == 77; }},
        {"offer_id 78", [](const kuser_rec& r) { return r.offer_id == 78; }},
        {"check_mins many", [](const kuser_rec& r) { return r.check_mins == 0; }},
        {"hold_days 12days", [](const kuser_rec& r) { return r.hold_days == 12; }},
        {"offer Dear sender,", [](const kuser_rec& r) { return r.offer == std::vector<std::string>{"Dear sender,"}; }},
        {"mpoh held", [](const kuser_rec& r) { return r.mpoh == std::vector<std::string>{"held"}; }},
        {"report a report", [](const kuser_rec& r) { return r.report == std::vector<std::string>{"a report"}; }},
        {"nir n", [](const kuser_rec& r) { return r.nir == std::vector<std::string>{"n"}; }},
        {"nirm m", [](const kuser_rec& r) { return r.nirm == std::vector<std::string>{"m"}; }},
        {"ifoa f", [](const kuser_rec& r) { return r.ifoa == std::vector<std::string>{"f"}; }},
        {"friend a@x.test", [](const kuser_rec& r) { return r.friends == std::vector<std::string>{"a@x.test"}; }},
        {"gen_friend *@x.test", [](const kuser_rec& r) { return r.gen_friend == std::vector<std::string>{"*@x.test"}; }},
        {"hostile h@x.test", [](const kuser_rec& r) { return r.hostile == std::vector<std::string>{"h@x.test"}; }},
        {"gen_hostile *@h.test", [](const kuser_rec& r) { return r.gen_hostile == std::vector<std::string>{"*@h.test"}; }},
        {"friend ", [](const kuser_rec& r) { return r.friends == std::vector<std::string>{""}; }},
        {"intro_header e@x.test 1 2 3",
         [](const kuser_rec& r) { return r.intro_header == std::vector<intro_offer>{{"e@x.test", 1, 2, 3}}; }},
        {"intro_header e@x.test  1 2 3 extra",
         [](const kuser_rec& r) { return r.intro_header == std::vector<intro_offer>{{"e@x.test", 1, 2, 3}}; }},
        {"intro_header e@x.test 1 2", [](const kuser_rec& r) { return r.intro_header.empty(); }},
        {"# friend commented@x.test", [](const kuser_rec& r) { return r == kuser_rec{}; }},
        {"friend_of x@y.test", [](const kuser_rec& r) { return r == kuser_rec{}; }},
        {"friend", [](const kuser_rec& r) { return r == kuser_rec{}; }},
        {"", [](const kuser_rec& r) { return r == kuser_rec{}; }},
    };
    for (const line_case& c : cases) {
        // Carriage returns before the line feed belong to the line end, however many there are:
        // "check_mins 15" followed by CR CR LF still gives 15, and a text value keeps no CR at its
        // end. The empty ending covers a last line that was never terminated.
        for (const char* end : {"\n", "\r\n", "\r\r\n", ""}) {
            const kuser_rec r = kuser_parse(std::string(c.line) + end);
            EXPECT_TRUE(c.holds(r)) << "line \"" << c.line << "\" ended by " << (end[0] ? (end[1] ? "CR LF" : "LF") : "nothing");
            // Parsing must not mark the record, because kuser_write takes the flag as its order to
            // write; a file merely read would otherwise be rewritten.
            EXPECT_FALSE(r.dirty);
        }
    }
}

TEST(KuserParse, ClearedRecordHasTheDefaults) {
    // An empty text leaves the starting values. The zero report_id means "not drawn yet" to
    // kuser_ids_fill.
    const kuser_rec r = kuser_parse("");
    EXPECT_EQ(r.check_mins, 60);
    EXPECT_EQ(r.report_days, 5);
    EXPECT_EQ(r.hold_days, 5);
    EXPECT_EQ(r.report_id, 0);
    EXPECT_TRUE(r.smtp_address.empty());
}

TEST(KuserParse, LongEngineLinesStayWholeAndAreNotSplitIntoMoreLines) {
    // A long offer line whose text at 511 characters reads like a key.
    std::string offer(505, 'x');
    offer += " friend intruder@example.test";
    const kuser_rec r = kuser_parse("offer " + offer + "\r\nsmtp_address " + std::string(600, 'h') + "\r\n");
    EXPECT_EQ(r.offer, std::vector<std::string>{offer});
    EXPECT_TRUE(r.friends.empty());
    // The server name is the exception to whole lines: 600 characters are cut to 511, while the
    // longer offer text above is kept in full.
    EXPECT_EQ(r.smtp_address.size(), 511u);
}

TEST(KuserFormat, FixedOrderSectionsAndCrLf) {
    // Three lists and texts are filled at most, so the expected text also fixes that an empty
    // section still writes its heading. The two ids come last, after the intro_header lines and
    // apart from the other numbers.
    kuser_rec r;
    r.smtp_address = "mx";
    r.friends = {"a@x"};
    r.intro_header = {{"n", 1, 2, 3}};
    r.report_id = 5;
    r.offer_id = 6;
    const std::string want =
        "# ini file written by Quorbane 2.8e\r\n# library: KCOM2 v1.2c\r\n\r\n"
        "# Lines starting with # are comments\r\n\r\n"
        "smtp_address mx\r\nlast_check 0\r\ncheck_mins 60\r\nlast_report 0\r\nreport_days 5\r\nhold_days 5\r\n"
        "hostiles_removed 0\r\ncurrent_held 0\r\nintros_sent 0\r\n"
        "\r\n# Introduction Offer\r\n\r\n# Message Placed on Hold\r\n\r\n# Kovrin Report\r\n"
        "\r\n# Notification of Introduction Received\r\n"
        "\r\n# Notification of Introduction Received (no Messages)\r\n\r\n# Inform Friend of Acceptance\r\n"
        "\r\n# List of Friends\r\nfriend a@x\r\n\r\n# List of Generic Friends\r\n\r\n# List of Hostiles\r\n"
        "\r\n# List of Generic Hostiles\r\n\r\n# Introduction Offers\r\nintro_header n 1 2 3\r\n"
        "report_id 5\r\noffer_id 6\r\n";
    EXPECT_EQ(kuser_format(r, "Quorbane 2.8e"), want);
}

TEST(KuserFormat, EveryFieldSurvivesTheRoundTrip) {
    kuser_rec r = full_record();
    // A text line far beyond 511 characters checks that neither the writer nor the parser cuts it.
    r.offer.push_back(std::string(3000, 'o'));
    EXPECT_EQ(kuser_parse(kuser_format(r, "w")), r);
}

TEST(KuserFormat, NoValueAddsALine) {
    kuser_rec r;
    // The explicit length 8 (3 + 1 + 4) is needed, as a string built from the bare literal would
    // stop at the NUL.
    r.friends = {"a@x\r\nhostile me@y", std::string("nul\0byte", 8)};
    r.smtp_address = "mx\nfriend z@z";
    // The writer's name goes into the heading comment and is flattened like the values. If its
    // line feed got through, "friend w@w" would turn up as a third friend below.
    const kuser_rec back = kuser_parse(kuser_format(r, "writer\nfriend w@w"));
    // CR, LF and NUL each become one blank, so CR LF leaves two blanks and the text after it stays
    // inside the same value.
    EXPECT_EQ(back.friends, (std::vector<std::string>{"a@x  hostile me@y", "nul byte"}));
    EXPECT_TRUE(back.hostile.empty());
    EXPECT_EQ(back.smtp_address, "mx friend z@z");
}

TEST(KuserIds, ZeroIdsAreDrawnAndMarkTheRecord) {
    kuser_rec r;
    int next = 100;
    // Each zero id takes its own draw, report_id first: the counter hands out 100, then 101.
    kuser_ids_fill(r, [&] { return next++; });
    EXPECT_EQ(r.report_id, 100);
    EXPECT_EQ(r.offer_id, 101);
    EXPECT_TRUE(r.dirty);
    kuser_rec kept = kuser_parse("report_id 9\noffer_id 8\n");
    // Ids that are not zero are kept and leave the flag alone, so filling a complete record causes
    // no write.
    kuser_ids_fill(kept, [] { return 1; });
    EXPECT_EQ(kept.report_id, 9);
    EXPECT_EQ(kept.offer_id, 8);
    EXPECT_FALSE(kept.dirty);
}

TEST(KuserRead, MissingUnreadableAndRead) {
    temp_dir d("qb_kuser");
    const std::string path = (d.path / "kuser.dat").string();
    // A missing file has its own status, apart from one that exists but cannot be read; only the
    // latter is checked for an error code.
    EXPECT_EQ(kuser_read(path).what, kuser_read_result::status::missing);
    std::filesystem::create_directory(path);  // there, but no file to read
    const kuser_read_result bad = kuser_read(path);
    EXPECT_EQ(bad.what, kuser_read_result::status::unreadable);
    EXPECT_NE(bad.err, 0);
    // The directory has to go first, since spit cannot open a file under a name that a directory
    // holds.
    std::filesystem::remove(path);
    spit(path, kuser_format(full_record(), "w"));
    const kuser_read_result good = kuser_read(path);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.rec, full_record());
}

// The order of the members matters: path is built from d and tmp from path, and members are
// initialised in the order of declaration.
struct KuserWrite : ::testing::Test {
    temp_dir d{"qb_kuser"};
    std::string path = (d.path / "kuser.dat").string();
    // The caller chooses the temporary name. It lies beside the target, so the final rename stays
    // within one file system.
    std::string tmp = path + ".42.tmp";
    kuser_rec rec = [] {
        kuser_rec r = full_record();
        // Without the flag kuser_write returns not_dirty and touches nothing, so the tests that
        // expect a write need it set.
        r.dirty = true;
        return r;
    }();
    // Counts what the directory holds, the braces standing for the end iterator. A result of 1
    // after a write means that the target is there and the temporary file is gone.
    int entries() const { return static_cast<int>(std::distance(std::filesystem::directory_iterator(d.path), {})); }
};

TEST_F(KuserWrite, ANewFileIsPrivateAndNothingIsLeftBeside) {
    const kuser_write_result w = kuser_write(rec, path, tmp, "w");
    EXPECT_EQ(w.what, kuser_write_result::status::written);
    EXPECT_EQ(slurp(path), kuser_format(rec, "w"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(KuserWrite, AReplacedFileKeepsItsMode) {
    spit(path, "friend old@x\r\n");
    // The mode is set with chmod because the umask would filter one given at creation. 0664
    // differs from the 0600 of a new file, so a replacement that forgot to carry the mode over
    // would show.
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    ASSERT_TRUE(kuser_write(rec, path, tmp, "w").ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(kuser_read(path).rec.friends, rec.friends);
}

TEST_F(KuserWrite, ARecordNotDirtyIsNotWritten) {
    rec.dirty = false;
    EXPECT_EQ(kuser_write(rec, path, tmp, "w").what, kuser_write_result::status::not_dirty);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(KuserWrite, AMissingDirectoryEndsSilently) {
    const std::string gone = (d.path / "none" / "kuser.dat").string();
    // The temporary path lies in the missing directory as well. The result is not ok, yet the log
    // stays empty, so a caller that wants to report this case must look at the status.
    const kuser_write_result w = kuser_write(rec, gone, gone + ".1.tmp", "w");
    EXPECT_EQ(w.what, kuser_write_result::status::no_directory);
    EXPECT_FALSE(w.ok());
    EXPECT_TRUE(w.log.empty());
}

TEST_F(KuserWrite, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    // The temporary file cannot be made (a directory holds its name), or the
    // new file cannot take the old one's place (a directory is there).
    struct failure {
        const char* what;
        std::function<void()> arrange;
        std::string target;
    };
    const std::string blocked = (d.path / "blocked").string();
    // In both rows the write must stop short of the target: in the first before any data is
    // written, in the second at the last step, because a rename cannot put a file in the place of
    // a directory.
    const failure cases[] = {
        {"temporary file", [&] { std::filesystem::create_directory(tmp); }, path},
        {"rename", [&] {
             std::filesystem::create_directory(blocked);
             spit(std::filesystem::path(blocked) / "inside", "x");
         }, blocked},
    };
    spit(path, "friend old@x\r\n");
    for (const failure& c : cases) {
        c.arrange();
        const kuser_write_result w = kuser_write(rec, c.target, tmp, "w");
        EXPECT_EQ(w.what, kuser_write_result::status::failed) << c.what;
        EXPECT_NE(w.log.find("Cannot write kuser data (" + c.target + ")"), std::string::npos) << w.log;
        EXPECT_EQ(slurp(path), "friend old@x\r\n") << c.what;
        // Asks for a regular file rather than for existence, because in the first case the name is
        // held by the directory that the test made itself.
        EXPECT_FALSE(std::filesystem::is_regular_file(tmp)) << c.what;
        // Frees the temporary name for the next case, which could not get as far as its rename
        // while a directory still held it.
        std::filesystem::remove_all(tmp);
    }
}

}  // namespace

namespace {

TEST(KuserRead, TheShippedSampleDefaultsRead) {
    const kuser_read_result r = kuser_read(QB_SOURCE_DIR "/scripts/kdefault-sample.dat");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.rec.offer.size(), 2u);
    EXPECT_EQ(r.rec.mpoh.size(), 1u);
    EXPECT_EQ(r.rec.check_mins, 60);
    EXPECT_TRUE(r.rec.friends.empty());
}

}  // namespace
