/*
 * Tests the folder operations of a mail session on real index and message files: copying, moving,
 * deleting, filing sent mail, selecting items, editing folder names, and mending a move that was
 * cut short. The fixture sets up Inbox, Work, Trash and Sent as folders 0 to 3 and replaces the
 * mail server calls with hooks that record what was asked of them. A typical test files messages
 * with put(), runs one operation, then reads the folders back and checks records, files, queued
 * messages and the disk use counter. The session works on one loaded folder, so the order of loads
 * matters: a helper such as mids() or put() changes which folder is current. The counter du is
 * kept up step by step, and files_sum() recounts it from disk to show that the two agree.
 */
#include "tests/unit/mail/folder_fixture.h"

#include "mail/store/diskuse.h"
#include "mail/core/folder_names.h"
#include "mail/store/folder_ops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// Builds a new string one character at a time, so the ampersand of an entity it has just written
// is not escaped again: "<&" becomes "&lt;&amp;".
std::string tiny_escape(std::string_view t) {
    std::string o;
    for (char c : t) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

}  // namespace

// Binds short names to the session state that the operations change, so an assignment such as du =
// 0 or names[2] = "x" acts on the session itself and not on a copy.
class folder_ops : public folder_fixture {
protected:
    // Must be declared before names and count: members are initialised in order of declaration,
    // and those two references are bound through tbl.
    fld_name_table& tbl = us.folders;
    std::array<std::optional<std::string>, k_folder_slots>& names = tbl.names;
    int& count = tbl.count;
    int& du = us.diskuse;
    // Counts calls of the body fetch hook; fetch_ok is the answer the hook gives, so a test can
    // let the fetch fail first and succeed later.
    int fetches = 0;
    bool fetch_ok = false;
    std::vector<int> pop_deleted;

    void SetUp() override {
        // The base set-up runs first, because the lines below fill in the folder table and hooks
        // of the session it prepares.
        folder_fixture::SetUp();
        names[0] = "Inbox";
        names[1] = "Work";
        names[2] = "Trash";
        names[3] = "Sent";
        count = 4;
        // These are slot numbers in names: slot 2 receives deleted messages and slot 3 receives
        // copies of sent mail.
        tbl.trash = 2;
        tbl.copies = 3;
        install_ops();
    }
    void TearDown() override {
        // The hooks hold a pointer to this object, so they are dropped before the base class takes
        // its state down.
        ms.calls = mail_calls{};
        folder_fixture::TearDown();
    }
    // Can be called again in the middle of a test to change the settings. It replaces the two
    // hooks below and leaves pop_delete_copy as it is; the tests of killed moves set that one
    // themselves.
    void install_ops(bool trash_disabled = false, bool copyself = true) {
        session_settings["no_trash"] = trash_disabled ? "true" : "false";
        us.copyself = copyself ? 1 : 0;
        req.on_escape = tiny_escape;
        ms.calls.fetch_remote_body = [this](mail_session&, int) {
            ++fetches;
            return fetch_ok;
        };
        // Stores the record's id, not its position: a position has meaning only for the folder
        // loaded at that moment, while the id can still be compared after the move.
        ms.calls.pop_delete_item = [this](mail_session& s, int pos) { pop_deleted.push_back(fld_rec_id(s, pos)); };
        fld_ops_reset(ms);
    }
    // Files a message into the folder as the new-mail check would: record and file.
    int put(int folder, const std::string& mid, const std::string& body, const std::string& flags = "") {
        // fld_append adds to the loaded folder, so the target is read first. As a side effect this
        // folder becomes the current one, and a test that then works on another folder has to load
        // that one.
        EXPECT_EQ(fld_readxov(ms, folder, false), 1);
        index_rec r = rec(mid, "subj " + mid, std::to_string(body.size()));
        r[fi_flags] = flags;
        r[fi_remote] = "1";
        int id = fld_append(ms, r);
        EXPECT_GT(id, 0);
        spit(item_path(ms, folder, id), body);
        // The body is written straight to disk without passing through the counted file functions,
        // so its size is added by hand to keep du equal to files_sum().
        du += static_cast<int>(body.size());
        return id;
    }
    // Recounts the disk use from the folders into a local variable. The session's own counter
    // stays untouched, which makes the result an independent check of du.
    int files_sum() {
        int d = 0;
        recalc_diskuse(user, tbl, d);
        return d;
    }
};

TEST_F(folder_ops, copy_record_and_file_with_diskuse) {
    int id = put(1, "<a@x>", "hello body\n");
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    EXPECT_EQ(fld_item_copy(ms, 1, id, 3), 1);
    EXPECT_EQ(fld_copy_dest(ms), 3);
    EXPECT_EQ(fld_cur_folder(ms), 3);  // the last load; the set-aside source vector is back
    EXPECT_EQ(fld_cur(ms).count(), 1);
    // The body has 11 bytes and now exists twice, in Work and in Sent: 11 + 11 = 22.
    EXPECT_EQ(du, 22);
    EXPECT_EQ(du, files_sum());
    // After the copy the session names folder 3 as current but holds the source's records again,
    // so folder 3 is read afresh before its records are checked.
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    // The copy does not take over the remote mark "1" that put() gave the source, so the kept
    // server message stays tied to the source record alone.
    EXPECT_EQ(fld_rec_at(ms, 0)[fi_remote], "0");
    EXPECT_EQ(slurp(item_path(ms, 3, fld_rec_id(ms, 0))), "hello body\n");
    // a second copy finds it there: success, nothing more
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    EXPECT_EQ(fld_item_copy(ms, 1, id, 3), 1);
    EXPECT_EQ(mids(3).size(), 1u);
    EXPECT_EQ(du, 22);
    EXPECT_TRUE(debug_has("already in destination folder"));
    // no such item
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    EXPECT_EQ(fld_item_copy(ms, 1, 999, 3), 0);
}

