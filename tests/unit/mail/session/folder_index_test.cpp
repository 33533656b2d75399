/*
 * Tests the folder index, the tab-separated index.dat of a folder, through load, append, rewrite,
 * rebuild, delete marks, statistics, sorting and the vector kept between loads. Most tests put
 * index text or message files on disk, load the folder with fld_readxov and compare the records in
 * memory or the bytes written back. Append, mark and remove take no folder number: they act on the
 * folder loaded last, so a load has to come first. The fixture collects messages in pending,
 * errors and the debug log, which tests empty before they check for an exact list.
 */
#include "tests/unit/mail/folder_fixture.h"

#include "mail/core/folder_names.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using folder_index = folder_fixture;

// The position in this list is the column in index.dat, so a changed order would make existing
// indexes read wrongly. There are 24 names, with bytes: at position 14 and status: at 23.
TEST(index_fields, record_order) {
    const char* expected[] = {"_id", "x-uidl", "_flags", "message-id:", "subject:", "from:", "lines:", "to:",
                              "date:", "cc:", "x-priority:", "_pophost", "_remote", "_popuser", "bytes:",
                              "content-type:", "content-disposition", "sender:", "reply-to:", "tqflags:",
                              "resent-from:", "x-child-to", "pop_port", "status:"};
    ASSERT_EQ(index_fields.size(), std::size(expected));
    for (std::size_t i = 0; i < index_fields.size(); ++i) EXPECT_STREQ(index_fields[i], expected[i]) << i;
    EXPECT_STREQ(index_fields[fi_bytes], "bytes:");
    EXPECT_STREQ(index_fields[fi_status], "status:");
    EXPECT_EQ(fld_records_max, 9997);
}

TEST_F(folder_index, golden_append_and_rewrite) {
    nextid = 5;
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    // Tab, CR and LF would break the line format, so each becomes a space: the CR LF before "you"
    // turns into two spaces.
    index_rec a = rec("<a@x>", "Hi\tthere\r\nyou", "120");
    a[fi_from] = "ann@x";
    a[fi_status] = "RO";
    EXPECT_EQ(fld_append(ms, a), 5);
    EXPECT_EQ(fld_append(ms, rec("<b@x>", "second", "7")), 6);
    EXPECT_EQ(nextid, 7);
    EXPECT_GE(changed, 2);
    // An append writes 24 fields, each followed by a tab, and then the line feed.
    std::string golden =
        "5\t\tnew,\t<a@x>\tHi there  you\tann@x\t\t\t\t\t\t\t\t\t120\t\t\t\t\t\t\t\t\tRO\t\n"
        "6\t\tnew,\t<b@x>\tsecond\t\t\t\t\t\t\t\t\t\t7\t\t\t\t\t\t\t\t\t\t\n";
    EXPECT_EQ(slurp(dir(3) + "/index.dat"), golden);

    // A rewrite without extended_index writes 23 fields; read back, field 23 holds the line feed.
    ASSERT_EQ(fld_write(ms, 3), 1);
    std::string golden23 =
        "5\t\tnew,\t<a@x>\tHi there  you\tann@x\t\t\t\t\t\t\t\t\t120\t\t\t\t\t\t\t\t\t\n"
        "6\t\tnew,\t<b@x>\tsecond\t\t\t\t\t\t\t\t\t\t7\t\t\t\t\t\t\t\t\t\n";
    EXPECT_EQ(slurp(dir(3) + "/index.dat"), golden23);
    EXPECT_FALSE(fs::exists(fld_index_tmp(ms, 3)));
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 2);
    // The 23-field line has 23 tabs, so the piece after the last tab is the line feed itself, and
    // it lands in the status field.
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_status], "\n");
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_subject], "Hi there  you");
    // With extended_index on, 24 fields are written again. The line feed read into field 23 is
    // cleaned like other text, which leaves the single space before the last tab.
    install(true);
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    ASSERT_EQ(fld_write(ms, 3), 1);
    std::string first = slurp(dir(3) + "/index.dat");
    EXPECT_EQ(first.substr(0, first.find('\n') + 1),
              "5\t\tnew,\t<a@x>\tHi there  you\tann@x\t\t\t\t\t\t\t\t\t120\t\t\t\t\t\t\t\t\t \t\n");
}

