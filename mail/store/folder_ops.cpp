#include "mail/store/folder_ops.h"

#include "lib/checks.h"
#include "lib/decimal.h"
#include "lib/fd_write.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "mail/store/file_sizes.h"
#include "mail/store/diskuse.h"
#include "mail/core/folder_names.h"
#include "mail/store/store_engine.h"

#include <algorithm>
#include <csignal>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int& diskuse(store_engine& ms) { return ms.settings_of_user().diskuse; }

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

fld_name_table& table(store_engine& ms) { return ms.settings_of_user().folders; }

int& folder_count(store_engine& ms) { return table(ms).count; }
int trash_folder(store_engine& ms) { return table(ms).trash; }
int copies_folder(store_engine& ms) { return table(ms).copies; }

std::string esc(store_engine& ms, std::string_view text) { return ms.rq().html_escape(text); }

std::string slot_name(store_engine& ms, int n) {
    if (n < 0 || n >= k_folder_slots) return {};
    const std::optional<std::string>& name = table(ms).names[static_cast<std::size_t>(n)];
    return name ? *name : std::string();
}

bool slot_named(store_engine& ms, int n) { return n >= 0 && n < k_folder_slots && table(ms).names[static_cast<std::size_t>(n)]; }

int table_slots() { return k_folder_slots; }

bool fixed_slot(store_engine& ms, int n) { return n == 0 || n == trash_folder(ms) || n == copies_folder(ms); }

// Removes the file at the loaded position and marks the record deleted.
void delete_at(store_engine& ms, int folder, int pos) {
    std::string path = item_path(ms, folder, fld_rec_id(ms, pos));
    if (file_remove_diskuse(ms, path) != 0)
        fld_pendingf(ms, "Del Item: Cannot remove file %d %s\n", pos, std::strerror(ms.ops.last_errno));
    fld_settings_changed(ms);
    fld_mark_deleted(ms, pos);
}

struct fd_closer {
    int fd = -1;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void fld_pop_delete(store_engine& ms, int pos) { ms.server_delete_at(pos); }

void fld_ops_reset(store_engine& ms) {
    ms.ops.copy_dest = -1;
    ms.ops.selection.clear();
}

int fld_copy_dest(store_engine& ms) { return ms.ops.copy_dest; }

// ---- disk use

int file_copy_diskuse(store_engine& ms, const std::string& src, const std::string& dst) {
    fd_closer in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        ms.ops.last_errno = errno;
        fld_pendingf(ms, "Cannot open/read (%s %s)  ", src.c_str(), std::strerror(ms.ops.last_errno));
        return 0;
    }
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    fd_closer out{::open(dst.c_str(), flags, 0600)};
    if (out.fd < 0 && errno == ENOENT) {
        mkdirs(dst);
        out.fd = ::open(dst.c_str(), flags, 0600);
    }
    if (out.fd < 0) {
        ms.ops.last_errno = errno;
        fld_pendingf(ms, "Cannot write/create (%s) ", std::strerror(ms.ops.last_errno));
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
            ms.ops.last_errno = errno;
            break;
        }
        if (n == 0) break;
        ssize_t w = ::write(out.fd, buf, static_cast<std::size_t>(n));
        if (w != n) {
            ok = false;
            ms.ops.last_errno = w < 0 ? errno : ENOSPC;
            break;
        }
        copied += n;
    }
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        ms.ops.last_errno = errno;
    }
    if (!ok) {
        ::unlink(dst.c_str());  // never leave half a message behind
        return 0;
    }
    report_debugf("Diskuse %d + %lld copy", diskuse(ms), copied);
    diskuse(ms) += static_cast<int>(copied);
    fld_settings_changed(ms);
    return 1;
}

