/*
 * Drives the folder command handlers and reject_entry with form input held in memory and checks
 * what each one leaves behind. A test fills items with the posted fields, calls a command with
 * env, and then reads the folders back through mids. The callbacks in env and ms.calls write into
 * members of the fixture, so page changes, reject entries, server deletions and user writes can be
 * compared as plain values. State carries over from one command to the next within a test, which
 * is why fld_ops_reset, pages.clear() and errors.clear() stand between some steps.
 */
#include "tests/unit/mail/folder_fixture.h"

#include "mail/message/addr.h"
#include "mail/store/diskuse.h"
#include "web/folders/folder_commands.h"

#include <map>

namespace fs = std::filesystem;

class folder_commands : public folder_fixture {
protected:
    // tbl and du are references into us, so a change made by a command shows here without being
    // copied back.
    fld_name_table& tbl = us.folders;
    int& du = us.diskuse;
    int fld = 0;
    // The map is sorted by name, and form_prefix depends on that: it returns the first match in
    // name order, not in the order of the form.
    std::map<std::string, std::string> items;
    std::vector<std::string> pages;
    std::vector<std::string> reject;
    std::vector<int> pop_deleted;
    // Starts at a value that is no position, so a test expecting 0 fails if f_nitem was never
    // called.
    int nitem = -99;
    int writes = 0;
    fld_cmd_env env;

    void SetUp() override {
        folder_fixture::SetUp();
        tbl.names[0] = "Inbox";
        tbl.names[1] = "Work";
        tbl.names[2] = "Trash";
        tbl.names[3] = "Sent";
        tbl.count = 4;
        tbl.trash = 2;
        tbl.copies = 3;
        session_settings["no_trash"] = "false";
        // Records the message id and not the position, because a position names another message
        // once records before it are gone.
        ms.calls.pop_delete_item = [this](mail_session& s, int pos) { pop_deleted.push_back(fld_rec_id(s, pos)); };
        fld_ops_reset(ms);
        req.on_item = [this](std::string_view n) -> std::optional<std::string> {
            auto it = items.find(std::string(n));
            if (it == items.end()) return std::nullopt;
            return it->second;
        };
        env.ms = &ms;
        // Finds a field whose name carries a number: with fld_rename4 posted, the prefix
        // fld_rename yields that name and its value, and the caller can read the 4 from the name.
        env.form_prefix = [this](std::string_view p) -> std::optional<std::pair<std::string, std::string>> {
            for (const auto& [k, v] : items)
                if (k.starts_with(p)) return std::pair{k, v};
            return std::nullopt;
        };
        env.session_ok = [] { return true; };
        env.fld = &fld;
        env.copy_name = "Sent";
        env.waste_name = "Trash";
        env.page = [this](const char* p) { pages.push_back(p); };
        // Notes the folder number at the moment of the call. "list 0" therefore proves that the
        // command had set fld before it asked for the list.
        env.do_list = [this] {
            pages.push_back("list " + std::to_string(fld));
            return 1;
        };
        env.f_nitem = [this](int pos) {
            nitem = pos;
            return 1;
        };
        env.user_write = [this] { ++writes; };
        // Returns 0 and leaves the list alone when the entry is already there, otherwise puts it
        // in front and returns 1. Adding ann and then cat to {bob} gives {cat, ann, bob}.
        env.reject_add = [this](std::string_view a) {
            for (const std::string& r : reject)
                if (r == a) return 0;
            reject.insert(reject.begin(), std::string(a));
            return 1;
        };
        env.reject_push = [this](std::string_view a) { reject.insert(reject.begin(), std::string(a)); };
    }
    void TearDown() override {
        // The hook set in SetUp captures this fixture, so it is dropped before the base class
        // tears down.
        ms.calls = mail_calls{};
        folder_fixture::TearDown();
    }
    // Files one message the way the program's state expects it: an index record, a message file
    // and its size in du. "Message <a>\n" adds 12 bytes. Without the last step the running total
    // could not match recalc_diskuse later.
    int put(int folder, const std::string& mid, const std::string& from) {
        // fld_append is given no folder, so the target folder has to be loaded as the current one
        // first.
        EXPECT_EQ(fld_readxov(ms, folder, false), 1);
        index_rec r = rec(mid);
        r[fi_from] = from;
        int id = fld_append(ms, r);
        spit(item_path(ms, folder, id), "Message " + mid + "\n");
        du += static_cast<int>(("Message " + mid + "\n").size());
        return id;
    }
};

