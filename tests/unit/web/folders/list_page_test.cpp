/*
 * Runs the list commands from request to finished page, using the templates of the source tree
 * and, where mail is fetched, a scripted POP3 server on the local machine. A test sets items, the
 * accounts in u and the fixed clock, calls a command with rq, and then reads template variables
 * through v, the page in t.out, or the stored user state. The engine, rq and ms point at each
 * other, so replacing the engine means setting rq.tpl again. The last part renders a set of pages
 * in HTML and WML and looks for template text left behind.
 */
#include "web/folders/list_page.h"

#include <gtest/gtest.h>

#include "tests/unit/mail/folder_fixture.h"
#include "tests/unit/mail/pop3_peer.h"
#include "tests/unit/mail/user_pop.h"
#include "lib/tcp.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"
#include "tests/unit/web/page/tpl_fixture.h"
#include "web/page/escape.h"

namespace {

const std::string set_dir = std::string(QB_SOURCE_DIR) + "/templates/default";

class ListPage : public folder_fixture {
protected:
    tpl_fixture t;
    user_settings u;
    std::map<std::string, std::string> items;
    // Holds the program's settings, which are asked only when the page's own map t.settings lacks
    // the name.
    std::map<std::string, std::string> settings;
    list_request rq;
    int user_changes = 0;
    // Time stands still at this value, so the age of the last check is exactly what a test
    // subtracts from it.
    long clock = 1'000'000;

    void SetUp() override {
        folder_fixture::SetUp();
        pop_reset(ms);
        newmail_reset(ms);
        ms.pop.reader.timeout = 0;
        settings = {{"pop_timeout", "2"}, {"pop_retry", "1"}, {"mcache_kbytes", "10"}};
        report_sinks sinks;
        sinks.error = [this](const std::string& m) { errors.push_back(m); };
        sinks.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = settings.find(std::string(n));
            return it == settings.end() ? std::string() : it->second;
        };
        report_install(sinks);
        t.settings["templates"] = set_dir;
        // Template tags are delimited by this mark. Finding it in a finished page means that a tag
        // was not processed.
        t.settings["separator"] = "||";
        tpl_host h = t.host();
        // The list environment is built when the block is rendered, so changes a test makes to rq
        // after SetUp still take effect.
        h.render_list = [this](const std::string& b) { tpl_render_list(list_env_from(rq, u.fld), b); };
        lang_off();
        escape_reset();
        t.engine = std::make_unique<tpl_engine>(h);
        t.engine->install_escape_hooks();
        t.engine->var_set("action", "/cgi/q");
        // The template variable is already encoded for a link, while rq.token below is the plain
        // form that the code encodes itself.
        t.engine->var_set("utoken", "bob%40x_1");
        rq.ms = &ms;
        rq.tpl = t.engine.get();
        ms.user = &u;
        req.on_item = [this](std::string_view n) -> std::optional<std::string> {
            auto it = items.find(std::string(n));
            if (it == items.end()) return std::nullopt;
            return it->second;
        };
        req.on_changed = [this] { ++user_changes; };
        req.on_info = [this](const std::string& text) { rq.tpl->var_set("info_msg", text); };
        // A message goes to the fixture and to the report module as well, because some tests read
        // it back with report_captured_pending.
        req.on_pending = [this](const std::string& text) {
            pending.push_back(text);
            report_pending_error(text);
        };
        // The page's settings first (as the template engine sees them), then the program's.
        ms.settings = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = t.settings.find(n);
            return it != t.settings.end() ? it->second : report_setting(key);
        };
        rq.now = [this] { return clock; };
        rq.program_url = "/cgi/q";
        rq.token = "bob@x_1";
        rq.user_dir = user;
        u.page_size = 10;
        u.max_download_msgs = 100;
        u.max_download_kbytes = 1000;
        u.disk_quota = 0;
        u.folders.names[0] = "Inbox";
        u.folders.count = 1;
        // Comes last since it works on ms, req and u as set up above. The tests that talk to a
        // server call it again after filling in their accounts.
        install_pop();
    }
    void TearDown() override {
        pop_reset(ms);
        escape_reset();
        folder_fixture::TearDown();
    }
    void install_pop() { install_user_pop(ms, req, u); }
    // Files n messages into folder 0 (the message numbers they take are not the page's changes).
    void add(int n) {
        // Filing messages may mark the user as changed. The old count is put back, so a test sees
        // just the changes of the command it calls.
        const int changes = user_changes;
        add_records(n);
        user_changes = changes;
    }
    // Kept apart from add because a failing ASSERT leaves only the function it stands in; add then
    // still restores its counter.
    void add_records(int n) {
        ASSERT_EQ(fld_readxov(ms, 0, false), 1);
        for (int i = 0; i < n; ++i) {
            index_rec r;
            r[fi_uidl] = "u" + std::to_string(i);
            // Records with an even number are unread: 13 of 25, or 2 of 3.
            r[fi_flags] = i % 2 ? "read," : "";
            r[fi_subject] = "Subject <" + std::to_string(i) + ">";
            r[fi_from] = "\"Sender " + std::to_string(i) + "\" <s@example.org>";
            r[fi_date] = "Tue, 12 Jan 1999 13:04:05 +0000";
            r[fi_bytes] = "2048";
            ASSERT_GE(fld_append(ms, r), 0);
        }
    }
    // Looks the engine up at each call, so it keeps working after a test has replaced t.engine.
    const std::string& v(const char* name) { return t.engine->var_get(name); }
};