int file_remove_diskuse(store_engine& ms, const std::string& path) {
    if (path.empty()) return 0;
    long long size = file_size(path);
    if (::unlink(path.c_str()) != 0) {
        ms.ops.last_errno = errno;
        return -1;
    }
    report_debugf("Diskuse %d - %lld removed %s", diskuse(ms), size, path.c_str());
    diskuse(ms) -= static_cast<int>(size);
    fld_settings_changed(ms);
    if (diskuse(ms) < 0) {
        report_debug("Error: Diskuse negative recalculated");
        recalc_diskuse(ms);
    }
    return 0;
}

void recalc_diskuse(store_engine& ms) {
    recalc_diskuse(ms.folder_cfg.user_dir, table(ms), diskuse(ms));
    fld_settings_changed(ms);
}

// ---- copy, delete, move

int fld_items_copy(store_engine& ms, int src, std::span<const int> items, int dst, std::vector<char>* ok) {
    fld_ops_state& o = ms.ops;
    o.copy_dest = dst;
    if (ok) ok->assign(items.size(), 0);
    struct copy_job {
        std::size_t k;
        int item;
        index_rec rec;
    };
    std::vector<copy_job> jobs;
    bool src_changed = false;
    std::unordered_map<int, int> where = fld_id_positions(ms);
    for (std::size_t k = 0; k < items.size(); ++k) {
        int item = items[k];
        report_debugf("fld_item_copy %d:%d -> %d\n", src, item, dst);
        auto hit = where.find(item);
        int pos = hit == where.end() ? -1 : hit->second;
        if (pos < 0) {
            report_debugf("Cant find message %d\n", item);
            continue;
        }
        if (fld_rec_at(ms, pos)[fi_flags].find("rbody,") != std::string::npos) {
            bool fetched = ms.remote_body(pos);
            if (fetched) {
                src_changed = true;
            } else if (dst == trash_folder(ms)) {
                report_debug(
                    "pop read of remote message failed, probably pophost setting was removed, not serious as we "
                    "are deleting message anyway\n");
            } else {
                // Without its body the message would be lost by a move: no copy.
                fld_pending(ms, lang_get("pop read of remote message failed\n"));
                continue;
            }
        }
        copy_job j{k, item, fld_rec_at(ms, pos)};
        j.rec[fi_remote] = "0";
        jobs.push_back(std::move(j));
    }
    if (src_changed) fld_write(ms, src);
    if (jobs.empty()) return 0;
    fld_vec_push(ms);
    if (!fld_readxov(ms, dst, false)) {
        fld_vec_pop(ms);
        return 0;
    }
    int done = 0;
    for (copy_job& j : jobs) {
        std::string subject = j.rec[fi_subject];
        const std::string from = item_path(ms, src, j.item);
        // The file first, then its record: a record never lacks its file.
        const auto store_file = [&](int id) {
            if (o.move_list) {
                std::fprintf(o.move_list, "%d %d\n", j.item, id);
                if (std::fflush(o.move_list) != 0) return false;
            }
            const std::string to = item_path(ms, dst, id);
            if (!file_copy_diskuse(ms, from, to)) {
                fld_pendingf(ms, "Could not copy file %s %s\n", from.c_str(), std::strerror(ms.ops.last_errno));
                return false;
            }
            report_debugf("Copy file %s -> %s\n", from.c_str(), to.c_str());
            return true;
        };
        int id = fld_append_with_file(ms, std::move(j.rec), store_file);
        if (id == fld_duplicate) {
            report_debugf("Message (%s) already in destination folder\n", subject.c_str());
            if (o.move_list) std::fprintf(o.move_list, "%d 0\n", j.item);
        } else if (id < 0) {
            // A copy whose record could not be written goes again.
            const int reserved = fld_nextid(ms) - 1;
            const std::string copy = item_path(ms, dst, reserved);
            if (reserved > 0 && fld_find_id(ms, reserved) < 0 && ::access(copy.c_str(), F_OK) == 0)
                file_remove_diskuse(ms, copy);
            continue;
        }
        if (ok) (*ok)[j.k] = 1;
        ++done;
    }
    if (o.move_list) std::fflush(o.move_list);
    fld_vec_pop(ms);
    return done;
}

