/*
 * Runs new-mail checks against a scripted POP3 peer and compares what is left in the inbox index,
 * the item files and the session's counters. Small builders turn messages into the exact dialogue:
 * login, STAT and UIDL, a header pass of TOPs, then LIST, RETR and perhaps DELE for each message,
 * and QUIT. A test starts the peer, points an account slot at its port and runs the check, so a
 * command that is missing, extra or out of order is a fault. The last tests need no peer: they
 * empty the cache, screen senders and look up sort keys.
 */
#include "mail/newmail/newmail.h"

#include "tests/unit/mail/folder_fixture.h"
#include "lib/tcp.h"
#include "mail/store/folder_ops.h"
#include "mail/pop3/pop3.h"
#include "tests/unit/mail/pop3_peer.h"
#include "tests/unit/mail/user_pop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using T = pop3_peer::transcript;

// Takes the left side by value and returns it, so pieces of dialogue can be chained. "S:" lines
// are sent by the peer, "C:" lines are expected from the client, and "X" drops the connection.
T operator+(T a, const T& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The user and password must be those that account() puts into the slot.
const T login = {"S:+OK ready", "C:user bob", "S:+OK", "C:pass s3cret", "S:+OK logged in"};
const T quit = {"C:quit", "S:+OK bye"};

struct msg {
    std::string uidl;
    std::vector<std::string> lines;  // the message, header and body
    // The size a POP3 server states: two bytes for the CR LF of each line, so a line of 5
    // characters counts 7. Stored files have just the LF and are one byte per line smaller.
    int size() const {
        int n = 0;
        for (const auto& l : lines) n += static_cast<int>(l.size()) + 2;
        return n;
    }
};

// Five header lines, a blank one and the body, so a message with the default body has 8 lines.
msg make(const std::string& uidl, const std::string& from, const std::string& subject, int body_lines = 2) {
    msg m{uidl,
          {"From: " + from, "To: bob@mail.test", "Subject: " + subject, "Date: Tue, 12 Jan 1999 13:04:05 +0000",
           "Message-ID: <" + uidl + "@mail.test>"}};
    m.lines.push_back("");
    for (int i = 0; i < body_lines; ++i) m.lines.push_back("body line " + std::to_string(i) + " of " + uidl);
    return m;
}

T stat_uidl(const std::vector<msg>& box) {
    int total = 0;
    for (const auto& m : box) total += m.size();
    T t = {"C:stat", "S:+OK " + std::to_string(box.size()) + " " + std::to_string(total), "C:uidl", "S:+OK"};
    // Message numbers are positions in box, counted from 1, so erasing an entry renumbers those
    // behind it as a new POP3 session would.
    for (std::size_t i = 0; i < box.size(); ++i) t.push_back("S:" + std::to_string(i + 1) + " " + box[i].uidl);
    t.push_back("S:.");
    return t;
}

T top_reply(const msg& m) {
    T t = {"S:+OK"};
    for (const auto& l : m.lines) {
        t.push_back("S:" + l);
        // Stops after the blank line has been sent: TOP n 0 asks for the header and its end, but
        // no body line.
        if (l.empty()) break;
    }
    t.push_back("S:.");
    return t;
}

T top(int n, const msg& m) { return T{"C:top " + std::to_string(n) + " 0"} + top_reply(m); }

T list(int n, const msg& m) {
    return {"C:list " + std::to_string(n), "S:+OK " + std::to_string(n) + " " + std::to_string(m.size())};
}

T retr(int n, const msg& m) {
    T t = {"C:retr " + std::to_string(n), "S:+OK"};
    // POP3 doubles a dot at the start of a line, so that a line of the message can't be taken for
    // the closing ".".
    for (const auto& l : m.lines) t.push_back("S:" + (l.starts_with(".") ? "." + l : l));
    t.push_back("S:.");
    return t;
}

T dele(int n) { return {"C:dele " + std::to_string(n), "S:+OK deleted"}; }

class NewMail : public folder_fixture {
protected:
    std::map<std::string, std::string> settings;
    user_settings u;
    std::vector<std::string> infos;
    std::vector<int> rules_run;
    int user_changes = 0;

    void SetUp() override {
        folder_fixture::SetUp();
        pop_reset(ms);
        newmail_reset(ms);
        ms.pop.reader.timeout = 0;
        settings = {{"pop_timeout", "2"}, {"pop_retry", "1"}, {"mcache_kbytes", "10"}};
        report_sinks sinks;
        sinks.error = [this](const std::string& t) { errors.push_back(t); };
        // Looks in the map at the time of each request, so a test can change settings after SetUp;
        // a key not in the map reads as empty.
        sinks.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = settings.find(std::string(n));
            return it == settings.end() ? std::string() : it->second;
        };
        report_install(sinks);
        install_pop();
        fld_ops_reset(ms);
        req.on_changed = [this] { ++user_changes; };
        req.on_info = [this](const std::string& t) { infos.push_back(t); };
        // Stands in for the rules and just notes the record position, so tests can count the
        // messages that reached them.
        ms.calls.do_rules = [this](int pos) { rules_run.push_back(pos); };
        ms.login_name = "bob@mail.test";
        u.max_download_msgs = 100;
        u.max_download_kbytes = 1000;
        // Zero sets no quota: messages are stored under it without a complaint.
        u.disk_quota = 0;
        u.folders.names[0] = "Inbox";
        u.folders.names[1] = "Trash";
        u.folders.count = 2;
        u.folders.trash = 1;
    }
    void TearDown() override {
        pop_reset(ms);
        folder_fixture::TearDown();
    }
    void install_pop() { install_user_pop(ms, req, u); }
    // Called once the peer exists, as its port is not known earlier. With del set to 1 a message
    // is deleted from the server after it was fetched. Slot 0 has its port in the settings as
    // well.
    void account(int slot, int port, int del = 0) {
        install_pop();
        pophost_slot& p = u.pop[static_cast<std::size_t>(slot)];
        p.host = "127.0.0.1";
        p.user = "bob";
        p.password.set("s3cret");
        p.port = std::to_string(port);
        p.del = del;
        if (slot == 0) settings["port"] = std::to_string(port);
    }
    // One check of the current slot, as the list command runs it.
    void check(pop3_peer& peer) {
        ASSERT_EQ(pop_open(ms, u.pop_cur), 1);
        pop_read(ms);
        // Waits for the peer to end its script; before that its list of faults is not complete.
        peer.join();
        EXPECT_TRUE(peer.faults().empty()) << ::testing::PrintToString(peer.faults());
        EXPECT_EQ(ms.pop.reader.sock, -1);
    }
    std::vector<std::string> uidls() {
        // Reads folder 0 again, so the uids come from the written index and not from what the
        // check left in memory. It also makes the inbox the current vector, on which rec() and the
        // loops over fld_cur rely.
        EXPECT_EQ(fld_readxov(ms, 0, false), 1);
        std::vector<std::string> v;
        for (const auto& r : fld_cur(ms).recs) v.push_back(r[fi_uidl]);
        return v;
    }
    // Searches the current vector, so uidls() has to come first. The reference leads into that
    // vector and must not be used after the next load.
    const index_rec& rec(const std::string& uidl) {
        for (const auto& r : fld_cur(ms).recs)
            if (r[fi_uidl] == uidl) return r;
        // Static, so the reference returned after a failure still refers to a living record.
        static index_rec none;
        ADD_FAILURE() << "no record " << uidl;
        return none;
    }
    std::string file_of(const index_rec& r) { return slurp(dir(0) + "/m_" + r[fi_id] + ".dat"); }
};