// The body file is what can go missing here: the record alone must not reach the destination, or
// the folder would list a message that cannot be opened.
TEST_F(folder_ops, copy_without_source_file_leaves_no_record) {
    int id = put(1, "<gone@x>", "x");
    fs::remove(item_path(ms, 1, id));
    // put() had counted one byte for the file just removed, so the counter is set back to match
    // the disk before the copy is tried.
    du = 0;
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    EXPECT_EQ(fld_item_copy(ms, 1, id, 3), 0);
    EXPECT_TRUE(mids(3).empty());
    EXPECT_EQ(du, 0);
    ASSERT_GE(pending.size(), 2u);
    EXPECT_TRUE(pending[0].starts_with("Cannot open/read (")) << pending[0];
    EXPECT_TRUE(pending[1].starts_with("Could not copy file " + item_path(ms, 1, id))) << pending[1];
    // moving it loses nothing: the source record stays
    pending.clear();
    // The result is 1 even though nothing could be moved, so the test reads both folders to learn
    // what happened. The call also needs no load of folder 0 or 1 before it, although folder 3 was
    // the last one read.
    EXPECT_EQ(fld_item_move_to(ms, 1, id, 3), 1);
    EXPECT_EQ(mids(1), std::vector<std::string>{"<gone@x>"});
    EXPECT_TRUE(mids(3).empty());
}

TEST_F(folder_ops, move_and_delete_keep_diskuse) {
    int a = put(0, "<a@x>", std::string(100, 'a'));
    int b = put(0, "<b@x>", std::string(50, 'b'));
    EXPECT_EQ(du, 150);
    EXPECT_EQ(fld_item_move_to(ms, 0, a, 1), 1);
    EXPECT_EQ(mids(0), std::vector<std::string>{"<b@x>"});
    EXPECT_EQ(mids(1), std::vector<std::string>{"<a@x>"});
    EXPECT_EQ(pop_deleted, std::vector<int>{a});  // folder 0: the server copy goes too
    EXPECT_FALSE(fs::exists(item_path(ms, 0, a)));
    // The move adds 100 bytes for the copy and takes 100 off for the removed source file, so the
    // total stays at 100 + 50 = 150.
    EXPECT_EQ(du, 150);
    EXPECT_EQ(du, files_sum());
    pending.clear();
    // Source and destination are compared as folder numbers; an equal pair is refused with 0 and a
    // queued message.
    EXPECT_EQ(fld_item_move_to(ms, 1, 5, 1), 0);
    EXPECT_EQ(pending, std::vector<std::string>{"Source=Destination  Select a different destination folder"});
    // delete to the trash (trash enabled): copy first, then the local delete
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    // fld_items_to_trash makes only the copies, and fld_item_del removes the message from its
    // folder. The order matters, as the copy is read from the file that the delete takes away.
    int del[] = {b};
    fld_items_to_trash(ms, 0, del);
    EXPECT_EQ(fld_item_del(ms, 0, b), 1);
    EXPECT_TRUE(mids(0).empty());
    EXPECT_EQ(mids(2), std::vector<std::string>{"<b@x>"});
    EXPECT_EQ(du, 150);
    EXPECT_EQ(du, files_sum());
    // deleting in the trash itself: no copy
    ASSERT_EQ(fld_readxov(ms, 2, false), 1);
    int t = fld_rec_id(ms, 0);
    int tdel[] = {t};
    fld_items_to_trash(ms, 2, tdel);
    EXPECT_EQ(fld_item_del(ms, 2, t), 1);
    EXPECT_TRUE(mids(2).empty());
    // Message b is gone for good, 150 - 50 = 100; what is left is a, in Work.
    EXPECT_EQ(du, 100);
    EXPECT_EQ(du, files_sum());
    // A second delete of the same id finds no record: it returns 0, leaves a debug line and does
    // not lower the counter again.
    EXPECT_EQ(fld_item_del(ms, 2, t), 0);
    EXPECT_TRUE(debug_has("Could not find id to del"));
}

TEST_F(folder_ops, trash_disabled_deletes_without_copy) {
    // Turns the trash off, so fld_items_to_trash below does nothing and the delete is final. The
    // counter drops from 3 to 0 with no copy left in folder 2.
    install_ops(true);
    int a = put(1, "<a@x>", "abc");
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    int del[] = {a};
    fld_items_to_trash(ms, 1, del);
    EXPECT_EQ(fld_item_del(ms, 1, a), 1);
    EXPECT_TRUE(mids(2).empty());
    EXPECT_EQ(du, 0);
}