// Deleting with reject takes two requests. The first, with ticked boxes, only shows the question
// page and its variables; the second posts the ids from that page and does the work.
TEST_F(folder_commands, delsel_with_reject) {
    int a = put(0, "<a>", "Ann <ann@x.org>");
    int b = put(0, "<b>", "bob@y.org");
    int c = put(0, "<c>", "Cat <c*t@z.org>");
    int d = put(0, "<d>", "ann@x.org");
    reject = {"bob@y.org"};
    // Message d has the same sender as a but is not ticked. It has to survive, which shows that
    // deletion goes by id and not by rejected address.
    items = {{"fld", "0"}, {"sel_" + std::to_string(a), "on"}, {"sel_" + std::to_string(b), "on"},
             {"sel_" + std::to_string(c), "on"}};
    // Asked first: the senders named as the user reads them, the ids to post
    // back, and nothing changed.
    std::map<std::string, std::string> vars;
    req.on_var = [&vars](const std::string& n, const std::string& v) { vars[n] = v; };
    EXPECT_EQ(fcmd_delsel(env, 1), 1);
    EXPECT_EQ(pages, std::vector<std::string>{"rejsel"});
    EXPECT_EQ(vars["rej_senders"], "ann@x.org, bob@y.org, c*t@z.org");
    EXPECT_EQ(vars["rej_count"], "3");
    const std::string ids = vars["rej_items"];
    EXPECT_EQ(ids, std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
    EXPECT_EQ(reject, std::vector<std::string>{"bob@y.org"});
    EXPECT_EQ(mids(0), (std::vector<std::string>{"<a>", "<b>", "<c>", "<d>"}));
    EXPECT_TRUE(pop_deleted.empty());
    // The confirmation posts the ids (no ticks); an id twice or not in the folder counts for nothing.
    pages.clear();
    fld_ops_reset(ms);
    items = {{"fld", "0"}, {"rejsel_items", ids + "," + std::to_string(a) + ",9999,x"}};
    EXPECT_EQ(fcmd_delsel(env, 1), 1);
    // bob was on the list already and is not added twice. ann goes in front of him and the escaped
    // cat entry in front of her, hence the reversed order.
    EXPECT_EQ(reject, (std::vector<std::string>{"c\\*t@z.org", "ann@x.org", "bob@y.org"}));
    EXPECT_EQ(mids(0), std::vector<std::string>{"<d>"});
    EXPECT_EQ(mids(2), (std::vector<std::string>{"<a>", "<b>", "<c>"}));
    // Message a was posted twice but is deleted on the server once.
    EXPECT_EQ(pop_deleted, (std::vector<int>{a, b, c}));
    EXPECT_EQ(pages, std::vector<std::string>{"list 0"});
    EXPECT_TRUE(fs::exists(item_path(ms, 0, d)));
    EXPECT_FALSE(fs::exists(item_path(ms, 0, a)));
    // errors: no folder named, nothing selected, a confirmation of no message here
    fld_ops_reset(ms);
    items = {{"fld", "0"}, {"rejsel_items", ids}};
    // The three ids are now gone from folder 0, so posting them again selects nothing, and the
    // remaining message d is left alone.
    EXPECT_EQ(fcmd_delsel(env, 1), 0);
    EXPECT_EQ(pending.back(), "No items selected\n");
    EXPECT_EQ(mids(0), std::vector<std::string>{"<d>"});
    fld_ops_reset(ms);
    items = {};
    EXPECT_EQ(fcmd_delsel(env, 0), 0);
    EXPECT_EQ(pending.back(), "Folder not specified");
    items = {{"fld", "0"}};
    EXPECT_EQ(fcmd_delsel(env, 0), 0);
    EXPECT_EQ(pending.back(), "No items selected\n");
}

TEST_F(folder_commands, reject_entries) {
    struct reject_case {
        const char* from;
        // No value means that the sender gives no usable entry.
        std::optional<std::string> entry;
    };
    // Wildcard characters get a backslash, so the entry matches the literal address: a?b[c]\d@x
    // becomes a\?b\[c]\\d@x, with the closing bracket left as it is. The address with a comma and
    // the one starting with an exclamation mark yield no entry.
    const reject_case cases[] = {
        {"Ann <ann@x.org>", "ann@x.org"},
        {"x@y,*", std::nullopt},
        {"!x@y.org", std::nullopt},
        {"Odd <a?b[c]\\d@x>", "a\\?b\\[c]\\\\d@x"},
        {"no address here", std::nullopt},
        {"", std::nullopt},
    };
    for (const reject_case& c : cases) {
        // Emptying the loaded records first puts the new one at position 0, which is what
        // reject_entry is asked for.
        fld_vec_free(fld_cur(ms));
        index_rec r;
        r[fi_from] = c.from;
        fld_vec_add(fld_cur(ms), r);
        EXPECT_EQ(reject_entry(ms, 0), c.entry) << c.from;
    }
    // sender: comes before reply-to: and from:
    fld_vec_free(fld_cur(ms));
    index_rec r;
    r[fi_from] = "f@x";
    r[fi_reply_to] = "r@x";
    r[fi_sender] = "s@x";
    fld_vec_add(fld_cur(ms), r);
    EXPECT_EQ(reject_entry(ms, 0), "s@x");
}

TEST_F(folder_commands, reject_one_message) {
    int a = put(1, "<a>", "Eve <eve@bad.example>");
    put(1, "<b>", "x@y");
    items = {{"fld", "1"}, {"item", std::to_string(a)}};
    EXPECT_EQ(fcmd_reject(env, 0), 1);
    EXPECT_EQ(reject, std::vector<std::string>{"eve@bad.example"});
    EXPECT_EQ(mids(1), std::vector<std::string>{"<b>"});
    EXPECT_TRUE(mids(2).empty());  // no trash copy
    // Message a stood at position 0, and after its removal <b> has moved up into that place, so
    // the user goes on with the next message.
    EXPECT_EQ(nitem, 0);
    EXPECT_EQ(writes, 1);
    items = {{"fld", "1"}, {"item", "999"}};
    EXPECT_EQ(fcmd_reject(env, 0), 0);
    // An unknown id leaves its trace in the debug log, while an unnamed folder, below, gives the
    // user a message.
    EXPECT_TRUE(debug_has("Cant find reject item"));
    items = {{"fld", "7"}, {"item", "1"}};
    EXPECT_EQ(fcmd_reject(env, 0), 0);
    EXPECT_EQ(pending.back(), "Invalid folder specified");
}

TEST_F(folder_commands, move_copy_and_delete_items) {
    int a = put(1, "<a>", "a@x");
    int b = put(1, "<b>", "b@x");
    int c = put(1, "<c>", "c@x");
    items = {{"fld", "1"}, {"dstfld", "1"}, {"sel_" + std::to_string(a), "on"}};
    EXPECT_EQ(fcmd_movesel(env, 0), 0);
    EXPECT_EQ(pending.back(), "Source=Destination  Select a different destination folder");
    fld_ops_reset(ms);
    items = {{"fld", "1"}, {"dstfld", "3"}, {"sel_" + std::to_string(a), "on"}, {"sel_" + std::to_string(c), "on"}};
    EXPECT_EQ(fcmd_movesel(env, 0), 1);
    EXPECT_EQ(mids(1), std::vector<std::string>{"<b>"});
    EXPECT_EQ(mids(3), (std::vector<std::string>{"<a>", "<c>"}));
    fld_ops_reset(ms);
    items = {{"fld", "1"}, {"dstfld", "3"}, {"sel_" + std::to_string(b), "on"}};
    EXPECT_EQ(fcmd_copysel(env, 0), 1);
    EXPECT_EQ(mids(1), std::vector<std::string>{"<b>"});
    // The copy is appended, so <b> follows the two messages moved earlier although it stood
    // between them in folder 1.
    EXPECT_EQ(mids(3), (std::vector<std::string>{"<a>", "<c>", "<b>"}));
    // moveto with the next flag shows the item page of the moved item's position
    items = {{"fld", "1"}, {"dstfld", "0"}, {"item", std::to_string(b)}};
    EXPECT_EQ(fcmd_moveto(env, 1), 1);
    EXPECT_EQ(nitem, 0);
    EXPECT_TRUE(mids(1).empty());
    EXPECT_EQ(mids(0), std::vector<std::string>{"<b>"});
    // delitem in folder 3 goes to the trash
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    // The id is read from folder 3 because the variable a holds the id the message had in folder
    // 1.
    int first = fld_rec_id(ms, 0);
    items = {{"fld", "3"}, {"item", std::to_string(first)}};
    EXPECT_EQ(fcmd_delitem(env, 0), 1);
    EXPECT_EQ(mids(3), (std::vector<std::string>{"<c>", "<b>"}));
    EXPECT_EQ(mids(2), std::vector<std::string>{"<a>"});
    EXPECT_EQ(fld, 3);
    // the numbered delete button
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    // A browser submits an image button as its name plus .x and .y with the click position. The id
    // sits between item_del_ and .x; the value 5 is a coordinate and plays no part.
    items = {{"fld", "3"}, {"item_del_" + std::to_string(fld_rec_id(ms, 0)) + ".x", "5"}};
    EXPECT_EQ(fcmd_item_del_button(env, 0), 1);
    EXPECT_EQ(mids(3), std::vector<std::string>{"<b>"});
    int sum = 0;
    // Counts the usage afresh and compares it with the total that the moves, the copy and the
    // deletes kept up step by step.
    recalc_diskuse(user, tbl, sum);
    EXPECT_EQ(du, sum);
}

TEST_F(folder_commands, folder_table_commands) {
    items = {{"newname", "Projects"}};
    EXPECT_EQ(fcmd_fld_create(env, 0), 1);
    // Slots 0 to 3 are taken, so the new folder lands in slot 4.
    EXPECT_EQ(tbl.names[4], "Projects");
    EXPECT_EQ(pages.back(), "folders");
    // The slot comes from the name of the button, and the new name from the text field with the
    // same number.
    items = {{"fld_rename4", "Rename"}, {"f_name4", "Plans"}};
    EXPECT_EQ(fcmd_fld_rename(env, 0), 1);
    EXPECT_EQ(tbl.names[4], "Plans");
    EXPECT_EQ(writes, 1);
    // A text field without its button is no rename request, because the form posts the fields of
    // folders the user did not touch as well.
    items = {{"f_name4", "X"}};
    errors.clear();
    EXPECT_EQ(fcmd_fld_rename(env, 0), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"No fld_renamexxx variable found"});
    items = {{"dstfld", "4"}};
    EXPECT_EQ(fcmd_fld_delete(env, 0), 1);
    EXPECT_FALSE(tbl.names[4]);
    EXPECT_EQ(writes, 2);
    items = {{"dstfld", "9"}};
    EXPECT_EQ(fcmd_fld_delete(env, 0), 1);  // unnamed: no page
    EXPECT_EQ(pages.size(), 3u);
    items = {{"newframe", "1"}};
    env.frames = true;
    EXPECT_EQ(fcmd_fld_manage(env, 0), 1);
    EXPECT_EQ(pages.back(), "frame");
    // The same request succeeded a moment ago, so the 0 comes from the session check.
    env.session_ok = [] { return false; };
    EXPECT_EQ(fcmd_fld_manage(env, 0), 0);
    EXPECT_EQ(fcmd_delsel(env, 0), 0);
}