TEST_F(NewMail, FetchKeepsServerCopiesAndSecondCheckTakesOnlyNew) {
    std::vector<msg> box = {make("u1", "Ann <ann@example.org>", "first"),
                            make("u2", "Carl <carl@example.org>", "second")};
    {
        // All headers are asked for before the first body.
        pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + list(1, box[0]) +
                        retr(1, box[0]) + list(2, box[1]) + retr(2, box[1]) + quit});
        account(0, peer.port());
        check(peer);
    }
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u1", "u2"}));
    const index_rec& a = rec("u1");
    EXPECT_EQ(a[fi_flags], "unseen,");
    // The "1" marks a copy whose message is still on the server; after a delete the field is "0".
    EXPECT_EQ(a[fi_remote], "1");
    EXPECT_EQ(a[fi_pophost], "127.0.0.1");
    EXPECT_EQ(a[fi_popuser], "bob");
    EXPECT_EQ(a[fi_subject], "first");
    EXPECT_EQ(a[fi_lines], "8");
    std::string text;
    // The item file has LF line ends, so fi_bytes is the size of this text and 8 less than the
    // size the server stated.
    for (const auto& l : box[0].lines) text += l + "\n";
    EXPECT_EQ(file_of(a), text);
    EXPECT_EQ(a[fi_bytes], std::to_string(text.size()));
    EXPECT_EQ(ms.newmail.nnew, 2);
    EXPECT_EQ(u.msgs, 2);
    EXPECT_EQ(u.diskuse, static_cast<int>(file_of(a).size() + file_of(rec("u2")).size()));
    EXPECT_EQ(rules_run.size(), 2u);

    // A third message arrives: only it is fetched.
    box.push_back(make("u3", "Dora <dora@example.org>", "third"));
    newmail_reset(ms);
    {
        // The known messages are asked for their headers again, but only number 3 gets a LIST and
        // a RETR.
        pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + top(3, box[2]) +
                        list(3, box[2]) + retr(3, box[2]) + quit});
        account(0, peer.port());
        check(peer);
    }
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u1", "u2", "u3"}));
    EXPECT_EQ(ms.newmail.nnew, 1);
    // The word "rkeep," may serve during a check but must be gone from the records afterwards.
    for (const auto& r : fld_cur(ms).recs) EXPECT_EQ(r[fi_flags].find("rkeep,"), std::string::npos);

    // Another client deleted u1 on the server: its cached copy goes.
    box.erase(box.begin());
    // The path is built before the check, because the record that holds the id goes away with it.
    const std::string gone = dir(0) + "/m_" + rec("u1")[fi_id] + ".dat";
    {
        // With u1 erased, u2 is message 1 and u3 is message 2; both are known by uid, so nothing
        // is fetched.
        pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + quit});
        account(0, peer.port());
        check(peer);
    }
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u2", "u3"}));
    EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST_F(NewMail, DeleteFromServerMarksAndDeletes) {
    std::vector<msg> box = {make("u1", "ann@example.org", "one")};
    pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + list(1, box[0]) + retr(1, box[0]) + dele(1) + quit});
    account(0, peer.port(), 1);
    check(peer);
    auto ids = uidls();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(rec("u1")[fi_remote], "0");
    // The word "xdel," records that the message was deleted on the server.
    EXPECT_NE(rec("u1")[fi_flags].find("xdel,"), std::string::npos);
}