// 25 messages at 10 a page make 3 pages. The links move upto by the page size, up for newer and
// down for older messages: from 14 they lead to 24 and to 4. At either end of the list the link is
// left empty.
TEST_F(ListPage, PagingVariablesAndLinks) {
    add(25);
    struct row {
        const char* upto;
        const char* page_num;
        const char* prev;  // "" none
        const char* next;
    } rows[] = {
        {"24", "1", "", "/cgi/q?cmd=list&amp;upto=14&amp;utoken=bob%40x_1&amp;fld=0"},
        {"4", "3", "/cgi/q?cmd=list&amp;upto=14&amp;utoken=bob%40x_1&amp;fld=0", ""},
        {"14", "2", "/cgi/q?cmd=list&amp;upto=24&amp;utoken=bob%40x_1&amp;fld=0",
         "/cgi/q?cmd=list&amp;upto=4&amp;utoken=bob%40x_1&amp;fld=0"},
        {"-5", "3", "/cgi/q?cmd=list&amp;upto=10&amp;utoken=bob%40x_1&amp;fld=0", "/cgi/q?cmd=list&amp;upto=-10&amp;utoken=bob%40x_1&amp;fld=0"},
    };
    for (const auto& r : rows) {
        // The engine is shared by the rows and keeps its variables, so a link from the previous
        // row would pass for one set by this call.
        t.engine->var_set("b_list_prev", "");
        t.engine->var_set("b_list_next", "");
        items = {{"upto", r.upto}};
        ASSERT_EQ(list_page(rq, 0), 1);
        EXPECT_EQ(v("pages"), "3");
        EXPECT_EQ(v("page_num"), std::string(r.page_num)) << r.upto;
        EXPECT_EQ(v("b_list_prev"), r.prev) << r.upto;
        EXPECT_EQ(v("nitems"), "25");
        EXPECT_EQ(v("tunread"), "13");
        if (std::string(r.upto) == "-5") {
            // An upto below zero is raised to 0, and the link to newer messages is counted from
            // there, giving 10.
            EXPECT_EQ(v("upto"), "0");
        } else {
            EXPECT_EQ(v("b_list_next"), r.next) << r.upto;
        }
    }
}

TEST_F(ListPage, EmptyFolder) {
    ASSERT_EQ(list_page(rq, 0), 1);
    // The top row is count minus one, so an empty folder has -1. It has no pages, yet the page
    // number is still 1.
    EXPECT_EQ(v("upto"), "-1");
    EXPECT_EQ(v("pages"), "0");
    EXPECT_EQ(v("page_num"), "1");
}

