/*
 * Checks the message buffer, which is state shared by the whole process: a message file or
 * appended text goes in, and lines come out one call at a time. Reading cuts the text in place at
 * the line ends, so rewind, resume and save have to put back the cut character and the read
 * position. The fixture writes a file into folder 2, loads it as message 4, and resets buffer and
 * hooks around each test. The two tests without the fixture clear the buffer themselves.
 */
#include "tests/unit/mail/folder_fixture.h"

#include "mail/msgbuf.h"

namespace {

// Copies each line before asking for the next one. An empty line is a non-null pointer to "", so
// the loop ends at the null pointer and not at a blank line.
std::vector<std::string> drain() {
    std::vector<std::string> lines;
    while (const char* l = msgbuf_next_line()) lines.emplace_back(l);
    return lines;
}

}  // namespace

class msgbuf_file : public folder_fixture {
protected:
    void SetUp() override {
        folder_fixture::SetUp();
        msgbuf_install({});
        msgbuf_clear();
    }
    void TearDown() override {
        msgbuf_clear();
        // Uses up a copy that a test may have left saved, so that the next test starts with
        // nothing to restore.
        restore_message();
        msgbuf_install({});
        folder_fixture::TearDown();
    }
    void load(const std::string& content) {
        spit(dir(2) + "/m_4.dat", content);
        ASSERT_EQ(msg_read_file("2", "4"), 1);
    }
};

TEST_F(msgbuf_file, line_ends) {
    struct line_case {
        const char* name;
        std::string file;
        std::vector<std::string> lines;
    };
    // Each LF in the file is stored as CR LF. "a\r\nb\r\n" therefore becomes a CR CR LF b CR CR
    // LF, where the lone CR ends "a" and the CR LF ends an empty line. The text after the last
    // line end counts as one more, empty, line.
    const line_case cases[] = {
        {"two LF lines", "one\ntwo\n", {"one", "two", ""}},
        {"no final line end", "one\nlast", {"one", "last"}},
        {"CR LF file keeps its CR", "a\r\nb\r\n", {"a", "", "b", "", ""}},
        {"empty file", "", {""}},
        {"NUL bytes dropped", std::string("a\0b\n", 4), {"ab", ""}},
    };
    for (const line_case& c : cases) {
        load(c.file);
        EXPECT_EQ(drain(), c.lines) << c.name;
        EXPECT_EQ(msgbuf_next_line(), nullptr) << c.name;
    }
    load("x\n");
    EXPECT_EQ(msgbuf_text(), "x\r\n");
    EXPECT_TRUE(debug_has("Read message 3 bytes\n"));
}

TEST_F(msgbuf_file, long_line_and_growth) {
    std::string longline(1200, 'q');
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
    load(longline + "\n" + big);
    const char* first = msgbuf_next_line();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), longline);
    // 3000 numbered lines and the empty piece after the last line end; the long line was taken
    // before.
    EXPECT_EQ(drain().size(), 3001u);
    EXPECT_GT(msgbuf_size(), msgbuf_used() + msgbuf_spare - 1);
}

TEST_F(msgbuf_file, missing_file_and_refused_names) {
    EXPECT_EQ(msg_read_file("2", "99"), 0);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].starts_with("Can't read item file (" + dir(2) + "/m_99.dat) (")) << pending[0];
    EXPECT_EQ(msgbuf_next_line(), nullptr);
    // Each refusal queues one message, so the list is emptied before each pair.
    for (auto [f, i] : {std::pair{"../x", "1"}, {"2", "../../etc/passwd"}, {"200", "1"}, {"2", "0"}, {"", "1"}}) {
        pending.clear();
        EXPECT_EQ(msg_read_file(f, i), 0) << f << " " << i;
        EXPECT_EQ(pending.size(), 1u);
    }
}

TEST_F(msgbuf_file, session_check_refuses) {
    // The file exists, so the 0 below comes from the first hook.
    spit(dir(2) + "/m_4.dat", "x\n");
    msgbuf_install({[] { return false; }, {}});
    EXPECT_EQ(msg_read_file("2", "4"), 0);
    EXPECT_TRUE(pending.empty());
    int dropped = 0;
    msgbuf_install({[] { return true; }, [&] { ++dropped; }});
    EXPECT_EQ(msg_read_file("2", "4"), 1);
    EXPECT_EQ(dropped, 1);
}

TEST_F(msgbuf_file, rewind_and_resume) {
    load("l1\nl2\nl3\nl4\n");
    EXPECT_STREQ(msgbuf_next_line(), "l1");
    EXPECT_STREQ(msgbuf_next_line(), "l2");
    msgbuf_rewind();
    EXPECT_STREQ(msgbuf_next_line(), "l1");
    EXPECT_STREQ(msgbuf_next_line(), "l2");
    msgbuf_resume();
    EXPECT_STREQ(msgbuf_next_line(), "l3");
    EXPECT_EQ(drain(), (std::vector<std::string>{"l4", ""}));
    // the text is whole again: no cut character was lost or swapped
    EXPECT_EQ(msgbuf_text(), "l1\r\nl2\r\nl3\r\nl4\r\n");
}

TEST(msgbuf, rewind_keeps_the_cut_character) {
    // The line before the rewind ends at CR, the line read after it at LF:
    // resuming must put a CR back at the CR position, not the later LF.
    msgbuf_clear();
    msgbuf_append("ab\ncd\r\nef\n");
    EXPECT_STREQ(msgbuf_next_line(), "ab");
    EXPECT_STREQ(msgbuf_next_line(), "cd");
    msgbuf_rewind();
    EXPECT_STREQ(msgbuf_next_line(), "ab");
    // Resume returns to where the rewind was called, after "cd", although just "ab" was read
    // again.
    msgbuf_resume();
    EXPECT_STREQ(msgbuf_next_line(), "ef");
    EXPECT_STREQ(msgbuf_next_line(), "");
    EXPECT_EQ(msgbuf_next_line(), nullptr);
    EXPECT_EQ(msgbuf_text(), "ab\ncd\r\nef\n");
    msgbuf_clear();
}

TEST_F(msgbuf_file, save_and_restore) {
    EXPECT_EQ(restore_message(), 0);  // nothing kept: nothing changes
    load("s1\ns2\ns3\n");
    EXPECT_STREQ(msgbuf_next_line(), "s1");
    ASSERT_EQ(save_message(), 1);
    EXPECT_EQ(drain(), (std::vector<std::string>{"s2", "s3", ""}));
    // The read position is saved with the text: reading goes on at "s2".
    ASSERT_EQ(restore_message(), 1);
    EXPECT_STREQ(msgbuf_next_line(), "s2");
    EXPECT_EQ(restore_message(), 0);  // one level: the copy is gone
    EXPECT_STREQ(msgbuf_next_line(), "s3");
}

TEST(msgbuf, append_without_file) {
    msgbuf_clear();
    EXPECT_EQ(msgbuf_next_line(), nullptr);
    EXPECT_EQ(msgbuf_append("Hello\r\n"), 7u);
    EXPECT_EQ(msgbuf_size(), msgbuf_first_size);
    EXPECT_EQ(msgbuf_append(std::string(msgbuf_first_size, 'x')), 7u + msgbuf_first_size);
    // 7 bytes more than the first allocation take the capacity to three times the first size.
    EXPECT_EQ(msgbuf_size(), 3 * msgbuf_first_size);
    EXPECT_STREQ(msgbuf_next_line(), "Hello");
    msgbuf_clear();
    EXPECT_EQ(msgbuf_size(), 0u);
    EXPECT_EQ(msgbuf_used(), 0u);
}