// A rule that copies a message loads its destination folder; the deletes of the check are still
// recorded in the inbox's index before QUIT commits them, and the other folder keeps its own records.
TEST_F(NewMail, DeletesAreRecordedInTheInboxAfterARuleLoadedAnotherFolder) {
    std::vector<msg> box = {make("u1", "ann@example.org", "one"), make("u2", "ann@example.org", "two")};
    pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + list(1, box[0]) + retr(1, box[0]) +
                    dele(1) + list(2, box[1]) + retr(2, box[1]) + dele(2) + quit});
    account(0, peer.port(), 1);
    // The copy loads folder 1 in the middle of the check, so the code that marks the delete
    // afterwards can't count on the inbox being the current folder.
    ms.calls.do_rules = [this](int pos) { EXPECT_EQ(fld_item_copy(ms, 0, fld_rec_id(ms, pos), 1), 1); };
    check(peer);
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u1", "u2"}));
    for (const char* id : {"u1", "u2"}) EXPECT_NE(rec(id)[fi_flags].find("xdel,"), std::string::npos) << id;
    // the copies, each with its file, and no inbox record written over them
    EXPECT_EQ(mids(1).size(), 2u);
    for (const index_rec& r : fld_cur(ms).recs) EXPECT_TRUE(std::filesystem::exists(dir(1) + "/m_" + r[fi_id] + ".dat")) << r[fi_id];
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST_F(NewMail, PipelinedTopsRejectsAfterThePassAndLimits) {
    // Lets up to four TOPs go out before the first reply is read.
    settings["stream_max"] = "4";
    settings["rset"] = "true";
    u.max_download_msgs = 1;
    u.reject = {"*@spam.example"};
    std::vector<msg> box = {make("u1", "ann@example.org", "a"), make("u2", "x@spam.example", "b"),
                            make("u3", "carl@example.org", "c"), make("u4", "dora@example.org", "d"),
                            make("u5", "eve@example.org", "e")};
    // TOP 1..4 go out together; the pass stops at message 4 (2 stored, more
    // than 1), the reply of TOP 4 is read and dropped, then DELE 2.
    T t = login + stat_uidl(box) + T{"C:top 1 0", "C:top 2 0", "C:top 3 0", "C:top 4 0"} + top_reply(box[0]) +
          top_reply(box[1]) + top_reply(box[2]) + top_reply(box[3]) + dele(2) + list(1, box[0]) + retr(1, box[0]) +
          quit;
    pop3_peer peer({t});
    // The slot itself does not delete from the server, yet the script expects DELE 2: a rejected
    // message is deleted there anyway.
    account(0, peer.port());
    check(peer);
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u1"}));  // u3 was left "new," and dropped by the sync
    EXPECT_EQ(ms.newmail.nrej, 1);
    EXPECT_EQ(u.rejected, 1);
    // Counts the messages accepted in the header pass, u1 and u3, although just u1 was fetched.
    // The first info text gives this count and the last one the messages really fetched.
    EXPECT_EQ(ms.newmail.nnew, 2);
    ASSERT_GE(infos.size(), 2u);
    EXPECT_EQ(infos[0], "I5: Got 2, too many msgs, leaving rest on POP server");
    EXPECT_EQ(infos.back(), "I7: Got 1 msgs, leaving rest on POP server");
}

