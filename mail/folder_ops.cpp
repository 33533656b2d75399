/*
 * Copies, deletes and moves messages between numbered folders, files sent mail, collects the
 * ticked messages and edits the folder name table. One static ops_state holds the installed
 * environment, the last copy destination and the selection, and the folder table and disk-use
 * counter are reached through it. Most operations work on the currently loaded folder, so a copy
 * expects its source to be loaded already, while deletes and moves load it themselves. A move is a
 * copy followed by a delete of just those messages whose copy succeeded, with a server delete in
 * between for folder 0. File copies and removals adjust the disk-use counter as they go.
 */
#include "mail/folder_ops.h"

#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "mail/file_sizes.h"
#include "mail/diskuse.h"
#include "mail/folder_names.h"
#include "mail/pop3.h"
#include "lib/decimal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// own_diskuse and own_table are used when the environment gives no pointer, so the functions below
// need no null checks of their own.
struct ops_state {
    fld_ops_env env;
    int copy_dest = -1;
    std::vector<int> selection;
    int own_diskuse = 0;
    fld_name_table own_table;
};

ops_state& ops() {
    static ops_state s;
    return s;
}

// Returns a reference so that additions and subtractions land directly in the caller's counter.
// The object behind env.diskuse must therefore outlive its installation here.
int& diskuse() {
    ops_state& o = ops();
    return o.env.diskuse ? *o.env.diskuse : o.own_diskuse;
}

fld_name_table& table() {
    ops_state& o = ops();
    return o.env.folders ? *o.env.folders : o.own_table;
}

int& folder_count() { return table().count; }
int trash_folder() { return table().trash; }
int copies_folder() { return table().copies; }

std::string esc(std::string_view text) {
    const fld_ops_env& e = ops().env;
    return e.html_escape ? e.html_escape(text) : std::string(text);
}

// An empty result can mean an unnamed slot or a number out of range; slot_named tells whether a
// name is set.
std::string slot_name(int n) {
    if (n < 0 || n >= k_folder_slots) return {};
    const std::optional<std::string>& name = table().names[static_cast<std::size_t>(n)];
    return name ? *name : std::string();
}

bool slot_named(int n) { return n >= 0 && n < k_folder_slots && table().names[static_cast<std::size_t>(n)]; }

int table_slots() { return k_folder_slots; }

// These three slots can be neither renamed nor deleted. A trash or copies number of -1 means there
// is none and matches no real slot.
bool fixed_slot(int n) { return n == 0 || n == trash_folder() || n == copies_folder(); }

// The error of the last failed file operation of this module.
int last_errno = 0;

// Removes the file at the loaded position and marks the record deleted.
void delete_at(int folder, int pos) {
    std::string path = item_path(folder, fld_rec_id(pos));
    // A file that cannot be removed is reported, but the record is still marked deleted. The index
    // is not written here: the caller does that, once for a whole batch.
    if (file_remove_diskuse(path) != 0)
        fld_pendingf("Del Item: Cannot remove file %d %s\n", pos, std::strerror(last_errno));
    fld_settings_changed();
    fld_mark_deleted(pos);
}

