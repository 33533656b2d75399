/*
 * Runs the POP3 session code against scripted peers on loopback addresses and checks return
 * values, session state and reported text. A transcript lists one connection's dialogue: "S:" is a
 * line the server sends, "C:" a line it expects from the client, and "X" ends the connection. A
 * typical test fills a slot through account(), calls pop_open, works on the mailbox, ends with
 * pop_quit and then lets expect_clean compare the dialogue with the script. The fixture's
 * settings, user slots and session are shared by these steps, so the account and settings must be
 * in place before pop_open. A command sent once too often breaks the script, which is how the
 * tests show that an answer came from memory.
 */
#include "mail/pop3/pop3.h"

#include "lib/codecs.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "mail/core/folder_names.h"
#include "mail/pop3/pop3_names.h"
#include "mail/core/smtp_config.h"
#include "tests/unit/mail/pop3_peer.h"
#include "tests/unit/mail/test_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using T = pop3_peer::transcript;

// Greeting, USER and PASS accepted.
T login_ok(const std::string& user = "bob", const std::string& pass = "s3cret") {
    // The default user and password equal those of account(), so a test can call both without
    // arguments and the dialogue still matches.
    return {"S:+OK ready", "C:user " + user, "S:+OK", "C:pass " + pass, "S:+OK logged in"};
}