TEST_F(NewMail, StreamMaxOutOfRangeIsOne) {
    // Whether too small, too large or not a number, the value falls back to one TOP at a time, so
    // the script answers each before it expects the next.
    for (const char* v : {"0", "101", "many"}) {
        fld_store_reset(ms);
        install();
        // Without this the second value would find u1 and u2 already stored and fetch nothing.
        std::filesystem::remove_all(dir(0));
        settings["stream_max"] = v;
        std::vector<msg> box = {make("u1", "ann@example.org", "a"), make("u2", "bob2@example.org", "b")};
        pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + list(1, box[0]) + retr(1, box[0]) +
                        list(2, box[1]) + retr(2, box[1]) + quit});
        account(0, peer.port());
        check(peer);
        EXPECT_EQ(uidls().size(), 2u) << v;
    }
}

TEST_F(NewMail, ServerWithoutUidlUsesMessageIds) {
    std::vector<msg> box = {make("a.1", "ann@example.org", "a"), make("b-2", "carl@example.org", "b")};
    T t = login + T{"C:stat", "S:+OK 2 400", "C:uidl", "S:-ERR not supported"} + top(1, box[0]) + top(2, box[1]) +
          top(1, box[0]) + top(2, box[1]) + list(1, box[0]) + retr(1, box[0]) + list(2, box[1]) + retr(2, box[1]) +
          quit;
    pop3_peer peer({t});
    account(0, peer.port());
    check(peer);
    EXPECT_EQ(uidls(), (std::vector<std::string>{"_a_1@mail_test_", "_b_2@mail_test_"}));
}