TEST_F(folder_index, folder_range) {
    for (int f : {200, -2, 1000}) {
        pending.clear();
        EXPECT_EQ(fld_readxov(ms, f, false), 0) << f;
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0], "Folder out of range " + std::to_string(f) + " (0,200)\n");
    }
    // Folder -1 is valid although the message above gives the range from 0; it has a directory of
    // its own.
    spit(dir(-1) + "/index.dat", "4\tu\tread,\t<m>\tsubj\t\t\t\t\t\t\t\t\t\t9\t\t\t\t\t\t\t\t\t\t\n");
    ASSERT_EQ(fld_readxov(ms, -1, true), 1);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    EXPECT_EQ(fld_rec_id(ms, 0), 4);
    EXPECT_EQ(fld_cur_folder(ms), -1);
}

TEST_F(folder_index, missing_index_created_or_refused) {
    // The third argument decides about a missing index: true refuses and leaves the disk alone,
    // false creates the directory and an empty index.
    EXPECT_EQ(fld_readxov(ms, 7, true), 0);
    EXPECT_EQ(pending, std::vector<std::string>{"Invalid folder specified"});
    EXPECT_FALSE(fs::exists(dir(7)));
    EXPECT_EQ(fld_readxov(ms, 7, false), 1);
    EXPECT_TRUE(fs::exists(dir(7) + "/index.dat"));
    EXPECT_EQ(fs::file_size(dir(7) + "/index.dat"), 0u);
    EXPECT_EQ(fld_cur(ms).count(), 0);
}

TEST_F(folder_index, unreadable_index_is_an_error) {
    fs::create_directories(dir(2) + "/index.dat");  // a directory where the file should be
    EXPECT_EQ(fld_readxov(ms, 2, false), 0);
    ASSERT_EQ(pending.size(), 1u);
    // 21 is EISDIR on Linux, the error for reading a directory as a file.
    EXPECT_TRUE(pending[0].starts_with("Error 21 reading index for folder " + dir(2) + "/index.dat:")) << pending[0];
}

TEST_F(folder_index, corrupt_lines) {
    // Four tabs up to the subject and nine more make 13 tabs, so 14 pieces with the line feed as
    // the last. That is enough for a record, with a debug line; the 13 pieces of the next line are
    // not.
    std::string f14 = "1\tu1\t\t<m1>\ts" + std::string(9, '\t');  // 13 fields: 14 pieces with the line feed
    std::string f13 = "2\tu2\t\t<m2>\ts" + std::string(8, '\t');  // 12 fields: 13 pieces
    std::string full = "3\tu3\tread,\t<m3>\ts\t\t\t\t\t\t\t\t\t\t55\t\t\t\t\t\t\t\t\t\t\n";
    // The length is given because the text contains NUL bytes.
    std::string garbage("\x01\xff\t\0\0\t\x80zz", 9);
    // 14 tabs give 15 pieces, the last being bytes:. The record loads without the debug line, with
    // the number as far as it was written.
    std::string cut = "4\tu4\tnew,\t<m4>\tcut sub\t\t\t\t\t\t\t\t\t\t1";  // last line without its end
    spit(dir(1) + "/index.dat", f14 + "\n" + f13 + "\n" + full + garbage + "\n" + cut);
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 3);
    EXPECT_EQ(fld_rec_id(ms, 0), 1);
    // Piece 14 sits at position 13, the popuser field, and is the bare line feed.
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_popuser], "\n");
    for (int i = fi_bytes; i < index_field_count; ++i) EXPECT_EQ(fld_rec_at(ms, 0)[i], "") << i;
    EXPECT_EQ(fld_rec_id(ms, 1), 3);
    EXPECT_EQ(fld_rec_at(ms, 1)[fi_bytes], "55");
    EXPECT_EQ(fld_rec_id(ms, 2), 4);
    EXPECT_EQ(fld_rec_at(ms, 2)[fi_bytes], "1");
    EXPECT_EQ(debug_count("Error: Too few headers(14 cf 24) in rec may need rebuild indexes.\n"), 1);
    EXPECT_EQ(debug_count("Too few headers"), 1);

    // A line longer than 19999 characters is one record, not several.
    std::string longsub(30000, 'x');
    spit(dir(1) + "/index.dat", "9\tu\t\t<m>\t" + longsub + "\t\t\t\t\t\t\t\t\t\t5\t\t\t\t\t\t\t\t\t\t\n");
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_subject].size(), longsub.size());

    // Too many TABs: E40 once per line, the line still read.
    std::string many = "8";
    for (int i = 0; i < 100; ++i) many += "\tf";
    spit(dir(1) + "/index.dat", many + "\n");
    errors.clear();
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    EXPECT_EQ(fld_cur(ms).count(), 1);
    EXPECT_EQ(errors, std::vector<std::string>{"E40: Too many tokens in this header line\n"});
}