TEST_F(folder_ops, move_into_a_full_folder_keeps_the_source) {
    std::string line = "\tu\t\t\ts\t\t\t\t\t\t\t\t\t\t1\t\t\t\t\t\t\t\t\t\t\n";
    std::string data;
    // Writes the index directly, one line per id from 1 up to the limit, so the folder is exactly
    // full without that many calls of put(). These records have no message files.
    for (int i = 1; i <= fld_records_max; ++i) data += std::to_string(i) + line;
    spit(dir(1) + "/index.dat", data);
    // Moves the id counter past the ids written above, so the message filed next does not share a
    // number with one of them.
    nextid = fld_records_max + 1;
    int a = put(0, "<a@x>", "abc");
    // A full destination still gives the result 1. The refusal shows in the error list, and the
    // source record, its file and the server copy must all be left in place.
    EXPECT_EQ(fld_item_move_to(ms, 0, a, 1), 1);
    EXPECT_EQ(errors, std::vector<std::string>{"E34: Folder size exceeded 10001  10000"});
    EXPECT_EQ(mids(0), std::vector<std::string>{"<a@x>"});
    EXPECT_TRUE(fs::exists(item_path(ms, 0, a)));
    EXPECT_TRUE(pop_deleted.empty());
}

TEST_F(folder_ops, stub_whose_body_cannot_be_fetched) {
    // The flag "rbody," marks a message whose body is still on the server; the file holds only a
    // stub. Moving it to an ordinary folder therefore asks the fetch hook for the body first.
    int s = put(0, "<stub@x>", "Subject: s\nBrisel_flags: rbody,\n\nleft on server\n", "rbody,");
    EXPECT_EQ(fld_item_move_to(ms, 0, s, 1), 1);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(pending, std::vector<std::string>{"pop read of remote message failed\n"});
    EXPECT_EQ(mids(0), std::vector<std::string>{"<stub@x>"});  // nothing lost
    EXPECT_TRUE(mids(1).empty());
    EXPECT_TRUE(pop_deleted.empty());
    // to the trash the stub itself is copied
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    // fetch_ok is still false here, so this success shows that a failing fetch does not hold up a
    // copy to the trash.
    EXPECT_EQ(fld_item_copy(ms, 0, s, 2), 1);
    EXPECT_EQ(mids(2), std::vector<std::string>{"<stub@x>"});
    // a fetched body: the copy goes on
    fetch_ok = true;
    pending.clear();
    EXPECT_EQ(fld_item_move_to(ms, 0, s, 1), 1);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(mids(1), std::vector<std::string>{"<stub@x>"});
    EXPECT_TRUE(mids(0).empty());
}

// An id names both a record and a file, so a counter that falls back could hand out a number whose
// file exists. The copy has to step over such numbers.
TEST_F(folder_ops, stale_nextid_never_overwrites) {
    int a = put(1, "<a@x>", "first");
    nextid = 1;  // the user's settings were lost: the counter starts again
    int b = put(3, "<b@x>", "other");
    EXPECT_EQ(b, 1);
    nextid = 1;
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    // The counter offers 1, but folder 3 already has a file under 1. The copy takes 2 and the
    // counter ends at 3, with "other" still intact in file 1.
    EXPECT_EQ(fld_item_copy(ms, 1, a, 3), 1);
    EXPECT_EQ(slurp(item_path(ms, 3, 1)), "other");
    EXPECT_EQ(slurp(item_path(ms, 3, 2)), "first");
    EXPECT_EQ(nextid, 3);
}

// Runs the same move twice from equal starting states, once as a batch and once message by
// message, and expects the same index bytes, the same files and the same disk use.
TEST_F(folder_ops, batch_delete_and_move_match_one_by_one) {
    // 24-field rewrites, so a reloaded source carries no line feed in its last field
    install(true);
    install_ops();
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(put(1, "<m" + std::to_string(i) + ">", std::string(10 + i, 'x')));
    std::vector<int> pick;
    // Takes positions 0, 3, 6 up to 39, which is 14 of the 40 messages. The picks are scattered,
    // so the source index must close gaps and keep the order of the rest.
    for (int i = 0; i < 40; i += 3) pick.push_back(ids[static_cast<std::size_t>(i)]);
    // one by one into a copy of the tree, batched here
    fs::path other = root / "v";
    // The tree is copied before the batch runs, and the id counter and disk use are saved with it.
    // Without the same counter the second run would give the copies other ids and the index files
    // would differ.
    fs::copy(user, other, fs::copy_options::recursive);
    int nextid_before = nextid;
    int du_before = du;
    ASSERT_EQ(fld_items_move(ms, 1, pick, 3), static_cast<int>(pick.size()));
    std::string batched_src = slurp(dir(1) + "/index.dat"), batched_dst = slurp(dir(3) + "/index.dat");
    int du_batched = du;

    std::string keep = user;
    // From here on the helpers work in the copied tree; keep remembers where the batched result
    // lies.
    user = other.string();
    install(true);
    install_ops();
    nextid = nextid_before;
    du = du_before;
    for (int id : pick) EXPECT_EQ(fld_item_move_to(ms, 1, id, 3), 1);
    EXPECT_EQ(slurp(dir(1) + "/index.dat"), batched_src);
    EXPECT_EQ(slurp(dir(3) + "/index.dat"), batched_dst);
    EXPECT_EQ(du, du_batched);
    for (const auto& e : fs::directory_iterator(dir(3))) {
        std::string n = e.path().filename().string();
        EXPECT_EQ(slurp(e.path().string()), slurp(keep + "/3/" + n)) << n;
    }
    // batch delete of the rest
    std::vector<int> rest = {ids[1], ids[2], ids[4]};
    EXPECT_EQ(fld_items_del(ms, 1, rest), 3);
    EXPECT_EQ(mids(1).size(), 40u - pick.size() - 3);
    EXPECT_EQ(du, files_sum());
}