// Closes the descriptor on every return path. A value of -1 means nothing is open, so code that
// closes by hand must set it to -1 first.
struct fd_closer {
    int fd = -1;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void fld_ops_install(fld_ops_env env) {
    ops().env = std::move(env);
    // A caller's own handler is kept; the default is filled in just when none was given, so
    // fld_items_move finds one after installation.
    if (!ops().env.pop_delete_item) ops().env.pop_delete_item = [](int pos) { pop_delete_item(pos); };
    // The server delete finds its record by position in the loaded folder.
    pop_item_source_set([](int pos) -> std::optional<pop_item_ref> {
        // The position comes from outside this module and may not fit the folder loaded now, so it
        // is checked before the record is read.
        if (pos < 0 || pos >= fld_cur().count()) return std::nullopt;
        const index_rec& r = fld_rec_at(pos);
        return pop_item_ref{r[fi_remote], r[fi_uidl], r[fi_pophost], r[fi_popuser]};
    });
    fld_ops_reset();
}

fld_ops_env& fld_ops_get() { return ops().env; }

void fld_ops_reset() {
    ops().copy_dest = -1;
    ops().selection.clear();
}

int fld_copy_dest() { return ops().copy_dest; }

// ---- disk use

int file_copy_diskuse(const std::string& src, const std::string& dst) {
    fd_closer in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        last_errno = errno;
        fld_pendingf("Cannot open/read (%s %s)  ", src.c_str(), std::strerror(last_errno));
        return 0;
    }
    // O_EXCL makes the copy fail when the destination exists, so a stored message is not
    // overwritten. It also means that the unlink after a failed copy removes a file created by
    // this call.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    fd_closer out{::open(dst.c_str(), flags, 0600)};
    // ENOENT here usually means that the folder's directory has not been made yet. mkdirs creates
    // everything before the last slash, and the open is tried once more.
    if (out.fd < 0 && errno == ENOENT) {
        mkdirs(dst);
        out.fd = ::open(dst.c_str(), flags, 0600);
    }
    if (out.fd < 0) {
        last_errno = errno;
        fld_pendingf("Cannot write/create (%s) ", std::strerror(last_errno));
        return 0;
    }
    long long copied = 0;
    char buf[file_copy_block];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            last_errno = errno;
            break;
        }
        if (n == 0) break;
        ssize_t w = ::write(out.fd, buf, static_cast<std::size_t>(n));
        if (w != n) {
            ok = false;
            // A short write sets no errno, so a full disk is assumed for the message; otherwise a
            // stale error would be shown.
            last_errno = w < 0 ? errno : ENOSPC;
            break;
        }
        copied += n;
    }
    // Closed by hand because close can report a write error that write itself did not. Clearing
    // out.fd first keeps the destructor from closing the same number again, which might by then
    // belong to another file.
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        last_errno = errno;
    }
    if (!ok) {
        ::unlink(dst.c_str());  // never leave half a message behind
        return 0;
    }
    report_debugf("Diskuse %d + %lld copy", diskuse(), copied);
    // Counted after the close has succeeded, so a failed copy leaves the total unchanged.
    diskuse() += static_cast<int>(copied);
    fld_settings_changed();
    return 1;
}

int file_remove_diskuse(const std::string& path) {
    if (path.empty()) return 0;
    // The size has to be read before the unlink; afterwards there is no file to measure.
    long long size = file_size(path);
    if (::unlink(path.c_str()) != 0) {
        last_errno = errno;
        return -1;
    }
    report_debugf("Diskuse %d - %lld removed %s", diskuse(), size, path.c_str());
    diskuse() -= static_cast<int>(size);
    fld_settings_changed();
    // A total below zero proves that the counter had drifted: with 500 recorded, removing an
    // 800-byte file gives -300, and the folders are then recounted from disk.
    if (diskuse() < 0) {
        report_debug("Error: Diskuse negative recalculated");
        recalc_diskuse();
    }
    return 0;
}

void recalc_diskuse() {
    // This calls the three-argument overload from mail/diskuse.h, which stores the new sum through
    // the reference that diskuse() returns.
    recalc_diskuse(fld_env_get().user_dir, table(), diskuse());
    fld_settings_changed();
}

// ---- copy, delete, move