TEST_F(NewMail, DroppedRetrLosesAndDuplicatesNothing) {
    std::vector<msg> box = {make("u1", "ann@example.org", "a"), make("u2", "carl@example.org", "b"),
                            make("u3", "dora@example.org", "c")};
    // Message 1 is fetched and deleted; the connection drops at RETR 2. The
    // reconnect lists the renumbered mailbox (u2 is 1, u3 is 2) and goes on with u3.
    std::vector<msg> after = {box[1], box[2]};
    T first = login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + top(3, box[2]) + list(1, box[0]) +
              retr(1, box[0]) + dele(1) + list(2, box[1]) + T{"C:retr 2", "X"};
    // After the reconnect the uids are listed again but no header is asked for twice. u3 is now
    // message 2, so using its old number 3 would ask for a message that isn't there; u2 is not
    // tried again in this check.
    T second = login + stat_uidl(after) + list(2, box[2]) + retr(2, box[2]) + dele(2) + quit;
    {
        pop3_peer peer({first, second});
        account(0, peer.port(), 1);
        check(peer);
    }
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u1", "u3"}));
    EXPECT_TRUE(std::find(report_captured_pending().begin(), report_captured_pending().end(),
                          "Unable to fetch message\n") != report_captured_pending().end());
    // u2's stub went with its record; the next check fetches it once.
    std::vector<msg> left = {box[1]};
    newmail_reset(ms);
    {
        pop3_peer peer({login + stat_uidl(left) + top(1, box[1]) + list(1, box[1]) + retr(1, box[1]) + dele(1) + quit});
        account(0, peer.port(), 1);
        check(peer);
    }
    auto ids = uidls();
    // Sorted because u2 was stored in a later check, so the index order is not the order of the
    // mailbox.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u3"}));
    // One item file per record shows that the broken fetch left no file behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir(0)))
        if (e.path().filename().string().starts_with("m_")) ++files;
    EXPECT_EQ(files, 3);
}

TEST_F(NewMail, SizeLimitStubCompletedLater) {
    u.max_download_kbytes = 1;
    msg big = make("u1", "Ann <ann@example.org>", "big", 60);
    ASSERT_GE(big.size(), 1024);
    std::vector<msg> box = {big};
    {
        // The LIST reply gives a size over the limit of 1 KB, so no RETR follows and a stub is
        // written instead.
        pop3_peer peer({login + stat_uidl(box) + top(1, big) + list(1, big) + quit});
        account(0, peer.port());
        check(peer);
    }
    ASSERT_EQ(uidls().size(), 1u);
    const index_rec& r = fld_cur(ms).recs[0];
    // The size of the message on the server, not of the short stub file.
    EXPECT_EQ(r[fi_bytes], std::to_string(big.size()));
    EXPECT_EQ(r[fi_remote], "1");
    EXPECT_NE(r[fi_flags].find("rbody,"), std::string::npos);
    EXPECT_EQ(file_of(r),
              "Subject: big\nDate: Tue, 12 Jan 1999 13:04:05 +0000\nFrom: Ann <ann@example.org>\nBrisel_flags: rbody,\n\n"
              "This message was too large to download (" + std::to_string(big.size() / 1024) +
                  " kbytes) so it has been left on the server.\n");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0].substr(0, 14), "I8: Message of");

    // Shown later: the body is fetched into the same item file.
    pop3_peer peer({login + stat_uidl(box) + retr(1, big) + quit});
    account(0, peer.port());
    // Starts at a value that can't pass, so the call must set it to 0 itself.
    int quota = -1;
    EXPECT_EQ(fetch_remote_body(ms, 0, quota), 1);
    EXPECT_EQ(quota, 0);
    pop_quit(ms, 0);
    peer.join();
    EXPECT_TRUE(peer.faults().empty()) << ::testing::PrintToString(peer.faults());
    EXPECT_EQ(fld_cur(ms).recs[0][fi_flags].find("rbody,"), std::string::npos);
    std::string text;
    for (const auto& l : big.lines) text += l + "\n";
    // The whole message takes the place of the stub, header included.
    EXPECT_EQ(file_of(fld_cur(ms).recs[0]), text);
}