// A move from the inbox killed at one of its steps leaves this on disk; the next load mends it.
struct killed_move_case {
    const char* name;
    const char* list;        // move.dat after "0 1\n"
    bool copies_recorded;    // the destination's index lists the copies
    bool copy_files;         // the copy files exist
    bool source_written;     // the source's index no longer lists the moved records
    std::vector<std::string> inbox, work;  // the folders after the repair
    std::vector<std::string> server_deletes;
};

TEST_F(folder_ops, killed_move_is_mended_by_the_next_load) {
    // After the first line with source and destination folder, a list line pairs a source id with
    // the id of its copy. An item counts as moved once the destination's index lists the copy;
    // until then the source is kept and a stray copy file is removed.
    const killed_move_case cases[] = {
        // the copy of a is on disk, its record is not: the move is undone
        {"copy without record", "1 1\n", false, true, false, {"<a@x>", "<b@x>"}, {}, {}},
        // the list was cut while naming b's copy: b never left, a's move is finished
        {"list cut mid-line", "1 1\n2", true, true, false, {"<b@x>"}, {"<a@x>"}, {"Ua"}},
        // both copies recorded, the source untouched: finished, with the server copies deleted
        {"source not written", "1 1\n2 2\n", true, true, false, {}, {"<a@x>", "<b@x>"}, {"Ua", "Ub"}},
        // the source written, its files left: only the files go
        {"source files left", "1 1\n2 2\n", true, true, true, {}, {"<a@x>", "<b@x>"}, {}},
    };
    for (const killed_move_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty tree with the id counter at 1, so a gets id 1 and b gets
        // id 2, the numbers the lists in the table use.
        fs::remove_all(user);
        fs::create_directories(user);
        nextid = 1;
        du = 0;
        install();
        install_ops();
        std::vector<std::string> deleted;
        // The mending names the server message by the data in the record, while an ordinary move
        // goes through pop_delete_item with a position. The hook answers true, so the server
        // deletion counts as done.
        ms.calls.pop_delete_copy = [&](mail_session&, const pop_item_ref& r) {
            EXPECT_EQ(r.remote, "1");
            deleted.push_back(r.uidl);
            return true;
        };
        // Only complete pairs name a copy. The cut list "1 1\n2" does not contain "2 2", so just
        // the copy of a is laid out.
        const std::vector<std::string> moved_mids = std::string_view(c.list).find("2 2") != std::string_view::npos
                                                        ? std::vector<std::string>{"<a@x>", "<b@x>"}
                                                        : std::vector<std::string>{"<a@x>"};
        for (const std::string m : {"a", "b"}) {
            ASSERT_EQ(fld_readxov(ms, 0, false), 1);
            index_rec r = rec("<" + m + "@x>");
            r[fi_flags] = "";
            r[fi_remote] = "1";  // kept on the server
            r[fi_uidl] = "U" + m;
            const int id = fld_append(ms, r);
            spit(item_path(ms, 0, id), m + " body\n");
            du += 7;
        }
        // the copies: a as 1, b as 2 (the destination numbers the move listed)
        ASSERT_EQ(fld_readxov(ms, 1, false), 1);
        for (std::size_t k = 0; k < moved_mids.size(); ++k) {
            const int id = static_cast<int>(k) + 1;
            if (c.copies_recorded) {
                index_rec r = rec(moved_mids[k]);
                r[fi_id] = std::to_string(id);
                fld_vec_add(fld_cur(ms), r);
            }
            if (c.copy_files) {
                // The copy's text differs in length from the source, 5 bytes against 7, so a wrong
                // file removed or counted shows up in the disk use. In the case "list cut
                // mid-line" 7 + 7 + 5 = 19 becomes 12: b's file and a's copy.
                spit(item_path(ms, 1, id), "copy\n");
                du += 5;
            }
        }
        // Written in all cases, also with no record added; the case "copy without record" then has
        // an index that does not know the copy file.
        ASSERT_EQ(fld_write(ms, 1), 1);
        if (c.source_written) {
            ASSERT_EQ(fld_readxov(ms, 0, false), 1);
            // Marks all records first and lets the write below drop them from the index. The
            // message files stay on disk, which is the state this case needs.
            for (int pos = 0; pos < fld_cur(ms).count(); ++pos) fld_mark_deleted(ms, pos);
            ASSERT_EQ(fld_write(ms, 0), 1);
        }
        spit(user + "/move.dat", std::string("0 1\n") + c.list);

        EXPECT_EQ(mids(0), c.inbox);  // the first load mends
        EXPECT_FALSE(fs::exists(user + "/move.dat"));
        EXPECT_EQ(mids(1), c.work);
        EXPECT_EQ(deleted, c.server_deletes);
        EXPECT_EQ(du, files_sum());  // stray files leave the disk use with them
        int files = 0;
        for (int f : {0, 1})
            for (const auto& e : fs::directory_iterator(dir(f))) files += e.path().filename().string().starts_with("m_");
        EXPECT_EQ(files, static_cast<int>(c.inbox.size() + c.work.size()));  // one file per record, no orphan
    }
}