int fld_item_copy(store_engine& ms, int src, int item, int dst) {
    std::vector<char> ok;
    int one[] = {item};
    fld_items_copy(ms, src, one, dst, &ok);
    return ok[0] ? 1 : 0;
}

int fld_item_del_at(store_engine& ms, int folder, int pos) {
    delete_at(ms, folder, pos);
    fld_write(ms, folder);
    return 1;
}

int fld_items_del(store_engine& ms, int folder, std::span<const int> items) {
    if (!fld_readxov(ms, folder, false)) return 0;
    int n = 0;
    std::vector<std::string> files;
    std::unordered_map<int, int> where = fld_id_positions(ms);
    for (int item : items) {
        auto hit = where.find(item);
        int pos = hit == where.end() ? -1 : hit->second;
        if (pos < 0 || fld_rec_at(ms, pos)[fi_flags] == "deleted,") {
            report_debugf("Could not find id to del %d\n", item);
            continue;
        }
        // The index goes first, then the files: a record never stays without its file.
        files.push_back(item_path(ms, folder, item));
        fld_mark_deleted(ms, pos);
        ++n;
    }
    if (n == 0) return 0;
    fld_settings_changed(ms);
    if (!fld_write(ms, folder)) return 0;
    for (const std::string& path : files)
        if (file_remove_diskuse(ms, path) != 0)
            fld_pendingf(ms, "Del Item: Cannot remove file %s %s\n", path.c_str(), std::strerror(ms.ops.last_errno));
    return n;
}

int fld_item_del(store_engine& ms, int folder, int item) {
    int one[] = {item};
    return fld_items_del(ms, folder, one) > 0 ? 1 : 0;
}

