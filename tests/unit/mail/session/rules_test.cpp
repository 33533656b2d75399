#include "tests/unit/mail/folder_fixture.h"

#include "mail/core/folder_names.h"
#include "mail/store/folder_ops.h"
#include "mail/newmail/rule_names.h"
#include "mail/newmail/rules.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

class rules : public folder_fixture {
protected:
    fld_name_table& tbl = us.folders;
    std::vector<int> pop_deleted;
    std::vector<resend_request> resent;
    bool fetch_ok = false;
    int fetches = 0;
    rule_env env;

    void SetUp() override {
        folder_fixture::SetUp();
        tbl.names[0] = "Inbox";
        tbl.names[1] = "Trash";
        tbl.names[2] = "Work";
        tbl.names[3] = "Lists";
        tbl.count = 4;
        tbl.trash = 1;
        session_settings["no_trash"] = "false";
        rule_names_set([](std::string_view s) { return std::string(s); });
        ms.calls.pop_delete_item = [this](mail_session& s, int pos) { pop_deleted.push_back(fld_rec_id(s, pos)); };
        ms.calls.fetch_remote_body = [this](mail_session&, int) {
            ++fetches;
            return fetch_ok;
        };
        env.resend = [this](const resend_request& rq) {
            resent.push_back(rq);
            resend_result r;
            r.sent = true;
            return r;
        };
    }
    void TearDown() override {
        ms.calls = mail_calls{};
        folder_fixture::TearDown();
    }
    void rule(const std::string& field, const std::string& match, const std::string& action,
              const std::string& folder = "", const std::string& forward = "", int case_flag = 0) {
        const int n = us.rules.count++;
        rule_entry& r = us.rules.put(n);
        r.field = field;
        r.match = match;
        r.action = action;
        r.folder = folder;
        r.forward = forward;
        r.case_flag = case_flag;
    }
    // A downloaded message in folder 0, as the check leaves it before its rules: loaded, its file the last written.
    int arrive(const std::string& subject, const std::string& body = "hello\n", const std::string& flags = "unseen,") {
        EXPECT_EQ(fld_readxov(ms, 0, false), 1);
        index_rec r = rec("<" + subject + "@x>", subject, std::to_string(body.size()));
        r[fi_from] = "Ann Example <ann@example.test>";
        r[fi_to] = "bob@example.test";
        r[fi_cc] = "carl@example.test";
        r[fi_sender] = "list-owner@lists.test";
        r[fi_flags] = flags;
        r[fi_remote] = "1";
        const int id = fld_append(ms, r);
        EXPECT_GT(id, 0);
        const std::string path = item_path(ms, 0, id);
        spit(path, "Subject: " + subject + "\n\n" + body);
        ms.newmail.last_file = path;
        return fld_find_id(ms, id);
    }
    rules_result run(int pos) {
        EXPECT_EQ(fld_cur_folder(ms), 0);
        return do_rules(ms, pos, env);
    }
    std::vector<std::string> subjects(int folder) {
        EXPECT_EQ(fld_readxov(ms, folder, false), 1);
        std::vector<std::string> s;
        for (const index_rec& r : fld_cur(ms).recs)
            if (r[fi_flags] != "deleted,") s.push_back(r[fi_subject]);
        return s;
    }
};