// The list of a move whose mover still runs is a move under way in another
// process: a load leaves it alone; once the mover is gone the next load mends.
TEST_F(folder_ops, move_list_of_a_living_mover_is_left_alone) {
    put(0, "<a@x>", "a body\n");
    // The third number on the first line of move.dat is the mover's process id. A child that just
    // waits gives a real, living id; the list names no items, so mending it later only has to
    // remove the file.
    const pid_t mover = fork();
    ASSERT_GE(mover, 0);
    if (mover == 0) {
        pause();
        _exit(0);
    }
    spit(user + "/move.dat", "0 1 " + std::to_string(mover) + "\n");
    EXPECT_EQ(mids(0), std::vector<std::string>{"<a@x>"});
    EXPECT_TRUE(fs::exists(user + "/move.dat"));
    ::kill(mover, SIGKILL);
    ::waitpid(mover, nullptr, 0);
    // The child has been killed and also waited for. Until it is reaped a killed process still
    // holds its id, and the mover could still look alive.
    EXPECT_EQ(mids(0), std::vector<std::string>{"<a@x>"});
    EXPECT_FALSE(fs::exists(user + "/move.dat"));
}

TEST_F(folder_ops, killed_move_waits_while_the_server_copy_stays) {
    int a = put(0, "<a@x>", "a body\n");
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    index_rec r = rec("<a@x>");
    r[fi_id] = "1";
    fld_vec_add(fld_cur(ms), r);
    ASSERT_EQ(fld_write(ms, 1), 1);
    spit(item_path(ms, 1, 1), "copy\n");
    du += 5;
    // Source id a was copied as 1 and the copy is recorded, so the move counts as done and only
    // the source side is left to clear. That includes the server copy, as put() marked the message
    // as kept there.
    spit(user + "/move.dat", "0 1\n" + std::to_string(a) + " 1\n");
    bool server_up = false;
    int asked = 0;
    ms.calls.pop_delete_copy = [&](mail_session&, const pop_item_ref&) {
        ++asked;
        return server_up;
    };
    // the server cannot be asked: the message stays in both folders, the list for a later load
    EXPECT_EQ(mids(0), std::vector<std::string>{"<a@x>"});
    EXPECT_TRUE(fs::exists(user + "/move.dat"));
    EXPECT_EQ(mids(1), std::vector<std::string>{"<a@x>"});
    // The two folder reads above each tried the mending once. A failed attempt keeps the list, so
    // the next load tries again.
    EXPECT_EQ(asked, 2);
    // a request that runs read-only leaves it alone
    ms.read_only = true;
    EXPECT_EQ(mids(0), std::vector<std::string>{"<a@x>"});
    EXPECT_EQ(asked, 2);
    ms.read_only = false;
    server_up = true;
    // With the server answering, this load drops the source record, its file and the list. The
    // disk use falls from 7 + 5 = 12 to the 5 bytes of the copy.
    EXPECT_TRUE(mids(0).empty());
    EXPECT_FALSE(fs::exists(user + "/move.dat"));
    EXPECT_FALSE(fs::exists(item_path(ms, 0, a)));
    EXPECT_EQ(du, files_sum());
}

TEST_F(folder_ops, finished_move_leaves_no_list) {
    int a = put(0, "<a@x>", "a body\n");
    put(0, "<b@x>", "b body\n");
    int pick[] = {a};
    EXPECT_EQ(fld_items_move(ms, 0, pick, 1), 1);
    EXPECT_FALSE(fs::exists(user + "/move.dat"));
    EXPECT_EQ(pop_deleted, std::vector<int>{a});
    EXPECT_EQ(mids(0), std::vector<std::string>{"<b@x>"});
    EXPECT_EQ(mids(1), std::vector<std::string>{"<a@x>"});
    EXPECT_EQ(du, files_sum());
}