int fld_items_copy(int src, std::span<const int> items, int dst, std::vector<char>* ok) {
    // Works in two passes: the first gathers records from the loaded source, the second appends
    // them to the destination and copies the files. The source must be loaded on entry. ok runs
    // parallel to items, and the result counts the entries set in it.
    ops_state& o = ops();
    o.copy_dest = dst;
    if (ok) ok->assign(items.size(), 0);
    // Each job owns a copy of its record, because the destination takes the place of the source as
    // the loaded folder before the records are appended. k remembers the place in items, since
    // skipped messages make the job list shorter.
    struct copy_job {
        std::size_t k;
        int item;
        index_rec rec;
    };
    std::vector<copy_job> jobs;
    bool src_changed = false;
    // Built once, so that a large selection does not search the whole folder again for each
    // message.
    std::unordered_map<int, int> where = fld_id_positions();
    for (std::size_t k = 0; k < items.size(); ++k) {
        int item = items[k];
        report_debugf("fld_item_copy %d:%d -> %d\n", src, item, dst);
        auto hit = where.find(item);
        int pos = hit == where.end() ? -1 : hit->second;
        if (pos < 0) {
            report_debugf("Cant find message %d\n", item);
            continue;
        }
        // A record flagged "rbody," still has its body on the mail server, so the body is fetched
        // before there is a file to copy.
        if (fld_rec_at(pos)[fi_flags].find("rbody,") != std::string::npos) {
            bool fetched = o.env.fetch_remote_body && o.env.fetch_remote_body(pos);
            if (fetched) {
                src_changed = true;
            } else if (dst == trash_folder()) {
                report_debug(
                    "pop read of remote message failed, probably pophost setting was removed, not serious as we "
                    "are deleting message anyway\n");
            } else {
                // Without its body the message would be lost by a move: no copy.
                fld_pending(lang_get("pop read of remote message failed\n"));
                continue;
            }
        }
        // Taken after the fetch, so it includes whatever the fetch changed in the record. The
        // remote field is cleared in the copy alone; the source record keeps its value, which the
        // server delete of a move still reads.
        copy_job j{k, item, fld_rec_at(pos)};
        j.rec[fi_remote] = "0";
        jobs.push_back(std::move(j));
    }
    // Must happen while the source is still the loaded folder, before the destination is read.
    if (src_changed) fld_write(src);
    if (jobs.empty()) return 0;
    // Sets the loaded source aside so that fld_vec_pop can bring it back. Any return added below
    // this line needs its own pop, or the caller would go on with the wrong folder loaded.
    fld_vec_push();
    if (!fld_readxov(dst, false)) {
        fld_vec_pop();
        return 0;
    }
    int done = 0;
    bool dst_changed = false;
    for (copy_job& j : jobs) {
        // Saved first because the record is moved into fld_append, and the duplicate message still
        // needs the subject.
        std::string subject = j.rec[fi_subject];
        int id = fld_append(std::move(j.rec));
        // A duplicate counts as success without a file copy: the destination already holds the
        // message, so a move may go on to delete the source.
        if (id == fld_duplicate) {
            report_debugf("Message (%s) already in destination folder\n", subject.c_str());
        } else if (id < 0) {
            continue;
        } else {
            std::string from = item_path(src, j.item), to = item_path(dst, id);
            if (!file_copy_diskuse(from, to)) {
                fld_pendingf("Could not copy file %s %s\n", from.c_str(), std::strerror(last_errno));
                // the record must not stay without its file
                int pos = fld_find_id(id);
                if (pos >= 0) fld_mark_deleted(pos);
                dst_changed = true;
                continue;
            }
            report_debugf("Copy file %s -> %s\n", from.c_str(), to.c_str());
        }
        if (ok) (*ok)[j.k] = 1;
        ++done;
    }
    if (dst_changed) fld_write(dst);
    fld_vec_pop();
    return done;
}

int fld_item_copy(int src, int item, int dst) {
    std::vector<char> ok;
    int one[] = {item};
    fld_items_copy(src, one, dst, &ok);
    return ok[0] ? 1 : 0;
}

// Expects the folder to be loaded and pos to be a valid position in it; neither is checked here.
int fld_item_del_at(int folder, int pos) {
    delete_at(folder, pos);
    fld_write(folder);
    return 1;
}