TEST_F(folder_index, rebuild_from_message_files) {
    // Lower than the ids on disk, so the rebuild has to raise it past 7, the highest id that it
    // keeps.
    nextid = 2;
    spit(dir(4) + "/m_3.dat", "Subject: three\nFrom: a@x\nX-UIDL: u3\nMessage-ID: <3@x>\n\nbody\n");
    spit(dir(4) + "/m_7.dat", "From: b@x\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody\n");
    spit(dir(4) + "/m_9.dat", "Subject: stub\nBrisel_flags: rbody,\n\nleft on the server\n");
    spit(dir(4) + "/m_5.dat", "Subject: five\nBrisel_flags: read,file,\n\n");
    spit(dir(4) + "/m_x.dat", "Subject: not ours\n\n");
    ASSERT_EQ(fld_readxov(ms, 4, false), 1);
    EXPECT_TRUE(debug_has("No index but some messages"));
    ASSERT_EQ(fld_cur(ms).count(), 3);
    EXPECT_GE(nextid, 8);
    EXPECT_FALSE(fs::exists(dir(4) + "/m_9.dat"));  // a stub is removed, not indexed
    EXPECT_TRUE(fs::exists(dir(4) + "/index.dat"));
    // Records are looked up by id, because the order in which the rebuild finds the files is not
    // part of the test.
    int p3 = fld_find_id(ms, 3), p7 = fld_find_id(ms, 7), p5 = fld_find_id(ms, 5);
    ASSERT_GE(p3, 0);
    ASSERT_GE(p7, 0);
    ASSERT_GE(p5, 0);
    EXPECT_EQ(fld_find_id(ms, 9), -1);
    EXPECT_EQ(fld_rec_at(ms, p3)[fi_subject], "three");
    EXPECT_EQ(fld_rec_uidl(ms, p3), " u3");  // the colon is the character skipped
    EXPECT_EQ(fld_rec_at(ms, p3)[fi_message_id], "<3@x>");
    EXPECT_EQ(fld_rec_at(ms, p7)[fi_subject], "(no subject)");
    // Without an X-UIDL header the date stands in as the uidl, and a missing message id takes the
    // same value. Message 5 has no date either, so its uidl is its id.
    EXPECT_EQ(fld_rec_uidl(ms, p7), "Mon, 1 Jan 2024 10:00:00 +0000");
    EXPECT_EQ(fld_rec_at(ms, p7)[fi_message_id], fld_rec_uidl(ms, p7));
    EXPECT_EQ(fld_rec_at(ms, p5)[fi_flags], "read,file,");
    EXPECT_EQ(fld_rec_at(ms, p5)[fi_uidl], "5");
    // None of the message files carries these fields; the rebuild fills them in.
    EXPECT_EQ(fld_rec_at(ms, p3)[fi_remote], "0");
    EXPECT_EQ(fld_rec_pophost(ms, p3), "pop.example");
    EXPECT_EQ(fld_rec_popuser(ms, p3), "ann");
    EXPECT_EQ(fld_rec_at(ms, p3)[fi_pop_port], "110");
    // The size is that of the whole file, headers included.
    EXPECT_EQ(fld_rec_at(ms, p3)[fi_bytes], std::to_string(fs::file_size(dir(4) + "/m_3.dat")));
    // the rebuilt index reads back the same
    ASSERT_EQ(fld_readxov(ms, 4, false), 1);
    EXPECT_EQ(fld_cur(ms).count(), 3);
}