TEST_F(folder_ops, remove_recounts_a_negative_diskuse) {
    int a = put(1, "<a@x>", "12345");
    put(1, "<b@x>", "123");
    // Sets the counter too low on purpose. Removing the 5-byte file would give 2 - 5 = -3, so the
    // use is recounted from disk, where the 3 bytes of b remain.
    du = 2;
    EXPECT_EQ(file_remove_diskuse(ms, item_path(ms, 1, a)), 0);
    EXPECT_TRUE(debug_has("Error: Diskuse negative recalculated"));
    EXPECT_EQ(du, 3);
    // The file is already gone: the result is -1 and the counter keeps its value. An empty path is
    // not an error and gives 0.
    EXPECT_EQ(file_remove_diskuse(ms, item_path(ms, 1, a)), -1);
    EXPECT_EQ(du, 3);
    EXPECT_EQ(file_remove_diskuse(ms, ""), 0);
}

TEST_F(folder_ops, file_copy_never_overwrites) {
    spit(dir(1) + "/src", "new");
    spit(dir(1) + "/dst", "old");
    // An existing destination makes the copy fail with 0 and is left unchanged, and the counter
    // does not move. The successful copy below adds the 3 bytes of "new".
    EXPECT_EQ(file_copy_diskuse(ms, dir(1) + "/src", dir(1) + "/dst"), 0);
    EXPECT_EQ(slurp(dir(1) + "/dst"), "old");
    EXPECT_EQ(du, 0);
    EXPECT_EQ(file_copy_diskuse(ms, dir(1) + "/src", dir(9) + "/deep/dst"), 1);  // directories made
    EXPECT_EQ(du, 3);
}

TEST_F(folder_ops, filing_sent_mail) {
    std::string msg =
        "From: me@x\nTo: you@y\nSubject: Report\nMessage-ID: <s1@x>\n\nSubject: not a header\nbody\n";
    spit(root / "sent.txt", msg);
    install_ops(false, false);
    // With copyself off and the last argument true, nothing is filed and the result is 0. The same
    // call after copyself is switched on files the message.
    EXPECT_EQ(fld_add_file(ms, (root / "sent.txt").string(), 7, true), 0);
    install_ops(false, true);
    EXPECT_EQ(fld_add_file(ms, (root / "sent.txt").string(), 7, true), 1);
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 1);
    const index_rec& r = fld_rec_at(ms, 0);
    // Headers are read up to the first blank line, so the second "Subject:" in the body does not
    // replace "Report".
    EXPECT_EQ(r[fi_subject], "Report");
    EXPECT_EQ(r[fi_to], "you@y");
    // The line count is the number passed in as the third argument; -1 stands for unknown and
    // leaves the field empty, as the second message shows.
    EXPECT_EQ(r[fi_lines], "7");
    EXPECT_EQ(r[fi_flags], "file,");
    EXPECT_EQ(r[fi_bytes], std::to_string(msg.size()));
    EXPECT_FALSE(r[fi_uidl].empty());
    EXPECT_EQ(slurp(item_path(ms, 3, fld_rec_id(ms, 0))), msg);
    EXPECT_EQ(du, static_cast<int>(msg.size()));
    // the same message again: already there
    EXPECT_EQ(fld_add_file(ms, (root / "sent.txt").string(), 7, true), 1);
    EXPECT_EQ(mids(3).size(), 1u);
    // without Message-ID and Subject: the defaults
    spit(root / "bare.txt", "To: z@z\r\n\r\nhi\r\n");
    EXPECT_EQ(fld_add_file(ms, (root / "bare.txt").string(), -1, false), 1);
    ASSERT_EQ(fld_readxov(ms, 3, false), 1);
    ASSERT_EQ(fld_cur(ms).count(), 2);
    EXPECT_EQ(fld_rec_at(ms, 1)[fi_subject], "(no subject)");
    // A message without a Message-ID uses its generated uidl as one, so the record still has a key
    // by which a duplicate can be found.
    EXPECT_EQ(fld_rec_at(ms, 1)[fi_message_id], fld_rec_at(ms, 1)[fi_uidl]);
    EXPECT_EQ(fld_rec_at(ms, 1)[fi_lines], "");
    EXPECT_EQ(fld_add_file(ms, (root / "missing.txt").string(), 1, false), 0);
}

TEST_F(folder_ops, selection) {
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(put(1, "<s" + std::to_string(i) + ">", "x"));
    ASSERT_EQ(fld_readxov(ms, 1, false), 1);
    auto item = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "sel_" + std::to_string(ids[1]) || name == "sel_" + std::to_string(ids[3])) return "on";
        // The form value is compared exactly: three of the five items send something, but "ON"
        // does not count, which leaves two.
        if (name == "sel_" + std::to_string(ids[4])) return "ON";
        return std::nullopt;
    };
    req.on_item = item;
    EXPECT_EQ(get_selected_items(ms), 2);
    EXPECT_EQ(fld_selection(ms), (std::vector<int>{ids[1], ids[3]}));
    fld_ops_reset(ms);
    // 6000 selected: the first 5000 are taken
    fld_vec_free(fld_cur(ms));
    for (int i = 1; i <= 6000; ++i) {
        index_rec r;
        r[fi_id] = std::to_string(i);
        fld_vec_add(fld_cur(ms), r);
    }
    req.on_item = [](std::string_view) { return std::optional<std::string>("on"); };
    EXPECT_EQ(get_selected_items(ms), 5000);
    // The records were added in the order 1 to 6000, so a last id of 5000 shows that the front of
    // the folder is taken and the rest is dropped with a message.
    EXPECT_EQ(fld_selection(ms).back(), 5000);
    EXPECT_EQ(pending.back(), "Too many messages selected processing first 5000");
}

