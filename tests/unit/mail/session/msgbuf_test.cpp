/*
 * Checks the session's message buffer, which holds a text and hands it out line by line as C
 * strings cut in place. Most tests go through load, which writes an item file and has
 * msg_read_file fill the buffer; the others append text directly. The reading position lives in
 * the session with the text, so rewind, resume, save and restore are each tested by the line that
 * comes next.
 */
#include "tests/unit/mail/folder_fixture.h"

#include "lib/tcp.h"
#include "mail/store/msgbuf.h"

namespace {

// Copies each line, since the pointers lead into the buffer. It stops at nullptr and not at an
// empty line, so the empty piece after a final line end is collected too.
std::vector<std::string> drain(mail_session& ms) {
    std::vector<std::string> lines;
    while (const char* l = msgbuf_next_line(ms)) lines.emplace_back(l);
    return lines;
}

}  // namespace

class msgbuf_file : public folder_fixture {
protected:
    void SetUp() override {
        folder_fixture::SetUp();
        msgbuf_clear(ms);
    }
    void TearDown() override {
        msgbuf_clear(ms);
        // Takes back a copy that a test saved and did not restore; with none kept it changes
        // nothing.
        restore_message(ms);
        folder_fixture::TearDown();
    }
    void load(const std::string& content) {
        spit(dir(2) + "/m_4.dat", content);
        ASSERT_EQ(msg_read_file(ms, "2", "4"), 1);
    }
};

TEST_F(msgbuf_file, line_ends) {
    struct line_case {
        const char* name;
        std::string file;
        std::vector<std::string> lines;
    };
    // Loading turns each LF into CR LF, so "a\r\n" becomes "a\r\r\n": the first CR ends "a" and
    // the CR LF ends an empty line. The NUL case gives its length of 4, as the string would
    // otherwise stop at the NUL.
    const line_case cases[] = {
        {"two LF lines", "one\ntwo\n", {"one", "two", ""}},
        {"no final line end", "one\nlast", {"one", "last"}},
        {"CR LF file keeps its CR", "a\r\nb\r\n", {"a", "", "b", "", ""}},
        {"empty file", "", {""}},
        {"NUL bytes dropped", std::string("a\0b\n", 4), {"ab", ""}},
    };
    for (const line_case& c : cases) {
        load(c.file);
        EXPECT_EQ(drain(ms), c.lines) << c.name;
        EXPECT_EQ(msgbuf_next_line(ms), nullptr) << c.name;
    }
    load("x\n");
    EXPECT_EQ(msgbuf_text(ms), "x\r\n");
    // Three bytes, not two: the count includes the CR added on loading.
    EXPECT_TRUE(debug_has("Read message 3 bytes\n"));
}

TEST_F(msgbuf_file, long_line_and_growth) {
    std::string longline(1200, 'q');
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
    load(longline + "\n" + big);
    const char* first = msgbuf_next_line(ms);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), longline);
    // 3000 short lines and the empty piece after the last line end; the long line was taken
    // before.
    EXPECT_EQ(drain(ms).size(), 3001u);
    // After growing, at least msgbuf_spare bytes must still be free behind the text.
    EXPECT_GT(msgbuf_size(ms), msgbuf_used(ms) + msgbuf_spare - 1);
}

TEST_F(msgbuf_file, missing_file_and_refused_names) {
    EXPECT_EQ(msg_read_file(ms, "2", "99"), 0);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].starts_with("Can't read item file (" + dir(2) + "/m_99.dat) (")) << pending[0];
    EXPECT_EQ(msgbuf_next_line(ms), nullptr);
    for (auto [f, i] : {std::pair{"../x", "1"}, {"2", "../../etc/passwd"}, {"200", "1"}, {"2", "0"}, {"", "1"}}) {
        // Cleared each time, so every refused name must add exactly one error of its own.
        pending.clear();
        EXPECT_EQ(msg_read_file(ms, f, i), 0) << f << " " << i;
        EXPECT_EQ(pending.size(), 1u);
    }
}