// After a delete the current folder is never the deleted slot: deleting the
// folder the user stands in leads to the inbox, deleting another keeps the
// user where they were.
TEST_F(folder_commands, folder_delete_leaves_no_current_deleted_slot) {
    struct {
        int current, deleted, after;
    } cases[] = {{4, 4, 0}, {1, 4, 1}, {0, 4, 0}};
    for (const auto& c : cases) {
        // The previous round deleted slot 4, so it is named again, with count 5 to keep it in
        // range.
        tbl.names[4] = "Old";
        tbl.count = 5;
        fld = c.current;
        items = {{"dstfld", std::to_string(c.deleted)}};
        EXPECT_EQ(fcmd_fld_delete(env, 0), 1);
        EXPECT_FALSE(tbl.names[static_cast<std::size_t>(c.deleted)]);
        EXPECT_EQ(fld, c.after) << "standing in " << c.current;
    }
}

TEST_F(folder_commands, list_commands) {
    items = {{"fld", "3"}};
    EXPECT_EQ(fcmd_list(env, 0), 1);
    EXPECT_EQ(fld, 3);
    EXPECT_EQ(fcmd_list_held(env, 0), 1);
    // The held list has no folder slot and is marked by -1 in the current folder.
    EXPECT_EQ(fld, -1);
    EXPECT_EQ(fcmd_list_waste(env, 0), 1);
    EXPECT_EQ(fld, 2);
    items = {{"dstfld", "1"}};
    EXPECT_EQ(fcmd_fld_switch(env, 0), 1);
    EXPECT_EQ(fld, 1);
    // With no folder for copies the command still succeeds: it reports the name from env.copy_name
    // and falls back to the inbox.
    tbl.copies = -1;
    errors.clear();
    EXPECT_EQ(fcmd_list_copy(env, 0), 1);
    EXPECT_EQ(fld, 0);
    EXPECT_EQ(errors, std::vector<std::string>{"Folder Sent does not exist\n"});
    bool stub = false, check = false;
    env.new_mail_flags = [&](bool s, bool c) {
        stub = s;
        check = c;
    };
    // Starting away from the inbox makes the return to folder 0 visible.
    fld = 5;
    EXPECT_EQ(fcmd_stub(env, 0), 1);
    EXPECT_TRUE(stub && check);
    EXPECT_EQ(fld, 0);
    EXPECT_EQ(pages.back(), "list 0");
}
