/*
 * Checks a POP mailbox for new mail and keeps folder 0 in step with it. A check runs in a fixed
 * order on one connection: the header pass screens senders and appends records, the body pass
 * downloads messages or writes stubs, the sync drops what is stale, and the index is written
 * before QUIT commits the deletes. The steps talk through the loaded folder, the state in
 * ms.newmail and words in each record's flags: "new," is a message without a body yet, "rkeep,"
 * one listed in this check, "rbody," a stub whose body is still on the server. The same download
 * routine later completes single stubs, and further functions empty the cache and the trash.
 */
#include "mail/newmail/newmail.h"

#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/tcp.h"
#include "mail/message/addr.h"
#include "mail/store/file_sizes.h"
#include "mail/store/folder_ops.h"
#include "mail/newmail/newmail_engine.h"
#include "mail/store/msgbuf.h"
#include "mail/pop3/pop3.h"
#include "lib/decimal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

user_settings& user(newmail_engine& ms) { return ms.settings_of_user(); }

bool setting_true(newmail_engine& ms, ::setting key) { return ms.setting_true(key); }

long number(std::string_view s) { return dec_long(s); }

void changed(newmail_engine& ms) { ms.rq().settings_changed(); }

void info(newmail_engine& ms, const std::string& text) { ms.rq().info(text); }

std::string esc(newmail_engine& ms, std::string_view s) { return ms.rq().html_escape(s); }

// A translated text with its first "%d" (or "%s") replaced; the translation
// is never used as a format.
std::string fill(std::string_view text, std::string_view arg, const char* mark) {
    // Two marks are filled by nesting calls: the inner call takes the first mark and the outer one
    // the next that is left. A text without the mark comes back unchanged.
    std::string t = lang_get(text);
    std::size_t p = t.find(mark);
    if (p != std::string::npos) t.replace(p, 2, arg);
    return t;
}
std::string fill_d(std::string_view text, long n) { return fill(text, std::to_string(n), "%d"); }
std::string fill_s(std::string_view text, std::string_view s) { return fill(text, s, "%s"); }

// A plain substring test, case included. The flag words are written with their closing comma for
// this reason, and a new word must not end in an existing one: "xnew," would also be found as
// "new,".
bool has(std::string_view flags, std::string_view word) { return flags.find(word) != std::string_view::npos; }
void add_word(std::string& flags, std::string_view word) {
    if (!has(flags, word)) flags += word;
}

// A negative open_slot means that no connection is tied to a slot; the user's current slot then
// stands in.
int open_slot(newmail_engine& ms) { return ms.pop.conn.open_slot >= 0 ? ms.pop.conn.open_slot : user(ms).pop_cur; }

// A slot out of range gives one shared default record, so callers can hold a reference without
// checking the number first.
const pophost_slot& slot_rec(newmail_engine& ms, int slot) {
    static const pophost_slot none;
    if (slot < 0 || slot >= k_pop_slots) return none;
    return user(ms).pop[static_cast<std::size_t>(slot)];
}

bool slot_deletes(newmail_engine& ms, int slot) { return slot_rec(ms, slot).del != 0; }

// Sizes are in bytes and the quota in kbytes; zero or less means no quota. Reaching the quota
// already counts: with a quota of 1000, 1000000 bytes in use and a message of 24000, 1024000 /
// 1024 is 1000 and the message is refused.
bool quota_exceeded(newmail_engine& ms, long long size) {
    const int quota = user(ms).disk_quota;
    return quota > 0 && (size + user(ms).diskuse) / 1024 >= quota;
}

void diskuse_add(newmail_engine& ms, long long size) {
    report_debugf("Diskuse %d + %lld \n", user(ms).diskuse, size);
    user(ms).diskuse += static_cast<int>(size);
    changed(ms);
}

// Closes the file on the early returns. Where the result of fclose matters, the writers release
// the pointer and close the file themselves, since a deleter cannot report a failure.
struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Reads a multi-line reply's lines up to "." (the status line is already read).
void discard_to_dot(newmail_engine& ms) {
    while (ms.pop.reader.readln()) {
        if (ms.pop.reader.line == ".") return;
    }
}

// Case-blind search of a lower-case ASCII word.
bool contains_nocase(std::string_view text, std::string_view word) {
    // An empty word is found in any text. Setting bit 0x20 turns 'B' (0x42) into 'b' (0x62) and
    // leaves digits such as '6' (0x36) alone, so the word has to be given in lower case.
    if (word.empty() || text.size() < word.size()) return word.empty();
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && (text[i + k] | 0x20) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// An empty result stands for "no address", and the screening below tests for it before comparing,
// so that two missing addresses do not count as equal.
std::string bare(const std::string& text) { return addr_extract(std::string_view(text)).value_or(""); }

}  // namespace

// store_error has to go back to 0 before a new check: while it is set, fetch_new_bodies does not
// enter its download loop and deletes_recorded undoes the DELEs instead of recording them.
void newmail_reset(newmail_engine& ms) {
    ms.newmail.nnew = 0;
    ms.newmail.nrej = 0;
    ms.newmail.last_file.clear();
    ms.newmail.store_error = 0;
    ms.newmail.body_pass_over = false;
    ms.newmail.deleted_ids.clear();
    ms.newmail.rule_moved_ids.clear();
    ms.newmail.rule_move_list = false;
}