TEST_F(folder_index, header_scan_never_sets_internal_fields) {
    index_rec r;
    // Holds the field set by the previous line, so that a line starting with a tab can be added to
    // it; -1 means none yet. The tab stays in the value, as in "Hello\tworld".
    int last = -1;
    // The names starting with an underscore and pop_port are in the field list too, but a message
    // must not be able to set them through its headers.
    for (const char* line : {"_flags: read,", "_pophost: evil", "_remote: 1", "_popuser: bob", "pop_port: 9",
                             "Subject: Hello", "\tworld", "Priority: urgent", "X-Child-To: kid", "Cc: c@x",
                             "Content-Disposition: inline", "STATUS: RO"})
        rec_header_line(r, last, line);
    EXPECT_EQ(r[fi_flags], "");
    EXPECT_EQ(r[fi_pophost], "");
    EXPECT_EQ(r[fi_remote], "");
    EXPECT_EQ(r[fi_popuser], "");
    EXPECT_EQ(r[fi_pop_port], "");
    EXPECT_EQ(r[fi_subject], "Hello\tworld");
    EXPECT_EQ(r[fi_priority], "urgent");
    // x-child-to stands in the field list without its colon. The one character skipped after the
    // name is then the colon, and the space stays; for "cc:" the space is the one skipped.
    EXPECT_EQ(r[fi_child_to], " kid");
    EXPECT_EQ(r[fi_cc], "c@x");
    EXPECT_EQ(r[fi_content_disposition], " inline");
    EXPECT_EQ(r[fi_status], "RO");
}

TEST_F(folder_index, capacity_bound_both_sides) {
    // An index of 9996 records: the 9997th append is taken, the 9998th refused.
    std::string line = "\tu\t\t\ts\t\t\t\t\t\t\t\t\t\t1\t\t\t\t\t\t\t\t\t\t\n";
    std::string data;
    for (int i = 1; i <= fld_records_max - 1; ++i) data += std::to_string(i) + line;
    spit(dir(2) + "/index.dat", data);
    // The ids 1 to 9996 are in use, so the next append should get 9997, which is also the last
    // place.
    nextid = fld_records_max;
    ASSERT_EQ(fld_readxov(ms, 2, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), fld_records_max - 1);
    EXPECT_EQ(fld_append(ms, rec("<last@x>")), fld_records_max);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fld_append(ms, rec("<over@x>")), fld_append_failed);
    EXPECT_EQ(errors, std::vector<std::string>{"E34: Folder size exceeded 10001  10000"});
    // The refused append leaves neither a record in memory nor a line in the file.
    EXPECT_EQ(fld_cur(ms).count(), fld_records_max);
    std::string after = slurp(dir(2) + "/index.dat");
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), fld_records_max);
    EXPECT_EQ(after.find("<over@x>"), std::string::npos);

    // A file of 9999 lines loads 9997 records with one E34.
    spit(dir(2) + "/index.dat", after + "9998" + line + "9999" + line);
    errors.clear();
    ASSERT_EQ(fld_readxov(ms, 2, false), 1);
    EXPECT_EQ(fld_cur(ms).count(), fld_records_max);
    EXPECT_EQ(errors, std::vector<std::string>{"E34: Folder size exceeded 10001  10000"});
}

TEST_F(folder_index, duplicate_append_marks_rkeep) {
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    index_rec a = rec("<d@x>");
    a[fi_uidl] = "U1";
    a[fi_pophost] = "h";
    a[fi_popuser] = "p";
    ASSERT_EQ(fld_append(ms, a), 1);
    ASSERT_EQ(fld_append(ms, rec("<other@x>")), 2);
    std::string before = slurp(dir(0) + "/index.dat");
    index_rec same = a;
    same[fi_popuser] = "";  // absent on one side still matches
    // Same uidl, message id and host, with the user missing on one side: taken as the same
    // message. The append returns -1, and the stored record gets "rkeep," in memory while the file
    // stays as it was.
    EXPECT_EQ(fld_append(ms, same), -1);
    EXPECT_EQ(slurp(dir(0) + "/index.dat"), before);
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_flags], "rkeep,new,");
    EXPECT_EQ(fld_rec_at(ms, 1)[fi_flags], "new,");
    index_rec other_host = a;
    // Another host makes it a different message, even with the same uidl and message id.
    other_host[fi_pophost] = "h2";
    EXPECT_EQ(fld_append(ms, other_host), 3);
    // The refused duplicate used up no id: 1, 2 and 3 were given out.
    EXPECT_EQ(nextid, 4);
}

