/*
 * Runs the net_* client calls against scripted servers on local ports and checks three things: the
 * bytes the server received, the client's return and error codes, and the error and debug lines it
 * emitted. In the fixture tests one net_rec carries the settings, channels, last reply and error
 * from call to call, while the two callbacks collect messages. The usual path is to start a peer,
 * point the record at its port, make the client calls, close the client side and then join the
 * peer for its transcript. Joining comes last because a script may still be waiting for another
 * line. The plain tests at the end cover the record's bookkeeping and the address helpers, mostly
 * without a connection.
 */
#include "lib/net.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/report.h"
#include "tests/unit/lib/scripted_peer.h"

namespace {

// A scripted poppassd: greeting, then one reply per command. `replies`
// overrides the reply to a command word ("user", "pass", "newpass", "quit");
// an empty reply makes the server drop the connection at that point.
struct poppassd_script {
    // Clearing this makes the script return before it sends anything, so the client is connected
    // but never greeted.
    std::string greeting = "200 hello, who are you?\r\n";
    std::map<std::string, std::string> replies;

    void operator()(peer_conn& c) const {
        if (greeting.empty()) return;
        c.send(greeting);
        std::map<std::string, std::string> r = {
            {"user", "200 Your password please.\r\n"},
            {"pass", "200 Your new password please.\r\n"},
            {"newpass", "200 Password changed, thank-you.\r\n"},
            {"quit", "200 Bye.\r\n"},
        };
        // Overrides go in after the defaults, so a test names just the reply it changes; a word
        // missing from the defaults would be added.
        for (const auto& [k, v] : replies) r[k] = v;
        for (;;) {
            std::string line = c.read_line();
            // An empty string means the client has closed; a real line still carries its line
            // break, so even a blank line would not be empty here.
            if (line.empty()) return;
            std::string word = line.substr(0, line.find_first_of(" \r\n"));
            // The client sends "user" in lower case but "QUIT" in upper case, so "QUIT\r\n" is cut
            // to "QUIT" and lowered to find "quit". The cast is needed because tolower is
            // undefined for negative char values.
            for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            auto it = r.find(word);
            std::string reply = it == r.end() ? "500 Unknown command\r\n" : it->second;
            if (reply.empty()) return;
            c.send(reply);
            if (word == "quit") return;
        }
    }
};

class Poppassd : public ::testing::Test {
protected:
    // As the program does: the error log and the debug log as callbacks;
    // the debug lines are captured by the test default of the debug sink.
    void SetUp() override {
        // Tests with several cases call SetUp again by hand. Without this reset and the clear
        // below, a message from an earlier case could satisfy a later check.
        report_reset();
        errors.clear();
        ASSERT_EQ(net_init(&rec, [this](const std::string& t) { errors.push_back(t); },
                           [](const std::string& t) { report_debug(t); }),
                  1);
    }
    void TearDown() override { report_reset(); }
    static const std::vector<std::string>& logs() { return report_captured_debug(); }
    // The handler's set-up for the password change.
    void configure(int port, std::string_view user = "joe", std::string_view old_pass = "0ldSecret") {
        ASSERT_EQ(net_set_user(&rec, user, old_pass), 1);
        ASSERT_EQ(net_set(&rec, "127.0.0.1", port, net_chan_poppass), 1);
    }
    // Matches a substring in any debug line since the last report_reset, so it proves that a
    // message appeared but not when or how often.
    bool logged(std::string_view text) const {
        for (const auto& l : logs())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool reported(std::string_view text) const {
        for (const auto& l : errors)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Looks for the two passwords the fixture tests use by default. A test that picks other
    // passwords needs its own check, since these literals would not match them.
    void expect_no_secret_in_messages() const {
        for (const auto* v : {&logs(), &errors})
            for (const auto& l : *v) {
                EXPECT_EQ(l.find("0ldSecret"), std::string::npos) << l;
                EXPECT_EQ(l.find("n3wSecret"), std::string::npos) << l;
            }
    }
    static void expect_one_line_each(const std::vector<std::string>& lines) {
        for (const auto& l : lines) {
            // Guards the subtraction below: with fewer than two characters, size() - 2 would wrap
            // round to a huge unsigned value.
            ASSERT_GE(l.size(), 2u);
            EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
            // The first break character must be the final CR. "QUIT\r\n" has size 6 and its first
            // break at 4, which passes; "a\rb\r\n" has size 5 and its first break at 1, not 3,
            // which fails.
            EXPECT_EQ(l.find_first_of("\r\n"), l.size() - 2) << l;
        }
    }
    net_rec rec;
    std::vector<std::string> errors;
};

TEST_F(Poppassd, ChangesThePasswordInTheProtocolOrder) {
    scripted_peer peer(poppassd_script{});
    configure(peer.port());
    // No open is needed first: net_newpass connects, reads the greeting and logs in before it
    // sends the new password, as the transcript below shows.
    EXPECT_EQ(net_newpass(&rec, "n3wSecret"), 1);
    EXPECT_EQ(net_quit(&rec), 1);
    EXPECT_EQ(net_end(&rec), 1);
    // The QUIT sent above is what lets the script return; joining before it would leave the script
    // waiting for a further command. The reference is used while peer is still in scope.
    const auto& got = peer.join();
    std::vector<std::string> expected = {"user joe\r\n", "pass 0ldSecret\r\n", "newpass n3wSecret\r\n",
                                         "QUIT\r\n"};
    EXPECT_EQ(got, expected);
    expect_one_line_each(got);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(logged("NET: Server --> 200 hello, who are you?"));
    EXPECT_TRUE(logged("NET: Server <-- {user joe}"));
    // The debug log keeps the command word but masks its argument, whereas the user name is shown
    // in full.
    EXPECT_TRUE(logged("NET: Server <-- {pass ****}"));
    EXPECT_TRUE(logged("NET: Server <-- {newpass ****}"));
    EXPECT_TRUE(logged("NET: Password has been changed at POPPASS"));
    EXPECT_TRUE(logged("NET: Channel 2 close successfully"));
    expect_no_secret_in_messages();
}

TEST_F(Poppassd, RefusalsReportTheServersReply) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replies;
        int error;
        const char* strerror;
        std::vector<std::string> received;
    } cases[] = {
        {"wrong old password",
         {{"pass", "500 Old password is incorrect.\r\n"}},
         net_err_login,
         "Incorrect Username/Password (500 Old password is incorrect.)",
         {"user joe\r\n", "pass 0ldSecret\r\n", "QUIT\r\n"}},
        {"unknown user",
         {{"user", "500 Unknown user\r\n"}},
         net_err_login,
         "Incorrect Username/Password (500 Unknown user)",
         {"user joe\r\n", "QUIT\r\n"}},
        {"new password refused",
         {{"newpass", "500 Password too short.\r\n"}},
         500,
         "500 Password too short.",
         {"user joe\r\n", "pass 0ldSecret\r\n", "newpass n3wSecret\r\n", "QUIT\r\n"}},
        {"quit without answer",
         {{"quit", ""}},
         0,
         "",
         {"user joe\r\n", "pass 0ldSecret\r\n", "newpass n3wSecret\r\n", "QUIT\r\n"}},
    };
    // An error of 0 marks the case where the password change itself succeeds. The received lists
    // also show where the dialogue stops: a refused user name means that no password is sent at
    // all, yet QUIT still follows.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        poppassd_script script;
        script.replies = k.replies;
        scripted_peer peer(script);
        configure(peer.port());
        int changed = net_newpass(&rec, "n3wSecret");
        EXPECT_EQ(changed, k.error == 0 ? 1 : 0);
        if (k.error != 0) {
            // A refusal of user or pass is folded into net_err_login, with the server's line in
            // brackets. A refusal of newpass keeps the server's own code, 500, and its line
            // becomes the whole error text.
            EXPECT_EQ(net_errcode(&rec), k.error);
            EXPECT_EQ(net_strerror(&rec), k.strerror);
            EXPECT_TRUE(rec.last_reply.has_value());
        }
        // Holds for the last case too, where the server closes without answering QUIT: a missing
        // goodbye does not count as a failure.
        EXPECT_EQ(net_quit(&rec), 1);
        net_end(&rec);
        EXPECT_EQ(peer.join(), k.received);
        expect_no_secret_in_messages();
    }
}