namespace {

// Errors of the disk itself: the check stops instead of trying the next message.
bool storage_errno(int e) { return e == ENOSPC || e == EDQUOT || e == EIO; }

// A message file could not be stored: a storage error stops the check with a pending error naming it.
void store_failed(newmail_engine& ms, const std::string& path, int e) {
    // Other errors, such as a missing permission, are only reported here, and the body pass goes
    // on. The first storage error is kept in store_error; later ones return early, so the user is
    // told once.
    report_error(fill_s(fill_s("E16: Cannot create (%s) (%s) \n", path), std::strerror(e)));
    if (!storage_errno(e) || ms.newmail.store_error) return;
    ms.newmail.store_error = e;
    ms.rq().pending_error(fill_s(
        "New mail could not be stored (%s): the check stopped and the mail stays on the server", std::strerror(e)));
}

// Before a QUIT commits the DELEs of this connection, the index on disk of the folder whose records are
// loaded (folder 0 for a check; a rule's copy may have loaded another folder since, so it is named)
// must show what they deleted; when it cannot be written (or nothing may be deleted after a storage
// error) the DELEs are undone with RSET and the records keep their server copies. true when the DELEs
// may stand.
bool deletes_recorded(newmail_engine& ms, int folder) {
    std::vector<std::string>& deleted = ms.newmail.deleted_ids;
    // With no DELE sent there is nothing to record, and with the socket gone no QUIT can commit
    // anything.
    if (!ms.pop.conn.dele_sent || ms.pop.reader.sock == -1) return true;
    if (!ms.newmail.store_error && fld_write(ms, folder)) {
        // The ids are needed only for an undo. Once the index shows these deletes they are
        // dropped, so a later undo, perhaps on another connection, does not mark the same messages
        // as still on the server.
        deleted.clear();
        return true;
    }
    report_debug("Undoing the deletes of this connection (rset)");
    if (!tcp_command(ms.pop.reader, "rset\r\n") || !ms.pop.reader.readln() || !pop_ok(ms.pop.reader.line)) {
        // Without RSET the connection is dropped: the server commits DELEs only at QUIT.
        ::close(ms.pop.reader.sock);
        ms.pop.reader.sock = -1;
    }
    ms.pop.conn.dele_sent = false;
    // The server keeps these messages after all. With fi_remote left at "0", newmail_sync would
    // hold on to the old record while the next header pass lists the same message again; with "1"
    // the old record gives way to the new listing.
    for (index_rec& r : fld_cur(ms).recs) {
        if (std::find(deleted.begin(), deleted.end(), r.field(fi_id)) == deleted.end()) continue;
        r[fi_remote] = "1";
        flag_remove(r[fi_flags], "xdel,");
    }
    deleted.clear();
    return false;
}

// Download files left by a check that was killed (no other check of this user runs meanwhile).
void remove_leftover_downloads(newmail_engine& ms) {
    // The pattern ends in a wildcard because fetch_one and headers_only_stub append their process
    // id after ".tmp", and a leftover carries the id of a process that is gone.
    const std::string dir = fld_dir(ms, 0);
    for (const std::string& name : wild_list_dir(dir, "m_*.dat.tmp*", header_pass_max))
        if (::unlink((dir + "/" + name).c_str()) == 0) report_debugf("Removed leftover download %s", name.c_str());
}

}  // namespace

// ---- screening

int from_parent_or_self(newmail_engine& ms, const index_rec& rec) {
    // Two comparisons are made: From against the parent's address, then From against the To
    // address, which lets through mail that users send to themselves. Without a To address the
    // second comparison repeats the first and gives 0.
    const std::string a = bare(rec[fi_from]);
    if (a.empty()) return 0;  // a message without a From address never passes as the parent's or own
    std::string b = user(ms).parent ? bare(*user(ms).parent) : "";
    if (a == b) return 1;
    std::string to = bare(rec[fi_to]);
    if (!to.empty()) b = to;
    return a == b ? 1 : 0;
}

int sender_in_list(const std::vector<std::string>& list, const index_rec& rec) {
    // A match on any one of the three headers is enough, so a list entry works on Reply-To even
    // when From differs. The addresses are cut to sender_addr_max before the pattern match, which
    // bounds its work.
    std::string addrs[3] = {bare(rec[fi_sender]), bare(rec[fi_from]), bare(rec[fi_reply_to])};
    for (auto& a : addrs)
        if (a.size() > sender_addr_max) a.resize(sender_addr_max);
    for (const std::string& entry : list) {
        if (entry.empty()) continue;
        std::string e = bare(entry);
        // An entry that yields no address is passed over, so a blank or malformed line in the
        // user's list matches nobody.
        if (e.empty()) continue;
        for (const auto& a : addrs)
            if (!a.empty() && pattern_list_match(e, a)) return 1;
    }
    return 0;
}

// The record is appended like an accepted one, but its id is not handed back, so pop_read does not
// count it as stored. The flag later makes fetch_new_bodies skip the size and quota tests and
// fetch_one forward the message.
void mark_fwd_to_parent(newmail_engine& ms, index_rec& rec) {
    add_word(rec[fi_flags], "fwd_to_parent,");
    flags_num_or(rec[fi_tqflags], 1);
    fld_append_unstored(ms, rec);
}

// Returns 0 only when the command could not be sent, which makes pop_read give up on the remaining
// rejects. A refusal by the server still returns 1, but leaves the counters alone.
int pop_reject_dele(newmail_engine& ms, int n) {
    if (!tcp_command(ms.pop.reader, "dele %d\r\n", n)) return 0;
    // Set before the reply is read: the server may have accepted the delete even if its answer
    // never arrives, and the code ahead of QUIT has to reckon with that.
    ms.pop.conn.dele_sent = true;
    if (ms.pop.reader.readln() && pop_ok(ms.pop.reader.line)) {
        user_settings& u = user(ms);
        ++u.rejected;
        ++ms.newmail.nrej;
        report_debugf("rejected = %d, %d", ms.newmail.nrej, u.rejected);
        changed(ms);
    } else {
        report_debugf("dele %d failed: %s", n, ms.pop.reader.line.c_str());
    }
    return 1;
}

// ---- sorting

bool sort_key_known(std::string_view key) {
    // One leading '-' is taken off before the lookup, so "-datetime" is as valid as "datetime",
    // while "-" alone is not a key.
    if (!key.empty() && key.front() == '-') key.remove_prefix(1);
    if (key.empty()) return false;
    if (key == "datetime") return true;
    for (const char* f : index_fields)
        if (key == f) return true;
    return false;
}

// Returns 1 when the folder was sorted; it has then also been passed to fld_write unless read_only
// is set. pop_read relies on this to avoid writing the index a second time. An unknown key or an
// order that already fits returns 0 and writes nothing.
int newmail_sort_folder(newmail_engine& ms, int folder) {
    const std::string key = user(ms).sort_on.value_or("");
    if (!sort_key_known(key) || fld_is_sorted(fld_cur(ms), key)) return 0;
    fld_sort(fld_cur(ms), key);
    if (!ms.read_only) fld_write(ms, folder);
    return 1;
}

// ---- header pass