TEST_F(folder_index, next_id_skips_files_on_disk) {
    nextid = 3;
    spit(dir(5) + "/m_3.dat", "old three\n");
    spit(dir(5) + "/m_4.dat", "old four\n");
    ASSERT_EQ(fld_readxov(ms, 5, false), 1);
    // Counting from 3, the ids 3 and 4 already have files, so 5 is the first that overwrites
    // nothing.
    EXPECT_EQ(fld_append(ms, rec("<n@x>")), 5);
    EXPECT_EQ(nextid, 6);
    EXPECT_EQ(slurp(dir(5) + "/m_3.dat"), "old three\n");
}

TEST_F(folder_index, rewrite_failure_keeps_the_old_index) {
    ASSERT_EQ(fld_readxov(ms, 6, false), 1);
    ASSERT_EQ(fld_append(ms, rec("<k@x>")), 1);
    std::string before = slurp(dir(6) + "/index.dat");
    // the temporary file cannot be renamed over a directory
    fs::remove(dir(6) + "/index.dat");
    fs::create_directories(dir(6) + "/index.dat/sub");
    EXPECT_EQ(fld_write(ms, 6), 0);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].starts_with("Could not write index ")) << pending[0];
    // The failed rewrite also removes its temporary file.
    EXPECT_FALSE(fs::exists(fld_index_tmp(ms, 6)));
    fs::remove_all(dir(6) + "/index.dat");
    spit(dir(6) + "/index.dat", before);
    // a rewrite replaces the file in one step: readers hold the old one whole
    int fd = ::open((dir(6) + "/index.dat").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fld_readxov(ms, 6, false), 1);
    fld_mark_deleted(ms, 0);
    ASSERT_EQ(fld_write(ms, 6), 1);
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // The descriptor still refers to the old file after the rename, so it reads the old text to
    // its end. The new index is empty because the one record was marked deleted.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), before);
    EXPECT_EQ(slurp(dir(6) + "/index.dat"), "");
}

TEST_F(folder_index, delete_marks) {
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    for (const char* m : {"<1>", "<2>", "<3>"}) fld_append(ms, rec(m));
    // A negative position is refused silently; one past the end also reports E38. Valid positions
    // here are 0 to 2.
    EXPECT_EQ(fld_mark_deleted(ms, -1), 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fld_mark_deleted(ms, 3), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"E38: Delete past end of folder 3\n"});
    EXPECT_EQ(fld_mark_deleted(ms, 0), 1);
    // A mark replaces the flags but leaves the record in its place, so positions stay valid until
    // the folder is written.
    EXPECT_EQ(fld_cur(ms).count(), 3);
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_flags], "deleted,");
    EXPECT_EQ(fld_remove(ms, 1), 1);
    EXPECT_EQ(fld_cur(ms).count(), 2);
    // fld_remove takes the record out at once, and the later ones move down: id 3 goes from
    // position 2 to 1.
    EXPECT_EQ(fld_rec_id(ms, 1), 3);
    ASSERT_EQ(fld_write(ms, 1), 1);
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    // The write leaves out the marked record 1, and record 2 was already gone from memory.
    ASSERT_EQ(fld_cur(ms).count(), 1);
    EXPECT_EQ(fld_rec_id(ms, 0), 3);
}

TEST_F(folder_index, push_and_pop) {
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    fld_append(ms, rec("<1>"));
    // Sets the loaded vector aside and leaves an empty one. The pop brings it back in place of
    // folder 2, which was loaded meanwhile.
    fld_vec_push(ms);
    EXPECT_EQ(fld_cur(ms).count(), 0);
    ASSERT_EQ(fld_readxov(ms, 2, false), 1);
    fld_append(ms, rec("<2>"));
    fld_append(ms, rec("<3>"));
    fld_vec_pop(ms);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_message_id], "<1>");
}

TEST_F(folder_index, stats) {
    spit(dir(3) + "/index.dat",
         "1\tu\tread,\t<1>\ts\t\t\t\t\t\t\t\t\t\t1000\t\t\t\t\t\t\t\t\t\t\n"
         "2\tu\tunseen,new,\t<2>\ts\t\t\t\t\t\t\t\t\t\t2000\t\t\t\t\t\t\t\t\t\t\n"
         "3\tu\tshort\n");
    fld_stats_rec s;
    ASSERT_EQ(fld_stats(ms, 3, s), 1);
    // The third line has too few fields and is not counted. 1000 and 2000 bytes are 3000 in sum,
    // and 3000 / 1024 rounds down to 2.
    EXPECT_EQ(s.records, 2);
    EXPECT_EQ(s.kilobytes, 2);
    EXPECT_EQ(s.unread, 1);
    EXPECT_EQ(s.unseen, 1);
    // Lost index with messages: nothing is created, the next load rebuilds.
    spit(dir(8) + "/m_2.dat", "Subject: x\n\n");
    ASSERT_EQ(fld_stats(ms, 8, s), 1);
    EXPECT_EQ(s.records, 0);
    EXPECT_FALSE(fs::exists(dir(8) + "/index.dat"));
    ASSERT_EQ(fld_stats(ms, 9, s), 1);
    // Folder 9 has no messages, so here the empty index is created, unlike in folder 8.
    EXPECT_TRUE(fs::exists(dir(9) + "/index.dat"));
}