TEST_F(NewMail, CacheLimitHeadersOnlyAndQuota) {
    // Over the cache limit of 10 KB but below the download limit of 1000 KB, so the rows test the
    // cache and not the size limit.
    msg big = make("u1", "ann@example.org", "big", 500);  // over 10 KB
    ASSERT_GE(big.size(), 10 * 1024);
    struct row {
        const char* name;
        std::map<std::string, std::string> set;
        int quota;
        const char* text;  // the stub text, or nullptr: no record stays
    } rows[] = {
        {"cache", {}, 0, "I9: This message was too large to cache"},
        {"headers only", {{"set_status", "true"}}, 0, "Headers only body has been left on the server."},
        {"cache and quota", {}, 5, "I10: Disk quota exceeded leaving rest on POP server"},
        {"no cache limit, quota", {{"mcache_kbytes", "-1"}}, 5, nullptr},
    };
    for (const auto& c : rows) {
        fld_store_reset(ms);
        install();
        std::filesystem::remove_all(dir(0));
        infos.clear();
        // The rows share one settings map, so what an earlier row set is put back before this
        // row's own values go in.
        settings.erase("set_status");
        settings["mcache_kbytes"] = "10";
        for (const auto& [k, v] : c.set) settings[k] = v;
        u.disk_quota = c.quota;
        u.diskuse = 0;
        std::vector<msg> box = {big};
        // One script serves all rows: whichever limit applies, the size is asked for and the body
        // is not fetched.
        pop3_peer peer({login + stat_uidl(box) + top(1, big) + list(1, big) + quit});
        account(0, peer.port());
        check(peer);
        auto ids = uidls();
        // Without a cache limit the quota alone stops the message, and then no stub stays; with
        // both, a stub with the quota text is kept.
        if (!c.text) {
            EXPECT_TRUE(ids.empty()) << c.name;
            EXPECT_FALSE(infos.empty());
            // back() on an empty vector is undefined, so a failed expectation above must not run
            // into it.
            if (!infos.empty()) {
                EXPECT_EQ(infos.back(), "I10: Disk quota exceeded leaving rest on POP server");
            }
            continue;
        }
        ASSERT_EQ(ids.size(), 1u) << c.name;
        EXPECT_NE(file_of(fld_cur(ms).recs[0]).find(c.text), std::string::npos) << c.name;
    }
}

TEST_F(NewMail, ReceivedFlagsLineCannotPassForAStub) {
    msg m = make("u1", "ann@example.org", "tricky");
    // The same line that a stub carries as its own mark, here sent as the first header of a
    // complete message.
    m.lines.insert(m.lines.begin(), "Brisel_flags: rbody,");
    std::vector<msg> box = {m};
    pop3_peer peer({login + stat_uidl(box) + top(1, m) + list(1, m) + retr(1, m) + quit});
    account(0, peer.port());
    check(peer);
    ASSERT_EQ(uidls().size(), 1u);
    std::string f = file_of(fld_cur(ms).recs[0]);
    // Searching backwards from position 0 can only match at the start, so the renamed line must be
    // the first one of the file.
    EXPECT_EQ(f.rfind("X-Brisel_flags: rbody,\n", 0), 0u);
    // A rebuild keeps it.
    std::filesystem::remove(dir(0) + "/index.dat");
    // With the index gone the records come from the item files alone, where a line taken for the
    // stub mark would count against the message.
    rebuild_index(ms, 0);
    EXPECT_EQ(fld_cur(ms).count(), 1);
}

TEST_F(NewMail, ChildAccountForwardsToTheParentAndKeepsNothing) {
    // The parent is set with a display name, but the resend must get the bare address.
    u.parent = "Dad <dad@example.org>";
    std::vector<std::string> sent_to;
    std::string flags_word;
    ms.calls.resend_to_parent = [&](const std::string& parent, const index_rec& r) {
        sent_to.push_back(parent);
        // Copied during the call, as the record is deleted from the inbox once the message has
        // been resent.
        flags_word = r[fi_tqflags];
        return 1;
    };
    std::vector<msg> box = {make("u1", "stranger@example.org", "for dad"), make("u2", "dad@example.org", "from dad")};
    // The stranger's message is fetched without a size test, resent, deleted there and here; the parent's own stays.
    pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + retr(1, box[0]) + dele(1) +
                    list(2, box[1]) + retr(2, box[1]) + quit});
    account(0, peer.port());
    check(peer);
    EXPECT_EQ(sent_to, (std::vector<std::string>{"dad@example.org"}));
    EXPECT_EQ(flags_word, "1");
    // The forwarded message leaves no record, and the new-message count below leaves it out too.
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u2"}));
    EXPECT_EQ(rules_run.size(), 1u);  // no rules for the forwarded one
    EXPECT_EQ(ms.newmail.nnew, 1);
}

