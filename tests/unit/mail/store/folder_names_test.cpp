/*
 * Tests the mail folder helpers: finding a slot by name, cleaning names, making directories and
 * adding up message bytes. Folders are numbered directories below a root, and the fld_name_table a
 * test fills decides which of them count. recalc_diskuse stores the sum it finds, while
 * check_diskuse compares its sum with a given figure and reports the outcome. The report state is
 * shared by the whole process, so the test using it resets it before and after.
 */
#include "mail/store/diskuse.h"
#include "mail/core/folder_names.h"
#include "lib/report.h"

#include <gtest/gtest.h>

#include "tests/unit/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Makes missing parent directories first, so a test can name a file in a folder that does not
// exist yet; zero bytes gives an empty file.
void write_file(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
}

}  // namespace

TEST(FldFindName, ExactBeforeCaseBlindAndOnlyBelowCount) {
    fld_name_table t;
    t.names[0] = "New Mail";
    t.names[1] = "trash can";
    t.names[2] = "Trash Can";
    t.names[5] = "Hidden";
    // Slot 5 has a name but lies beyond the count, so the lookup for "Hidden" must miss it.
    t.count = 3;
    // Slot 1 would match without regard to case, but the exact match in slot 2 wins; only when no
    // exact one exists does the first case-blind match count.
    EXPECT_EQ(fld_find_name(t, "Trash Can"), 2);
    EXPECT_EQ(fld_find_name(t, "TRASH CAN"), 1);
    EXPECT_EQ(fld_find_name(t, "new mail"), 0);
    EXPECT_EQ(fld_find_name(t, "Hidden"), -1);
    EXPECT_EQ(fld_find_name(t, ""), -1);
}

TEST(FldSanitise, BlanksTabsAndLineBreaks) {
    std::string t = "a\tb\rc\nd";
    EXPECT_EQ(fld_sanitise(t), "a b c d");
    EXPECT_EQ(fld_sanitise(std::optional<std::string>()), "");
    EXPECT_EQ(fld_sanitise(std::optional<std::string>("x\ty")), "x y");
}

TEST(Mkdirs, MakesEveryParentButNotTheLastComponent) {
    temp_dir d("qb_fld");
    // A backslash separates directories just as a slash does, so "b\c" becomes two levels.
    mkdirs((d.path / "a" / "b\\c" / "file").string());
    EXPECT_TRUE(fs::is_directory(d.path / "a" / "b" / "c"));
    EXPECT_FALSE(fs::exists(d.path / "a" / "b" / "c" / "file"));
    struct stat st {};
    ASSERT_EQ(::stat((d.path / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FldHasIndex, LooksForIndexDat) {
    temp_dir d("qb_fld");
    EXPECT_FALSE(fld_has_index(d.path.string(), 0));
    // An empty index.dat is enough: its presence is tested, not its content.
    write_file(d.path / "0" / "index.dat", 0);
    EXPECT_TRUE(fld_has_index(d.path.string(), 0));
    EXPECT_FALSE(fld_has_index(d.path.string(), 1));
}

TEST(RecalcDiskuse, SumsMessageFilesOfNamedFolders) {
    temp_dir d("qb_fld");
    write_file(d.path / "0" / "m_1.dat", 100);
    write_file(d.path / "0" / "m_2.dat", 20);
    write_file(d.path / "0" / "index.dat", 999);
    write_file(d.path / "1" / "m_3.dat", 3);
    write_file(d.path / "2" / "m_4.dat", 4000);  // slot 2 unnamed: not counted
    write_file(d.path / "held" / "m_5.dat", 50);
    fld_name_table t;
    t.names[0] = "New Mail";
    t.names[1] = "Trash Can";
    t.count = 3;
    // Starts at 7 to show that the sum replaces the old value: 100 + 20 + 3 = 123, without
    // index.dat and "held".
    int diskuse = 7;
    EXPECT_EQ(recalc_diskuse(d.path.string(), t, diskuse), 123);
    EXPECT_EQ(diskuse, 123);
}

TEST(CheckDiskuse, ReportsWithoutCorrecting) {
    temp_dir d("qb_fld");
    for (int i = 0; i < 1200; ++i) write_file(d.path / "0" / ("m_" + std::to_string(i) + ".dat"), 1);
    write_file(d.path / "0" / "index.dat", 999);
    fld_name_table t;
    t.names[0] = "New Mail";
    t.count = 1;
    // Drops messages captured earlier, since the test counts exactly two.
    report_reset();
    report_sinks sinks;
    sinks.log_word = [](std::string_view) { return true; };
    report_install(sinks);
    diskuse_check ok = check_diskuse(d.path.string(), t, 1200);  // more than 1000 files a folder all count
    EXPECT_TRUE(ok.consistent());
    // 1500 given against 1200 found is the difference of 300 in the second message.
    diskuse_check off = check_diskuse(d.path.string(), t, 1500);
    EXPECT_FALSE(off.consistent());
    EXPECT_EQ(off.computed, 1200);
    const auto& dbg = report_captured_debug();
    ASSERT_EQ(dbg.size(), 2u);
    EXPECT_EQ(dbg[0], "check_diskuse: diskuse checked out okay :-) xdiskuse=1200 bytes\n");
    EXPECT_EQ(dbg[1], "check_diskuse: FOUND DISKUSE INCONSISTENCY! diskuse=1200 xdiskuse=1500 (difference=300)\n");
    report_reset();
}