TEST_F(folder_ops, option_list) {
    names[2] = "Junk & <Spam>";
    // slot 2 selected, slots 0 to 3 named
    EXPECT_EQ(fld_option_list(ms, 2, true, true),
              "<option value=\"0\">Inbox</option>\n"
              "<option value=\"1\">Work</option>\n"
              "<option selected value=\"2\">Junk &amp; &lt;Spam&gt;</option>\n"
              "<option value=\"3\">Sent");
    // with a separator set, no leading option; a hidden trash (disabled, not shown)
    install_ops(true);
    // Hiding the trash skips slot 2 but does not renumber: Sent keeps the value 3, since the value
    // is the slot number sent back by the form.
    EXPECT_EQ(fld_option_list(ms, 1, false, false),
              "Inbox</option>\n"
              "<option selected value=\"1\">Work</option>\n"
              "<option value=\"3\">Sent");
    // long names: the list ends after the entry that passes 3900 characters
    count = 200;
    for (int i = 4; i < 200; ++i) names[static_cast<std::size_t>(i)] = std::string(80, 'n');
    std::string list = fld_option_list(ms, 0, true, true);
    EXPECT_GT(list.size(), fld_option_text_max);
    // The length is checked after an entry is added, so the list passes the limit by at most one
    // entry. With an 80-character name and a two-digit slot that is 19 + 80 + 10 = 109 characters,
    // within the 120 allowed here.
    EXPECT_LT(list.size(), fld_option_text_max + 120);
    EXPECT_TRUE(list.ends_with("</option>\n"));
    EXPECT_EQ(fld_name(ms, -1), "held");
    EXPECT_EQ(fld_name(ms, 1), "Work");
    EXPECT_EQ(fld_name(ms, 200), std::nullopt);
    // An empty slot below the count has no name, just like a number past the end, so callers must
    // handle a missing name in both cases.
    names[5].reset();
    EXPECT_EQ(fld_name(ms, 5), std::nullopt);
}

TEST_F(folder_ops, create_rename_delete) {
    struct create_case {
        const char* name;
        int maxlength;
        int slot;
        const char* error;
    };
    // The rows build on each other: the two refused names use no slot, so "Projects" gets 4 and
    // "Archive" gets 5. Names are compared without regard to case, and a maxlength of 0 means no
    // cutting, while 4 turns "Projects" into "Proj".
    const create_case cases[] = {
        {"work", 0, -1, "Sorry, that folder already exists"},
        {"", 0, -1, "Sorry, no name specified for new folder"},
        {"Projects", 4, 4, nullptr},
        {"Archive", 0, 5, nullptr},
    };
    for (const create_case& c : cases) {
        pending.clear();
        EXPECT_EQ(fld_create_named(ms, c.name, c.maxlength), c.slot) << c.name;
        if (c.error) {
            EXPECT_EQ(pending, std::vector<std::string>{c.error}) << c.name;
        }
    }
    EXPECT_EQ(names[4], "Proj");
    EXPECT_EQ(count, 6);
    // a free slot below the count is taken first
    names[1].reset();
    EXPECT_EQ(fld_create_named(ms, "Again", 0), 1);

    struct rename_case {
        int n;
        const char* to;
        int result;
        const char* error;
    };
    // Slot 6 equals the current count and is refused, although the message names the fixed bounds.
    // "archive" clashes with "Archive" in slot 5, whatever the case of the letters.
    const rename_case renames[] = {
        {0, "X", 0, "Cant rename that folder Inbox"},
        {2, "X", 0, "Cant rename that folder Trash"},
        {-1, "X", 0, "folder out of range -1 (0-200)"},
        {250, "X", 0, "folder out of range 250 (0-200)"},
        {6, "X", 0, "folder out of range 6 (0-200)"},
        {4, "", 0, "Cant rename to blank folder name"},
        {4, "archive", 0, "Sorry, that folder already exists"},
        {4, "A <b> very long name that is not cut", 1, nullptr},
    };
    for (const rename_case& r : renames) {
        pending.clear();
        EXPECT_EQ(fld_rename_slot(ms, r.n, r.to), r.result) << r.n;
        if (r.error) {
            EXPECT_EQ(pending, std::vector<std::string>{r.error}) << r.n;
        }
    }
    EXPECT_EQ(names[4], "A <b> very long name that is not cut");

    // deletes
    put(5, "<in@x>", "x");
    struct delete_case {
        int n;
        // A comma-separated list of names that may not be deleted, where "*" matches the rest of a
        // name.
        const char* fixed;
        int result;
        const char* error;
    };
    // Order matters here too: slot 4 must first be refused through the pattern "a*", which matches
    // "A <b> ..." regardless of case, and is deleted by the last row. Slot 7 is within the bounds
    // but holds no folder, which gives -1 instead of 0.
    const delete_case deletes[] = {
        {0, "", 0, "Cannot delete that folder Inbox"},
        {3, "", 0, "Cannot delete that folder Sent"},
        {200, "", 0, "folder out of range 200 (0-200)"},
        {7, "", -1, nullptr},
        {5, "", 0, "Cannot delete folder Archive as it contains 1 items\n"},
        {4, "x,a*", 0, "That folder A &lt;b&gt; very long name that is not cut cannot be deleted"},
        {4, "", 1, nullptr},
    };
    for (const delete_case& d : deletes) {
        pending.clear();
        EXPECT_EQ(fld_delete_slot(ms, d.n, d.fixed), d.result) << d.n;
        if (d.error) {
            EXPECT_EQ(pending, std::vector<std::string>{d.error}) << d.n;
        }
    }
    EXPECT_FALSE(names[4]);
    EXPECT_FALSE(fs::exists(dir(4)));
    EXPECT_TRUE(fs::exists(dir(5) + "/index.dat"));

    // all 200 slots in use: no new folder
    count = 200;
    // The slot number is worked out from the element's address, so the names filled in differ from
    // one another. Slots already named are left alone.
    for (auto& n : names)
        if (!n) n = "f" + std::to_string(&n - names.data());
    pending.clear();
    EXPECT_EQ(fld_create_named(ms, "One more", 0), -1);
    EXPECT_EQ(pending, std::vector<std::string>{"folder out of range 200 (0-200)"});
    EXPECT_EQ(count, 200);
}