TEST_F(ListPage, RequestPageSizesAndTheDefaultPage) {
    add(12);
    t.settings["use_page_size"] = "true";
    items = {{"page_size", "5"}, {"upto", "11"}};
    ASSERT_EQ(list_page(rq, 0), 1);
    // 12 messages at 5 a page need 3 pages, the last one holding two.
    EXPECT_EQ(v("pages"), "3");
    EXPECT_EQ(u.page_size, 5);
    EXPECT_EQ(user_changes, 0);  // not marked changed
    // Both sizes given: each is stored, and the page counts by its own mode's size, as its rows do.
    items = {{"page_size", "4"}, {"wml_page_size", "6"}, {"upto", "11"}};
    ASSERT_EQ(list_page(rq, 0), 1);
    // 12 at 4 a page is 3, while the WML size of 6 would have given 2.
    EXPECT_EQ(v("pages"), "3");
    EXPECT_EQ(u.page_size, 4);
    EXPECT_EQ(u.wml_page_size, 6);
    t.out.clear();
    items = {{"page_size", "5"}, {"upto", "11"}};
    ASSERT_EQ(list_page(rq, 0), 1);
    // The rendered page: one row per message of the page, escaped, no template text left.
    const std::string& out = t.out;
    EXPECT_NE(out.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(out.find("||"), std::string::npos);
    EXPECT_EQ(out.find("%%"), std::string::npos);
    // The newest message first, as a row with its check box; five rows.
    const std::size_t row = out.find("<input type=\"checkbox\" name=\"sel_12\" value=\"on\"");
    ASSERT_NE(row, std::string::npos) << out;
    // The second check box marks the end of the first row. The cells are searched from the first
    // box and must lie before this point; a missing cell gives npos, the largest value, and so
    // fails the same comparison.
    const std::size_t next_row = out.find("<input type=\"checkbox\"", row + 1);
    // The subject links to the message.
    // One size for people, the unread label outside the link, the time without seconds.
    for (const char* cell : {"<td class=\"from\">Sender 11</td>",
                             "<th scope=\"row\" id=\"s12\" class=\"subject\"><span class=\"unread\">Unread</span> "
                             "<a href=\"/cgi/q?cmd=item&amp;item=12&amp;",
                             ">Subject &lt;11&gt;</a></th>", "<td class=\"date\">12 Jan 1999 13:04</td>"})
        EXPECT_LT(out.find(cell, row), next_row) << cell << "\n" << out;
    EXPECT_NE(out.find("<td class=\"num size\">2 KB</td>", row), std::string::npos) << out;
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    // With upto 11 and five to a page, messages 11 down to 7 are shown, and older ones remain for
    // the link checked next.
    EXPECT_EQ(count(out, "name=\"sel_"), 5u);
    EXPECT_NE(out.find("Older</a>"), std::string::npos);
    // WML takes its own page size and page.
    t.out.clear();
    t.wml = true;
    // t.wml picks the templates and rq.wml the page size, so both have to change together.
    rq.wml = true;
    items = {{"wml_page_size", "2"}};
    tpl_host h = t.host();
    h.render_list = [this](const std::string& b) { tpl_render_list(list_env_from(rq, u.fld), b); };
    t.engine = std::make_unique<tpl_engine>(h);
    // The assignment above destroyed the engine that rq.tpl pointed to. The pointer must be
    // renewed before the next command uses it.
    rq.tpl = t.engine.get();
    ASSERT_EQ(list_page(rq, 0), 1);
    EXPECT_EQ(t.out.find("||"), std::string::npos);
    EXPECT_EQ(count(t.out, "\">Subject "), 2u);  // two rows: the newest two
    // The new engine was not given action or utoken, so these parts of the link are empty here.
    EXPECT_NE(t.out.find("<p><a href=\"?cmd=item&amp;item=12&amp;fld=&amp;utoken=\">Subject &lt;11&gt;</a> - "),
              std::string::npos)
        << t.out;
    EXPECT_TRUE(t.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(u.wml_page_size, 2);
    // A page name from the request must be a plain name.
    items = {{"page", "../../etc/passwd"}};
    t.out.clear();
    // The odd page name is not reported as a failure: the command succeeds and shows the list page
    // in its place.
    ASSERT_EQ(list_page(rq, 0), 1);
    EXPECT_NE(t.out.find("<card id=\"list\""), std::string::npos);
}

TEST_F(ListPage, ThrottleReadOnlyAndSessionFailure) {
    add(1);
    // The last check was 150 seconds ago by the fixed clock, which still counts as too soon for
    // slot 0.
    u.fetch_last = static_cast<int>(clock - 150);
    items = {{"checknew", "1"}};
    // Slot 0 too soon: no connection (no server is configured, so a connection attempt would fail the command).
    ASSERT_EQ(list_folder(rq), 1);
    EXPECT_EQ(v("newmail"), "true");
    EXPECT_EQ(v("nitems"), "1");
    // "checknew=f..." asks for no check; a read-only request never checks.
    u.fetch_last = 0;
    items = {{"checknew", "false"}};
    EXPECT_EQ(list_folder(rq), 1);
    items = {{"checknew", "1"}};
    ms.read_only = true;
    EXPECT_EQ(list_folder(rq), 1);
    ms.read_only = false;
    // The session check failing ends the command.
    rq.session_check = [] { return false; };
    EXPECT_EQ(list_folder(rq), 0);
    // The command leaves a message for the user besides returning 0.
    EXPECT_FALSE(report_captured_pending().empty());
}

TEST_F(ListPage, CheckOfAnotherSlotIgnoresTheThrottleAndNewpassRules) {
    using T = pop3_peer::transcript;
    // Lines with C: are what the peer expects from the client, and those with S: are what it
    // answers. This part covers one new message: its headers are read first with top, then its
    // size is asked with list, then it is fetched with retr.
    const T box = {"C:stat", "S:+OK 1 100", "C:uidl", "S:+OK", "S:1 n1", "S:.", "C:top 1 0", "S:+OK",
                   "S:From: ann@example.org", "S:Subject: hello", "S:", "S:.", "C:list 1", "S:+OK 1 60",
                   "C:retr 1", "S:+OK", "S:From: ann@example.org", "S:Subject: hello", "S:", "S:hi", "S:.",
                   "C:quit", "S:+OK"};
    const T refused = {"S:+OK ready", "C:user bob", "S:+OK", "C:pass wrong", "S:-ERR no", "C:quit", "S:+OK"};
    const T good = {"S:+OK ready", "C:user bob", "S:+OK", "C:pass fresh", "S:+OK"};
    // Each transcript serves one connection, in this order: the login that is refused, then the
    // login that succeeds followed by the mailbox dialogue.
    pop3_peer peer({refused, [&] {
                        T x = good;
                        x.insert(x.end(), box.begin(), box.end());
                        return x;
                    }()});
    for (int s : {0, 1}) {
        u.pop[static_cast<std::size_t>(s)].host = "127.0.0.1";
        u.pop[static_cast<std::size_t>(s)].user = "bob";
        u.pop[static_cast<std::size_t>(s)].password.set("old");
        u.pop[static_cast<std::size_t>(s)].port = std::to_string(peer.port());
    }
    settings["port"] = std::to_string(peer.port());
    install_pop();
    // Ten seconds would be too soon for slot 0. The check below goes to slot 1 and has to run all
    // the same.
    u.fetch_last = static_cast<int>(clock - 10);
    // A new password with a line break is never sent.
    items = {{"checknew", "1"}, {"pop_cur", "1"}, {"newpass", "a\r\nb"}};
    rq.check = false;
    // The refused new password is not kept.
    items = {{"checknew", "1"}, {"pop_cur", "1"}, {"newpass", "wrong"}};
    EXPECT_EQ(list_folder(rq), 0);
    // The new password takes the place of the old one only after the server has accepted it, so a
    // typing error does not lose a working password.
    EXPECT_EQ(u.pop[1].password.open("", ""), "old");
    // The accepted one is, and the check runs although slot 0 was checked 10 s ago.
    items = {{"checknew", "1"}, {"pop_cur", "1"}, {"newpass", "fresh"}};
    int checked = 0;
    rq.pass_checked = [&] { ++checked; };
    EXPECT_EQ(list_folder(rq), 1);
    // Waits for the scripted dialogue to end, since faults can still be added while it runs.
    peer.join();
    EXPECT_TRUE(peer.faults().empty()) << ::testing::PrintToString(peer.faults());
    EXPECT_EQ(u.pop[1].password.open("", ""), "fresh");
    EXPECT_EQ(checked, 0);  // only slot 0's password is a login credential
    EXPECT_EQ(v("nnew"), "1");
    // The time of the check is stored even though it was made for slot 1.
    EXPECT_EQ(u.fetch_last, clock);
    EXPECT_NE(t.out.find("hello"), std::string::npos);
}

TEST_F(ListPage, PopallChecksEveryAccountAndReopensTheCurrentOne) {
    using T = pop3_peer::transcript;
    // Builds the full dialogue for one account holding one message. The uidl differs per account,
    // so the two messages count as different ones.
    auto session = [](const std::string& user, const std::string& uidl, const std::string& subject) {
        return T{"S:+OK ready", "C:user " + user, "S:+OK", "C:pass pw", "S:+OK", "C:stat", "S:+OK 1 100", "C:uidl",
                 "S:+OK", "S:1 " + uidl, "S:.", "C:top 1 0", "S:+OK", "S:From: x@example.org",
                 "S:Subject: " + subject, "S:", "S:.", "C:list 1", "S:+OK 1 60", "C:retr 1", "S:+OK",
                 "S:From: x@example.org", "S:Subject: " + subject, "S:", "S:hi", "S:.", "C:quit", "S:+OK"};
    };
    // The third connection logs in and does nothing more until it is closed, which is how
    // reopening the current account looks to the server.
    const T reopen = {"S:+OK ready", "C:user bob", "S:+OK", "C:pass pw", "S:+OK", "C:quit", "S:+OK"};
    pop3_peer peer({session("bob", "b1", "for bob"), session("ann", "a1", "for ann"), reopen});
    for (int s : {0, 1}) {
        pophost_slot& p = u.pop[static_cast<std::size_t>(s)];
        p.host = "127.0.0.1";
        p.user = s == 0 ? "bob" : "ann";
        p.password.set("pw");
        p.port = std::to_string(peer.port());
    }
    settings["port"] = std::to_string(peer.port());
    install_pop();
    // Makes a single checknew request go through both accounts, slot 0 first and then slot 1.
    u.popall = 1;
    items = {{"checknew", "1"}};
    EXPECT_EQ(list_folder(rq), 1);
    EXPECT_EQ(ms.pop.conn.open_slot, 0);  // the current account stays open for the request
    // The peer still waits for the quit of the reopened connection, so this has to come before
    // join.
    pop_quit(ms, 0);
    peer.join();
    EXPECT_TRUE(peer.faults().empty()) << ::testing::PrintToString(peer.faults());
    EXPECT_EQ(peer.connections(), 3);
    // One message from each account, both filed in the folder that is shown.
    EXPECT_EQ(v("nitems"), "2");
    EXPECT_EQ(u.pop_cur, 0);
    EXPECT_EQ(u.fetch_last, clock);
}

TEST_F(ListPage, NewpassWithLineBreakIsRefused) {
    u.pop[0].host = "127.0.0.1";
    u.pop[0].password.set("old");
    settings["port"] = "1";
    // POP3 commands end at a line break, so sending this value would put a second command, quit,
    // on the connection.
    items = {{"newpass", "a\r\nquit"}};
    EXPECT_EQ(list_folder(rq), 1);  // no check asked: the page still comes
    EXPECT_EQ(u.pop[0].password.open("", ""), "old");
    EXPECT_FALSE(report_captured_pending().empty());
}

TEST_F(ListPage, AddFromCleansAndEscapes) {
    items = {{"h_from", "Eve <eve@example.org>\r\nX: y"}};
    int picked = 0;
    rq.r_pick_edit = [&] { return ++picked; };
    EXPECT_EQ(list_addfrom(rq), 1);
    EXPECT_EQ(picked, 1);
    // The carriage return and the line feed each become a blank, hence the two blanks before X.
    // The angle brackets are escaped for the page.
    EXPECT_EQ(v("msg"), "Added Eve &lt;eve@example.org&gt;  X: y to your pick list");
    bool found = false;
    // The stored entry is checked apart from the message, as it is kept beyond this page. Empty
    // places in the list are skipped.
    for (const auto& r : u.recent)
        if (r && r->find('\n') == std::string::npos && r->find("eve@example.org") != std::string::npos) found = true;
    EXPECT_TRUE(found);
    // The address book variant, each outcome.
    struct row {
        std::optional<std::string> book;
        int result;
        const char* msg;
    } rows[] = {
        {std::nullopt, 1, "No address book defined."},
        {"friends", 1, "Added Eve &lt;eve@example.org&gt;  X: y to your friends address book"},
        {"friends", 0, "is already in address book friends."},
        {"friends", -1, "Failed to add"},
    };
    for (const auto& r : rows) {
        u.add_book = r.book;
        rq.abk_append_list = [&](const std::string&, const std::string& a) {
            EXPECT_EQ(a.find('\r'), std::string::npos);
            return r.result;
        };
        list_addfroma(rq);
        EXPECT_NE(v("msg").find(r.msg), std::string::npos) << v("msg");
    }
}

TEST_F(ListPage, EmptyTrashAndRebuild) {
    u.folders.names[1] = "Trash";
    u.folders.count = 2;
    u.folders.trash = 1;
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    index_rec r;
    r[fi_uidl] = "t1";
    r[fi_subject] = "old";
    ASSERT_GE(fld_append(ms, r), 0);
    // The message file is named after the id of its record, so the id is taken from the record
    // just appended.
    const std::string file = dir(1) + "/m_" + std::to_string(fld_cur(ms).recs[0][fi_id].empty() ? 0 : std::stoi(fld_cur(ms).recs[0][fi_id])) + ".dat";
    std::ofstream(file) << "Subject: old\n\nbody\n";
    u.diskuse = 100;
    EXPECT_EQ(list_empty_trash(rq), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(v("msg"), "Your trash has been emptied");
    // Loads the folder again, so that the count is that of the emptied folder and not of the
    // records read before.
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    EXPECT_EQ(fld_cur(ms).count(), 0);

    // Rebuild: folder 2 has an index and message files but no slot yet.
    mkdirs(dir(2) + "/");
    // The index exists but is empty, so the record found after the rebuild must come from the
    // message file m_5.dat.
    std::ofstream(dir(2) + "/index.dat") << "";
    std::ofstream(dir(2) + "/m_5.dat") << "Subject: kept\nFrom: a@b\n\nx\n";
    int writes = 0;
    rq.user_write = [&] { return ++writes; };
    EXPECT_EQ(list_rebuild_indexes(rq), 1);
    // The made-up name counts from one, so slot 2 becomes folder 3.
    EXPECT_EQ(u.folders.names[2].value_or(""), "folder 3");
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(fld_readxov(ms, 2, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    EXPECT_EQ(fld_cur(ms).recs[0][fi_subject], "kept");
    // The message file has 27 bytes; the test asks only for a lower bound on the usage.
    EXPECT_GE(u.diskuse, 20);
}

}  // namespace

namespace {

TEST_F(ListPage, FoldersPageRendersRowsAndTotals) {
    add(3);
    // Slots 1 and 2 have no name, so the row for slot 3 also shows that the page steps over gaps.
    // The ampersand in the name tests the escaping.
    u.folders.names[3] = "Work & play";
    u.folders.count = 4;
    for (bool wml : {false, true}) {
        t.out.clear();
        t.wml = wml;
        // The host is taken anew in each round, after t.wml has changed, and the engine is built
        // from it.
        tpl_host h = t.host();
        list_env le;
        le.ms = &ms;
        le.program_url = "/cgi/q";
        le.token = "bob@x_1";
        h.render_folders = [&le](const std::string& b) { tpl_render_folders(le, b); };
        t.engine = std::make_unique<tpl_engine>(h);
        t.engine->var_set("action", "/cgi/q");
        // The engine has to exist before le can point at it, while the callback needed le earlier.
        // That works because the callback holds le by reference and runs only in tpl_show.
        le.tpl = t.engine.get();
        t.engine->tpl_show("folders");
        EXPECT_EQ(t.out.find("||"), std::string::npos);
        EXPECT_EQ(t.out.find("%%"), std::string::npos);
        EXPECT_NE(t.out.find("Work &amp; play"), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("/cgi/q?cmd=list&amp;utoken=bob%40x_1&amp;fld=3"), std::string::npos);
        if (!wml) {
            // Three messages, of which numbers 0 and 2 are unread.
            EXPECT_NE(t.out.find("<tfoot><tr><th scope=\"row\">Total</th><td class=\"num\" data-label=\"Messages\">3</td><td class=\"num\" data-label=\"Unread\">2</td>"), std::string::npos) << t.out;
            EXPECT_NE(t.out.find("name=\"f_name3\" value=\"Work &amp; play\""), std::string::npos) << t.out;
        } else {
            EXPECT_TRUE(t.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        }
    }
}

}  // namespace

namespace {

// The parameter pairs a page name with the choice of WML.
class MailPages : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

// Renders one page for a user with a single named folder and only a few variables set. A page must
// cope with the missing ones without logging an error or leaving template marks in its output.
TEST_P(MailPages, RenderCleanly) {
    const auto& [page, wml] = GetParam();
    tpl_fixture f;
    f.wml = wml;
    f.settings["templates"] = set_dir;
    f.settings["separator"] = "||";
    f.make();
    tpl_host h = f.host();
    user_settings u;
    u.folders.names[0] = "Inbox";
    u.folders.count = 1;
    mail_session ms;
    ms.user = &u;
    list_env le;
    le.ms = &ms;
    h.render_list = [&le](const std::string& b) { tpl_render_list(le, b); };
    h.render_folders = [&le](const std::string& b) { tpl_render_folders(le, b); };
    f.engine = std::make_unique<tpl_engine>(h);
    tpl_engine& e = *f.engine;
    e.install_escape_hooks();
    le.tpl = &e;
    e.var_set("action", "/cgi-bin/quorbane");
    e.var_set("utoken", "jo%40x_ab");
    e.var_set("msg", "Your trash has been emptied");
    e.var_set("b_list_next", "/cgi-bin/quorbane?cmd=list&amp;upto=1");
    e.tpl_show(page);
    // The first log entry is printed on failure, since it names the template problem more directly
    // than the page text does.
    EXPECT_TRUE(f.log.empty()) << page << ": " << (f.log.empty() ? "" : f.log[0]);
    EXPECT_EQ(f.out.find("||"), std::string::npos) << page;
    EXPECT_EQ(f.out.find("%%"), std::string::npos) << page;
    EXPECT_EQ(f.out.find("Include file missing"), std::string::npos) << page;
    if (wml) {
        EXPECT_TRUE(f.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << page;
        EXPECT_NE(f.out.find("</wml>"), std::string::npos) << page;
    } else {
        EXPECT_NE(f.out.find("<!DOCTYPE html>"), std::string::npos) << page;
        EXPECT_NE(f.out.find("</html>"), std::string::npos) << page;
        // The HTML pages must work without scripts, and the next check keeps absolute web
        // addresses out of them.
        EXPECT_EQ(f.out.find("<script"), std::string::npos) << page;
        EXPECT_EQ(f.out.find("http"), std::string::npos) << page;
    }
    // This class has no TearDown, so the state left by install_escape_hooks is cleared here. The
    // checks above are EXPECTs, which do not return early, so a failing check cannot skip it.
    escape_reset();
}

// Five pages in two forms give ten tests.
INSTANTIATE_TEST_SUITE_P(Pages, MailPages,
                         ::testing::Combine(::testing::Values("list", "stub", "folders", "trash", "ok"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Builds names such as list_wml from letters and underscores, since
                             // GoogleTest requires unique names without other punctuation.
                             return std::get<0>(info.param) + (std::get<1>(info.param) ? "_wml" : "_html");
                         });

}  // namespace