void pop_read(newmail_engine& ms) {
    const bool top_debug = report_log_word("top_reply");
    // How many TOP commands go out before their replies are read. A value out of range falls back
    // to 1, one command and one reply at a time.
    long stream = number(ms.setting(setting::stream_max));
    if (stream < 1 || stream > stream_max_limit) stream = 1;
    if (setting_true(ms, setting::kcgi)) return;

    user_settings& u = user(ms);
    const int count = pop_stat(ms);
    if (!fld_readxov(ms, 0, false)) {
        report_debug("pop_read failed");
        return;
    }
    if (!ms.read_only) remove_leftover_downloads(ms);
    ms.newmail.nrej = 0;
    int stored = 0;
    bool accepted = false;
    const int slot = open_slot(ms);
    const pophost_slot& sr = slot_rec(ms, slot);
    const bool last_first = setting_true(ms, setting::last_first);
    const std::string read_flag = ms.setting(setting::read_flag).empty() ? "O" : ms.setting(setting::read_flag);
    const bool read_status = setting_true(ms, setting::read_status);
    std::vector<int> rejects;  // DELEs sent once the pass is over (TOP replies may be outstanding)
    int outstanding = 0;       // TOP commands sent, replies not read

    for (int n = 1; n <= count; ++n) {
        // With a limit of 50 the pass stops once 51 records are stored; fetch_new_bodies stops at
        // 50 downloads, and the record left over goes in newmail_sync. Under last_first this limit
        // is not applied, since the newest messages have the highest numbers and their headers
        // must be read first. A negative limit means none.
        if (!last_first && u.max_download_msgs >= 0 && stored > u.max_download_msgs) {
            info(ms, fill_d("I5: Got %d, too many msgs, leaving rest on POP server", stored));
            break;
        }
        // This limit counts the messages looked at, rejected ones included, while the one above
        // counts stored records only.
        if (n - 1 > header_pass_max) {
            info(ms, fill_d("I6: Got %d, too many headers, leaving rest on POP server", n - 1));
            break;
        }
        index_rec rec;
        // A new batch goes out only when the last one is fully read. With stream 10 and 25
        // messages, TOP 1 to 10 are sent at n = 1, 11 to 20 at n = 11 and 21 to 25 at n = 21. The
        // server answers in order, so the next reply belongs to message n.
        if (outstanding == 0) {
            for (int m = n; m < n + stream && m <= count; ++m) {
                if (!tcp_command(ms.pop.reader, "top %d 0\r\n", m)) break;
                ++outstanding;
            }
        }
        // Giving up here leaves before any reject is deleted and before the sync, so a broken
        // header pass sends no DELE of its own.
        if (outstanding == 0 || !ms.pop.reader.readln()) {
            report_debug("pop_read failed");
            return;
        }
        --outstanding;
        if (top_debug) report_debugf("<- %s", ms.pop.reader.line.c_str());
        // A refused TOP has a status line and no body, so there is nothing to read up to ".". The
        // message is skipped, yet still noted as passed.
        if (!pop_ok(ms.pop.reader.line)) {
            report_debugf("pop_read: top %d returned %s", n, ms.pop.reader.line.c_str());
            pop_header_pass_set(ms, n);
            continue;
        }
        bool in_header = true, first = true;
        int last = -1;
        for (;;) {
            if (!ms.pop.reader.readln()) break;
            std::string line = ms.pop.reader.line;
            if (top_debug) report_debugf("<- %s", line.c_str());
            if (line == ".") break;
            if (first && line.starts_with("-ERR")) {
                report_debug("pop_read failed");
                return;
            }
            first = false;
            // POP3 doubles a dot that starts a line, so ".." stands for "." here. The end test
            // above has to come first, or a text line holding one dot would pass for the end of
            // the reply.
            if (line.starts_with("..")) line.erase(0, 1);
            // Lines after the headers are still read, though not parsed, because the next reply
            // starts only after the closing ".".
            if (line.empty()) in_header = false;
            if (in_header) rec_header_line(rec, last, line);
        }
        // "rkeep," protects the record in this check's newmail_sync, which takes the word off
        // again. "new," stays until a body or stub is written; a record that still has it at the
        // sync is dropped.
        std::string flags = "new,unseen,rkeep,";
        if (read_status && !read_flag.empty() && has(rec[fi_status], read_flag)) flags += "read,";
        if (has(rec[fi_content_type], "multipart/mixed")) flags += "file,";
        rec[fi_flags] = flags;
        // The table is indexed by message number, counted from 1. A message without an id gets
        // no_uidl_id in the record and, where the table has a place for it, there as well, so that
        // both hold the same text.
        if (n < static_cast<int>(ms.pop.conn.uidl.size()) && ms.pop.conn.uidl[static_cast<std::size_t>(n)]) {
            rec[fi_uidl] = *ms.pop.conn.uidl[static_cast<std::size_t>(n)];
        } else {
            rec[fi_uidl] = no_uidl_id;
            if (n < static_cast<int>(ms.pop.conn.uidl.size())) ms.pop.conn.uidl[static_cast<std::size_t>(n)] = no_uidl_id;
        }
        if (rec[fi_subject].empty()) rec[fi_subject] = lang_get("(no subject)");
        if (rec[fi_message_id].empty()) rec[fi_message_id] = rec[fi_uidl];
        rec[fi_pophost] = sr.host.value_or("");
        rec[fi_popuser] = sr.user.value_or("");
        rec[fi_pop_port] = pop_port_str(ms, slot);
        // "1" means that the server keeps a copy, so the local record may be dropped and listed
        // again. Where the slot deletes after download, the local copy will be the only one, and
        // "0" keeps newmail_sync from dropping it.
        rec[fi_remote] = slot_deletes(ms, slot) ? "0" : "1";

        int id = -2;  // -2: not offered to the store
        // The order of the tests decides. The parent and the user's own mail pass first; reject
        // comes before accept, so a sender on both lists is rejected. A sender on neither goes to
        // the parent if there is one, else is rejected if an accept list exists, else is accepted.
        if (from_parent_or_self(ms, rec)) {
            accepted = true;
            id = fld_append_unstored(ms, rec);
        } else if (sender_in_list(u.reject, rec)) {
            rejects.push_back(n);
        } else if (sender_in_list(u.accept, rec)) {
            accepted = true;
            id = fld_append_unstored(ms, rec);
        } else if (u.parent && !u.parent->empty()) {
            mark_fwd_to_parent(ms, rec);
            accepted = true;
        } else if (!u.accept.empty()) {
            rejects.push_back(n);
        } else {
            accepted = true;
            id = fld_append_unstored(ms, rec);
        }
        // A negative id is a record that was not newly stored, or one bound for the parent. It is
        // not counted, but accepted can still be true, and that alone is enough to start the body
        // pass.
        if (id >= 0) {
            ++stored;
            if (!rec[fi_from].empty() && u.autoadd) recent_add_list(u, line_value_clean(rec[fi_from]));
        }
        pop_header_pass_set(ms, n);
    }
    // Replies of TOP commands sent ahead of a stopped pass.
    for (; outstanding > 0; --outstanding) {
        // These replies are already on their way. Left unread, they would be taken for the answers
        // to the DELE commands that follow.
        if (!ms.pop.reader.readln()) {
            report_debug("pop_read failed");
            return;
        }
        if (pop_ok(ms.pop.reader.line)) discard_to_dot(ms);
    }
    for (int n : rejects)
        if (!pop_reject_dele(ms, n)) break;
    // The rules' memory keeps only messages that are still on this server.
    if (ms.pop.conn.listing_done && !u.rules_done.empty()) {
        // This needs a complete listing: with a partial one, messages still on the server would
        // look gone, and the rules would act on them a second time. The views point into the uidl
        // table, which must not change while the set is in use.
        std::unordered_set<std::string_view> ids;
        for (int n = 1; n <= count && n < static_cast<int>(ms.pop.conn.uidl.size()); ++n)
            if (const pop_text& id = ms.pop.conn.uidl[static_cast<std::size_t>(n)]) ids.insert(*id);
        if (rules_done_prune(u, sr.host.value_or(""), sr.user.value_or(""),
                             [&](std::string_view id) { return ids.contains(id); }))
            changed(ms);
    }

    u.msgs += stored;
    ms.newmail.nnew = stored;
    u.nnew_sl += stored;
    bool folder_changed = false;
    if (stored > 0 || accepted) {
        // The body pass has to run before newmail_sync, which removes each record still marked
        // "new,".
        fetch_new_bodies(ms);
        folder_changed = true;
    }
    if (newmail_sync(ms)) folder_changed = true;
    // The QUIT below commits the deletes sent, unless they were undone or the connection is gone.
    const bool any_dele = ms.pop.conn.dele_sent && ms.pop.reader.sock != -1;
    const bool recorded = deletes_recorded(ms, 0);
    if (!recorded) folder_changed = true;
    // A rule move whose delete was not sent (or not answered) leaves its list to the next load, which
    // looks for the server copy itself.
    const bool committed = any_dele && recorded;
    // RSET would take back the deletes of this connection, so it is sent only when none are
    // pending.
    if (setting_true(ms, setting::rset)) {
        if (ms.pop.conn.dele_sent) {
            report_debug("Cant quit with rset as doing dele");
        } else if (ms.pop.reader.sock != -1) {
            report_debug("pop socket close with rset \n");
            if (tcp_command(ms.pop.reader, "rset\r\n") && ms.pop.reader.readln() && !pop_ok(ms.pop.reader.line))
                report_errorf("Invalid response to rset: %s\n", ms.pop.reader.line.c_str());
        }
    }
    pop_quit(ms, 0);
    // The rules' moves: once their server deletes are committed, the inbox forgets the moved records
    // (index first, then the files) and the move list goes. Else the list stays for the next load.
    std::vector<std::string> moved_files;
    if (committed) {
        // Ids are kept here instead of positions, because each removal shifts the records behind
        // it. The file path is worked out while the record is still there, and the file itself is
        // removed only after the index has been written without it.
        for (int id : ms.newmail.rule_moved_ids) {
            const int pos = fld_find_id(ms, id);
            if (pos < 0) continue;
            moved_files.push_back(item_path(ms, 0, id));
            fld_remove(ms, pos);
            folder_changed = true;
        }
    }
    const bool list_done = committed || ms.newmail.rule_moved_ids.empty();
    bool written = true;
    // Sorting writes the index itself, so the plain write is needed only when nothing was sorted
    // and the records changed. If that write fails, the moved files and the move list stay, since
    // the index on disk still names them.
    if (!newmail_sort_folder(ms, 0) && folder_changed) written = fld_write(ms, 0);
    if (written) {
        for (const std::string& path : moved_files) file_remove_diskuse(ms, path);
        if (ms.newmail.rule_move_list && list_done) ::unlink(fld_move_journal_path(ms).c_str());
    }
    if (ms.newmail.rule_move_list) ms.store.moving = false;
    ms.newmail.rule_move_list = false;
    ms.newmail.rule_moved_ids.clear();
}