// A break inside a value would let one command become two on the wire, for example "user joe"
// followed by "pass x". The command must therefore be refused as a whole, not cut or cleaned, and
// the received lists prove that no part of it was sent. In the error text each break character
// becomes a space, so CRLF gives two, and text after a NUL is not shown. The explicit string
// lengths are needed because a plain literal would end at the NUL.
TEST_F(Poppassd, LineBreaksAndNulInValuesSendNothing) {
    struct Case {
        const char* name;
        std::string user;
        std::string new_pass;
        const char* shown;
        std::vector<std::string> received;
    } cases[] = {
        {"CRLF in the user name", "joe\r\npass x", "n3wSecret", "NET: On 2 -- Failed to write command {user joe  pass x}",
         {"QUIT\r\n"}},
        {"LF in the user name", "joe\nnewpass x", "n3wSecret", "NET: On 2 -- Failed to write command {user joe newpass x}",
         {"QUIT\r\n"}},
        {"NUL in the user name", std::string("joe\0x", 5), "n3wSecret", "NET: On 2 -- Failed to write command {user joe}",
         {"QUIT\r\n"}},
        {"CR in the new password", "joe", "n3w\rSecret", "NET: On 2 -- Failed to write command {newpass ****}",
         {"user joe\r\n", "pass 0ldSecret\r\n", "QUIT\r\n"}},
        {"NUL in the new password", "joe", std::string("n3w\0Secret", 10),
         "NET: On 2 -- Failed to write command {newpass ****}", {"user joe\r\n", "pass 0ldSecret\r\n", "QUIT\r\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        scripted_peer peer(poppassd_script{});
        configure(peer.port(), k.user);
        EXPECT_EQ(net_newpass(&rec, k.new_pass), 0);
        EXPECT_TRUE(reported(k.shown)) << (errors.empty() ? "" : errors.back());
        // A transcript of just QUIT means that the user command was the one refused.
        bool user_refused = k.received.size() == 1;
        // A refused user name fails the login and sets net_err_login. A refused new password
        // leaves the code at 0, because neither the server nor the system reported an error;
        // callers have to look at the return value.
        EXPECT_EQ(net_errcode(&rec), user_refused ? net_err_login : 0);
        EXPECT_TRUE(logged(user_refused ? "NET: Connection to POPPASS Failed to open"
                                        : "NET: New Password Failed at POPPASS"));
        net_quit(&rec);
        net_end(&rec);
        const auto& got = peer.join();
        EXPECT_EQ(got, k.received);
        expect_one_line_each(got);
        expect_no_secret_in_messages();
    }
}

// Trailing breaks in any mix collapse to a single CRLF, so "one\r\n\n\r" arrives as "one\r\n". A
// CR, LF or NUL inside the text refuses the whole line, also when it comes in through a net_printf
// argument. net_write adds no line ending, hence the bare "raw" at the end.
TEST_F(Poppassd, WriteLineStripsTrailingBreaksAndRefusesInnerOnes) {
    std::string got;
    scripted_peer peer([&](peer_conn& c) {
        c.send("200 hi\r\n");
        got = c.read_all();
    });
    configure(peer.port());
    ASSERT_EQ(net_pop_smtp_open(&rec, net_chan_poppass), 1);
    EXPECT_EQ(net_writeline(&rec, net_chan_poppass, "one\r\n\n\r"), 1);
    EXPECT_EQ(net_writeline(&rec, net_chan_poppass, "two\r\nthree"), 0);
    EXPECT_EQ(net_writeline(&rec, net_chan_poppass, "tw\ro"), 0);
    EXPECT_EQ(net_printf(&rec, net_chan_poppass, "x %s", std::string("a\0b", 3)), 0);
    EXPECT_EQ(net_printf(&rec, net_chan_poppass, "four %d %s", 4, "x"), 1);
    EXPECT_EQ(net_write(&rec, net_chan_poppass, "raw"), 1);
    // Closing ends the peer's read_all, and the join then makes sure that got has been filled
    // before it is compared.
    net_close(&rec);
    peer.join();
    EXPECT_EQ(got, "one\r\nfour 4 x\r\nraw");
}

TEST_F(Poppassd, ServerThatDropsTheConnection) {
    // Before the greeting.
    {
        poppassd_script script;
        script.greeting.clear();
        scripted_peer peer(script);
        configure(peer.port());
        EXPECT_EQ(net_newpass(&rec, "n3wSecret"), 0);
        EXPECT_TRUE(reported("NET: No reply message received."));
        EXPECT_TRUE(reported("NET: Failed to connect to POPPASS port"));
        // The text does not name the POPPASS host, although one is configured; the ErrorTexts test
        // shows a host name appearing once the POP channel is set.
        EXPECT_EQ(net_strerror(&rec), "Failed to Connected to 'invalid ip address'");
        // No channel is open at this point, and quitting is still a success.
        EXPECT_EQ(net_quit(&rec), 1);
        net_end(&rec);
    }
    // In the middle of the dialogue.
    SetUp();
    poppassd_script script;
    // The script reads the pass command and then hangs up, so the command shows up in the
    // transcript although it was never answered.
    script.replies["pass"] = "";
    scripted_peer peer(script);
    configure(peer.port());
    EXPECT_EQ(net_newpass(&rec, "n3wSecret"), 0);
    EXPECT_TRUE(logged("NET: On 2 -- Failed to read responce from command {pass ****}"));
    EXPECT_EQ(net_errcode(&rec), net_err_login);
    // The server did answer the user command with a 200 line, but that earlier reply must not be
    // quoted as the reason for the failure; "(unknown)" stands in when the failing command got no
    // reply.
    EXPECT_EQ(net_strerror(&rec), "Incorrect Username/Password (unknown)");
    EXPECT_EQ(net_quit(&rec), 1);
    net_end(&rec);
    std::vector<std::string> expected = {"user joe\r\n", "pass 0ldSecret\r\n"};
    // No QUIT is expected here, unlike after a refusal, because the server has already gone.
    EXPECT_EQ(peer.join(), expected);
    expect_no_secret_in_messages();
}

TEST_F(Poppassd, RefusedGreetingFailsTheOpen) {
    poppassd_script script;
    script.greeting = "500 not now\r\n";
    scripted_peer peer(script);
    configure(peer.port());
    // A refused greeting differs from a missing one: the reply is kept without its CRLF, its
    // leading number becomes the error code, and the connection remains usable for a polite QUIT.
    EXPECT_EQ(net_pop_smtp_open(&rec, net_chan_poppass), 0);
    EXPECT_EQ(net_errcode(&rec), 500);
    EXPECT_EQ(rec.last_reply, "500 not now");
    EXPECT_EQ(net_check(&rec, net_chan_poppass), 1);  // the channel stays open
    EXPECT_EQ(net_quit(&rec), 1);
    std::vector<std::string> expected = {"QUIT\r\n"};
    EXPECT_EQ(peer.join(), expected);
}

TEST_F(Poppassd, UnreachableServiceAndMissingSettings) {
    configure(unused_port());
    EXPECT_EQ(net_newpass(&rec, "n3wSecret"), 0);
    EXPECT_TRUE(reported("NET: Connection to Socket Failed."));
    EXPECT_EQ(net_strerror(&rec), "Failed to Connected to 'invalid ip address'");
    // A missing new password is a plain failure return, not a crash.
    EXPECT_EQ(net_newpass(&rec, std::nullopt), 0);

    // A second record without any channel settings. The steps below supply one setting at a time,
    // so each call gets past the previous complaint and meets the next; their order matters. The
    // number in braces is the channel.
    net_rec other;
    net_init(&other, [this](const std::string& t) { errors.push_back(t); }, nullptr);
    EXPECT_EQ(net_newpass(&other, "x"), 0);
    EXPECT_EQ(errors.back(), "NET: Port for POPPASS has not been set");
    net_set(&other, "abc", 106, net_chan_poppass);
    EXPECT_EQ(net_pop_smtp_open(&other, net_chan_poppass), 0);
    EXPECT_EQ(errors.back(), "NET: Could not open net -- IP Address not set {2}");
    // Port 0 counts as not set.
    net_set(&other, "127.0.0.1", 0, net_chan_poppass);
    EXPECT_EQ(net_pop_smtp_open(&other, net_chan_poppass), 0);
    EXPECT_EQ(errors.back(), "NET: Could not open net -- Port not set {2}");
    // net_open does not handle a record that has just a POPPASS channel, and it returns the error
    // code itself instead of 0 or 1.
    EXPECT_EQ(net_open(&other), net_err_kind);
    EXPECT_EQ(errors.back(), "NET: Unexpected connection type in net_open");
    EXPECT_EQ(net_strerror(&other), "Connection not POP/SMTP/POPPASS");
}

// The channel has never been opened here. QUIT succeeds silently, so clean-up code may send it
// after a failed open, while another command fails with an error line that still masks the
// password. An unknown channel number, 7, fails as well.
TEST_F(Poppassd, ClosedChannelsSucceedOnlyForQuit) {
    EXPECT_EQ(net_command(&rec, net_chan_poppass, "QUIT"), 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(net_command(&rec, net_chan_poppass, "newpass %s", "n3wSecret"), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "NET: On 2 -- Failed to write command {newpass ****}");
    EXPECT_EQ(net_command(&rec, 7, "user x"), 0);
}

TEST_F(Poppassd, NoAnswerWithinTheWait) {
    std::promise<void> done;
    auto finished = done.get_future();
    scripted_peer peer([&](peer_conn& c) {
        c.send("200 hi\r\n");
        c.read_line();
        // Keeps the connection open without answering. If the script returned here, the client
        // would see a closed connection instead of a timeout.
        finished.wait();
    });
    configure(peer.port());
    net_set_timeout(&rec, 0, 200000);
    EXPECT_EQ(net_pop_smtp_open(&rec, net_chan_poppass), 1);
    EXPECT_EQ(net_command(&rec, net_chan_poppass, "user %s", "joe"), 0);
    EXPECT_TRUE(logged("NET: setting timeout failed"));
    EXPECT_EQ(net_errcode(&rec), ETIMEDOUT);
    // After the timeout the channel is still open, so QUIT is really attempted and its missing
    // answer gives -1, distinct from the 1 for a closed channel and the 0 for other commands.
    EXPECT_EQ(net_command(&rec, net_chan_poppass, "QUIT"), -1);
    // Releases the script. The checks above use EXPECT, which carries on after a failure; an early
    // return before this line would leave the script waiting.
    done.set_value();
    net_end(&rec);
}

// The wait set on the record must also bound the connect, not just the reads. The socket error
// line shows that the connect step failed, as opposed to a greeting that never came, and the
// channel ends up closed.
TEST_F(Poppassd, ConnectWaitsNoLongerThanTheRecordsWait) {
    silent_listener silent;
    configure(silent.port());
    net_set_timeout(&rec, 0, 300000);
    EXPECT_EQ(net_pop_smtp_open(&rec, net_chan_poppass), 0);
    EXPECT_TRUE(reported("NET: Connection to Socket Failed."));
    EXPECT_EQ(net_errcode(&rec), ETIMEDOUT);
    EXPECT_EQ(net_check(&rec, net_chan_poppass), 0);
}

TEST_F(Poppassd, ReadsDropNulBytesAndRefuseOverlongLines) {
    scripted_peer peer([](peer_conn& c) {
        // The length of 9 is spelled out so that the NUL and what follows are sent: four
        // characters of "200 ", then h, NUL, i, CR and LF. The client logs "200 hi".
        c.send(std::string_view("200 h\0i\r\n", 9));
        c.read_line();
        // 1100 characters without a line break, more than the 1024 asked for below, so no complete
        // line can be returned.
        c.send(std::string(1100, 'x'));
        // Keeps the connection open until the client closes it, so the failed read is due to the
        // length and not to a hang-up.
        c.read_line();
    });
    configure(peer.port());
    ASSERT_EQ(net_pop_smtp_open(&rec, net_chan_poppass), 1);
    EXPECT_TRUE(logged("NET: Server --> 200 hi"));
    // The script waits for this line before it sends the long run, which keeps the greeting and
    // the overlong data apart.
    EXPECT_EQ(net_writeline(&rec, net_chan_poppass, "go"), 1);
    std::string line;
    EXPECT_EQ(net_read(&rec, net_chan_poppass, line, 1024), 0);
    // The buffer stops growing at its limit even though the peer sent more or as much; a server
    // cannot make it grow without bound.
    EXPECT_EQ(rec.input.pending.size(), net_inbuf_max);
    net_close(&rec);
    // Left-over input must go with the connection, or the next one would begin by reading stale
    // bytes.
    EXPECT_TRUE(rec.input.pending.empty());
}

// POP replies carry no number, so "+OK" and "-ERR" decide. The script answers by position:
// greeting, user, pass, QUIT. The refused pass makes net_open return net_err_login, and QUIT still
// goes out on the open channel.
TEST_F(Poppassd, PopRepliesPassOnOkAndFailOnErr) {
    scripted_peer peer([](peer_conn& c) {
        c.send("+OK ready\r\n");
        c.read_line();
        c.send("+OK\r\n");
        c.read_line();
        c.send("-ERR bad login\r\n");
        c.read_line();
        c.send("+OK bye\r\n");
    });
    net_set_user(&rec, "joe", "0ldSecret");
    net_set(&rec, "127.0.0.1", peer.port(), net_chan_pop);
    EXPECT_EQ(net_open(&rec), net_err_login);
    EXPECT_TRUE(reported("NET: Pop Password/Username Failed"));
    EXPECT_EQ(net_strerror(&rec), "Incorrect Username/Password (-ERR bad login)");
    EXPECT_EQ(net_quit(&rec), 1);
    std::vector<std::string> expected = {"user joe\r\n", "pass 0ldSecret\r\n", "QUIT\r\n"};
    EXPECT_EQ(peer.join(), expected);
    expect_no_secret_in_messages();
}

TEST_F(Poppassd, SmtpForwardDotStuffsTheBody) {
    scripted_peer pop([](peer_conn& c) {
        c.send("+OK\r\n");
        // Covers up to three commands after the greeting, enough for user, pass and QUIT, and
        // stops early if the client closes.
        for (int i = 0; i < 3; ++i) {
            if (c.read_line().empty()) return;
            c.send("+OK\r\n");
        }
    });
    scripted_peer smtp([](peer_conn& c) {
        c.send("220 smtp\r\n");
        for (;;) {
            std::string l = c.read_line();
            if (l.empty()) return;
            // Must come before the general RCPT test below, which would accept this recipient too.
            if (l.rfind("RCPT TO: nobody", 0) == 0)
                c.send("550 no such user\r\n");
            else if (l == "DATA\r\n")
                c.send("354 go\r\n");
            else if (l == ".\r\n" || l.rfind("HELO", 0) == 0 || l.rfind("MAIL", 0) == 0 ||
                     l.rfind("RCPT", 0) == 0)
                c.send("250 ok\r\n");
            else if (l == "QUIT\r\n") {
                c.send("221 bye\r\n");
                return;
            }
        }
    });
    net_set_user(&rec, "joe", "0ldSecret");
    net_set(&rec, "127.0.0.1", pop.port(), net_chan_pop);
    net_set(&rec, "127.0.0.1", smtp.port(), net_chan_smtp);
    list_rec to, body;
    list_init(&to);
    list_init(&body);
    // Arrays instead of literals, because the loops below hand them on as non-const char pointers.
    char ann[] = "Ann <ann@example.org>", nobody[] = "nobody@example.org", bob[] = "bob@example.net";
    char hello[] = "Hello", dotted[] = ".dot line", dot[] = ".";
    for (char* r : {ann, nobody, bob}) list_add(&to, r);
    for (char* l : {hello, dotted, dot}) list_add(&body, l);
    // One refused recipient does not fail the forward: the call returns 1, the refused address is
    // reported, and the message goes to the rest.
    EXPECT_EQ(net_fwd_index(&rec, &to, &body), 1);
    EXPECT_TRUE(reported("NET: Could not send Message to: {nobody@example.org}"));
    std::vector<std::string> expected = {
        "HELO 127.0.0.1\r\n",  "MAIL FROM: joe@127.0.0.1\r\n", "RCPT TO: ann@example.org\r\n",
        "RCPT TO: nobody@example.org\r\n", "RCPT TO: bob@example.net\r\n", "DATA\r\n",
        "to:    ann@example.org,\r\n", "   bob@example.net\r\n", "from: joe@127.0.0.1\r\n",
        "Hello\r\n", "..dot line\r\n", "..\r\n", ".\r\n", "QUIT\r\n"};
    EXPECT_EQ(smtp.join(), expected);
    pop.join();
}

// A null record gives an ordinary failure value or a fixed text, but using a record before
// net_init ends the process with status 1. EXPECT_EXIT runs that block in a child process, so the
// test program itself survives.
TEST(NetRecord, MissingAndUninitialisedRecords) {
    EXPECT_EQ(net_init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(net_set_user(nullptr, "a", "b"), 0);
    EXPECT_EQ(net_newpass(nullptr, "x"), 0);
    EXPECT_EQ(net_strerror(nullptr), "NET has not been defined");
    EXPECT_EQ(net_errcode(nullptr), 1);
    EXPECT_EXIT(
        {
            net_rec fresh;
            net_set_user(&fresh, "a", "b");
        },
        ::testing::ExitedWithCode(1), "Error Using Network before Init");
}

TEST(NetRecord, ErrorTexts) {
    net_rec n;
    net_init(&n, nullptr, nullptr);
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {10, "Memory Allocation Error -- in net_set_user"},
        {11, "Memory Allocation Error -- in net_set"},
        {12, "Connection Type Not Expected"},
        {20, "Tried to open Index file but failed"},
        {21, "Tried to write to Index file but failed"},
        {22, "Tried to read from Index file but failed"},
        {23, "Tried to close Index file but failed"},
        {30, "Incorrect Username/Password (unknown)"},
        {31, "SMTP 'HELO' command failed"},
        {32, "Failed to Connected to 'invalid ip address'"},
        {33, "Connection not POP/SMTP/POPPASS"},
        {ECONNREFUSED, "Connection refused"},
        {99999, "Unexpected Error"},
    };
    for (const Case& k : cases) {
        // Sets the code directly, so the texts are checked without provoking the failures. Library
        // codes have their own texts, a system errno gets the system's text, and a number known to
        // neither falls back to "Unexpected Error".
        n.error = k.code;
        EXPECT_EQ(net_strerror(&n), k.text) << k.code;
    }
    net_set(&n, "pop.example.org", 110, net_chan_pop);
    n.error = 32;
    EXPECT_EQ(net_strerror(&n), "Failed to Connected to pop.example.org");
    // With a reply on record, code 30 quotes it in brackets in place of "(unknown)", while a
    // server code such as 500 yields the reply alone.
    n.last_reply = "500 nope";
    n.error = 30;
    EXPECT_EQ(net_strerror(&n), "Incorrect Username/Password (500 nope)");
    n.error = 500;
    EXPECT_EQ(net_strerror(&n), "500 nope");
    EXPECT_EQ(net_get_host(&n, net_chan_pop), "pop.example.org");
    EXPECT_EQ(net_get_port(&n, net_chan_pop), 110);
    // Having a host and port is not the same as being connected.
    EXPECT_EQ(net_check(&n, net_chan_pop), 0);
}

TEST(NetRecord, SetUserLogsTheNameButNeverThePassword) {
    net_rec n;
    std::vector<std::string> logs;
    net_init(&n, nullptr, [&](const std::string& t) { logs.push_back(t); });
    EXPECT_EQ(net_set_user(&n, "joe", "0ldSecret"), 1);
    // A second call replaces both name and password, and logs the same two lines again.
    EXPECT_EQ(net_set_user(&n, "ann", "other"), 1);
    std::vector<std::string> expected = {"NET: net set username and password.", "NET:   username = joe.",
                                         "NET: net set username and password.", "NET:   username = ann."};
    EXPECT_EQ(logs, expected);
    EXPECT_EQ(net_get_user(&n), "ann");
    EXPECT_EQ(n.password, "other");
    net_end(&n);
    // The password must not stay in the record after net_end.
    EXPECT_TRUE(n.password.empty());
}

TEST(NetAddress, PartsOfAnAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> user, domain, normal;
    } cases[] = {
        {"joe@example.org", "joe", "example.org", "joe@example.org"},
        {"Joe Bloggs <j.bloggs@mail.example.org>", "j.bloggs", "mail.example.org", "j.bloggs@mail.example.org"},
        {"a@b@c.org", "a", "c.org", "a@c.org"},
        {"no-at-sign", std::nullopt, std::nullopt, std::nullopt},
        {"<@example.org>", std::nullopt, "example.org", std::nullopt},
        {"joe@", "joe", "", "joe@"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(net_addr_user(k.address), k.user) << k.address;
        EXPECT_EQ(net_addr_domain(k.address), k.domain) << k.address;
        EXPECT_EQ(net_addr_normal(k.address), k.normal) << k.address;
    }
    EXPECT_EQ(net_ip_by_host("localhost"), "127.0.0.1");
    EXPECT_EQ(net_ip_by_host("10.1.2.3"), "10.1.2.3");
    // A name that cannot be resolved comes back unchanged; the .invalid ending is reserved, so no
    // real host should answer to it.
    EXPECT_EQ(net_ip_by_host("no-such-host.invalid"), "no-such-host.invalid");
    EXPECT_EQ(net_host_by_ip("not.an.ip"), "not.an.ip");
    EXPECT_EQ(net_addr_ip("joe@localhost"), "joe@127.0.0.1");
    EXPECT_EQ(net_addr_ip("nobody"), std::nullopt);
}

TEST(NetAddress, SameAddressComparesWholePartsIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        int same;
    } cases[] = {
        {"joe@x.org", "joe@x.org", 1},
        {"Joe@X.Org", "joe@x.ORG", 1},
        {"joe@x.org", "joeblow@x.org", 0},
        {"joeblow@x.org", "joe@x.org", 0},
        {"joe@x.org", "joe@x.org.evil", 0},
        {"joe@127.0.0.1", "joe@localhost", 1},
        {"joe@localhost", "ann@127.0.0.1", 0},
        {"joe", "joe", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(net_addr_same(k.a, k.b), k.same) << k.a << " / " << k.b;
}

}  // namespace