// Both results start from the same field: added is the text after flag_add, removed the text after
// flag_remove.
struct flag_case {
    const char* field;
    const char* word;
    const char* added;
    const char* removed;
    int remove_result;
};

TEST(item_flags, add_and_remove) {
    const flag_case cases[] = {
        {"read,new,", "read,", "read,new,", "new,", 1},
        {"read,new,", "new,", "read,new,", "read,", 1},
        {"", "unseen,", "unseen,", "", 0},
        {"rbody,bad,", "deleted,", "deleted,rbody,bad,", "rbody,bad,", 0},
    };
    for (const flag_case& c : cases) {
        std::string f = c.field;
        // A new word goes in front, and one already there is not repeated. Removing an absent word
        // returns 0 and changes nothing.
        flag_add(f, c.word);
        EXPECT_EQ(f, c.added) << c.field << " + " << c.word;
        f = c.field;
        EXPECT_EQ(flag_remove(f, c.word), c.remove_result);
        EXPECT_EQ(f, c.removed) << c.field << " - " << c.word;
    }
    std::string big(600, 'x');
    flag_add(big, "read,");
    // 605 characters are cut to the limit at the end, so the new flag in front survives.
    EXPECT_EQ(big.size(), flags_field_max);
    EXPECT_TRUE(big.starts_with("read,x"));
    std::string n = "3";
    // Number flags are kept as decimal text: 3 without bit 1 is 2. An empty text counts as 0, so
    // setting bit 1 gives "1".
    flags_num_clear(n, 1);
    EXPECT_EQ(n, "2");
    std::string absent;
    flags_num_or(absent, 1);
    EXPECT_EQ(absent, "1");
}

TEST(split, pieces) {
    report_reset();
    // A separator at the end adds no empty piece, while two in a row do.
    EXPECT_EQ(split_char("one\ttwo\t", "\t", 90).size(), 2u);
    EXPECT_EQ(split_char("", "\t", 90).size(), 0u);
    EXPECT_EQ(split_char("a\t\tb", "\t", 90), (std::vector<std::string_view>{"a", "", "b"}));
    std::string many;
    for (int i = 0; i < 100; ++i) many += "x\t";
    // With a limit of 90, splitting stops at 85 pieces.
    EXPECT_EQ(split_char(many, "\t", 90).size(), 85u);
}

// ---- sorting

namespace {

// Ids are numbered from 1 in row order, so the ids read after a sort show where each row went.
fld_vec make_vec(const std::vector<std::pair<std::string, std::string>>& rows) {  // (date:, bytes:)
    fld_vec v;
    int id = 1;
    for (const auto& [date, bytes] : rows) {
        index_rec r;
        r[fi_id] = std::to_string(id++);
        r[fi_date] = date;
        r[fi_bytes] = bytes;
        r[fi_subject] = date;
        fld_vec_add(v, r);
    }
    return v;
}

std::string ids(const fld_vec& v) {
    std::string s;
    for (const index_rec& r : v.recs) s += r[fi_id] + " ";
    return s;
}

}  // namespace