TEST_F(NewMail, ReplyMissingInTheHeaderPassEndsTheCheck) {
    std::vector<msg> box = {make("u1", "ann@example.org", "a"), make("u2", "carl@example.org", "b")};
    // The connection drops after TOP 2 was sent and before its reply, with one header already
    // read.
    pop3_peer peer({login + stat_uidl(box) + top(1, box[0]) + T{"C:top 2 0", "X"}});
    account(0, peer.port());
    ASSERT_EQ(pop_open(ms, 0), 1);
    // Runs the steps of check() without its test for a closed socket; pop_quit ends the session
    // further down.
    pop_read(ms);
    peer.join();
    EXPECT_TRUE(peer.faults().empty()) << ::testing::PrintToString(peer.faults());
    // The record met so far has no message file yet: it was never written, the message stays on the server.
    ASSERT_EQ(uidls(), (std::vector<std::string>{}));
    pop_quit(ms, 0);
    // The next check starts it again and fetches both.
    newmail_reset(ms);
    // The script is that of a first check, so nothing of the broken one may count as known.
    pop3_peer again({login + stat_uidl(box) + top(1, box[0]) + top(2, box[1]) + list(1, box[0]) + retr(1, box[0]) +
                     list(2, box[1]) + retr(2, box[1]) + quit});
    account(0, again.port());
    check(again);
    EXPECT_EQ(uidls(), (std::vector<std::string>{"u1", "u2"}));
}

// Records of folder 0 for the cache tests: a kept copy of slot 0, one of
// slot 1, a local message and one without the field.
void seed_cache(mail_session& ms, const std::string& dir0, std::vector<std::string>& files) {
    // The appends below go to the current folder, so folder 0 has to be loaded first.
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    struct r {
        const char* uidl;
        const char* remote;
        const char* user;
    } rows[] = {{"k0", "1", "bob"}, {"k1", "1", "ann"}, {"local", "0", "bob"}, {"none", "", "bob"}};
    for (const auto& x : rows) {
        index_rec rec;
        rec[fi_uidl] = x.uidl;
        rec[fi_flags] = "unseen,";
        rec[fi_remote] = x.remote;
        rec[fi_pophost] = "127.0.0.1";
        rec[fi_popuser] = x.user;
        int id = fld_append(ms, rec);
        ASSERT_GE(id, 0);
        // Kept in row order, so files[0] to files[3] belong to k0, k1, local and none.
        files.push_back(dir0 + "/m_" + std::to_string(id) + ".dat");
        // Each record gets an item file, so a test can tell a dropped body from a dropped record.
        std::ofstream(files.back()) << "Subject: " << x.uidl << "\n\nbody\n";
    }
}

TEST_F(NewMail, EmptyingTheNewMailCache) {
    struct row {
        const char* name;
        int del0;            // slot 0 deletes from the server
        bool keep_index;
        std::vector<std::string> left;  // uidls left in the index
        // Follows the order of the seeded records, while left holds just the uids that stay.
        std::vector<bool> file_left;    // per seeded record
        int result;
    } rows[] = {
        {"kept copies and records without the field go", 0, false, {"local"}, {false, false, true, false}, 3},
        {"with keep_index the records stay, marked new", 0, true, {"k0", "k1", "local", "none"},
         {false, false, true, false}, 3},
        {"slot 0 deletes: only kept copies go", 1, false, {"local", "none"}, {false, false, true, true}, 2},
    };
    for (const auto& c : rows) {
        fld_store_reset(ms);
        install();
        std::filesystem::remove_all(dir(0));
        u.pop[0].user = "bob";
        u.pop[0].host = "127.0.0.1";
        u.pop[0].del = c.del0;
        settings["keep_index"] = c.keep_index ? "true" : "";
        std::vector<std::string> files;
        seed_cache(ms, dir(0), files);
        // The result counts the messages emptied, not the records removed: with keep_index it is 3
        // although all four records stay. When slot 0 deletes from the server, the record without
        // the field is spared and the result is 2.
        EXPECT_EQ(empty_newmail(ms, false), c.result) << c.name;
        EXPECT_EQ(uidls(), c.left) << c.name;
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(std::filesystem::exists(files[i]), c.file_left[i]) << c.name << " " << i;
        for (const auto& r : fld_cur(ms).recs) {
            // Holds for the local message too: it stays, but loses the word.
            EXPECT_EQ(r[fi_flags].find("unseen,"), std::string::npos) << c.name;
            // The local message has no copy on the server to fetch again, so it must not be asked
            // to be marked new.
            if (c.keep_index && r[fi_uidl] != "local") {
                EXPECT_NE(r[fi_flags].find("new,"), std::string::npos);
            }
        }
    }
    // Every slot deleting from the server: nothing is cached, nothing goes (outside a purge).
    for (auto& p : u.pop) p.del = 1;
    EXPECT_EQ(empty_remote_newmail(ms, true, false), 0);
}