TEST_F(msgbuf_file, session_check_refuses) {
    spit(dir(2) + "/m_4.dat", "x\n");
    // The item file exists, so the 0 can only come from the session check, which adds no error.
    req.on_session_ok = [] { return false; };
    EXPECT_EQ(msg_read_file(ms, "2", "4"), 0);
    EXPECT_TRUE(pending.empty());
    // A load drops the POP3 reader's pending input.
    req.on_session_ok = [] { return true; };
    ms.pop.reader.pending = "+OK left over";
    EXPECT_EQ(msg_read_file(ms, "2", "4"), 1);
    EXPECT_TRUE(ms.pop.reader.pending.empty());
}

TEST_F(msgbuf_file, rewind_and_resume) {
    load("l1\nl2\nl3\nl4\n");
    EXPECT_STREQ(msgbuf_next_line(ms), "l1");
    EXPECT_STREQ(msgbuf_next_line(ms), "l2");
    msgbuf_rewind(ms);
    EXPECT_STREQ(msgbuf_next_line(ms), "l1");
    EXPECT_STREQ(msgbuf_next_line(ms), "l2");
    // Goes back to where reading stood before the rewind, not to the start.
    msgbuf_resume(ms);
    EXPECT_STREQ(msgbuf_next_line(ms), "l3");
    EXPECT_EQ(drain(ms), (std::vector<std::string>{"l4", ""}));
    // the text is whole again: no cut character was lost or swapped
    EXPECT_EQ(msgbuf_text(ms), "l1\r\nl2\r\nl3\r\nl4\r\n");
}

TEST(msgbuf, rewind_keeps_the_cut_character) {
    mail_session ms;
    // The line before the rewind ends at CR, the line read after it at LF:
    // resuming must put a CR back at the CR position, not the later LF.
    msgbuf_clear(ms);
    // Appending leaves line ends as they are, unlike loading, so LF and CR LF can be mixed here.
    msgbuf_append(ms, "ab\ncd\r\nef\n");
    EXPECT_STREQ(msgbuf_next_line(ms), "ab");
    EXPECT_STREQ(msgbuf_next_line(ms), "cd");
    msgbuf_rewind(ms);
    EXPECT_STREQ(msgbuf_next_line(ms), "ab");
    // Just "ab" was read again, yet reading goes on behind "cd", the last line taken before the
    // rewind.
    msgbuf_resume(ms);
    EXPECT_STREQ(msgbuf_next_line(ms), "ef");
    EXPECT_STREQ(msgbuf_next_line(ms), "");
    EXPECT_EQ(msgbuf_next_line(ms), nullptr);
    EXPECT_EQ(msgbuf_text(ms), "ab\ncd\r\nef\n");
    msgbuf_clear(ms);
}

TEST_F(msgbuf_file, save_and_restore) {
    EXPECT_EQ(restore_message(ms), 0);  // nothing kept: nothing changes
    load("s1\ns2\ns3\n");
    EXPECT_STREQ(msgbuf_next_line(ms), "s1");
    // The copy holds the reading position too: after the restore "s2" comes next, although the
    // buffer had been read to its end.
    ASSERT_EQ(save_message(ms), 1);
    EXPECT_EQ(drain(ms), (std::vector<std::string>{"s2", "s3", ""}));
    ASSERT_EQ(restore_message(ms), 1);
    EXPECT_STREQ(msgbuf_next_line(ms), "s2");
    EXPECT_EQ(restore_message(ms), 0);  // one level: the copy is gone
    EXPECT_STREQ(msgbuf_next_line(ms), "s3");
}

TEST(msgbuf, append_without_file) {
    mail_session ms;
    msgbuf_clear(ms);
    EXPECT_EQ(msgbuf_next_line(ms), nullptr);
    EXPECT_EQ(msgbuf_append(ms, "Hello\r\n"), 7u);
    EXPECT_EQ(msgbuf_size(ms), msgbuf_first_size);
    // The result is the total in use, not the bytes just added. Seven bytes more than the first
    // size don't fit, so the buffer grows, here to three times that size.
    EXPECT_EQ(msgbuf_append(ms, std::string(msgbuf_first_size, 'x')), 7u + msgbuf_first_size);
    EXPECT_EQ(msgbuf_size(ms), 3 * msgbuf_first_size);
    EXPECT_STREQ(msgbuf_next_line(ms), "Hello");
    msgbuf_clear(ms);
    EXPECT_EQ(msgbuf_size(ms), 0u);
    EXPECT_EQ(msgbuf_used(ms), 0u);
}