TEST(fld_sort, keys) {
    report_reset();
    setenv("TZ", "UTC", 1);
    // Fixes the time zone, so that the date order does not depend on the machine's setting.
    tzset();
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Tue, 2 Jan 2024 10:00:00 +0000", "300"},
        {"garbage date", "20"},
        {"Mon, 1 Jan 2024 10:00:00 +0000\r", "1000"},
        {"", "abc"},
        {"\"Wed, 3 Jan 2024 09:00:00 -0500", "5"},
        {"3 Jan 2024 14:30:00 GMT", "7x"},
    };
    struct sort_case {
        const char* key;
        const char* order;
        int sorted_before;
    };
    // A plain key sorts downwards and a leading minus upwards. By bytes, "abc" counts as 0 and
    // "7x" as 7, so "-bytes:" gives rows 4, 5, 6, 2, 1, 3. By datetime, row 5 is 14:00 UTC and
    // comes just behind row 6 at 14:30.
    const sort_case cases[] = {
        {"-bytes:", "4 5 6 2 1 3 ", 0},
        {"bytes:", "3 1 2 6 5 4 ", 0},
        {"datetime", "6 5 1 3 2 4 ", 0},  // newest first, unreadable dates last
        {"-datetime", "2 4 3 1 5 6 ", 0},
        {"date:", "5 1 3 2 6 4 ", 0},    // text, case-blind, the leading quote skipped
        {"nosuchfield", "1 2 3 4 5 6 ", 0},
        {"", "1 2 3 4 5 6 ", 1},
    };
    for (const sort_case& c : cases) {
        fld_vec v = make_vec(rows);
        EXPECT_EQ(fld_is_sorted(v, c.key), c.sorted_before) << c.key;
        fld_sort(v, c.key);
        EXPECT_EQ(ids(v), c.order) << c.key;
        // An unknown key leaves the order alone and is still reported as unsorted, so the check
        // after the sort does not apply.
        if (std::string_view(c.key) != "nosuchfield") {
            EXPECT_EQ(fld_is_sorted(v, c.key), 1) << c.key;
        }
    }
    fld_vec never;
    fld_sort(never, "bytes:");
    EXPECT_EQ(fld_is_sorted(never, "bytes:"), 1);
}

TEST_F(folder_index, paths_and_field_cleaning) {
    EXPECT_EQ(fld_dir(ms, -1), user + "/held");
    EXPECT_EQ(fld_dir(ms, 12), user + "/12");
    EXPECT_EQ(item_path(ms, 3, 41), user + "/3/m_41.dat");
    // The length of 9 takes in the NUL, which becomes a space like the tab, CR and LF.
    std::string t("a\tb\rc\nd\0e", 9);
    EXPECT_EQ(fld_sanitise(t), "a b c d e");
}

TEST_F(folder_index, waits_for_a_writer_between_remove_and_rename) {
    // Another process (an older writer) has removed the index and is about
    // to rename its temporary file into place: the load waits for it
    // instead of rebuilding the index from the message files.
    spit(dir(3) + "/m_1.dat", "Subject: file\n\n");
    std::string tmp = dir(3) + "/index99999.tmp";
    spit(tmp, "1\tu\tread,\t<renamed>\ts\t\t\t\t\t\t\t\t\t\t5\t\t\t\t\t\t\t\t\t\t\n");
    pid_t p = fork();
    ASSERT_GE(p, 0);
    // The child waits 0.3 seconds, so that the load starts while there is no index.
    if (p == 0) {
        ::usleep(300 * 1000);
        ::rename(tmp.c_str(), (dir(3) + "/index.dat").c_str());
        _exit(0);
    }
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    int status = 0;
    waitpid(p, &status, 0);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    // A rebuild would have indexed m_1.dat instead and left its line in the debug log.
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_message_id], "<renamed>");
    EXPECT_FALSE(debug_has("No index but some messages"));
}

TEST(folder_store, nothing_without_a_user_directory) {
    report_reset();
    lang_off();
    mail_session ms;
    fld_stats_rec s;
    EXPECT_EQ(fld_readxov(ms, 0, false), 0);
    EXPECT_EQ(fld_stats(ms, 0, s), 0);
    EXPECT_EQ(fld_append(ms, index_rec{}), fld_append_failed);
    EXPECT_EQ(fld_write(ms, 0), 0);
    EXPECT_EQ(rebuild_index(ms, 0), 0);
    // A folder path built from a missing user directory would end up at the root, as "/0".
    EXPECT_FALSE(std::filesystem::exists("/0"));
}