void newmail_before_check(newmail_engine& ms) {
    if (!ms.read_only && ms.user && !ms.pop_connected()) fld_move_repair(ms);
}

// ---- body pass

void fetch_new_bodies(newmail_engine& ms) {
    user_settings& u = user(ms);
    const std::string mc = ms.setting(setting::mcache_kbytes);
    // An empty setting takes the default, while a negative number switches the cache limit off, as
    // the test of cache >= 0 below shows.
    const long cache = mc.empty() ? mcache_kbytes_default : number(mc);
    const bool headers_only = setting_true(ms, setting::set_status);
    const bool last_first = setting_true(ms, setting::last_first);
    ms.newmail.body_pass_over = false;
    int downloaded = 0;
    const int count = fld_cur(ms).count();
    for (int k = 0; k < count && !ms.newmail.body_pass_over && !ms.newmail.store_error; ++k) {
        const int pos = last_first ? count - 1 - k : k;
        index_rec& rec = fld_rec_at(ms, pos);
        if (!has(rec.field(fi_flags), "new,")) continue;
        // The number is looked up anew for each record, because a reconnect during this pass lists
        // the mailbox again and can change the numbering.
        const int n = uidl_find(ms, rec[fi_uidl]);
        if (n < 0) {
            // Only marked here: taking the record out now would shift the positions this loop is
            // stepping through. The second loop removes it.
            rec[fi_flags] = "deleted,";
            continue;
        }
        // Only complete downloads count towards this limit; a message that gets a stub does not
        // use it up.
        if (u.max_download_msgs >= 0 && downloaded >= u.max_download_msgs) {
            info(ms, fill_d("I7: Got %d msgs, leaving rest on POP server", downloaded));
            break;
        }
        // Mail for the parent skips the limits on size, cache and quota, because fetch_one removes
        // it from the folder again right after the forwarding attempt.
        if (!has(rec[fi_flags], "fwd_to_parent,")) {
            const int size = pop_list_size(ms, n);
            // Whole kbytes, rounded down, and a limit counts as reached at equality: with a limit
            // of 100, 102399 bytes give 99 and are downloaded, 102400 give 100 and become a stub.
            const long kb = size / 1024;
            // Swaps "new," for "rbody,". Without the first change newmail_sync would remove the
            // stub at the end of the check; the second tells later readers to get the body before
            // using the message.
            auto stub = [&](const std::string& text) {
                headers_only_stub(ms, pos, n, text, size);
                index_rec& r = fld_rec_at(ms, pos);
                add_word(r[fi_flags], "rbody,");
                flag_remove(r[fi_flags], "new,");
            };
            if (u.max_download_kbytes >= 0 && kb >= u.max_download_kbytes) {
                info(ms, fill_d("I8: Message of %d kbytes too large to download", kb));
                stub(fill_d("This message was too large to download (%d kbytes) so it has been left on the server.", kb));
                report_debugf("Part fetched %d and removed 'new'\n", pos);
                continue;
            }
            if (headers_only) {
                stub(lang_get("Headers only body has been left on the server."));
                report_debugf("Headers only fetched %d and removed 'new'\n", pos + 1);
                continue;
            }
            if (cache >= 0 && kb >= cache) {
                if (quota_exceeded(ms, size))
                    stub(lang_get("I10: Disk quota exceeded leaving rest on POP server"));
                else
                    stub(fill_d("I9: This message was too large to cache (%d kbytes) so it has been left on the server.", kb));
                report_debugf("Headers only fetched %d and removed 'new'\n", pos);
                continue;
            }
            // Ends the pass instead of writing a stub. The remaining records keep "new,",
            // newmail_sync drops them, and the messages wait on the server for a later check.
            if (quota_exceeded(ms, size)) {
                info(ms, lang_get("I10: Disk quota exceeded leaving rest on POP server"));
                break;
            }
        }
        if (fetch_one(ms, pos, n, false)) {
            ++downloaded;
            flag_remove(fld_rec_at(ms, pos)[fi_flags], "new,");
            report_debugf("Fetched %d and removed 'new'\n", pos);
        } else if (ms.newmail.store_error) {
            // The disk is full or failing: this and every later new record was never written and goes with
            // the new-mail sync; the messages stay on the server for the next check.
            break;
        } else {
            const std::string text = fill_d("I11: There was an error retrieving message %d from POP host.", pos);
            info(ms, text);
            headers_only_stub(ms, pos, n, text, 0);
            add_word(fld_rec_at(ms, pos)[fi_flags], "bad,");
        }
    }
    report_debug("Now process deletes");
    // Backwards, so that removing a record moves only those already visited.
    for (int pos = fld_cur(ms).count() - 1; pos >= 0; --pos) {
        if (has(fld_rec_at(ms, pos).field(fi_flags), "deleted,")) {
            report_debugf("Delete %d\n", pos);
            // A body stored by an interrupted check goes with its record.
            const std::string path = item_path(ms, 0, fld_rec_id(ms, pos));
            if (file_exists(path)) file_remove_diskuse(ms, path);
            fld_remove(ms, pos);
        }
    }
}