TEST_F(NewMail, RemoteCacheOfTheCurrentAccountOnly) {
    u.pop[0].user = "bob";
    u.pop[0].host = "127.0.0.1";
    u.pop_cur = 0;
    std::vector<std::string> files;
    seed_cache(ms, dir(0), files);
    // k0 alone matches both host and user of slot 0. k1 belongs to another user, "local" is not on
    // the server, and the record without the field is left alone here.
    EXPECT_EQ(empty_remote_newmail(ms, false, false), 1);
    EXPECT_EQ(uidls(), (std::vector<std::string>{"k1", "local", "none"}));
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_TRUE(std::filesystem::exists(files[1]));
}

TEST(Screening, ParentSelfAndLists) {
    user_settings u;
    mail_session ms;
    // The session keeps a pointer to u, which must therefore live as long as the session is used.
    ms.user = &u;
    // Builds a record with just the address fields; a sender or reply address left out is empty.
    auto r = [](const char* from, const char* to, const char* sender = "", const char* reply = "") {
        index_rec x;
        x[fi_from] = from;
        x[fi_to] = to;
        x[fi_sender] = sender;
        x[fi_reply_to] = reply;
        return x;
    };
    EXPECT_EQ(from_parent_or_self(ms, r("me@x.org", "Me <me@x.org>")), 1);
    // No parent is set yet, so the only way to pass is a From address equal to the To address.
    EXPECT_EQ(from_parent_or_self(ms, r("a@x.org", "me@x.org")), 0);
    EXPECT_EQ(from_parent_or_self(ms, r("", "")), 0);  // no From address never passes
    u.parent = "Dad <dad@x.org>";
    // From and To differ here, so it is the parent's address that passes, found although the
    // setting has a name around it.
    EXPECT_EQ(from_parent_or_self(ms, r("dad@x.org", "me@x.org")), 1);
    std::vector<std::string> list = {"*@spam.example", "Joe <joe@x.org>"};
    EXPECT_EQ(sender_in_list(list, r("a@spam.example", "")), 1);
    // From is harmless in this line and the next: a match in Reply-To or Sender is enough.
    EXPECT_EQ(sender_in_list(list, r("ok@x.org", "", "", "joe@x.org")), 1);
    EXPECT_EQ(sender_in_list(list, r("ok@x.org", "", "joe@x.org")), 1);
    EXPECT_EQ(sender_in_list(list, r("ok@x.org", "")), 0);
    // An entry without an address matches nobody instead of everybody.
    EXPECT_EQ(sender_in_list({"no address"}, r("ok@x.org", "")), 0);
    // Entries added from messages arrive escaped and so match literally.
    EXPECT_EQ(sender_in_list({"a\\*b@x.org"}, r("axxb@x.org", "")), 0);
}

TEST(SortKey, Known) {
    EXPECT_TRUE(sort_key_known("datetime"));
    // A leading "-" and a trailing ":" are accepted around a known key.
    EXPECT_TRUE(sort_key_known("-subject:"));
    EXPECT_FALSE(sort_key_known(""));
    EXPECT_FALSE(sort_key_known("nonsense"));
}

}  // namespace