// A folder written and kept is, field for field, what loading the written
// index gives; fields the writer would change leave it unmarked.
TEST_F(folder_index, written_and_kept_equals_loaded) {
    // With extended off, RO in field 23 is not written. The kept record must then hold the line
    // feed that a load of the 23-field line puts there.
    const std::string full = "3\tu3\tnew,unseen,\t<m3>\ts\t\t\t\t\t\t\t\t\t\t55\t\t\t\t\t\t\t\t\tRO\t\n";
    const std::string short23 = "4\tu4\tunseen,\t<m4>\tt\t\t\t\t\t\t\t\t\t\t9\t\t\t\t\t\t\t\t\t\n";
    const std::string cut = "5\tu5\tunseen,\t<m5>\tcut\t\t\t\t\t\t\t\t\t\t1";
    // The writer turns this CR into a space, so the record in memory would differ from the one
    // read back.
    const std::string with_cr = "6\tu6\tunseen,\t<m6>\tcr\rhere\t\t\t\t\t\t\t\t\t\t1\t\t\t\t\t\t\t\t\t\t\n";
    // The writer drops this record, so memory and file would differ in their count.
    const std::string deleted = "7\tu7\tdeleted,unseen,\t<m7>\td\t\t\t\t\t\t\t\t\t\t1\t\t\t\t\t\t\t\t\t\t\n";
    struct keep_case {
        std::string text;
        bool extended;
        bool kept;
    } cases[] = {
        {full + short23 + cut, false, true},
        {full + cut, true, true},
        {full + short23, true, false},  // field 23 holds a line feed
        {full + with_cr, false, false},
        {full + deleted, false, false},
        {"", false, true},
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.text);
        install(c.extended);
        spit(dir(0) + "/index.dat", c.text);
        ASSERT_EQ(fld_readxov(ms, 0, false), 1);
        // Changes each record after the load, so that the comparison covers edited records and not
        // just the text from disk.
        for (index_rec& r : fld_cur(ms).recs) flag_remove(r[fi_flags], "unseen,");
        ASSERT_EQ(fld_write_keep(ms, 0), 1);
        EXPECT_EQ(ms.store.kept.has_value(), c.kept);
        if (!c.kept) continue;
        const std::vector<index_rec> kept = fld_cur(ms).recs;
        // This load uses up the kept vector, so that the fld_readxov after it reads the written
        // file.
        ASSERT_EQ(fld_load(ms, 0, false), 1);
        EXPECT_FALSE(ms.store.kept);
        ASSERT_EQ(fld_readxov(ms, 0, false), 1);
        ASSERT_EQ(fld_cur(ms).count(), static_cast<int>(kept.size()));
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(fld_cur(ms).recs[i], kept[i]) << i;
    }
}

// fld_load takes the kept vector once, and only while the index on disk is
// the one it was kept for.
TEST_F(folder_index, load_takes_the_kept_folder_only_unchanged) {
    spit(dir(0) + "/index.dat", "3\tu3\tnew,\t<m3>\ts\t\t\t\t\t\t\t\t\t\t55\t\t\t\t\t\t\t\t\t\t\n");
    // The subject of the first record, or an empty text for a folder without records, such as
    // folder 2 here.
    auto probe = [&] { return fld_cur(ms).count() ? fld_rec_at(ms, 0)[fi_subject] : std::string(); };
    struct load_case {
        const char* name;
        std::function<void()> between;
        int folder;
        bool taken;
    } cases[] = {
        {"nothing", [] {}, 0, true},
        {"another folder", [] {}, 2, false},
        {"an append", [&] { fld_append(ms, rec("<n@x>")); }, 0, false},
        {"a rewrite by another process", [&] { spit(dir(0) + "/index.dat", slurp(dir(0) + "/index.dat") + "\n"); }, 0, false},
        {"a load", [&] { fld_readxov(ms, 0, false); fld_rec_at(ms, 0)[fi_subject] = "probe"; }, 0, false},
        {"a push", [&] { fld_vec_push(ms); fld_vec_pop(ms); }, 0, false},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the file, which drops the "probe" left in memory by the case
        // before.
        ASSERT_EQ(fld_readxov(ms, 0, false), 1);
        fld_keep(ms);
        ASSERT_TRUE(ms.store.kept);
        fld_rec_at(ms, 0)[fi_subject] = "probe";  // seen again only when the vector is taken as it is
        c.between();
        ASSERT_EQ(fld_load(ms, c.folder, false), 1);
        EXPECT_EQ(probe() == "probe", c.taken);
        if (c.taken) {
            ASSERT_EQ(fld_load(ms, 0, false), 1);
            // The second load reads the subject from disk again, because the first has used up the
            // kept vector.
            EXPECT_NE(probe(), "probe");  // once
        }
    }
}