// ---- one download

namespace {

// After a failed RETR: QUIT (commits the DELEs sent), log in again and list
// afresh, since the server may have renumbered the messages.
void reconnect(newmail_engine& ms, int slot, int folder) {
    // Has to come before the QUIT, which makes the deletes of the old connection final; by then
    // the index must show them, or they must be undone.
    deletes_recorded(ms, folder);
    pop_quit(ms, 0);
    // Without a fresh listing no message number can be relied on, so body_pass_over stops the loop
    // in fetch_new_bodies.
    if (!pop_open(ms, slot) || (pop_stat(ms) == 0 && ms.pop.conn.count == 0)) ms.newmail.body_pass_over = true;
}

}  // namespace

// Returns 1 once the message was received and stored, even if the server then refuses its delete.
// On 0 the caller looks at store_error to tell a failing disk from a failed retrieval. refetch
// completes a stub in the folder that is loaded; without it the message is new mail for folder 0,
// and the rules may run.
int fetch_one(newmail_engine& ms, int pos, int n, bool refetch) {
    const int folder = refetch ? fld_cur_folder(ms) : 0;
    const int slot = open_slot(ms);
    index_rec& rec0 = fld_rec_at(ms, pos);
    int id = static_cast<int>(number(rec0[fi_id]));
    std::string path = item_path(ms, folder, id);
    if (!refetch) {
        // A file under the record's own number is what an interrupted check stored for it: replaced below.
        // Only a number that another record shares moves on.
        const auto same_id = [&](const index_rec& r) { return &r != &rec0 && r.field(fi_id) == rec0.field(fi_id); };
        const bool shared = std::any_of(fld_cur(ms).recs.begin(), fld_cur(ms).recs.end(), same_id);
        while (shared && file_exists(path)) {
            int& next = fld_nextid(ms);
            // The new number lies above both the counter and the old id. For id 7 and a counter of
            // 12 it is 12 and the counter becomes 13; with a counter of 5 it is 8, then 9. The
            // loop repeats while a file exists under the new number too.
            const int fresh = std::max(next, id + 1);
            next = fresh + 1;
            changed(ms);
            report_debugf("Duplicate message file name %s changed id to %d", path.c_str(), fresh);
            std::vector<std::string>& unstored = fld_cur(ms).unstored;
            // The list of unstored records refers to them by id, so it has to follow the change.
            // It must do so before rec0 is altered, since the old id is the value searched for.
            std::replace(unstored.begin(), unstored.end(), rec0[fi_id], std::to_string(fresh));
            id = fresh;
            rec0[fi_id] = std::to_string(id);
            path = item_path(ms, folder, id);
        }
    }
    // The message is received into a temporary file and renamed over the
    // item file at the end, so a failed download leaves a stub in place.
    mkdirs(path);
    // The temporary file sits in the same directory because rename works only within one file
    // system. The process id keeps two processes from writing to the same name.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    file_ptr fp(fopen_private(tmp, "wb"));
    ms.newmail.last_file = path;
    if (!fp) {
        store_failed(ms, path, errno);
        return 0;
    }
    auto failed = [&] {
        report_pending_error("Unable to fetch message\n");
        fp.reset();
        ::unlink(tmp.c_str());
        reconnect(ms, slot, folder);
        return 0;
    };
    if (!tcp_command(ms.pop.reader, "retr %d\r\n", n) || !ms.pop.reader.readln() || !pop_ok(ms.pop.reader.line)) return failed();

    long long bytes = 0;
    long lines = 0;
    bool attachment = false, header = true, after_begin = false, write_ok = true;
    int write_errno = 0;
    std::string out;
    // Keeps the errno of the first failed write, as later calls may overwrite it. The receiving
    // loop reads on after a failure: the reply has to be consumed up to its "." or the next
    // command on this connection would read message text as its answer.
    const auto wrote = [&](std::size_t n) {
        if (n == out.size()) return;
        if (write_ok) write_errno = errno;
        write_ok = false;
    };
    // An over-long line comes from the reader in pieces; they are joined
    // again, so the stored message has the server's line breaks only.
    bool continued = false;
    for (;;) {
        // If the connection ends before a whole line has come, the download has failed and a
        // reconnect follows. After that, what was received is kept and reported as possibly
        // incomplete.
        if (!ms.pop.reader.readln()) {
            if (lines == 0) return failed();
            report_pending_error(fill_d("Error fetching message %d - may be incomplete", id));
            break;
        }
        std::string_view line = ms.pop.reader.line;
        const bool cut = ms.pop.reader.line_cut;
        // The rest of a long line is plain data: a piece that happens to start with "." is neither
        // the end nor an escaped dot, so the tests below are skipped. A line that comes in three
        // pieces gets one line break, after the last, and counts as one line.
        if (continued) {
            continued = cut;
            out.assign(line);
            if (!cut) out += '\n';
            wrote(std::fwrite(out.data(), 1, out.size(), fp.get()));
            bytes += static_cast<long long>(out.size());
            if (!cut) ++lines;
            continue;
        }
        continued = cut;
        // A piece that is cut goes on in the next read, so even a lone dot is then not the end of
        // the message.
        if (line == "." && !cut) break;
        if (line.starts_with(".")) line.remove_prefix(1);
        if (line.empty()) header = false;
        out.clear();
        // A received line must never pass for the store's own flags line.
        if (header && line.starts_with("Brisel_flags:")) out = "X-";
        const std::string_view scan = line.substr(0, std::min(line.size(), fetch_scan_max));
        if (contains_nocase(scan, "base64")) attachment = true;
        // Looks for uuencoded data: a full line of it encodes 45 bytes and starts with the
        // character 32 + 45 = 77, 'M'. after_begin still describes the line before, so this test
        // must stay ahead of the assignment below.
        if (after_begin && !scan.empty() && (scan[0] == 'm' || scan[0] == 'M')) attachment = true;
        after_begin = scan.size() >= 6 && ascii_ncasecmp(scan, "begin ", 6) == 0;
        if (after_begin) report_debugf("found begin %s\n", std::string(line).c_str());
        out.append(line);
        if (!cut) out += '\n';
        wrote(std::fwrite(out.data(), 1, out.size(), fp.get()));
        // Counts what goes into the file, added prefix and single-character line ends included, so
        // it can differ from the size the server reports.
        bytes += static_cast<long long>(out.size());
        if (!cut) ++lines;
    }
    // Output is buffered, so a full disk may show up only at the flush or the close; both results
    // are checked before the file counts as good. The size is taken after the flush for the same
    // reason.
    if (std::fflush(fp.get()) != 0 && write_ok) {
        write_ok = false;
        write_errno = errno;
    }
    const long long size = file_size_fp(fp.get());
    if (std::fclose(fp.release()) != 0 && write_ok) {
        write_ok = false;
        write_errno = errno;
    }
    if (!write_ok) {
        ::unlink(tmp.c_str());
        store_failed(ms, path, write_errno);
        return 0;
    }
    // The message is whole on disk (under its temporary name): now its record, then the name.
    if (!fld_record_stored(ms, folder, pos)) {
        // errno is saved first because unlink may change it, and store_failed decides by it
        // whether the check stops.
        const int e = errno;
        ::unlink(tmp.c_str());
        store_failed(ms, fld_index_path(ms, folder), e);
        return 0;
    }
    // What lies under the final name is a stub or a leftover body. The rename would replace it
    // silently, and its size would stay in the user's disk use; removing it first takes that size
    // off.
    if (file_size(path) > 0) {
        report_debug("fetch_one: removing cached headers file and adjusting diskuse\n");
        file_remove_diskuse(ms, path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        store_failed(ms, path, e);
        return 0;
    }
    diskuse_add(ms, size);
    index_rec& rec = fld_rec_at(ms, pos);
    rec[fi_bytes] = std::to_string(bytes);
    rec[fi_lines] = std::to_string(lines);
    const bool to_parent = has(rec[fi_flags], "fwd_to_parent,");
    // Mail for the parent is left out here: its server copy may go only after the forwarding below
    // has worked.
    if (slot_deletes(ms, slot) && !to_parent) {
        if (tcp_command(ms.pop.reader, "dele %d\r\n", n)) ms.pop.conn.dele_sent = true;
        if (ms.pop.reader.readln() && pop_ok(ms.pop.reader.line)) {
            add_word(rec[fi_flags], "xdel,");
            // Remembered for deletes_recorded, which uses these ids to put the records back if the
            // DELE is undone.
            ms.newmail.deleted_ids.push_back(rec[fi_id]);
        } else {
            report_pending_error(fill_s("Deleting from host (%s) ", esc(ms, ms.pop.reader.line)));
            return 1;
        }
    }
    if (attachment) {
        add_word(rec[fi_flags], "file,");
        report_debug("Found attachment on message\n");
    }
    flag_remove(rec[fi_flags], "rbody,");
    if (to_parent) {
        // The server copy is deleted only if the message went. The local item is removed in both
        // cases, so after a failed forward the message is still held by the server.
        if (forward_to_parent(ms, pos)) {
            if (tcp_command(ms.pop.reader, "dele %d\r\n", n)) ms.pop.conn.dele_sent = true;
            if (!ms.pop.reader.readln() || !pop_ok(ms.pop.reader.line))
                report_debugf("Error deleting from host (%s) ", ms.pop.reader.line.c_str());
        }
        fld_item_del_at(ms, 0, pos);
        return 1;
    }
    // The rules file a message once, when the check downloads it; a stub
    // completed later (to show, copy or forward it) is not filed again.
    // A message the rules acted on before (fetched again after a logout emptied the inbox) is not
    // handled again: its server id is remembered while the server holds it.
    if (!refetch && ms.calls.do_rules) {
        const index_rec& r = fld_rec_at(ms, pos);
        const bool known_id = !r[fi_uidl].empty() && r[fi_uidl] != no_uidl_id;
        // Built before the rules run, as they may move the record or load another folder, after
        // which r must no longer be used.
        std::string key = known_id ? rules_done_key(r[fi_pophost], r[fi_popuser], r[fi_uidl]) : std::string();
        if (known_id && rules_done_has(user(ms), key)) {
            report_debugf("Rules already acted on %s\n", r[fi_uidl].c_str());
        } else {
            // Cleared before each call, so that the value read afterwards speaks of this message
            // alone. Only a message the rules acted on is remembered; the others are offered to
            // them again if fetched anew.
            ms.newmail.rules_acted = false;
            ms.calls.do_rules(pos);
            if (known_id && ms.newmail.rules_acted) {
                rules_done_add(user(ms), std::move(key));
                changed(ms);
            }
        }
    }
    return 1;
}

void headers_only_stub(newmail_engine& ms, int pos, int /*n*/, const std::string& text, int size) {
    index_rec& rec = fld_rec_at(ms, pos);
    const std::string path = item_path(ms, 0, static_cast<int>(number(rec[fi_id])));
    mkdirs(path);
    // Written whole under a temporary name, then the record, then the name, as a download is.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    file_ptr fp(fopen_private(tmp, "wb"));
    ms.newmail.last_file = path;
    if (!fp) {
        const int e = errno;
        report_error(fill_s(fill_s("E17: Cannot create (%s) (%s) \n", path), std::strerror(e)));
        store_failed(ms, path, e);
        return;
    }
    // A small message of its own: the known headers, the flags line that marks it as a stub, an
    // empty line and the explaining text. Empty headers are left out.
    std::string s;
    if (!rec[fi_subject].empty()) s += "Subject: " + rec[fi_subject] + "\n";
    if (!rec[fi_date].empty()) s += "Date: " + rec[fi_date] + "\n";
    if (!rec[fi_from].empty()) s += "From: " + rec[fi_from] + "\n";
    s += "Brisel_flags: rbody,\n";
    s += "\n" + text + "\n";
    bool ok = std::fwrite(s.data(), 1, s.size(), fp.get()) == s.size() && std::fflush(fp.get()) == 0;
    int e = errno;
    const long long fsize = file_size_fp(fp.get());
    if (std::fclose(fp.release()) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // The record shows the size of the message on the server, while disk use grows by the stub's
    // own size: a message of 5000000 bytes with a stub of 300 adds 300.
    rec[fi_bytes] = std::to_string(size);
    // The body is still on the server, even when the slot is set to delete after download, so this
    // overrides the "0" from the header pass.
    rec[fi_remote] = "1";
    if (ok && !fld_record_stored(ms, 0, pos)) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        store_failed(ms, path, e);
        return;
    }
    diskuse_add(ms, fsize);
}

// Completes a stub in the loaded folder and returns 1 when the body is there. quota_hit separates
// a refusal for lack of space from other failures. The record's flags change in memory only; the
// caller writes the folder, as forward_to_parent does.
int fetch_remote_body(newmail_engine& ms, int pos, int& quota_hit) {
    quota_hit = 0;
    index_rec& rec = fld_rec_at(ms, pos);
    // The account comes from the record itself, not from the open connection, since the message
    // may belong to another slot than the current one.
    const int slot = pophost_slot_find(ms, rec[fi_pophost], rec[fi_popuser]);
    if (slot < 0) {
        const int trash = user(ms).folders.trash;
        if (trash >= 0 && fld_copy_dest(ms) == trash)
            report_debug(lang_get("Cant retrieve remote message as no matching pophost setting - not serious we are "
                                  "deleting message anyway\n"));
        else
            report_error(lang_get("Cant retrieve remote message as no matching pophost setting\n"));
        return 0;
    }
    if (!pop_open(ms, slot)) report_error(lang_get("E10: pop_open failed\n"));
    if (pop_stat(ms) == 0) {
        report_error(lang_get("E11: Cant get uidl list\n"));
        return 0;
    }
    // Message numbers hold for one POP session only, so the message has to be found again by its
    // unique id.
    const int n = uidl_find(ms, rec[fi_uidl]);
    if (n < 0) {
        report_error(lang_get("E12: Message must have been deleted"));
        fld_rec_at(ms, pos)[fi_flags] = "deleted,";
        return 0;
    }
    if (user(ms).disk_quota > 0) {
        const int size = pop_list_size(ms, n);
        if (quota_exceeded(ms, size)) {
            std::string who = ms.login_name;
            report_pending_error(fill_s("E13: Disk quota exceeded (%s) leaving msg on POP server", esc(ms, who)));
            quota_hit = 1;
            return 0;
        }
    }
    if (fetch_one(ms, pos, n, true)) {
        index_rec& r = fld_rec_at(ms, pos);
        flag_remove(r[fi_flags], "rbody,");
        // Where the slot deletes, fetch_one has just sent the DELE, and the record must no longer
        // count on a server copy.
        r[fi_remote] = slot_deletes(ms, slot) ? "0" : "1";
        report_debug("Fetched 1 and removed flag 'rbody,'\n");
        return 1;
    }
    report_error(fill_d("E14: There was an error retrieving message %d from POP host.", n));
    add_word(fld_rec_at(ms, pos)[fi_flags], "bad,");
    return 0;
}

// ---- sync and cache emptying

int newmail_sync(newmail_engine& ms) {
    // "new," is tested first, so a record whose body was not fetched goes even though it was
    // listed. Next, "rkeep," saves what this check has listed. What is left goes only if it has a
    // server copy under this same host and user; records of other accounts and those with
    // fi_remote "0" stay. The result tells the caller to write the folder.
    const int slot = open_slot(ms);
    const std::string host = slot_rec(ms, slot).host.value_or("");
    const std::string puser = slot_rec(ms, slot).user.value_or("");
    int any = 0;
    for (int pos = fld_cur(ms).count() - 1; pos >= 0; --pos) {
        index_rec& rec = fld_rec_at(ms, pos);
        const std::string path = item_path(ms, 0, static_cast<int>(number(rec[fi_id])));
        if (has(rec[fi_flags], "new,")) {
            if (file_remove_diskuse(ms, path) != 0)
                report_debugf("Empty new: Cannot remove file %s %s\n", rec[fi_id].c_str(), std::strerror(errno));
            else
                report_debugf("Empty new: Removed file %s\n", path.c_str());
            fld_remove(ms, pos);
            any = 1;
        } else if (has(rec[fi_flags], "rkeep,")) {
            flag_remove(rec[fi_flags], "rkeep,");
            any = 1;
        } else if (rec[fi_remote] == "1" && rec[fi_pophost] == host && rec[fi_popuser] == puser) {
            if (file_remove_diskuse(ms, path) != 0)
                report_pending_error("Empty new: no rkeep Cannot remove file " + rec[fi_id] + " " +
                                     std::strerror(errno) + "\n");
            else
                report_debugf("Empty new: no rkeep Removed file %s\n", path.c_str());
            fld_remove(ms, pos);
            any = 1;
        }
    }
    if (any) changed(ms);
    return any;
}

// Works on the loaded records only and writes nothing; the result tells whether a record changed.
int unseen_clear(newmail_engine& ms) {
    int any = 0;
    for (auto& r : fld_cur(ms).recs)
        if (r.field(fi_flags).find("unseen,") != std::string_view::npos && flag_remove(r[fi_flags], "unseen,")) any = 1;
    return any;
}

namespace {

// An ordinary call logs its steps in any case; a purge does so only if the log word "purge" is
// set.
bool purge_debug(bool purge) { return !purge || report_log_word("purge"); }

// The removal of the new-mail cache's files: the file of every record of
// folder 0 that `pick` chooses is removed; the record is kept as "new,"
// under keep_index, else marked deleted. A file that does not go keeps its
// record as it is and is told to `failed` (errno tells why). The count of
// files removed.
template <class Pick, class Failed>
int remove_cached(newmail_engine& ms, Pick pick, Failed failed) {
    const bool keep = setting_true(ms, setting::keep_index);
    int removed = 0;
    // Records are marked here, not taken out, so positions stay valid during the loop and for the
    // callbacks.
    for (int pos = 0; pos < fld_cur(ms).count(); ++pos) {
        index_rec& rec = fld_rec_at(ms, pos);
        const std::string path = item_path(ms, 0, fld_rec_id(ms, pos));
        if (!pick(pos, rec, path)) continue;
        if (file_remove_diskuse(ms, path) != 0) {
            failed(pos, rec, path);
            continue;
        }
        ++removed;
        // With keep_index the "new," word makes the next body pass download the message again, as
        // long as the server still lists it.
        if (keep)
            add_word(rec[fi_flags], "new,");
        else
            fld_mark_deleted(ms, pos);
    }
    return removed;
}

}  // namespace

int empty_newmail(newmail_engine& ms, bool purge) {
    const bool dbg = purge_debug(purge);
    if (!fld_readxov(ms, 0, false)) return 0;
    changed(ms);
    unseen_clear(ms);
    // The first slot decides which way is taken. The call passes all as true, so cached records of
    // every account are considered.
    if (slot_deletes(ms, 0)) {
        if (dbg) report_debug("empty_newmail: Using empty_remote_newmail instead  as pop_delete true\n");
        return empty_remote_newmail(ms, true, purge);
    }
    if (fld_cur(ms).count() == 0) {
        if (dbg) report_debug("New mail cache empty");
        return 0;
    }
    if (dbg) report_debug("Emptying new mail cache");
    // A record with an empty fi_remote is treated as having a server copy here, whereas
    // empty_remote_newmail leaves such a record alone.
    const int removed = remove_cached(
        ms, [](int, index_rec& rec, const std::string&) { return rec.field(fi_remote) == "1" || rec.field(fi_remote).empty(); },
        [](int, index_rec& rec, const std::string&) {
            report_pending_error("NM: Cannot remove file " + rec[fi_id] + " " + std::strerror(errno) + "\n");
        });
    if (removed > 0) {
        fld_write(ms, 0);
        return removed;
    }
    return 0;
}

int empty_remote_newmail(newmail_engine& ms, bool all, bool purge) {
    const bool dbg = purge_debug(purge);
    bool all_delete = true;
    // If every slot deletes after download, the local copies are the only ones, so without purge
    // nothing is emptied. A single slot that keeps its mail is enough to go on, and fi_remote then
    // decides record by record.
    for (int s = 0; s < k_pop_slots; ++s)
        if (!slot_deletes(ms, s)) all_delete = false;
    if (all_delete && !purge) {
        if (dbg) report_debug("Not emptying remote new mail cache as no del from server settings");
        return 0;
    }
    if (!fld_readxov(ms, 0, false)) {
        if (dbg) report_debug("Not emptying remote new mail cache as fld read failed");
        return 0;
    }
    if (fld_cur(ms).count() == 0) {
        if (dbg) report_debug("Remote new mail cache empty");
        return 0;
    }
    if (dbg) report_debug("Emptying remote new mail cache");
    changed(ms);
    unseen_clear(ms);
    const int slot = user(ms).pop_cur;
    const std::string host = slot_rec(ms, slot).host.value_or("");
    const std::string puser = slot_rec(ms, slot).user.value_or("");
    // Chooses records that can be fetched again: fi_remote must be "1", and unless all is set they
    // must belong to the current slot's host and user.
    auto mine = [&](int pos, index_rec& rec, const std::string& path) {
        if (rec[fi_remote].empty()) {
            if (dbg) report_debugf("no remote setting for msg %d", pos);
            return false;
        }
        if (rec[fi_remote] == "1" && (all || (rec[fi_pophost] == host && rec[fi_popuser] == puser))) return true;
        if (purge && dbg) report_debugf("ER: Keeping local item %d %s", pos, path.c_str());
        return false;
    };
    const int removed = remove_cached(ms, mine, [dbg](int pos, index_rec&, const std::string&) {
        if (dbg) report_debugf("ER: Cannot remove file %d %s\n", pos, std::strerror(errno));
    });
    if (removed == 0) return 0;
    // remove_cached only marked the records, so they are taken out here, from the end so that the
    // positions still to come do not move. Under keep_index they have "new," instead and stay.
    for (int pos = fld_cur(ms).count() - 1; pos >= 0; --pos)
        if (fld_rec_at(ms, pos)[fi_flags] == "deleted,") fld_remove(ms, pos);
    fld_write(ms, 0);
    return removed;
}

int trash_empty(newmail_engine& ms, bool purge) {
    const bool dbg = purge_debug(purge);
    const int trash = user(ms).folders.trash;
    // A negative number means that the user has no trash folder set.
    if (trash < 0) {
        report_pending_error(fill_d(fill_d("Folder out of range %d (0,%d)\n", trash), k_folder_slots));
        return 0;
    }
    if (!fld_readxov(ms, trash, false)) return 0;
    changed(ms);
    if (fld_cur(ms).count() == 0) {
        if (dbg) report_debug("Trash empty");
        return 0;
    }
    int removed = 0;
    for (int pos = 0; pos < fld_cur(ms).count(); ++pos) {
        const std::string path = item_path(ms, trash, fld_rec_id(ms, pos));
        if (file_remove_diskuse(ms, path) != 0) {
            report_pending_error("Trash: Cannot remove file " + std::to_string(trash) + " " + std::strerror(errno) +
                                 "\n");
        } else {
            if (dbg) report_debugf("Removed deleted item %s\n", path.c_str());
            ++removed;
        }
        // The record is marked even if its file could not be removed, unlike in remove_cached. The
        // count returned covers removed files only.
        fld_mark_deleted(ms, pos);
    }
    fld_write(ms, trash);
    return removed;
}

int forward_to_parent(newmail_engine& ms, int pos) {
    const std::string parent = user(ms).parent ? bare(*user(ms).parent) : "";
    if (parent.empty()) return 0;
    // Serves calls made for a stub. fetch_one takes "rbody," off before it calls this function, so
    // a message just downloaded is not fetched a second time from here.
    if (has(fld_rec_at(ms, pos)[fi_flags], "rbody,")) {
        int quota = 0;
        if (fetch_remote_body(ms, pos, quota))
            fld_write(ms, fld_cur_folder(ms));
        else
            report_pending_error(lang_get("pop read of remote msg failed\n"));
    }
    // The message has to be in the buffer before the resend; if it cannot be read the result is 0,
    // and fetch_one then leaves the server copy in place.
    if (!msg_read_file(ms, "0", fld_rec_at(ms, pos)[fi_id])) return 0;
    report_debugf("Forwarding message to parent %s", parent.c_str());
    if (!ms.calls.resend_to_parent) return 0;
    return ms.calls.resend_to_parent(parent, fld_rec_at(ms, pos));
}