// Which rule acts on which message: each case is one Copy rule to Work
// and one message; the message lands in Work when the rule matched.
TEST_F(rules, matching_table) {
    struct row {
        const char* name;
        std::string field, match;
        int case_flag;
        std::string subject, body;
        bool hit;
    };
    const std::string long_line(600, 'a');
    const row rows[] = {
        {"subject word in capitals, case 0", "Subject", "invoice", 0, "YOUR INVOICE", "x\n", true},
        {"subject word in capitals, case set", "Subject", "invoice", 1, "YOUR INVOICE", "x\n", false},
        {"subject exact case, case set", "Subject", "INVOICE", 1, "YOUR INVOICE", "x\n", true},
        {"empty text matches every message", "Subject", "", 0, "anything", "x\n", true},
        {"an encoded subject matches by its text", "Subject", "Grüße", 0, "=?iso-8859-1?Q?Gr=FC=DFe?= aus", "x\n", true},
        {"unlabelled 8-bit subject matches by its text", "Subject", "Köln", 0, "aus K\xf6ln", "x\n", true},
        {"from", "From", "ANN@example", 0, "s", "x\n", true},
        {"to", "To", "bob@", 0, "s", "x\n", true},
        {"cc", "CC", "carl", 0, "s", "x\n", true},
        {"sender", "Sender", "list-owner", 0, "s", "x\n", true},
        {"to does not match", "To", "zed", 0, "s", "x\n", false},
        {"body text", "Body", "secret plan", 0, "s", "the SECRET PLAN is\n", true},
        {"body text, case set", "Body", "secret plan", 1, "s", "the SECRET PLAN is\n", false},
        {"body text missing", "Body", "nothing like it", 0, "s", "other text\n", false},
        {"body header lines count", "Body", "subject: s", 0, "s", "x\n", true},
        {"body text at a piece end", "Body", "ab", 0, "s", long_line.substr(0, 509) + "b\n", true},
        {"body text split at a piece end", "Body", "ab", 0, "s", std::string(509, 'x') + "ab\n", false},
        {"field names compare exactly", "subject", "s", 0, "s", "x\n", false},
        {"no rule", "(No Rule)", "", 0, "s", "x\n", false},
        {"unknown field", "Priority", "", 0, "s", "x\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir(0));
        fs::remove_all(dir(2));
        us.rules = rule_rec{};
        rule(r.field, r.match, "Copy", "Work", "", r.case_flag);
        const int pos = arrive(r.subject, r.body);
        EXPECT_EQ(run(pos).result, 1);
        EXPECT_EQ(subjects(2).size(), r.hit ? 1u : 0u);
        EXPECT_EQ(subjects(0).size(), 1u);  // a copy leaves the message in folder 0
    }
}

TEST_F(rules, copy_then_move_files_in_both_and_leaves_folder_0) {
    rule("Subject", "report", "Copy", "Lists");
    rule("From", "ann", "Move", "Work");
    rule("Subject", "", "Copy", "Trash");  // never reached: the move ended the rules
    const int pos = arrive("Weekly report");
    EXPECT_EQ(run(pos).result, 1);
    EXPECT_EQ(subjects(3), std::vector<std::string>{"Weekly report"});
    EXPECT_EQ(subjects(2), std::vector<std::string>{"Weekly report"});
    // The inbox keeps the record until the check's QUIT has committed its server delete; the move list
    // tells a later load to finish the move if the check never gets there.
    EXPECT_EQ(subjects(0), std::vector<std::string>{"Weekly report"});
    EXPECT_EQ(ms.newmail.rule_moved_ids, std::vector<int>{pop_deleted.at(0)});
    std::ifstream in(fld_move_journal_path(ms));
    std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(list.starts_with("0 2 " + std::to_string(::getpid()) + " 1\n")) << list;
    EXPECT_TRUE(subjects(1).empty());
    ASSERT_EQ(pop_deleted.size(), 1u);
    EXPECT_EQ(rule_log_var(ms),
              "Copying (Weekly report Ann Example <ann@example.test>) to (Lists) matched (report)\n"
              "Moving (Weekly report Ann Example <ann@example.test>) to (Work) matched (ann)");
}

TEST_F(rules, move_that_cannot_copy_keeps_the_message) {
    struct row {
        const char* name;
        std::function<int()> setup;  // the message's position
        std::string log;
    };
    const std::string full_line = "\tu\t\t\ts\t\t\t\t\t\t\t\t\t\t1\t\t\t\t\t\t\t\t\t\t\n";
    const row rows[] = {
        {"unknown folder", [&] { return arrive("m"); }, "copy: Could not find folder (Nowhere)"},
        {"full folder",
         [&] {
             std::string data;
             for (int i = 1; i <= fld_records_max; ++i) data += std::to_string(i) + full_line;
             spit(dir(2) + "/index.dat", data);
             nextid = fld_records_max + 1;
             return arrive("m");
         },
         ""},
        {"stub whose body cannot be fetched",
         [&] { return arrive("m", "Brisel_flags: rbody,\n\nleft on the server\n", "rbody,"); }, ""},
        {"unreadable message file",
         [&] {
             const int pos = arrive("m");
             fs::remove(item_path(ms, 0, fld_rec_id(ms, pos)));
             return pos;
         },
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir(0));
        fs::remove_all(dir(2));
        us.rules = rule_rec{};
        pop_deleted.clear();
        ms.rule_log.clear();
        rule("Subject", "m", "Move", std::string(r.name) == std::string("unknown folder") ? "Nowhere" : "Work");
        rule("Subject", "m", "Delete");  // would lose it: must not run
        const int pos = r.setup();
        const int id = fld_rec_id(ms, pos);
        EXPECT_EQ(run(pos).result, 0);
        EXPECT_EQ(subjects(0), std::vector<std::string>{"m"});
        if (std::string(r.name) != "unreadable message file") {
            EXPECT_TRUE(fs::exists(item_path(ms, 0, id)));
        }
        EXPECT_TRUE(pop_deleted.empty());
        EXPECT_TRUE(subjects(1).empty());
        if (!r.log.empty()) {
            EXPECT_NE(rule_log_var(ms).find(r.log), std::string::npos) << rule_log_var(ms);
        }
    }
}

TEST_F(rules, delete_goes_to_the_trash_and_the_server) {
    rule("Subject", "spam", "Delete");
    rule("Subject", "", "Copy", "Work");  // never reached
    const int pos = arrive("cheap spam");
    const int id = fld_rec_id(ms, pos);
    EXPECT_EQ(run(pos).result, 1);
    EXPECT_EQ(subjects(1), std::vector<std::string>{"cheap spam"});
    EXPECT_TRUE(subjects(0).empty());
    EXPECT_TRUE(subjects(2).empty());
    EXPECT_EQ(pop_deleted, std::vector<int>{id});
    // Without a trash folder the copy fails: deleted here, kept on the server.
    tbl.trash = -1;
    pop_deleted.clear();
    const int pos2 = arrive("more spam");
    EXPECT_EQ(run(pos2).result, 1);
    EXPECT_TRUE(subjects(0).empty());
    EXPECT_TRUE(pop_deleted.empty());
    // With the trash bypassed: deleted here and on the server.
    session_settings["no_trash"] = "true";
    const int pos3 = arrive("last spam");
    const int id3 = fld_rec_id(ms, pos3);
    EXPECT_EQ(run(pos3).result, 1);
    EXPECT_EQ(pop_deleted, std::vector<int>{id3});
}

TEST_F(rules, no_action_and_other_actions_go_on) {
    rule("Subject", "", "(No action)");
    rule("Subject", "", "Archive");
    rule("Subject", "", "Copy", "Work");
    const int pos = arrive("m");
    EXPECT_EQ(run(pos).result, 1);
    EXPECT_EQ(subjects(2), std::vector<std::string>{"m"});
}

TEST_F(rules, forward_resends_and_goes_on) {
    us.dflt_reply = "bob@example.test";
    rule("Subject", "fwd", "Forward", "", "boss@example.test");
    rule("Subject", "fwd", "Copy", "Work");
    const int pos = arrive("please fwd", "body text\n");
    EXPECT_EQ(run(pos).result, 1);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].to, "boss@example.test");
    EXPECT_EQ(resent[0].subject, "");
    EXPECT_EQ(resent[0].resent_from, "bob@example.test");
    EXPECT_TRUE(resent[0].keep_from);
    EXPECT_FALSE(resent[0].flags);
    EXPECT_NE(std::string(msgbuf_text(ms)).find("body text"), std::string::npos);
    EXPECT_EQ(subjects(2), std::vector<std::string>{"please fwd"});
    // A failed resend shows its text, and the rules go on.
    env.resend = [](const resend_request&) {
        resend_result r;
        r.message.key = "didn't like open response (%s)";
        return r;
    };
    const int pos2 = arrive("fwd again");
    rules_result out = run(pos2);
    EXPECT_EQ(out.result, 1);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].key, "didn't like open response (%s)");
    EXPECT_EQ(subjects(2).size(), 2u);
}

TEST_F(rules, forward_of_a_stub_sends_only_with_its_body) {
    rule("Subject", "", "Forward", "", "boss@example.test");
    rule("Subject", "", "Delete");
    const int pos = arrive("stub", "Brisel_flags: rbody,\n\nleft on the server\n", "rbody,");
    rules_result out = run(pos);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(resent.empty());
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].key, "pop read of remote msg failed\n");
    EXPECT_EQ(subjects(0), std::vector<std::string>{"stub"});
    EXPECT_TRUE(pop_deleted.empty());
}

TEST_F(rules, rule_log_keeps_raw_text_and_its_bound) {
    rule("Subject", "", "Copy", "Work");
    const int pos = arrive("<b>bold</b>");
    run(pos);
    EXPECT_EQ(rule_log_var(ms).find("Copying (<b>bold</b>"), 0u);
    for (int i = 0; i < 200; ++i) rule_log_add(ms, std::string(100, 'x') + "\n");
    EXPECT_EQ(ms.rule_log.size(), rule_log_max);
    ms.rule_log.clear();
    EXPECT_EQ(rule_log_var(ms), "");
}