int fld_items_move(store_engine& ms, int src, std::span<const int> items, int dst) {
    if (src == dst) {
        fld_pending(ms, lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    if (!fld_readxov(ms, src, false)) return 0;
    // The steps are ordered so that every record has its file at every moment: copies (file, then
    // record) into the destination, the server deletes, the source index without the moved records,
    // then the source files. What an interrupted move leaves behind is listed for the next load to mend.
    fld_ops_state& o = ms.ops;
    const std::string journal = fld_move_journal_path(ms);
    // The loads of this move leave its own list alone.
    struct moving_guard {
        fld_store& s;
        bool was;
        explicit moving_guard(fld_store& store) : s(store), was(store.moving) { s.moving = true; }
        ~moving_guard() { s.moving = was; }
    } hold(ms.store);
    std::vector<int> moved;
    {
        file_ptr list(fopen_private(journal, "w"));
        if (list) {
            // The mover's process id: a list whose mover still runs is a move under way, not a leftover.
            std::fprintf(list.get(), "%d %d %ld\n", src, dst, static_cast<long>(::getpid()));
            std::fflush(list.get());
        }
        o.move_list = list.get();
        std::vector<char> ok;
        fld_items_copy(ms, src, items, dst, &ok);
        o.move_list = nullptr;
        list.reset();
        for (std::size_t k = 0; k < items.size(); ++k)
            if (ok[k]) moved.push_back(items[k]);
    }
    if (moved.empty()) {
        ::unlink(journal.c_str());
        return 0;
    }
    if (!fld_readxov(ms, src, false)) return 0;  // the list stays for the next load
    if (src == 0) {
        const bool was_open = ms.pop_connected();
        std::unordered_map<int, int> where = fld_id_positions(ms);  // the loaded source, as the deletes will see it
        for (int item : moved) {
            auto hit = where.find(item);
            if (hit != where.end()) fld_pop_delete(ms, hit->second);
        }
        // The server commits deletes at QUIT: done before the source forgets the records, a kill can leave
        // a record whose server copy is gone (the list finishes it) but never a server copy without its
        // record, which the next check would fetch again. A connection this move did not open is left alone.
        if (!was_open && ms.pop_dele_sent()) ms.pop_close();
    }
    std::vector<std::string> files;
    std::unordered_map<int, int> where = fld_id_positions(ms);
    for (int item : moved) {
        auto hit = where.find(item);
        if (hit == where.end() || fld_rec_at(ms, hit->second)[fi_flags] == "deleted,") continue;
        files.push_back(item_path(ms, src, item));
        fld_mark_deleted(ms, hit->second);
    }
    fld_settings_changed(ms);
    if (!fld_write(ms, src)) return 0;  // the records stay with their files; the list mends the copies
    for (const std::string& path : files)
        if (file_remove_diskuse(ms, path) != 0)
            fld_pendingf(ms, "Del Item: Cannot remove file %s %s\n", path.c_str(), std::strerror(ms.ops.last_errno));
    ::unlink(journal.c_str());
    return static_cast<int>(moved.size());
}

int fld_item_move_to(store_engine& ms, int src, int item, int dst, int* moved) {
    report_debugf("move %d to folder %d\n", item, dst);
    if (src == dst) {
        fld_pending(ms, lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    int one[] = {item};
    if (!fld_readxov(ms, src, false)) return 0;
    const int n = fld_items_move(ms, src, one, dst);
    if (moved) *moved = n;
    return 1;
}

void fld_items_to_trash(store_engine& ms, int folder, std::span<const int> items) {
    if (trash_folder(ms) < 0 || folder == trash_folder(ms) || trash_disabled(ms)) return;
    fld_items_copy(ms, folder, items, trash_folder(ms));
}

// ---- filing sent mail

int fld_add_file(store_engine& ms, const std::string& path, int lines, bool attachments) {
    if (!ms.settings_of_user().copyself || copies_folder(ms) < 0) return 0;
    report_debugf("Adding message %s to folder %d isattach=%d\n", path.c_str(), copies_folder(ms),
                  attachments ? 1 : 0);
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        report_debugf("Could not open %s\n", path.c_str());
        return 0;
    }
    index_rec rec;
    int last = -1;
    read_header_lines(fp, [&](std::string_view line) {
        rec_header_line(rec, last, line);
        return true;
    });
    long long size = file_size_fp(fp);
    std::fclose(fp);
    rec[fi_uidl] = std::to_string(static_cast<long long>(std::time(nullptr)));
    rec[fi_bytes] = std::to_string(size);
    if (lines >= 0) rec[fi_lines] = std::to_string(lines);
    if (rec[fi_subject].empty()) rec[fi_subject] = lang_get("(no subject)");
    if (rec[fi_message_id].empty()) rec[fi_message_id] = rec[fi_uidl];
    if (attachments) flag_add(rec[fi_flags], "file,");
    int folder = copies_folder(ms);
    if (!fld_readxov(ms, folder, false)) return 0;
    // The file first, then its record: a record never lacks its file.
    const auto store_file = [&](int id) {
        if (file_copy_diskuse(ms, path, item_path(ms, folder, id))) return true;
        fld_pendingf(ms, "Could not copy file %s %s\n", path.c_str(), std::strerror(ms.ops.last_errno));
        return false;
    };
    int id = fld_append_with_file(ms, std::move(rec), store_file);
    if (id == fld_duplicate) {
        report_debug("Already have a copy in folder so not copying\n");
        return 1;
    }
    if (id < 0) {
        // A copy whose record could not be written goes again.
        const std::string copy = item_path(ms, folder, fld_nextid(ms) - 1);
        if (fld_find_id(ms, fld_nextid(ms) - 1) < 0 && ::access(copy.c_str(), F_OK) == 0) file_remove_diskuse(ms, copy);
        return 0;
    }
    return 1;
}

// ---- selection and pages

std::vector<int>& fld_selection(store_engine& ms) { return ms.ops.selection; }

int get_selected_items(store_engine& ms) {
    std::vector<int>& sel = ms.ops.selection;
    for (const index_rec& r : fld_cur(ms).recs) {
        if (static_cast<int>(sel.size()) >= fld_selection_max) break;
        std::string name = "sel_";
        name += r.field(fi_id);
        std::optional<std::string> v = ms.rq().item(name);
        report_debugf("Check for %s=%s\n", name.c_str(), v ? v->c_str() : "");
        if (v && *v == "on") {
            sel.push_back(dec_int_wrapped(r.field(fi_id)));
            if (static_cast<int>(sel.size()) == fld_selection_max) {
                fld_pendingf(ms, lang_get("Too many messages selected processing first %d").c_str(), fld_selection_max);
                break;
            }
        }
    }
    return static_cast<int>(sel.size());
}

std::string fld_option_list(store_engine& ms, int selected, bool separator_empty, bool show_trash) {
    std::string out;
    if (separator_empty) out = "<option value=\"0\">";
    int count = std::min(folder_count(ms), table_slots());
    for (int i = 0; i < count; ++i) {
        if (!slot_named(ms, i)) continue;
        std::string name = slot_name(ms, i);
        if (i == trash_folder(ms) && trash_disabled(ms) && !show_trash) continue;
        std::string num = esc(ms, std::to_string(i)).substr(0, fld_option_cut);
        std::string nm = esc(ms, name).substr(0, fld_option_cut);
        if (i == 0)
            out += nm;
        else if (i == selected)
            out += "<option selected value=\"" + num + "\">" + nm;
        else
            out += "<option value=\"" + num + "\">" + nm;
        if (i != count - 1) out += "</option>\n";
        if (out.size() > fld_option_text_max) break;
    }
    return out;
}

std::optional<std::string> fld_name(store_engine& ms, int folder) {
    if (folder == fld_held) return lang_get("held");
    if (folder < fld_held || folder >= k_folder_slots) return std::nullopt;
    if (!slot_named(ms, folder)) return std::nullopt;
    return slot_name(ms, folder);
}

// ---- folder table

int fld_create_named(store_engine& ms, std::string_view newname, int maxlength) {
    std::size_t limit = maxlength > 0 ? static_cast<std::size_t>(maxlength) : fld_name_default_max;
    limit = std::min<std::size_t>(limit, 511);
    std::string name(newname.substr(0, std::min(limit, newname.size())));
    int& count = folder_count(ms);
    if (fld_find_name(table(ms), name) >= 0) {
        fld_pending(ms, lang_get("Sorry, that folder already exists"));
        return -1;
    }
    if (name.empty()) {
        fld_pending(ms, lang_get("Sorry, no name specified for new folder"));
        return -1;
    }
    int slots = table_slots();
    int slot = -1;
    for (int i = 0; i < std::min(count, slots); ++i)
        if (!slot_named(ms, i)) {
            slot = i;
            break;
        }
    if (slot < 0) {
        if (count >= slots) {
            fld_pendingf(ms, lang_get("folder out of range %d (0-%d)").c_str(), count, k_folder_slots);
            return -1;
        }
        slot = count++;
    }
    table(ms).names[static_cast<std::size_t>(slot)] = name;
    fld_settings_changed(ms);
    return slot;
}

int fld_rename_slot(store_engine& ms, int n, std::string_view newname) {
    if (fixed_slot(ms, n)) {
        fld_pendingf(ms, lang_get("Cant rename that folder %s").c_str(), esc(ms, slot_name(ms, n)).c_str());
        return 0;
    }
    int count = folder_count(ms);
    if (n < 1 || n >= k_folder_slots || n >= std::min(count, table_slots()) || !slot_named(ms, n)) {
        fld_pendingf(ms, lang_get("folder out of range %d (0-%d)").c_str(), n, k_folder_slots);
        return 0;
    }
    if (newname.empty()) {
        fld_pending(ms, lang_get("Cant rename to blank folder name"));
        return 0;
    }
    if (fld_find_name(table(ms), newname) >= 0) {
        fld_pending(ms, lang_get("Sorry, that folder already exists"));
        return 0;
    }
    table(ms).names[static_cast<std::size_t>(n)] = std::string(newname);
    fld_settings_changed(ms);
    return 1;
}

int fld_delete_slot(store_engine& ms, int n, std::string_view fixed_folders) {
    if (fixed_slot(ms, n)) {
        fld_pendingf(ms, lang_get("Cannot delete that folder %s").c_str(), esc(ms, slot_name(ms, n)).c_str());
        return 0;
    }
    if (n < 0 || n >= k_folder_slots) {
        fld_pendingf(ms, lang_get("folder out of range %d (0-%d)").c_str(), n, k_folder_slots);
        return 0;
    }
    if (!slot_named(ms, n)) return -1;
    std::string name = slot_name(ms, n);
    if (!fld_readxov(ms, n, false)) return 0;
    if (pattern_list_match(fixed_folders, name)) {
        fld_pendingf(ms, lang_get("That folder %s cannot be deleted").c_str(), esc(ms, name).c_str());
        return 0;
    }
    if (fld_cur(ms).count() > 0) {
        fld_pendingf(ms, lang_get("Cannot delete folder %s as it contains %d items\n").c_str(), esc(ms, name).c_str(),
                     fld_cur(ms).count());
        return 0;
    }
    std::string dir = fld_dir(ms, n);
    ::unlink(fld_index_path(ms, n).c_str());
    ::unlink(fld_index_tmp(ms, n).c_str());
    if (::rmdir(dir.c_str()) == 0) report_debugf("r_fld_delete: removed folder directory (%.200s)\n", dir.c_str());
    table(ms).names[static_cast<std::size_t>(n)].reset();
    fld_settings_changed(ms);
    return 1;
}

std::string fld_move_journal_path(store_engine& ms) { return ms.folder_cfg.user_dir + "/move.dat"; }

namespace {

// A folder's index on disk, parsed (the loaded folder is left alone).
fld_vec index_on_disk(store_engine& ms, int folder) {
    fld_vec v;
    std::string data;
    if (fld_read_all(fld_index_path(ms, folder), data)) fld_vec_parse(v, std::move(data));
    return v;
}

std::set<int> ids_of(const fld_vec& v) {
    std::set<int> ids;
    for (const index_rec& r : v.recs)
        if (r.field(fi_flags).find("deleted,") == std::string_view::npos) ids.insert(dec_int(r.field(fi_id)));
    return ids;
}

// Replaces a folder's index on disk with the records of v (temporary file, rename over).
bool index_replace(store_engine& ms, int folder, const fld_vec& v) {
    const int fields = ms.folder_cfg.extended_index ? index_field_count : index_field_count - 1;
    const std::string tmp = fld_index_tmp(ms, folder);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, fld_vec_text(v, fields));
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), fld_index_path(ms, folder).c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Deletes the server copy of a message the interrupted move took out of folder 0; true when none stays.
bool delete_server_copy(store_engine& ms, const pop_item_ref& ref) { return ms.server_delete_copy(ref); }

// A message file the interrupted move left behind goes, with its disk use.
void remove_stray(store_engine& ms, const std::string& path, const char* what, int id, int folder) {
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return;
    report_debugf("Interrupted move: removing the %s %d in folder %d", what, id, folder);
    file_remove_diskuse(ms, path);
}

}  // namespace

namespace {

// One move of a move list: its folders, whether the server copies must be looked for whatever the
// records say, and its "<src id> <dst id>" lines.
struct listed_move {
    int src = -1, dst = -1;
    bool check_server = false;
    std::vector<std::pair<int, int>> moved;
};

// The blank-separated words of a line.
std::vector<std::string_view> line_words(std::string_view line) {
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) w.push_back(line.substr(start, i - start));
    }
    return w;
}

// Finishes or undoes one listed move; false when the list must stay for a later load.
bool repair_one(store_engine& ms, const listed_move& m) {
    const int src = m.src, dst = m.dst;
    const bool usable = src >= fld_held && src < k_folder_slots && dst >= fld_held && dst < k_folder_slots && src != dst;
    if (!usable) return true;
    fld_vec src_index = index_on_disk(ms, src);
    std::set<int> in_src = ids_of(src_index);
    const std::set<int> in_dst = ids_of(index_on_disk(ms, dst));
    // Messages that arrived in the destination while the source still lists them: the move is finished.
    bool finish = false;
    std::vector<pop_item_ref> server_copies;
    for (index_rec& r : src_index.recs) {
        const int id = dec_int(r[fi_id]);
        for (const auto& [from, to] : m.moved) {
            if (from != id || (to != 0 && !in_dst.count(to)) || r[fi_flags].find("deleted,") != std::string::npos)
                continue;
            // Folder 0 keeps copies on the server: the move deletes them there as it does uninterrupted.
            // A rule's move of a killed check may have sent its delete uncommitted: looked for in any case.
            if (src == 0 && (m.check_server || r[fi_remote].starts_with("1")))
                server_copies.push_back(pop_item_ref{"1", r[fi_uidl], r[fi_pophost], r[fi_popuser]});
            r[fi_flags] = "deleted,";
            finish = true;
        }
    }
    if (!server_copies.empty()) {
        // A connection of this request is in use (a check): the list waits for a load without one.
        if (ms.pop_connected()) return false;
        for (const pop_item_ref& ref : server_copies)
            if (!delete_server_copy(ms, ref)) {
                ms.pop_close();
                return false;  // the list stays for a later load
            }
        // Committed before the records go, as the move itself does.
        ms.pop_close();
    }
    if (finish && index_replace(ms, src, src_index)) {
        report_debugf("Interrupted move from folder %d to %d finished", src, dst);
        in_src = ids_of(index_on_disk(ms, src));
    } else if (finish) {
        return false;  // the list stays for a later load
    }
    for (const auto& [from, to] : m.moved) {
        // A copy whose record was never written: the message is still in the source.
        if (to > 0 && !in_dst.count(to)) remove_stray(ms, item_path(ms, dst, to), "copy", to, dst);
        // A moved message whose source file outlived its record.
        const bool arrived = to == 0 || in_dst.count(to);
        if (!in_src.count(from) && arrived) remove_stray(ms, item_path(ms, src, from), "moved file", from, src);
    }
    return true;
}

}  // namespace