int fld_items_del(int folder, std::span<const int> items) {
    if (!fld_readxov(folder, false)) return 0;
    int n = 0;
    std::unordered_map<int, int> where = fld_id_positions();
    for (int item : items) {
        auto hit = where.find(item);
        int pos = hit == where.end() ? -1 : hit->second;
        // Missing ids and records already marked deleted are skipped and not counted: with items 4
        // and 9 where 9 is gone, the result is 1.
        if (pos < 0 || fld_rec_at(pos)[fi_flags] == "deleted,") {
            report_debugf("Could not find id to del %d\n", item);
            continue;
        }
        delete_at(folder, pos);
        ++n;
    }
    if (n > 0) fld_write(folder);
    return n;
}

int fld_item_del(int folder, int item) {
    int one[] = {item};
    return fld_items_del(folder, one) > 0 ? 1 : 0;
}

int fld_items_move(int src, std::span<const int> items, int dst) {
    if (src == dst) {
        fld_pending(lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    if (!fld_readxov(src, false)) return 0;
    std::vector<char> ok;
    // ok is sized to items before the copy can return early, so indexing it below is valid even
    // when nothing was copied.
    fld_items_copy(src, items, dst, &ok);
    std::vector<int> moved;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (ok[k]) moved.push_back(items[k]);
    if (moved.empty()) return 0;
    const fld_ops_env& e = ops().env;
    // The server delete finds a record by its position in the loaded source, so it has to run
    // before fld_items_del marks the records deleted.
    if (src == 0 && e.pop_delete_item) {
        std::unordered_map<int, int> where = fld_id_positions();  // the loaded source, as the deletes will see it
        for (int item : moved) {
            auto hit = where.find(item);
            if (hit != where.end()) e.pop_delete_item(hit->second);
        }
    }
    fld_items_del(src, moved);
    return static_cast<int>(moved.size());
}

int fld_item_move_to(int src, int item, int dst) {
    report_debugf("move %d to folder %d\n", item, dst);
    if (src == dst) {
        fld_pending(lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    int one[] = {item};
    if (!fld_readxov(src, false)) return 0;
    fld_items_move(src, one, dst);
    return 1;
}

void fld_items_to_trash(int folder, std::span<const int> items) {
    const fld_ops_env& e = ops().env;
    // Nothing is copied when there is no trash folder, when the messages are already in it, or
    // when it is disabled. This function just copies from the loaded folder; removing the
    // originals is left to the caller.
    if (trash_folder() < 0 || folder == trash_folder() || e.trash_disabled) return;
    fld_items_copy(folder, items, trash_folder());
}

// ---- filing sent mail

int fld_add_file(const std::string& path, int lines, bool attachments) {
    const fld_ops_env& e = ops().env;
    if (!e.copyself || copies_folder() < 0) return 0;
    report_debugf("Adding message %s to folder %d isattach=%d\n", path.c_str(), copies_folder(),
                  attachments ? 1 : 0);
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        report_debugf("Could not open %s\n", path.c_str());
        return 0;
    }
    index_rec rec;
    // Lives outside the callback so that rec_header_line can carry its state from one header line
    // to the next.
    int last = -1;
    read_header_lines(fp, [&](std::string_view line) {
        rec_header_line(rec, last, line);
        return true;
    });
    long long size = file_size_fp(fp);
    std::fclose(fp);
    rec[fi_uidl] = std::to_string(static_cast<long long>(std::time(nullptr)));
    rec[fi_bytes] = std::to_string(size);
    // A negative count means the caller does not know the number of lines, and the field is left
    // as the headers gave it.
    if (lines >= 0) rec[fi_lines] = std::to_string(lines);
    if (rec[fi_subject].empty()) rec[fi_subject] = lang_get("(no subject)");
    // Depends on the uidl assigned above: a message without an id of its own gets the current time
    // in seconds as its id.
    if (rec[fi_message_id].empty()) rec[fi_message_id] = rec[fi_uidl];
    if (attachments) flag_add(rec[fi_flags], "file,");
    int folder = copies_folder();
    if (!fld_readxov(folder, false)) return 0;
    int id = fld_append(std::move(rec));
    // The copy is already in the folder, so the caller gets 1 as for a new one.
    if (id == fld_duplicate) {
        report_debug("Already have a copy in folder so not copying\n");
        return 1;
    }
    if (id < 0) return 0;
    if (!file_copy_diskuse(path, item_path(folder, id))) {
        fld_pendingf("Could not copy file %s %s\n", path.c_str(), std::strerror(last_errno));
        // Takes back the record just appended, so that the index does not list a message whose
        // file is absent.
        int pos = fld_find_id(id);
        if (pos >= 0) fld_mark_deleted(pos);
        fld_write(folder);
        return 0;
    }
    return 1;
}

// ---- selection and pages

std::vector<int>& fld_selection() { return ops().selection; }

// Walks the loaded folder's records and asks the request about each, so an id that is not in the
// folder cannot be selected. Results are added to the existing selection; fld_ops_reset empties
// it.
int get_selected_items(const fld_request_item& item) {
    std::vector<int>& sel = ops().selection;
    for (const index_rec& r : fld_cur().recs) {
        // Checked before each record because an earlier call may already have filled the list.
        if (static_cast<int>(sel.size()) >= fld_selection_max) break;
        std::string name = "sel_" + r[fi_id];
        std::optional<std::string> v = item ? item(name) : std::nullopt;
        report_debugf("Check for %s=%s\n", name.c_str(), v ? v->c_str() : "");
        if (v && *v == "on") {
            sel.push_back(dec_int_wrapped(r[fi_id]));
            if (static_cast<int>(sel.size()) == fld_selection_max) {
                fld_pendingf(lang_get("Too many messages selected processing first %d").c_str(), fld_selection_max);
                break;
            }
        }
    }
    return static_cast<int>(sel.size());
}

std::string fld_option_list(int selected, bool separator_empty, bool show_trash) {
    const fld_ops_env& e = ops().env;
    std::string out;
    if (separator_empty) out = "<option value=\"0\">";
    int count = std::min(folder_count(), table_slots());
    for (int i = 0; i < count; ++i) {
        if (!slot_named(i)) continue;
        std::string name = slot_name(i);
        if (i == trash_folder() && e.trash_disabled && !show_trash) continue;
        std::string num = esc(std::to_string(i)).substr(0, fld_option_cut);
        std::string nm = esc(name).substr(0, fld_option_cut);
        // Slot 0 adds its bare name, which becomes the text of the option opened above when
        // separator_empty is set.
        if (i == 0)
            out += nm;
        else if (i == selected)
            out += "<option selected value=\"" + num + "\">" + nm;
        else
            out += "<option value=\"" + num + "\">" + nm;
        // The last slot gets no closing tag, which HTML allows for an option.
        if (i != count - 1) out += "</option>\n";
        // Tested after an entry has been added, so the text can pass the limit by one entry but is
        // not cut in the middle of one.
        if (out.size() > fld_option_text_max) break;
    }
    return out;
}

std::optional<std::string> fld_name(int folder) {
    if (folder == fld_held) return lang_get("held");
    if (folder < fld_held || folder >= k_folder_slots) return std::nullopt;
    if (!slot_named(folder)) return std::nullopt;
    return slot_name(folder);
}

// ---- folder table

int fld_create_named(std::string_view newname, int maxlength) {
    std::size_t limit = maxlength > 0 ? static_cast<std::size_t>(maxlength) : fld_name_default_max;
    // The cap holds whatever the caller asks for: a maxlength of 600 becomes 511, while 0 or less
    // selects the default.
    limit = std::min<std::size_t>(limit, 511);
    std::string name(newname.substr(0, std::min(limit, newname.size())));
    int& count = folder_count();
    // The look-up uses the shortened name, so two long names that differ just beyond the limit
    // count as the same folder.
    if (fld_find_name(table(), name) >= 0) {
        fld_pending(lang_get("Sorry, that folder already exists"));
        return -1;
    }
    if (name.empty()) {
        fld_pending(lang_get("Sorry, no name specified for new folder"));
        return -1;
    }
    int slots = table_slots();
    int slot = -1;
    // A slot freed by a delete is used again before the table grows. With count 5 and slot 3
    // unnamed, the new folder gets 3 and count stays 5; with no gap it gets 5 and count becomes 6.
    for (int i = 0; i < std::min(count, slots); ++i)
        if (!slot_named(i)) {
            slot = i;
            break;
        }
    if (slot < 0) {
        if (count >= slots) {
            fld_pendingf(lang_get("folder out of range %d (0-%d)").c_str(), count, k_folder_slots);
            return -1;
        }
        slot = count++;
    }
    table().names[static_cast<std::size_t>(slot)] = name;
    fld_settings_changed();
    return slot;
}

int fld_rename_slot(int n, std::string_view newname) {
    if (fixed_slot(n)) {
        fld_pendingf(lang_get("Cant rename that folder %s").c_str(), esc(slot_name(n)).c_str());
        return 0;
    }
    int count = folder_count();
    // count is limited to the table size before the comparison, so a count that is too large
    // cannot let n run past the array.
    if (n < 1 || n >= k_folder_slots || n >= std::min(count, table_slots()) || !slot_named(n)) {
        fld_pendingf(lang_get("folder out of range %d (0-%d)").c_str(), n, k_folder_slots);
        return 0;
    }
    if (newname.empty()) {
        fld_pending(lang_get("Cant rename to blank folder name"));
        return 0;
    }
    if (fld_find_name(table(), newname) >= 0) {
        fld_pending(lang_get("Sorry, that folder already exists"));
        return 0;
    }
    table().names[static_cast<std::size_t>(n)] = std::string(newname);
    fld_settings_changed();
    return 1;
}

// Returns 1 when the slot was freed, 0 when the request was refused or the folder could not be
// read, and -1 when the slot had no name.
int fld_delete_slot(int n, std::string_view fixed_folders) {
    if (fixed_slot(n)) {
        fld_pendingf(lang_get("Cannot delete that folder %s").c_str(), esc(slot_name(n)).c_str());
        return 0;
    }
    if (n < 0 || n >= k_folder_slots) {
        fld_pendingf(lang_get("folder out of range %d (0-%d)").c_str(), n, k_folder_slots);
        return 0;
    }
    if (!slot_named(n)) return -1;
    std::string name = slot_name(n);
    // Loads the folder so that the test for remaining messages below looks at this folder; it
    // stays loaded afterwards.
    if (!fld_readxov(n, false)) return 0;
    if (pattern_list_match(fixed_folders, name)) {
        fld_pendingf(lang_get("That folder %s cannot be deleted").c_str(), esc(name).c_str());
        return 0;
    }
    if (fld_cur().count() > 0) {
        fld_pendingf(lang_get("Cannot delete folder %s as it contains %d items\n").c_str(), esc(name).c_str(),
                     fld_cur().count());
        return 0;
    }
    std::string dir = fld_dir(n);
    ::unlink(fld_index_path(n).c_str());
    ::unlink(fld_index_tmp(n).c_str());
    // rmdir removes just an empty directory, hence the index files go first. If other files
    // remain, the directory stays, but the slot is freed all the same.
    if (::rmdir(dir.c_str()) == 0) report_debugf("r_fld_delete: removed folder directory (%.200s)\n", dir.c_str());
    // count is not lowered, so the numbers of other folders, which are also their directory names,
    // do not shift.
    table().names[static_cast<std::size_t>(n)].reset();
    fld_settings_changed();
    return 1;
}