// Takes the left side by value and appends to that copy, so shared pieces such as quit and
// login_ok() stay unchanged. A bare braced list cannot be an operand of +, which is why the
// scripts spell out T{...}.
T operator+(T a, const T& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Also follows scripts whose login fails, because the client still sends QUIT on a connection that
// was refused at USER or PASS.
const T quit = {"C:quit", "S:+OK bye"};

// Looks for a substring in any single line; text split over two lines is not found. An empty part
// matches as soon as there is one line.
bool has_text(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The sinks and hooks capture this fixture, and ms points at its req and u, so TearDown resets the
// session and the reporting while those members still exist.
class Pop3 : public ::testing::Test {
protected:
    // Read through the setting sink at the time of each lookup, so a test may change an entry
    // after SetUp and the next lookup sees it.
    std::map<std::string, std::string> settings;
    user_settings u;
    // A reference into u, so u has to be declared before it; writing slots changes what the
    // session sees through ms.user.
    std::array<pophost_slot, k_pop_slots>& slots = u.pop;
    // Seconds asked for by the code under test. They are recorded, not waited, so tests can
    // compare the exact pauses without taking that long.
    std::vector<int> sleeps;
    std::map<std::string, std::string> vars;
    int& cur = u.pop_cur;
    bool logged_out = false;
    test_request req;
    mail_session ms;

    // The framework calls this before a test, and the table tests call it again for each row.
    // Anything a row can leave behind must therefore be cleared here, or one row would influence
    // the next.
    void SetUp() override {
        report_reset();
        lang_off();
        pop_reset(ms);
        u.domain.reset();
        ms.domain_pophost.clear();
        // Clears the reader's timeout so that a value used by an earlier row cannot outlive a
        // changed pop_timeout setting.
        ms.pop.reader.timeout = 0;
        // Assigns through the reference, which empties the slots inside u and does not rebind
        // anything.
        slots = {};
        sleeps.clear();
        vars.clear();
        cur = 0;
        logged_out = false;
        // One retry means at most two connections per pop_open. A refused PASS is retried when the
        // answer contains the pop_busy text: "-ERR [IN-USE] try again later" does, "-ERR
        // Authentication failed." does not.
        settings = {{"pop_timeout", "2"}, {"pop_retry", "1"}, {"pop_busy", "try again"}};
        report_sinks sinks;
        sinks.log_word = [](std::string_view) { return true; };  // every debug line on
        sinks.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = settings.find(std::string(n));
            // A setting that is absent reads as an empty string, so the code under test cannot
            // tell it from one that is set to nothing.
            return it == settings.end() ? std::string() : it->second;
        };
        report_install(sinks);
        ms.request = &req;
        ms.user = &u;
        passwords_from(req, u);
        req.on_logged_out = [this] { logged_out = true; };
        req.on_var = [this](const std::string& n, const std::string& v) { vars[n] = v; };
        ms.calls.sleep = [this](int s) { sleeps.push_back(s); };
        ms.login_name = "bob@mail.test";
    }
    void TearDown() override {
        pop_reset(ms);
        report_reset();
    }

    // Fills one slot completely. Call it after SetUp, which empties the slots, and after the peer
    // exists, since the port is known only then.
    void account(int slot, int port, const std::string& user = "bob", const std::string& pass = "s3cret",
                 const std::string& host = "127.0.0.1") {
        pophost_slot& a = slots[static_cast<std::size_t>(slot)];
        a.host = host;
        a.user = user;
        a.password.set(pass);
        a.port = std::to_string(port);
        // Slot 0's port also goes into the general "port" setting, which slots without a port of
        // their own fall back on.
        if (slot == 0) settings["port"] = std::to_string(port);
    }
    const std::vector<std::string>& pending() { return report_captured_pending(); }
    const std::vector<std::string>& debug() { return report_captured_debug(); }
    void expect_clean(pop3_peer& peer) {
        // Joining first lets the peer finish its script before faults are read. A test with an
        // open connection must end it beforehand, or the peer would still be waiting for the
        // client.
        peer.join();
        EXPECT_TRUE(peer.faults().empty()) << ::testing::PrintToString(peer.faults());
    }
};

TEST_F(Pop3, LoginStatListAndQuitOnOneConnection) {
    // STAT, UIDL and LIST each appear once, although pop_stat is called twice and uidl_find twice.
    // The repeated calls must therefore answer from what the session has stored.
    pop3_peer peer({login_ok() + T{"C:stat", "S:+OK 3 600", "C:uidl", "S:+OK", "S:1 aaa", "S:2 bbb", "S:3 ccc",
                                   "S:.", "C:list 2", "S:+OK 2 200"} +
                    quit});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(pop_open(ms, 0), 1);  // already open: no second connection
    EXPECT_TRUE(has_text(debug(), "Pop already open"));
    EXPECT_EQ(pop_stat(ms), 3);
    EXPECT_EQ(pop_stat(ms), 3);  // once per connection
    // The result is the message number from the listing: "2 bbb" gives 2. An unknown id gives -1,
    // never 0.
    EXPECT_EQ(uidl_find(ms, "bbb"), 2);
    EXPECT_EQ(uidl_find(ms, "zzz"), -1);
    EXPECT_EQ(pop_list_size(ms, 2), 200);
    // pop_quit hands back its second argument, so a caller can end the session and return a result
    // in one expression.
    EXPECT_EQ(pop_quit(ms, 7), 7);
    EXPECT_EQ(ms.pop.reader.sock, -1);
    // Cleared with the connection, because message numbers hold for one session and the next one
    // must list again.
    EXPECT_FALSE(ms.pop.conn.listing_done);
    EXPECT_EQ(pop_quit(ms, 5), 5);  // nothing open: the argument comes back
    expect_clean(peer);
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(pending().empty()) << ::testing::PrintToString(pending());
    // The password never reaches a debug line, the send log included.
    EXPECT_FALSE(has_text(debug(), "s3cret"));
    EXPECT_TRUE(has_text(debug(), "-> ****"));
}

// Login outcomes: what the server answers, the settings, what comes out.
struct login_case {
    const char* name;
    // One transcript per expected connection, in the order the client opens them.
    std::vector<T> scripts;
    // Laid over the SetUp defaults, so a row names just what differs.
    std::map<std::string, std::string> settings;
    int result;
    int connections;
    // The exact pauses in order: a retry waits 2 seconds, and pop_delay adds its own wait after
    // PASS.
    std::vector<int> sleeps;
    std::vector<std::string> pending_has;
    std::vector<std::string> pending_not;
    bool refused = false;  // the server turned the user and password down (not busy, not silent)
};

TEST_F(Pop3, LoginOutcomes) {
    // Contains the default pop_busy text. With pop_busy empty the same reply is not retried, so
    // the [IN-USE] code alone does not cause a second attempt; it does keep the reply from
    // counting as a refusal.
    const T busy_pass = {"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "S:-ERR [IN-USE] try again later"};
    const T refused = {"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "S:-ERR Authentication failed."};
    // In the first row pop_retry is 1 and both attempts get the busy reply: two connections, one
    // pause of 2 seconds, result 0. A missing greeting follows another rule and is retried even
    // when pop_busy is empty.
    const std::vector<login_case> cases = {
        {"busy reply retried once on a new connection", {busy_pass + quit, busy_pass + quit}, {}, 0, 2, {2},
         {"W10: Cannot login to host (127.0.0.1:", "W11: User or Password incorrect for bob (-ERR [IN-USE] try again later)"}, {}},
        {"busy then accepted", {busy_pass + quit, login_ok() + quit}, {}, 1, 2, {2}, {}, {"W11"}},
        {"refusal without the busy text is final", {refused + quit}, {}, 0, 1, {},
         {"W11: User or Password incorrect for bob (-ERR Authentication failed.)"}, {}, true},
        {"a refusal with the [AUTH] code", {T{"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "S:-ERR [AUTH] no"} + quit},
         {{"pop_busy", ""}}, 0, 1, {}, {"W11"}, {}, true},
        {"a fault of the server is no refusal", {T{"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "S:-ERR [SYS/TEMP] down"} + quit},
         {{"pop_busy", ""}}, 0, 1, {}, {"W11"}, {}, false},
        {"empty pop_busy: no retry after a refused PASS", {busy_pass + quit}, {{"pop_busy", ""}}, 0, 1, {}, {"W11"}, {}},
        {"missing greeting is retried even with empty pop_busy", {{"X"}, login_ok() + quit}, {{"pop_busy", ""}}, 1, 2,
         {2}, {"W12: No initial response from POP host"}, {"W11"}},
        {"garbled greeting without line end, no retry left", {{"R:\x01\x02garbage", "X"}}, {{"pop_retry", "0"}}, 0, 1,
         {}, {"W12: No initial response from POP host", "W11: User or Password incorrect for bob ()"}, {}},
        {"PASS answer after pop_timeout",
         {T{"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "W:1500", "S:+OK late"} + quit},
         {{"pop_retry", "0"}, {"pop_timeout", "1"}}, 0, 1, {}, {"E27: Timeout reading from pop/smtp server"}, {}},
        {"USER refused counts as a failed attempt", {T{"S:+OK ready", "C:user bob", "S:-ERR no"} + quit,
                                                     login_ok() + quit},
         {}, 1, 2, {2}, {}, {}},
        {"hide_host drops W10", {refused + quit}, {{"hide_host", "TRUE"}}, 0, 1, {}, {"W11"}, {"W10"}, true},
        {"pop_delay waits after PASS", {login_ok() + quit}, {{"pop_delay", "3"}}, 1, 1, {3}, {}, {}},
    };
    for (const login_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the row's settings are applied, since it replaces the whole map.
        SetUp();
        for (const auto& [k, v] : c.settings) settings[k] = v;
        pop3_peer peer(c.scripts);
        account(0, peer.port());
        EXPECT_EQ(pop_open(ms, 0), c.result);
        EXPECT_EQ(ms.pop.conn.logged_in, c.result == 1);
        EXPECT_EQ(logged_out, c.result == 0);
        // Holds the slot whose user and password were turned down, else -1. Busy replies,
        // timeouts, a silent server and [SYS/TEMP] leave it at -1, though pop_open returns 0 for
        // them as well.
        EXPECT_EQ(ms.pop.refused_slot, c.refused ? 0 : -1);
        // After a failed last attempt the connection is still open, so the QUIT of that script is
        // sent here. Between two attempts pop_open has already sent it itself.
        pop_quit(ms, 0);
        expect_clean(peer);
        EXPECT_EQ(peer.connections(), c.connections);
        EXPECT_EQ(sleeps, c.sleeps);
        for (const std::string& p : c.pending_has) EXPECT_TRUE(has_text(pending(), p)) << p << "\n" << ::testing::PrintToString(pending());
        for (const std::string& p : c.pending_not) EXPECT_FALSE(has_text(pending(), p)) << p;
    }
}

TEST_F(Pop3, ZeroLengthPasswordIsNamed) {
    // The empty password is still sent, as "pass " with nothing after the space; the special
    // message comes in addition to the server's refusal.
    pop3_peer peer({T{"S:+OK ready", "C:user bob", "S:+OK", "C:pass ", "S:-ERR no"} + quit});
    account(0, peer.port(), "bob", "");
    EXPECT_EQ(pop_open(ms, 0), 0);
    pop_quit(ms, 0);
    expect_clean(peer);
    EXPECT_TRUE(has_text(pending(), "Zero length password"));
}

// Refused before anything is sent: the server sees no connection at all.
TEST_F(Pop3, UnsafeValuesAndDisallowedHostsNeverConnect) {
    struct c_t {
        const char* name;
        std::string user, pass, host, valid_pop, pending;
    };
    const std::vector<c_t> cases = {
        {"CR LF in the user", "bob\r\nDELE 1", "s3cret", "127.0.0.1", "", "W11: User or Password incorrect for bob  DELE 1"},
        {"LF in the password", "bob", "pw\nDELE 1", "127.0.0.1", "", "W11: User or Password incorrect for bob"},
        {"NUL in the password", "bob", std::string("pw\0x", 4), "127.0.0.1", "", "W11"},
        {"host outside valid_pop", "bob", "s3cret", "127.0.0.1", "*.example.org,!127.*", "Invalid POP host 127.0.0.1\n"},
        {"refused address as one number", "bob", "s3cret", "2130706433", "*,!127.*", "Invalid POP host 2130706433\n"},
        {"refused address in octal", "bob", "s3cret", "127.0.0.01", "*,!127.0.0.1", "Invalid POP host 127.0.0.01\n"},
        {"refused address in hex", "bob", "s3cret", "0x7f.0.0.1", "*,!127.*", "Invalid POP host 0x7f.0.0.1\n"},
        {"refused address short", "bob", "s3cret", "127.1", "*,!127.0.0.*", "Invalid POP host 127.1\n"},
        {"name of a refused address", "bob", "s3cret", "localhost", "*,!127.*", "Invalid POP host localhost\n"},
        {"host that is no host name", "bob", "s3cret", "127.0.0.1 x", "", "Invalid POP host 127.0.0.1 x\n"},
        {"host with markup, escaped", "bob", "s3cret", "<b>", "", "Invalid POP host &lt;b&gt;\n"},
    };
    for (const c_t& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        settings["valid_pop"] = c.valid_pop;
        // An empty list of scripts: the peer has a real port, so a connection would be counted if
        // the client made one.
        pop3_peer peer({});
        account(0, peer.port(), c.user, c.pass, c.host);
        EXPECT_EQ(pop_open(ms, 0), 0);
        expect_clean(peer);
        EXPECT_EQ(peer.connections(), 0);
        EXPECT_TRUE(has_text(pending(), c.pending)) << ::testing::PrintToString(pending());
        EXPECT_FALSE(has_text(debug(), "DELE"));
    }
}

TEST_F(Pop3, AllowedHostConnectsAndRefusedConnectionIsReported) {
    // The allowed address in any spelling connects.
    for (const char* host : {"127.0.0.1", "127.1", "0x7f.0.0.1", "2130706433"}) {
        SCOPED_TRACE(host);
        SetUp();
        settings["valid_pop"] = "127.0.0.*";
        pop3_peer peer({login_ok() + quit});
        account(0, peer.port(), "bob", "s3cret", host);
        EXPECT_EQ(pop_open(ms, 0), 1);
        pop_quit(ms, 0);
        expect_clean(peer);
    }

    // Drops the valid_pop list of the loop, so the failure below comes from connecting and not
    // from the host check.
    SetUp();
    // Nothing listens on this port, so the connection itself is refused and the message names host
    // and port.
    int port = unused_port();
    account(0, port);
    EXPECT_EQ(pop_open(ms, 0), 0);
    EXPECT_TRUE(has_text(pending(), "Cannot connect to POP host 127.0.0.1:" + std::to_string(port)));
}

// A slot without POP user logs in with slot 0's user and password, but only
// on slot 0's host: the other slot's server never hears them.
TEST_F(Pop3, SlotWithoutUserFallsBackToSlotZerosHost) {
    // Just a greeting: slot 2's server is connected to once and left without a command. Its
    // separate address makes the slot's host differ from slot 0's.
    pop3_peer other({{"S:+OK other"}}, "127.0.0.2");
    pop3_peer home({login_ok("home", "homepw") + quit});
    account(0, home.port(), "home", "homepw");
    account(2, other.port(), "", "", "127.0.0.2");
    cur = 2;
    EXPECT_EQ(pop_open(ms, 2), 1);
    EXPECT_EQ(ms.pop.conn.open_slot, 0);
    // The fallback also moves the user's current slot from 2 to 0, so later calls that use it
    // agree with the open connection.
    EXPECT_EQ(cur, 0);
    pop_quit(ms, 0);
    expect_clean(other);
    expect_clean(home);
    EXPECT_TRUE(other.received(0).empty());
    EXPECT_EQ(other.connections(), 1);
}

// With a password hook, the password is asked for only when it goes out,
// and the hook's answer is what is sent.
TEST_F(Pop3, PasswordHookIsAskedOnlyAtTheLogin) {
    pop3_peer home({login_ok("home", "homepw") + quit});
    // The slot holds "stale" while the script expects "homepw", so the login succeeds only if the
    // hook's answer is sent.
    account(0, home.port(), "home", "stale");
    std::vector<int> asked;
    req.on_password = [&asked](int s) {
        asked.push_back(s);
        return pop_text("homepw");
    };
    // Host and port lookups must not trigger the hook; the list stays empty until pop_open.
    EXPECT_EQ(pophost_name(ms, 0), "127.0.0.1");
    EXPECT_EQ(pop_port(ms, 0), home.port());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(asked, std::vector<int>{0});
    pop_quit(ms, 0);
    expect_clean(home);
}

TEST_F(Pop3, SlotWithoutUserAndNoSlotZeroUser) {
    pop3_peer other({{"S:+OK other"}});
    account(3, other.port(), "", "");
    EXPECT_EQ(pop_open(ms, 3), 0);
    EXPECT_TRUE(has_text(pending(), "Username or password failed - pophost settings invalid"));
    // The script ends at the greeting and expects no QUIT, so the connection is dropped with a
    // reset instead of pop_quit.
    pop_reset(ms);
    expect_clean(other);
}

// Opening another slot ends the first session with QUIT (its DELEs commit).
TEST_F(Pop3, OpeningAnotherSlotQuitsTheFirst) {
    pop3_peer first({login_ok() + quit});
    pop3_peer second({login_ok("ann", "pw2") + quit});
    account(0, first.port());
    account(1, second.port(), "ann", "pw2");
    ASSERT_EQ(pop_open(ms, 0), 1);
    ASSERT_EQ(pop_open(ms, 1), 1);
    EXPECT_EQ(ms.pop.conn.open_slot, 1);
    // Ends slot 1's session only. The QUIT in the first script must already have been sent by the
    // second pop_open, or expect_clean(first) would report it.
    pop_quit(ms, 0);
    expect_clean(first);
    expect_clean(second);
}

// After a refused login the connection is not "already open": the next
// pop_open of the same slot starts afresh.
TEST_F(Pop3, RefusedLoginIsNotReusedAsOpen) {
    // With no retries allowed, the second connection can come only from the second pop_open.
    settings["pop_retry"] = "0";
    pop3_peer peer({T{"S:+OK", "C:user bob", "S:+OK", "C:pass s3cret", "S:-ERR no"} + quit, login_ok() + quit});
    account(0, peer.port());
    EXPECT_EQ(pop_open(ms, 0), 0);
    EXPECT_NE(ms.pop.reader.sock, -1);  // left open until the request ends
    EXPECT_EQ(pop_open(ms, 0), 1);
    pop_quit(ms, 0);
    expect_clean(peer);
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(Pop3, WithoutUidlIdsComeFromTopHeaders) {
    // When UIDL is refused, the client sends TOP n 0 for each message STAT counted and builds an
    // id from the headers. Message 1 has a Message-ID, message 2 just a Date, and message 3 is
    // refused.
    pop3_peer peer({login_ok() + T{"C:stat", "S:+OK 3 900", "C:uidl", "S:-ERR unknown command", "C:top 1 0",
                                   "S:+OK", "S:Subject: one", "S:Message-ID: <a.1@x.test>", "S:", "S:.",
                                   "C:top 2 0", "S:+OK", "S:Date: Mon, 1 Jan 2024 10:00:00 +0100", "S:.",
                                   "C:top 3 0", "S:-ERR no such message"} +
                    quit});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(pop_stat(ms), 3);
    EXPECT_EQ(vars["nouidl"], "WARNING: you should use a pop server that supports UIDL");
    EXPECT_EQ(ms.pop.conn.uidl[1], "_a_1@x_test_");
    // Without a Message-ID the Date serves as id: spaces are dropped, while the comma, the colons
    // and the plus sign become underscores.
    EXPECT_EQ(ms.pop.conn.uidl[2], "Mon_1Jan202410_00_00_0100");
    EXPECT_TRUE(has_text(debug(), "Message had no msgid or uidl"));
    EXPECT_EQ(uidl_find(ms, "_a_1@x_test_"), 1);
    pop_quit(ms, 0);
    expect_clean(peer);
}

TEST_F(Pop3, TopFailureEmptiesTheCount) {
    // Here the -ERR line arrives after +OK, inside the headers. That makes the whole pass fail and
    // the count 0, unlike a TOP refused at once, which leaves one message without an id and the
    // count as it was.
    pop3_peer peer({login_ok() + T{"C:stat", "S:+OK 2 9", "C:uidl", "S:-ERR", "C:top 1 0", "S:+OK", "S:-ERR gone", "S:."} + quit});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(pop_stat(ms), 0);
    EXPECT_TRUE(has_text(debug(), "get_mid: top 1 failed"));
    pop_quit(ms, 0);
    expect_clean(peer);
}

TEST_F(Pop3, UidlListingEdgeCases) {
    // The listing disagrees with STAT on purpose: a repeated id, number 0, a line without an id, a
    // number far too high and a valid line after it.
    pop3_peer peer({login_ok() + T{"C:stat", "S:+OK 4 900", "C:uidl", "S:+OK", "S:1 aaa", "S:2 bbb",
                                   "S:3 aaa", "S:0 zero", "S:4", "S:15000 far", "S:5 after", "S:.", "C:list 1",
                                   "S:+OK 1 321"} +
                    quit});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(pop_stat(ms), 4);
    EXPECT_TRUE(has_text(debug(), "Faulty POP: Duplicate uidl msgs 1,3,aaa"));
    EXPECT_EQ(ms.pop.conn.uidl[3], "aaa");  // both entries stay
    // With the same id at 1 and 3, the lower number wins.
    EXPECT_EQ(uidl_find(ms, "aaa"), 1);
    // A line with a number but no id stores this placeholder, so message 4 still has an entry.
    EXPECT_EQ(ms.pop.conn.uidl[4], "Bad UIDL line");
    EXPECT_EQ(uidl_find(ms, "after"), -1);  // entering stopped at 15000
    EXPECT_EQ(uidl_find(ms, "zero"), -1);
    EXPECT_EQ(pop_list_size(ms, 1), 321);  // the rest of the listing was read: replies in step
    pop_quit(ms, 0);
    expect_clean(peer);
}

// The id search stays within this connection's count and the header pass.
// A server that goes away inside the listing: the entries so far stay,
// the count is what STAT gave.
TEST_F(Pop3, ListingCutShortKeepsWhatCame) {
    pop3_peer peer({login_ok() + T{"C:stat", "S:+OK 3 9", "C:uidl", "S:+OK", "S:1 aaa", "S:2 bbb", "X"}});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(pop_stat(ms), 3);
    EXPECT_EQ(uidl_find(ms, "bbb"), 2);
    // No line came for message 3, so its entry stays unset although the count is 3.
    EXPECT_FALSE(ms.pop.conn.uidl[3]);
    pop_quit(ms, 0);
    // The socket is closed and cleared even though the server has already gone and cannot answer
    // QUIT.
    EXPECT_EQ(ms.pop.reader.sock, -1);
    expect_clean(peer);
}

TEST_F(Pop3, UidlFindBoundsByCountAndHeaderPass) {
    const T three = {"C:stat", "S:+OK 3 9", "C:uidl", "S:+OK", "S:1 aaa", "S:2 bbb", "S:3 ccc", "S:."};
    // The second mailbox is smaller than the first, so ids left at numbers 2 and 3 would be found
    // if the search ignored the new count.
    pop3_peer peer({login_ok() + three + quit, login_ok() + T{"C:stat", "S:+OK 1 9", "C:uidl", "S:+OK", "S:1 new", "S:."} + quit});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    ASSERT_EQ(pop_stat(ms), 3);
    // Limits the search to messages 1 and 2, so "ccc" at 3 is not found although it is listed.
    pop_header_pass_set(ms, 2);
    EXPECT_EQ(uidl_find(ms, "ccc"), -1);
    pop_header_pass_set(ms, 3);  // the last message of a full pass is found
    EXPECT_EQ(uidl_find(ms, "ccc"), 3);
    pop_quit(ms, 0);
    // Zero means no limit from a header pass; the search after the next login is bounded by the
    // count alone.
    EXPECT_EQ(ms.pop.conn.header_pass_pos, 0);
    ASSERT_EQ(pop_open(ms, 0), 1);
    ASSERT_EQ(pop_stat(ms), 1);
    EXPECT_EQ(uidl_find(ms, "ccc"), -1);  // stale entry of the first connection
    EXPECT_EQ(uidl_find(ms, "new"), 1);
    pop_quit(ms, 0);
    expect_clean(peer);
}

TEST_F(Pop3, StatRefusedAndListGarbled) {
    // No UIDL follows the refused STAT. "+OK 1" has no size after the message number, so it gives
    // -1 just like the -ERR reply.
    pop3_peer peer({login_ok() + T{"C:stat", "S:-ERR locked", "C:list 1", "S:+OK 1", "C:list 2", "S:-ERR no"} + quit});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    EXPECT_EQ(pop_stat(ms), 0);
    EXPECT_EQ(pop_list_size(ms, 1), -1);
    EXPECT_EQ(pop_list_size(ms, 2), -1);
    pop_quit(ms, 0);
    expect_clean(peer);
}

TEST_F(Pop3, DeleteItemOnItsServer) {
    const T listed = {"C:stat", "S:+OK 2 9", "C:uidl", "S:+OK", "S:1 aaa", "S:2 bbb", "S:."};
    pop3_peer peer({login_ok("ann", "pw") + listed + T{"C:dele 2", "S:+OK deleted"} + quit});
    // Slot 0 points at a host that cannot be reached, so the delete works only if the slot is
    // chosen by the item's host and user.
    account(0, 1, "bob", "x", "mail.invalid");
    account(1, peer.port(), "ann", "pw");
    // The loaded folder: position 4 is the message kept on slot 1's server.
    for (int i = 0; i < 5; ++i) {
        index_rec r;
        if (i == 4) {
            r[fi_remote] = "1";
            r[fi_uidl] = "bbb";
            r[fi_pophost] = "127.0.0.1";
            r[fi_popuser] = "ann";
        }
        fld_vec_add(fld_cur(ms), r);
    }
    // Position -1 lies outside the folder and position 3 has no remote mark. Both must return
    // without a DELE, since the script allows a single one.
    pop_delete_item(ms, -1);
    pop_delete_item(ms, 3);
    // The stored id decides which message goes: the client logs in to slot 1, lists, finds "bbb"
    // at 2 and sends "dele 2".
    pop_delete_item(ms, 4);
    // Stays set until QUIT, because a POP3 server removes marked messages only when the session
    // ends that way.
    EXPECT_TRUE(ms.pop.conn.dele_sent);
    pop_quit(ms, 0);
    EXPECT_FALSE(ms.pop.conn.dele_sent);
    expect_clean(peer);
    EXPECT_TRUE(pending().empty()) << ::testing::PrintToString(pending());
}

TEST_F(Pop3, DeleteItemFailures) {
    const T listed = {"C:stat", "S:+OK 1 9", "C:uidl", "S:+OK", "S:1 aaa", "S:."};
    // One login serves the whole test: the refused DELE leaves the connection and its listing in
    // use for the last lookup.
    pop3_peer peer({login_ok() + listed + T{"C:dele 1", "S:-ERR <locked>"} + quit});
    account(0, peer.port());
    // No slot with that host and user: nothing is sent, and no copy can be reached there.
    EXPECT_TRUE(pop_delete_item(ms, pop_item_ref{"1", "aaa", "127.0.0.1", "someone"}));
    EXPECT_TRUE(has_text(pending(), "Message not found on pop server (aaa) maybe it has been deleted"));
    EXPECT_EQ(peer.connections(), 0);
    // Kept only locally: nothing happens.
    EXPECT_TRUE(pop_delete_item(ms, pop_item_ref{"0", "aaa", "127.0.0.1", "bob"}));
    EXPECT_EQ(peer.connections(), 0);
    // A refused DELE: the copy stays.
    EXPECT_FALSE(pop_delete_item(ms, pop_item_ref{"1", "aaa", "127.0.0.1", "bob"}));
    EXPECT_TRUE(has_text(pending(), "Unable to delete item (-ERR &lt;locked&gt;)"));
    // Empties the captured messages so that the next check cannot match an earlier "not found"
    // text; the setting sink is then installed again.
    report_reset();
    report_sinks sinks;
    sinks.setting = [this](setting key) {
        const std::string_view n = setting_name(key);
        return settings[std::string(n)];
    };
    report_install(sinks);
    EXPECT_TRUE(pop_delete_item(ms, pop_item_ref{"1", "zzz", "127.0.0.1", "bob"}));  // same connection, unknown id
    EXPECT_TRUE(has_text(pending(), "Message not found on pop server (zzz)"));
    pop_quit(ms, 0);
    expect_clean(peer);
}

// Whether a copy stays on the server when the delete cannot go as asked, for a caller that must know.
TEST_F(Pop3, DeleteItemTellsWhetherACopyStays) {
    struct row {
        const char* name;
        T script;
        // Passed to pop_delete_item: whether a message that is missing on the server should be
        // reported to the user.
        bool missing_noted;
        // Expected return value: true when no copy is left on the server, false when one may still
        // be there.
        bool gone;
        bool noted;
    };
    // An empty mailbox and a refused STAT both give a count of 0, yet the first returns true and
    // the second false. The delete must therefore look at more than the count.
    const row rows[] = {
        {"an empty mailbox holds no copy", login_ok() + T{"C:stat", "S:+OK 0 0"} + quit, true, true, false},
        {"a refused STAT says nothing", login_ok() + T{"C:stat", "S:-ERR later"} + quit, true, false, false},
        {"an id the server lacks, quietly", login_ok() + T{"C:stat", "S:+OK 1 9", "C:uidl", "S:+OK", "S:1 aaa", "S:."} + quit,
         false, true, false},
        {"a refused login", T{"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "S:-ERR no"} + quit, true, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        settings["pop_busy"] = "";
        pop3_peer peer({r.script});
        account(0, peer.port());
        EXPECT_EQ(pop_delete_item(ms, pop_item_ref{"1", "zzz", "127.0.0.1", "bob"}, r.missing_noted), r.gone);
        EXPECT_EQ(has_text(pending(), "Message not found"), r.noted);
        pop_quit(ms, 0);
        expect_clean(peer);
    }
}

TEST_F(Pop3, ChildCheckRefusesBeforeConnecting) {
    settings["valid_pop"] = "pop.example.org";
    EXPECT_EQ(pop_open_check(ms, std::nullopt, "pw", "pop.example.org"), 0);
    EXPECT_TRUE(has_text(debug(), "Null username for pop_open_check of domain pop.example.org"));
    EXPECT_EQ(pop_open_check(ms, std::string("kid"), "pw", "127.0.0.1"), 0);
    EXPECT_TRUE(has_text(pending(), "Invalid POP host 127.0.0.1"));
    EXPECT_EQ(pop_open_check(ms, std::string("kid\r\nx"), "pw", "pop.example.org"), 0);
    EXPECT_TRUE(has_text(pending(), "W11"));
    EXPECT_EQ(ms.pop.reader.sock, -1);
}

// The child check always uses port 110; it runs where the test may bind it.
TEST_F(Pop3, ChildCheckLogsInOnPort110AndIsNotReusedForASlot) {
    pop3_peer child({login_ok("kid", "kidpw") + quit,
                     T{"S:+OK", "C:user kid", "S:+OK", "C:pass bad", "S:-ERR no"} + quit},
                    "127.0.0.3", pop_check_port);
    // Binding a port below 1024 needs extra rights on many systems, so the test is skipped instead
    // of failing there.
    if (!child.bound()) GTEST_SKIP() << "port 110 on 127.0.0.3 is not available here";
    pop3_peer home({login_ok() + quit});
    account(0, home.port());
    EXPECT_EQ(pop_open_check(ms, std::string("kid"), "kidpw", "127.0.0.3"), 1);
    EXPECT_NE(ms.pop.reader.sock, -1);
    // A child session belongs to no slot. With -1 here, pop_open(ms, 0) cannot take it for slot
    // 0's connection and reuse it.
    EXPECT_EQ(ms.pop.conn.open_slot, -1);
    EXPECT_EQ(pop_open(ms, 0), 1);  // the child's session ends with QUIT first
    // Quits slot 0's session before connecting, which is the QUIT the home script waits for.
    EXPECT_EQ(pop_open_check(ms, std::string("kid"), "bad", "127.0.0.3"), 0);
    pop_quit(ms, 0);
    expect_clean(child);
    expect_clean(home);
    EXPECT_FALSE(has_text(debug(), "kidpw"));
}

TEST_F(Pop3, PophostSlotFind) {
    account(0, 110, "bob", "", "a.test");
    account(2, 110, "ann", "", "b.test");
    account(4, 110, "ann", "", "b.test");
    // Slots 2 and 4 are identical, and the lowest one is returned.
    EXPECT_EQ(pophost_slot_find(ms, "b.test", "ann"), 2);
    EXPECT_EQ(pophost_slot_find(ms, "a.test", "bob"), 0);
    // Host and user must match within the same slot; slot 0's host with slot 2's user is no match.
    EXPECT_EQ(pophost_slot_find(ms, "a.test", "ann"), -1);
}

TEST_F(Pop3, HostsPortsAndDomain) {
    slots[0].host = "old.test";
    slots[3].host = "three.test";
    slots[3].port = "1110";
    // An empty host falls back to the pophost setting, and to the machine's own name when that is
    // empty too.
    slots[2].host = "";
    settings["pophost"] = "new.test";
    settings["original_pophost"] = "old.test";
    EXPECT_EQ(pophost_name(ms, 0), "new.test");  // the old name maps to the new one
    EXPECT_EQ(pophost_name(ms, 3), "three.test");
    EXPECT_EQ(pophost_name(ms, 2), "new.test");
    slots[3].host = "old.test";
    EXPECT_EQ(pophost_name(ms, 3), "old.test");  // the mapping is slot 0's only
    settings["pophost"] = "";
    settings["original_pophost"] = "";
    EXPECT_EQ(pophost_name(ms, 2), tcp_hostname());

    EXPECT_EQ(pop_port(ms, 0), 110);
    EXPECT_EQ(pop_port_str(ms, 0), "110");
    EXPECT_EQ(pop_port(ms, 3), 1110);
    EXPECT_EQ(pop_port_str(ms, 3), "1110");
    EXPECT_EQ(pop_port(ms, 2), 110);
    settings["port"] = "995";
    EXPECT_EQ(pop_port(ms, 0), 110);  // computed once per process
    // pop_port keeps the 110 from its first call, while pop_port_str reads the setting again, so
    // the two differ after a change.
    EXPECT_EQ(pop_port_str(ms, 0), "995");
    EXPECT_EQ(pop_port_str(ms, 2), "995");

    EXPECT_EQ(smtp_port_get(ms), 25);
    settings["smtphost"] = "";
    EXPECT_EQ(smtp_hostname(ms), tcp_hostname());
    // Stands for the host of the current slot: two.test while cur is 2. Slot 1 has no host, so
    // there the text comes back as it is.
    settings["smtphost"] = "$pophost";
    slots[2].host = "two.test";
    cur = 2;
    EXPECT_EQ(smtp_hostname(ms), "two.test");
    cur = 1;
    EXPECT_EQ(smtp_hostname(ms), "$pophost");
    settings["smtphost"] = "smtp.test";
    EXPECT_EQ(smtp_hostname(ms), "smtp.test");

    settings["domain"] = "";
    EXPECT_EQ(mail_domain(ms), tcp_hostname());
    settings["domain"] = "$pophost";
    cur = 2;
    EXPECT_EQ(mail_domain(ms), "two.test");
    settings["domain"] = "site.test";
    EXPECT_EQ(mail_domain(ms), "site.test");
    // The user's own domain (from the login or the user's file) goes first.
    u.domain = "$pophost";
    EXPECT_EQ(mail_domain(ms), "two.test");
    cur = 3;
    EXPECT_EQ(mail_domain(ms), "two.test");  // kept for the rest of the request
    EXPECT_EQ(*u.domain, "$pophost");        // the user's setting itself is left as it is
    // A new value takes effect at once; the host kept for "$pophost" is not used for a plain
    // domain name.
    u.domain = "given.test";
    EXPECT_EQ(mail_domain(ms), "given.test");
    u.domain.reset();
    EXPECT_EQ(mail_domain(ms), "site.test");
}

TEST_F(Pop3, SmallSettingsRoutines) {
    // Only the spellings "true" and "TRUE" count as set, besides the empty value; "True" and "1"
    // do not.
    const std::vector<std::pair<std::string, int>> trash = {
        {"", 1}, {"true", 1}, {"TRUE", 1}, {"True", 0}, {"1", 0}, {"false", 0}};
    for (const auto& [v, want] : trash) {
        settings["no_trash"] = v;
        EXPECT_EQ(trash_disabled(ms), want) << v;
    }
    settings.erase("no_trash");
    EXPECT_EQ(trash_disabled(ms), 1);
    // Empty, non-numeric and zero values give the default 75, but a negative number passes through
    // unchanged, so callers can receive -1.
    const std::vector<std::pair<std::string, int>> wrap = {{"", 75}, {"x", 75}, {"0", 75}, {"60", 60}, {"-1", -1}};
    for (const auto& [v, want] : wrap) {
        settings["send_wrap"] = v;
        EXPECT_EQ(send_wrap_width(ms), want) << v;
    }
}

TEST_F(Pop3, TextHelpers) {
    // Angle brackets, dot and hyphen each turn into one underscore and @ is kept, so the length
    // does not change.
    std::string m = "<x.y@z-w>";
    EXPECT_EQ(mid_sanitize(m), "_x_y@z_w_");
}

}  // namespace