void fld_move_repair(store_engine& ms) {
    const std::string journal = fld_move_journal_path(ms);
    std::string text;
    if (!fld_read_all(journal, text)) return;
    // Sections of "<src> <dst> <mover pid> [check server]" and then "<src id> <dst id>" lines; a line cut
    // by the kill is left out.
    std::vector<listed_move> moves;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        const std::vector<std::string_view> w = line_words(std::string_view(text.data() + pos, nl - pos));
        pos = nl + 1;
        if (w.size() < 2) continue;
        const int a = dec_int(w[0]), b = dec_int(w[1]);
        if (moves.empty() || w.size() >= 3) {
            // A list whose mover (third number) still runs is a move under way in another process.
            const long mover = w.size() >= 3 ? dec_long(w[2]) : 0;
            if (mover > 0 && mover != static_cast<long>(::getpid()) &&
                (::kill(static_cast<pid_t>(mover), 0) == 0 || errno == EPERM))
                return;
            listed_move m;
            m.src = a;
            m.dst = b;
            m.check_server = w.size() >= 4 && dec_int(w[3]) == fld_move_check_server;
            moves.push_back(std::move(m));
        } else {
            moves.back().moved.emplace_back(a, b);
        }
    }
    for (const listed_move& m : moves)
        if (!repair_one(ms, m)) return;
    ::unlink(journal.c_str());
}