// A disk too small for the message: the file size limit of a child process
// (SIGXFSZ ignored, so a write past it fails with EFBIG) lets the small
// index lines through and stops the message file. After each command every
// record of every folder has its whole file, no message file lies outside
// an index, and the error is pending.
TEST_F(folder_ops, with_the_disk_full_no_record_goes_without_its_file) {
    constexpr rlim_t limit = 4096;  // above an index line, below the message
    const std::string big(3 * limit, 'b');
    struct row {
        const char* what;
        // Runs before the limit is set, because the source message, 3 * 4096 = 12288 bytes, could
        // not be written under it.
        std::function<int()> setup;           // without the limit; the item it made
        std::function<void(int item)> run;    // with it
    };
    const std::vector<row> rows = {
        {"copy", [&] { return put(1, "<c@x>", big); },
         [&](int id) {
             fld_readxov(ms, 1, false);
             fld_item_copy(ms, 1, id, 3);
         }},
        {"move", [&] { return put(1, "<m@x>", big); },
         [&](int id) {
             fld_readxov(ms, 1, false);
             int one[] = {id};
             fld_items_move(ms, 1, one, 3);
         }},
        {"sent copy",
         [&] {
             spit((root / "sent.txt").string(), "Subject: sent\nMessage-ID: <s@x>\n\n" + big);
             return 0;
         },
         [&](int) { fld_add_file(ms, (root / "sent.txt").string(), 3, false); }},
    };
    for (const row& r : rows) {
        fs::remove_all(user);
        fs::create_directories(user);
        // The report lies beside the user's tree, not in it, so it is neither removed with the
        // tree nor taken for a mail file.
        const std::string report = (root / "report.txt").string();
        fs::remove(report);
        // The file size limit and the ignored signal apply to a whole process, so they are set in
        // a child and end with it. Changes the child makes to the session in memory do not reach
        // the parent, so the next row starts from the same state.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pending.clear();
            const int item = r.setup();
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            r.run(item);
            std::string faults;
            for (int folder : {1, 3}) {
                std::set<std::string> ids;
                if (fld_readxov(ms, folder, false) == 1)
                    for (const index_rec& q : fld_cur(ms).recs) {
                        ids.insert(q[fi_id]);
                        const std::string f = item_path(ms, folder, std::stoi(q[fi_id]));
                        // A file cut off at the limit would still exist, so the size is checked as
                        // well. For the sent copy the headers come on top of big, hence "less
                        // than" and not "unequal".
                        if (!fs::exists(f) || fs::file_size(f) < big.size())
                            faults += "record " + q[fi_id] + " of folder " + std::to_string(folder) + " without its whole file; ";
                    }
                // A folder that was not created has no directory, and iterating over a missing one
                // would throw.
                if (fs::is_directory(dir(folder)))
                    for (const auto& e : fs::directory_iterator(dir(folder))) {
                        const std::string n = e.path().filename().string();
                        // Cuts the id out of a name made of "m_", the id and a four-character
                        // ending: with id 12 the name has 8 characters, and substr(2, 2) gives
                        // "12".
                        if (n.starts_with("m_") && !ids.count(n.substr(2, n.size() - 6)))
                            faults += "file " + n + " of folder " + std::to_string(folder) + " outside the index; ";
                    }
            }
            if (pending.empty()) faults += "no error reported; ";
            // Test failures noted in the child would be lost to the parent, so the findings go
            // through a file. The stream is a temporary and is closed at the end of this
            // statement, before _exit, which flushes nothing.
            std::ofstream(report) << faults;
            _exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Catches a child ended by a signal, for instance by SIGXFSZ if it were not ignored; an
        // empty report alone would not show that.
        ASSERT_TRUE(WIFEXITED(status)) << r.what;
        EXPECT_EQ(slurp(report), "") << r.what;
    }
}
