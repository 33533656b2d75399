/*
 * Drives the line reader and the command writers over loopback connections and socket pairs,
 * mostly with a script in a second thread playing the server. The fixture holds one reader:
 * connect_to gives it a socket, received bytes pass through pending into line, and failures reach
 * the reporting sinks as pending errors, error entries or debug text. Sinks, translations and the
 * transcript file are process-wide, so the fixture sets them up and clears them around its tests.
 * Scripts run concurrently, so a test joins the peer before it looks at what the script collected.
 */
#include "lib/tcp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "lib/lang.h"
#include "lib/report.h"
#include "tests/unit/lib/scripted_peer.h"

namespace {

// Each test starts with a fresh reader and the test defaults of the
// reporting interface; the header hook counts its calls.
class Reader : public ::testing::Test {
protected:
    // The preset time-out of 2 seconds keeps read_timeout from asking the settings, which it does
    // while the value is 0. Both hooks hold this, so TearDown has to reset the reporting before
    // the fixture goes away. Translation is off so that messages can be compared in their English
    // wording.
    void SetUp() override {
        report_reset();
        report_sinks s;
        s.send_header = [this] { ++headers; };
        s.error = [this](const std::string& t) { errors.push_back(t); };
        report_install(s);
        lang_off();
        rs.reset();
        rs.timeout = 2;
    }
    void TearDown() override {
        lang_reset();
        if (rs.sock >= 0) ::close(rs.sock);
        rs.reset();
        copy_self();
        report_reset();
    }
    void connect_to(const scripted_peer& peer) {
        std::string host = "127.0.0.1";
        int lookup_failed = 0;
        rs.sock = tcp_connect(host, peer.port(), lookup_failed);
        ASSERT_GE(rs.sock, 0) << tcp_strerror() << " port " << peer.port();
    }
    std::string next_line() {
        EXPECT_EQ(rs.readln(), 1);
        return rs.line;
    }
    line_reader rs;
    int headers = 0;
    std::vector<std::string> errors;
};

TEST_F(Reader, LinesSplitAcrossReadsAreJoined) {
    scripted_peer peer([](peer_conn& c) {
        c.send("+OK hel");
        c.pause(30);
        c.send("lo\r");  // CR at the end of one read, LF at the start of the next
        c.pause(30);
        c.send("\nsecond\r\n");
        c.send_bytewise("250 byte by byte\r\n");
        c.read_line();
    });
    connect_to(peer);
    EXPECT_EQ(next_line(), "+OK hello");
    EXPECT_EQ(next_line(), "second");
    EXPECT_EQ(next_line(), "250 byte by byte");
    EXPECT_TRUE(rs.pending.empty());
    // Releases the script at once. The peer's destructor joins the thread before TearDown closes
    // rs.sock, so without this line the join would wait out the 3000 ms of read_line.
    tcp_printf(rs, "quit\r\n");
}

TEST_F(Reader, MultiLineRepliesEndAtTheFirstLineWithoutDash) {
    // A dash as the fourth character continues a reply. So 250-one and 250-two are passed over and
    // 250 three is returned, while 25- has its dash in third place and ends the reply, as does an
    // empty line. left is what must stay in pending for the next call.
    struct Case {
        const char* sent;
        const char* last;
        const char* left;
    } cases[] = {
        {"250-one\r\n250-two\r\n250 three\r\n", "250 three", ""},
        {"25-\r\n250 next\r\n", "25-", "250 next\r\n"},
        {"250 only\r\n250-later\r\n", "250 only", "250-later\r\n"},
        {"\r\n250 x\r\n", "", "250 x\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sent);
        scripted_peer peer([&](peer_conn& c) {
            c.send(k.sent);
            c.read_line();
        });
        connect_to(peer);
        // Let everything arrive so that it comes in one read.
        peer_conn::pause(30);
        ASSERT_EQ(rs.readln_reply(), 1);
        EXPECT_EQ(rs.line, k.last);
        EXPECT_EQ(rs.pending, k.left);
        tcp_printf(rs, "quit\r\n");
        peer.join();
        ::close(rs.sock);
        rs.reset();
        rs.timeout = 2;
    }
}

TEST_F(Reader, DotStuffedLinesComeBackAsSent) {
    // A POP3 multi-line reply: the reader returns the lines untouched; the
    // POP3 dialogue removes the stuffing and sees the end line ".".
    scripted_peer peer([](peer_conn& c) {
        // The reader must not shorten ..hidden to .hidden: with the stuffing gone, a text line of
        // one dot could not be told from the end line.
        c.send("+OK 2 messages\r\n1 aaa\r\n..hidden\r\n.\r\n");
        c.read_line();
    });
    connect_to(peer);
    EXPECT_EQ(next_line(), "+OK 2 messages");
    EXPECT_EQ(next_line(), "1 aaa");
    EXPECT_EQ(next_line(), "..hidden");
    EXPECT_EQ(next_line(), ".");
    tcp_printf(rs, "quit\r\n");
}

TEST_F(Reader, NulBytesAreDroppedAndTheRestKept) {
    scripted_peer peer([](peer_conn& c) {
        // The length is given because a view built from the bare literal would stop at the first
        // NUL, after ab. The three lines take 7, 6 and 3 bytes, 16 in all.
        c.send(std::string_view("ab\0cd\r\n\0\0ef\r\n.\r\n", 16));
        c.read_line();
    });
    connect_to(peer);
    peer_conn::pause(30);
    EXPECT_EQ(next_line(), "abcd");
    EXPECT_EQ(next_line(), "ef");
    EXPECT_EQ(next_line(), ".");
    tcp_printf(rs, "quit\r\n");
}

TEST_F(Reader, LongLinesWrapWithoutLosingText) {
    // At 1577 characters a line must still come back in one piece; the first piece of the
    // 3000-character line has to reach at least 1578. The running alphabet makes a lost or doubled
    // stretch show in the comparison.
    std::string longest_whole(1577, 'w');
    std::string very_long;
    for (int i = 0; i < 3000; ++i) very_long.push_back(static_cast<char>('a' + i % 26));
    scripted_peer peer([&](peer_conn& c) {
        // Many small writes, so that chunks fall in different places.
        for (size_t i = 0; i < longest_whole.size(); i += 300) c.send(longest_whole.substr(i, 300)), c.pause(2);
        c.send("\r\n");
        for (size_t i = 0; i < very_long.size(); i += 400) c.send(very_long.substr(i, 400)), c.pause(2);
        c.send("\r\nafter\r\n");
        c.read_line();
    });
    connect_to(peer);
    EXPECT_EQ(next_line(), longest_whole);
    EXPECT_FALSE(rs.line_cut);

    std::string joined;
    std::string piece = next_line();
    EXPECT_GE(piece.size(), 1578u);
    EXPECT_LE(piece.size(), readln_pending_max);
    EXPECT_TRUE(rs.line_cut);
    joined += piece;
    while (joined.size() < very_long.size()) {
        piece = next_line();
        // An empty piece would leave joined as it is and the loop would never end, so it stops the
        // test.
        ASSERT_FALSE(piece.empty());
        joined += piece;
        // Only the last piece ends the line.
        EXPECT_EQ(rs.line_cut, joined.size() < very_long.size());
    }
    EXPECT_EQ(joined, very_long);
    EXPECT_EQ(next_line(), "after");
    EXPECT_FALSE(rs.line_cut);
    bool wrapped = false;
    for (const auto& d : report_captured_debug()) wrapped |= d.rfind("Line too long ", 0) == 0;
    EXPECT_TRUE(wrapped);
    tcp_printf(rs, "quit\r\n");
}

// Two readers, one connection each: their input and last lines stay apart
// however their reads interleave (a POP3 session and an SMTP session of one
// request).
TEST_F(Reader, EachReaderKeepsItsOwnInput) {
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    line_reader pop, smtp;
    pop.sock = a[0];
    smtp.sock = b[0];
    pop.timeout = smtp.timeout = 2;
    ASSERT_EQ(::write(a[1], "+OK one\r\n+OK two\r\n", 18), 18);
    ASSERT_EQ(::write(b[1], "220 hi\r\n250 ok\r\n", 16), 16);
    ASSERT_EQ(pop.readln(), 1);
    ASSERT_EQ(smtp.readln(), 1);
    EXPECT_EQ(pop.line, "+OK one");
    EXPECT_EQ(smtp.line, "220 hi");
    EXPECT_EQ(pop.pending, "+OK two\r\n");
    EXPECT_EQ(smtp.pending, "250 ok\r\n");
    smtp.close();
    EXPECT_EQ(smtp.sock, -1);
    ASSERT_EQ(pop.readln(), 1);
    EXPECT_EQ(pop.line, "+OK two");
    EXPECT_EQ(pop.sock, a[0]);
    pop.reset();
    EXPECT_EQ(pop.sock, -1);
    EXPECT_TRUE(pop.line.empty() && pop.pending.empty() && pop.timeout == 0);
    for (int fd : {a[1], b[1]}) ::close(fd);
}

// The LF framing of the private SMTP reading: a CR before the LF goes, a
// bare LF ends a line, a line without an end comes in pieces of the line
// limit, NUL bytes are dropped; the end of input is sock_closed.
TEST_F(Reader, LfLinesAndTheirPieces) {
    // The 5 extra characters show what happens to a rest without LF: the first readln_line_max
    // come as one piece, then the end of input gives sock_closed and the 5 are not returned.
    const std::string very_long(readln_line_max + 5, 'x');
    // lines holds what must come before the end of input. The literal with the NUL is written in
    // two parts because \0 followed by the digit 0 would be read as one octal escape; its length
    // is 2 + 1 + 5 = 8.
    struct Case {
        std::string sent;
        std::vector<std::string> lines;
    } cases[] = {
        {"250 ok\r\n", {"250 ok"}},
        {"250-a\n250 b\r\n", {"250-a", "250 b"}},
        {std::string("25\0" "0 x\r\n", 8), {"250 x"}},
        {"220 a\r\r\n", {"220 a\r"}},
        {very_long, {std::string(readln_line_max, 'x')}},  // the rest has no end
        {"", {}},
    };
    for (const Case& k : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(::write(sv[1], k.sent.data(), k.sent.size()), static_cast<ssize_t>(k.sent.size()));
        ::close(sv[1]);
        line_reader r;
        r.sock = sv[0];
        r.timeout = 2;
        std::vector<std::string> got;
        int err = 0, result;
        while ((result = r.read_lf_line(err)) == 1) got.push_back(r.line);
        EXPECT_EQ(got, k.lines) << k.sent.size();
        EXPECT_EQ(result, sock_closed);
        EXPECT_TRUE(r.line.empty());
        r.close();
        r.pending.clear();
        EXPECT_EQ(r.read_lf_line(err), sock_closed);  // no connection
    }
}

TEST_F(Reader, PeerClosingMidReplyGivesE28AndClosesTheConnection) {
    scripted_peer peer([](peer_conn& c) { c.send("+OK partial line"); });
    connect_to(peer);
    // The partial line is not handed out. The failure goes to the pending errors, with one call of
    // the header hook, and not to the error list. sock at -1 then makes the next readln a
    // different error, E26, which goes to the error list alone.
    EXPECT_EQ(rs.readln(), 0);
    EXPECT_EQ(rs.line, "");
    EXPECT_EQ(rs.sock, -1);
    EXPECT_EQ(headers, 1);
    ASSERT_EQ(report_captured_pending().size(), 1u);
    EXPECT_EQ(report_captured_pending()[0].rfind("E28: Error reading from pop/smtp (", 0), 0u);
    EXPECT_TRUE(errors.empty());

    // With no connection the reader reports E26 to the error log.
    EXPECT_EQ(rs.readln(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "E26: Invalid socket in readln\n");
    EXPECT_EQ(report_captured_pending().size(), 1u);
}

TEST_F(Reader, TimeOutKeepsTheConnectionForTheNextAttempt) {
    rs.timeout = 1;
    std::promise<void> timed_out;
    auto go = timed_out.get_future();
    scripted_peer peer([&](peer_conn& c) {
        c.send("+OK par");
        go.wait();
        c.send("t\r\n");
        c.read_line();
    });
    connect_to(peer);
    EXPECT_EQ(rs.readln(), 0);
    EXPECT_EQ(rs.line, "");
    EXPECT_GE(rs.sock, 0);
    EXPECT_EQ(headers, 1);
    ASSERT_EQ(report_captured_pending().size(), 1u);
    EXPECT_EQ(report_captured_pending()[0], "E27: Timeout reading from pop/smtp server\n");
    EXPECT_EQ(sock_read_timeout(rs.sock, nullptr, 0, 0), sock_timed_out);
    timed_out.set_value();
    // The par received before the time-out was kept, so the t sent afterwards completes the same
    // line.
    EXPECT_EQ(next_line(), "+OK part");
    tcp_printf(rs, "quit\r\n");
}

TEST_F(Reader, MessagesAreTranslated) {
    char path[] = "/tmp/qb_langXXXXXX";
    int lfd = ::mkstemp(path);
    ASSERT_GE(lfd, 0);
    // The file alternates a message and its translation, one line each. Line ends inside a message
    // are spelled as a backslash and an n; the reports checked below hold real line ends again.
    std::string pairs =
        "E28: Error reading from pop/smtp (%s)\\n\nF28: lu (%s) fin\\n\n"
        "E26: Invalid socket in readln\\n\nF26: pas de connexion\\n\n";
    ASSERT_EQ(::write(lfd, pairs.data(), pairs.size()), static_cast<ssize_t>(pairs.size()));
    ::close(lfd);
    ASSERT_EQ(lang_read(path), 1);
    std::remove(path);
    scripted_peer peer([](peer_conn&) {});
    connect_to(peer);
    // The empty script closes the connection at once; joining makes sure of that before the read,
    // which then has to fail with E28.
    peer.join();
    EXPECT_EQ(rs.readln(), 0);
    ASSERT_EQ(report_captured_pending().size(), 1u);
    EXPECT_EQ(report_captured_pending()[0].rfind("F28: lu (", 0), 0u);
    EXPECT_NE(report_captured_pending()[0].find(") fin\n"), std::string::npos);
    EXPECT_EQ(rs.readln(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "F26: pas de connexion\n");
}

TEST_F(Reader, ExceptionalConditionIsReported) {
    scripted_peer peer([](peer_conn& c) {
        ::send(c.fd, "!", 1, MSG_OOB);
        c.read_line();
    });
    connect_to(peer);
    peer_conn::pause(30);
    char buf[16];
    EXPECT_EQ(sock_read_timeout(rs.sock, buf, sizeof buf, 1), sock_exception);
    EXPECT_EQ(report_captured_debug().back(), "Select exception error\n");
    tcp_printf(rs, "quit\r\n");
}

TEST_F(Reader, DrainDropsWhatFollowsTheGreeting) {
    // Greeting and noise are sent in one piece and given 30 ms to arrive, so reading the greeting
    // also brings the noise into pending. drain empties pending but counts only bytes it takes
    // from the socket, hence 0.
    scripted_peer peer([](peer_conn& c) {
        c.send("+OK hello\r\nnoise 1\r\nnoise 2\r\n");
        c.read_line();
        c.send("+OK user\r\n");
        c.read_line();
    });
    connect_to(peer);
    peer_conn::pause(30);
    EXPECT_EQ(next_line(), "+OK hello");
    EXPECT_EQ(rs.drain(), 0);  // the noise was already in the pending input
    EXPECT_TRUE(rs.pending.empty());
    tcp_printf(rs, "user x\r\n");
    EXPECT_EQ(next_line(), "+OK user");
    tcp_printf(rs, "quit\r\n");
    peer.join();

    rs.reset();
    rs.timeout = 2;
    // Here the noise comes after the greeting has been read, so it is still in the socket when
    // drain runs. The promise tells the test that it was sent, and drain returns its length: late
    // noise is 10 characters, and CR and LF make it 12.
    std::promise<void> sent;
    auto noise_sent = sent.get_future();
    scripted_peer peer2([&](peer_conn& c) {
        c.send("+OK hello\r\n");
        c.pause(30);
        c.send("late noise\r\n");
        sent.set_value();
        c.read_line();
    });
    connect_to(peer2);
    EXPECT_EQ(next_line(), "+OK hello");
    noise_sent.wait();
    peer_conn::pause(5);
    EXPECT_EQ(rs.drain(), 12);
    tcp_printf(rs, "quit\r\n");
    peer2.join();
    ::close(rs.sock);
    rs.sock = -1;
    EXPECT_EQ(rs.drain(), -1);
}

TEST_F(Reader, TimeOutComesFromTheSettingOnce) {
    // The leading digits count, so 12s gives 12; an empty value, one without digits and 0 fall
    // back to readln_default_timeout.
    struct Case {
        const char* value;
        int timeout;
    } cases[] = {{"5", 5}, {"", readln_default_timeout}, {"abc", readln_default_timeout},
                 {"0", readln_default_timeout}, {"12s", 12}};
    for (const Case& k : cases) {
        report_sinks s;
        std::string v = k.value;
        s.setting = [v](setting key) {
            const std::string_view n = setting_name(key);
            return n == "pop_timeout" ? v : std::string();
        };
        report_install(s);
        rs.timeout = 0;
        EXPECT_EQ(rs.read_timeout(), k.timeout) << k.value;
    }
    report_sinks s;
    s.setting = [](setting) { return std::string("7"); };
    report_install(s);
    EXPECT_EQ(rs.read_timeout(), 12);  // cached from the first use
}

// ---- writers ----

class Writer : public Reader {
protected:
    // Reader::SetUp comes first because it resets the reporting. The second install names only
    // log_word, so the error and header hooks stay in place. Switching on the word send makes sent
    // commands show up in the debug texts, as entries starting with an arrow.
    void SetUp() override {
        Reader::SetUp();
        report_sinks s;
        s.log_word = [](std::string_view w) { return w == "send"; };
        report_install(s);
    }
};

TEST_F(Writer, CheckedCommandsRefuseLineBreaksAndNulAndSendNothing) {
    std::string got;
    scripted_peer peer([&](peer_conn& c) { got = c.read_all(); });
    connect_to(peer);
    int fd = rs.sock;
    // A value with a line break would make a second command, here pass x, out of one user command.
    // tcp_command returns 0 and must not send even the part before the break.
    EXPECT_EQ(tcp_command(fd, "user %s\r\n", std::string("joe\r\npass x")), 0);
    EXPECT_EQ(tcp_command(fd, "user %s\r\n", "joe\nx"), 0);
    EXPECT_EQ(tcp_command(fd, "user %s\r\n", "joe\rx"), 0);
    EXPECT_EQ(tcp_command(fd, "user %s\r\n", std::string("joe\0x", 5)), 0);
    EXPECT_EQ(tcp_command(fd, "user %s\r\n\r\n", "joe"), 0);
    EXPECT_EQ(report_captured_debug().back(),
              "tcp_command: refused a command holding CR, LF or NUL in a value\n");
    EXPECT_EQ(tcp_command(fd, "user %s\r\n", std::string("joe")), 1);
    EXPECT_EQ(tcp_command(fd, "top %d %d\r\n", 3, 0), 1);
    EXPECT_EQ(tcp_command(fd, "quit\r\n"), 1);
    ::shutdown(fd, SHUT_WR);
    // got is filled in by the script's thread and complete only after the join; shutting down the
    // sending side ends its read_all. Nothing of the five refused commands may be in it.
    peer.join();
    EXPECT_EQ(got, "user joe\r\ntop 3 0\r\nquit\r\n");
}

TEST_F(Writer, SendLogMasksPasswordsAndSecrets) {
    scripted_peer peer([](peer_conn& c) { c.read_all(); });
    connect_to(peer);
    int fd = rs.sock;
    // Masking goes by the text and not by the function used: PASS, newpass and Pass: are all
    // logged as pass ****. tcp_printf_secret hides its whole text, for replies that no such word
    // gives away.
    struct Case {
        std::function<int()> send;
        const char* logged;
    } cases[] = {
        {[&] { return tcp_printf(fd, "user %s\r\n", "joe"); }, "-> user joe\r\n"},
        {[&] { return tcp_printf(fd, "PASS %s\r\n", "sesame"); }, "-> pass ****\n"},
        {[&] { return tcp_printf(fd, "newpass %s\r\n", "sesame"); }, "-> pass ****\n"},
        {[&] { return tcp_command(fd, "pass %s\r\n", std::string("sesame")); }, "-> pass ****\n"},
        {[&] { return tcp_printf_secret(fd, "%s\r\n", "c2VzYW1l"); }, "-> ****\n"},
        {[&] { return tcp_write_raw(fd, "Pass: x\r\n", false); }, "-> pass ****\n"},
    };
    for (const Case& k : cases) {
        size_t before = report_captured_debug().size();
        EXPECT_EQ(k.send(), 1);
        ASSERT_EQ(report_captured_debug().size(), before + 1);
        EXPECT_EQ(report_captured_debug().back(), k.logged);
    }
    // Texts over 199 characters are not logged.
    size_t before = report_captured_debug().size();
    tcp_printf(fd, "%s\r\n", std::string(198, 'x').c_str());
    EXPECT_EQ(report_captured_debug().size(), before);
    for (const auto& d : report_captured_debug()) EXPECT_EQ(d.find("sesame"), std::string::npos) << d;
    ::shutdown(fd, SHUT_WR);
}

TEST_F(Writer, TranscriptTakesUnixLineEndsButNoSecrets) {
    char path[] = "/tmp/qb_transcriptXXXXXX";
    int tfd = ::mkstemp(path);
    ASSERT_GE(tfd, 0);
    ::close(tfd);
    std::string got;
    scripted_peer peer([&](peer_conn& c) { got = c.read_all(); });
    connect_to(peer);
    int fd = rs.sock;
    copy_self(path);
    // In the transcript a lone CR and a CR LF pair both become one LF, so this gives one, two and
    // three on three lines. The secret leaves no trace, and the line end after three comes from
    // the raw text that follows.
    tcp_printf(fd, "one\rtwo\r\nthree");
    tcp_printf_secret(fd, "secret\r\n");
    tcp_write_raw(fd, "\r\nraw copied\r\n", true);
    tcp_write_raw(fd, "raw not copied\r\n", false);
    tcp_printf(-1, "unsent\r\n");  // copied although nothing is sent
    copy_self();
    tcp_printf(fd, "after close\r\n");
    ::shutdown(fd, SHUT_WR);
    peer.join();
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "one\ntwo\nthree\nraw copied\nunsent\n");
    EXPECT_EQ(got, "one\rtwo\r\nthreesecret\r\n\r\nraw copied\r\nraw not copied\r\nafter close\r\n");
    std::remove(path);

    copy_self("/nonexistent-dir/self.tmp");
    EXPECT_EQ(report_captured_debug().back().rfind("Could not open copy self temp file /nonexistent-dir/self.tmp ", 0),
              0u);
}

TEST_F(Writer, FormattedTextIsCutButRawTextIsNot) {
    std::string got;
    scripted_peer peer([&](peer_conn& c) { got = c.read_all(); });
    connect_to(peer);
    int fd = rs.sock;
    std::string big(9000, 'd');
    // The result is 1 although only the first tcp_printf_max of the 9000 characters are sent.
    EXPECT_EQ(tcp_printf(fd, "%s", big.c_str()), 1);
    std::string huge(3 << 20, 'r');  // larger than any socket buffer: partial writes
    EXPECT_EQ(tcp_write_raw(fd, huge, false), 1);
    ::shutdown(fd, SHUT_WR);
    peer.join();
    ASSERT_EQ(got.size(), tcp_printf_max + huge.size());
    EXPECT_EQ(got.substr(0, tcp_printf_max), big.substr(0, tcp_printf_max));
    EXPECT_EQ(got.substr(tcp_printf_max), huge);
}

TEST_F(Writer, FailedWriteClosesTheConnectionAndTheNextReadReportsIt) {
    scripted_peer peer([](peer_conn& c) {
        c.read_line();
        struct linger lg{1, 0};  // close with a reset
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    });
    connect_to(peer);
    EXPECT_EQ(tcp_printf(rs, "hello\r\n"), 1);
    peer.join();
    peer_conn::pause(20);
    int result = 1;
    // A write can still succeed before the reset has been noticed, as it only puts data into the
    // socket buffer, so the command is repeated up to 20 times until one fails.
    for (int i = 0; i < 20 && result == 1; ++i) result = tcp_printf(rs, "noop\r\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rs.sock, -1);
    EXPECT_EQ(report_captured_debug().back(), "-> noop\r\n");
    bool failed = false;
    for (const auto& d : report_captured_debug()) failed |= d == "Socket write failed\n";
    EXPECT_TRUE(failed);

    // The failed write left a mark, so this read gives E28 with the saved error instead of the
    // plain E26 for a missing connection.
    EXPECT_EQ(rs.readln(), 0);
    ASSERT_EQ(report_captured_pending().size(), 1u);
    std::string expected = "E28: Error reading from pop/smtp (" + tcp_strerror() + ")\n";
    EXPECT_EQ(report_captured_pending()[0], expected);
    EXPECT_NE(tcp_saved_errno(), 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(headers, 1);
    // The mark is cleared: the read after that is the plain E26.
    EXPECT_EQ(rs.readln(), 0);
    EXPECT_EQ(errors.size(), 1u);
    // A later command is not sent on a stale descriptor number.
    EXPECT_EQ(tcp_printf(rs, "quit\r\n"), 0);
    EXPECT_EQ(report_captured_debug()[report_captured_debug().size() - 2],
              "tcp_printf: with invalid socket parameter\n");
}

TEST_F(Writer, FailedWriteOnAnotherDescriptorLeavesTheReaderAlone) {
    scripted_peer shared([](peer_conn& c) { c.read_line(); });
    connect_to(shared);
    int own = -1;
    {
        // The inner block ends with other's destructor, which joins the script, so that connection
        // has been closed before the writes below begin.
        scripted_peer other([](peer_conn& c) {
            c.read_line();
            struct linger lg{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        });
        std::string host = "127.0.0.1";
        int lookup_failed = 0;
        own = tcp_connect(host, other.port(), lookup_failed);
        ASSERT_GE(own, 0);
        EXPECT_EQ(tcp_printf(own, "hello\r\n"), 1);
    }
    peer_conn::pause(20);
    int result = 1;
    for (int i = 0; i < 20 && result == 1; ++i) result = tcp_printf(own, "noop\r\n");
    EXPECT_EQ(result, 0);  // the owner stops using it: it is closed
    // Writing by descriptor number gives tcp_printf no reader to mark, so the failure must leave
    // rs.sock and write_failed as they were, and the quit must still go out.
    EXPECT_GE(rs.sock, 0);
    EXPECT_FALSE(rs.write_failed);
    EXPECT_EQ(tcp_printf(rs, "quit\r\n"), 1);
}

// ---- connecting and names ----

TEST_F(Reader, ConnectLowerCasesTheHostAndReportsLookupFailures) {
    scripted_peer peer([](peer_conn& c) { c.send("220 hi\r\n"); });
    std::string host = "LocalHost";
    int lookup_failed = 0;
    rs.sock = tcp_connect(host, peer.port(), lookup_failed);
    EXPECT_EQ(host, "localhost");
    ASSERT_GE(rs.sock, 0);
    EXPECT_EQ(lookup_failed, 0);
    EXPECT_EQ(rs.readln_reply(), 1);
    EXPECT_EQ(rs.line, "220 hi");

    std::string refused = "127.0.0.1";
    EXPECT_EQ(tcp_connect(refused, unused_port(), lookup_failed), -1);
    EXPECT_EQ(lookup_failed, 0);
    EXPECT_EQ(tcp_saved_errno(), ECONNREFUSED);

    // Names under .invalid are reserved and do not resolve, so the result is the same -1, and the
    // flag tells a failed look-up from a refused connection.
    std::string nowhere = "no-such-host.invalid";
    EXPECT_EQ(tcp_connect(nowhere, 25, lookup_failed), -1);
    EXPECT_EQ(lookup_failed, 1);

    // A new flag, because lookup_failed is 1 by now. An empty host fails without counting as a
    // failed look-up.
    int flag = 0;
    std::string empty;
    EXPECT_EQ(tcp_connect(empty, 25, flag), -1);
    EXPECT_EQ(flag, 0);
}

TEST_F(Reader, ConnectGivesUpAfterTheTimeOut) {
    rs.timeout = 1;
    silent_listener silent;
    int lookup_failed = 0;
    // The reader's own connect is bound by its time-out, 1 second here. On giving up it returns
    // false, leaves sock at -1 and saves ETIMEDOUT, while the flag stays 0 because the address was
    // found.
    EXPECT_FALSE(rs.connect("127.0.0.1", silent.port(), lookup_failed));
    EXPECT_EQ(rs.sock, -1);
    EXPECT_EQ(tcp_saved_errno(), ETIMEDOUT);
    EXPECT_EQ(lookup_failed, 0);
}

TEST(TcpNames, IpAddressTest) {
    // The test is on characters alone: digits and dots pass, whatever their number or order, so
    // the empty text, 10 and ... count as addresses, while a blank, a letter or a colon rules a
    // text out.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"", 1}, {"127.0.0.1", 1}, {"10", 1}, {"...", 1}, {"127.0.0.a", 0},
                 {"mail.example.org", 0}, {" 1.2.3.4", 0}, {"1.2.3.4:25", 0}};
    for (const Case& k : cases) EXPECT_EQ(is_ip_address(k.text), k.expected) << k.text;
}

TEST(TcpNames, HostNameAndDetails) {
    // The array is zeroed and gethostname gets one byte less, so the name ends in a NUL even if it
    // fills the room given.
    char buf[256] = {};
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(tcp_hostname(), buf);
    std::string d = host_details();
    EXPECT_EQ(d.rfind(buf, 0), 0u);
    EXPECT_EQ(host_details(), d);
    tcp_startup();
}

}  // namespace
