// The folder store: one directory per folder holding the message files
// "m_<id>.dat" and the index "index.dat" (one TAB-separated line per
// message), the index record with its 24 fields, the flag words, the
// loaded folder vector with its load, count, append, rewrite, sort and
// delete marks, and the rebuild of a lost index from the message files. The
// interrupted move's repair is the folder operations' (mail/store/folder_ops.h).
//
// The loaded folder is part of the request's engine (mail/store/store_engine.h):
// a current vector, one set-aside vector and the current folder number
// (the folder last loaded or rebuilt, where fld_append appends); the user
// directory and the index form come from its folder_cfg.
#pragma once

#include "mail/core/folder_names.h"
#include "mail/message/header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <sys/types.h>

inline constexpr int index_field_count = 24;
inline constexpr int fld_vec_slots = 10000;                              // slots of a loaded folder
inline constexpr int fld_vec_spare = 3;                                  // slots always left empty
inline constexpr int fld_records_max = fld_vec_slots - fld_vec_spare;   // 9997 records a folder
inline constexpr int fld_held = -1;                                      // the held-mail folder
inline constexpr int index_split_max = 90;                               // split_char max for index lines
inline constexpr int index_min_pieces = 14;                              // shorter lines are skipped
inline constexpr int rebuild_list_max = 100000;                          // names listed by a rebuild
inline constexpr int rebuild_files_max = 15000;                          // files indexed by a rebuild
inline constexpr std::size_t flags_field_max = 509;                      // flags field after flag_add
inline constexpr int index_wait_ms = 1000;                               // wait for a writer's rename

enum index_field : int {
    fi_id, fi_uidl, fi_flags, fi_message_id, fi_subject, fi_from, fi_lines, fi_to, fi_date, fi_cc,
    fi_priority, fi_pophost, fi_remote, fi_popuser, fi_bytes, fi_content_type,
    fi_content_disposition, fi_sender, fi_reply_to, fi_tqflags, fi_resent_from, fi_child_to,
    fi_pop_port, fi_status
};

// The field names, in record order.
extern const std::array<const char*, index_field_count> index_fields;

// One message. An empty field and an absent one are the same: both are
// written as "" and both count as absent in the duplicate test.
//
// A record read from an index keeps that text (shared by the records of
// one read, held as long as one of them needs it) and where its fields lie
// in it. operator[] makes a field a string of the record's own the first
// time it is asked for (writes through it stick); field() reads a field
// without making one. Copies are independent of each other.
class index_rec {
public:
    index_rec() = default;
    index_rec(const index_rec& o);
    index_rec(index_rec&& o) noexcept;
    index_rec& operator=(const index_rec& o);
    index_rec& operator=(index_rec&& o) noexcept;
    ~index_rec() = default;

    std::string& operator[](int i) { return own(i); }
    const std::string& operator[](int i) const { return own(i); }
    // The field's text; valid until the record changes or goes.
    std::string_view field(int i) const;
    // Every field empty.
    void clear();
    // The same text in every field.
    bool operator==(const index_rec& o) const;

    // The record over the line of `text` starting at `at` whose first pieces
    // end at ends (offsets from at; at most index_field_count of them).
    static index_rec over(const std::shared_ptr<const std::string>& text, std::size_t at,
                          std::span<const std::size_t> ends);

private:
    using cut = std::uint16_t;           // a piece's end within its line
    using fields = std::array<std::string, index_field_count>;
    static constexpr std::uint32_t all_own = (1u << index_field_count) - 1;

    std::string& own(int i) const;
    std::string_view piece(int i) const;

    std::shared_ptr<const std::string> text_;   // the index text the pieces lie in
    std::size_t at_ = 0;                        // where the line starts in it
    std::array<cut, index_field_count> ends_{};
    std::uint8_t pieces_ = 0;                   // fields read from the text
    mutable std::uint32_t owned_ = 0;           // bit i: field i is (*own_)[i]
    mutable std::unique_ptr<fields> own_;       // made on the first operator[]
};

// A loaded folder. capacity is 0 until the first add, then fld_vec_slots.
struct fld_vec {
    std::vector<index_rec> recs;
    std::vector<std::string> unstored;  // ids of records whose message file is still to come: never written
    int capacity = 0;
    int count() const { return static_cast<int>(recs.size()); }
};

struct fld_stats_rec {
    int records = 0;
    int kilobytes = 0;   // sum of bytes: / 1024
    int unread = 0;      // records without "read,"
    int unseen = 0;      // records with "unseen,"
};

struct store_engine;

// What identifies one state of an index file: a rewrite renames a new file
// over it, an append makes it longer.
struct index_stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const index_stamp&) const = default;
};

// The loaded folder of a request (a member of its mail_session).
struct fld_store {
    fld_vec cur;
    fld_vec aside;
    bool has_aside = false;
    int folder = 0;            // the current folder
    bool loaded = false;       // cur holds the current folder's index as last read
    int own_nextid = 1;        // the next message number when the session has no user
    bool moving = false;       // a move of this session is under way: loads leave its move list alone
    // Set by fld_keep: cur is what loading the current folder's index in this
    // state gives; taken (and cleared) by fld_load, cleared by every load and swap.
    std::optional<index_stamp> kept;
    bool written_as_is = false;  // the last fld_write wrote every record, no field changed
};

// Empties the store: both vectors freed, current folder 0.
void fld_store_reset(store_engine& ms);
// Hands a user-visible error text to the request.
void fld_pending(store_engine& ms, const std::string& text);
void fld_pendingf(store_engine& ms, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Tells the owner of the settings that they changed.
void fld_settings_changed(store_engine& ms);
// The user's next message number.
int& fld_nextid(store_engine& ms);

// Paths of a folder under the user directory.
std::string fld_dir(store_engine& ms, int folder);          // the folder directory
std::string fld_index_path(store_engine& ms, int folder);         // its index.dat
std::string fld_index_tmp(store_engine& ms, int folder);     // this process's "index%d.tmp"
std::string item_path(store_engine& ms, int folder, int item);    // "m_%d.dat" in the folder directory

// The current vector, the current folder number.
fld_vec& fld_cur(store_engine& ms);
int fld_cur_folder(store_engine& ms);

// Loads the folder's index into the current vector and makes it the
// current folder; a missing index is rebuilt from the message files or
// created empty (unless no_create). 1, or 0 on failure.
int fld_readxov(store_engine& ms, int folder, bool no_create);
// Marks the current vector, loaded and not changed since, as the current
// folder's index as it is on disk now, for the next fld_load to take as it is.
void fld_keep(store_engine& ms);
// fld_write, then the same mark: the vector is first made what loading the
// written file gives (the fields not written, as they read back); it is not
// marked when a field would not read back as it is. 1 or 0 as fld_write.
int fld_write_keep(store_engine& ms, int folder);
// fld_readxov, except that a vector marked for the same folder, its index
// not changed on disk since, is taken as it is (once).
int fld_load(store_engine& ms, int folder, bool no_create);
// Counts the folder's index without loading it; 1 or 0.
int fld_stats(store_engine& ms, int folder, fld_stats_rec& out);
// Appends the record to the current folder (file and vector); the new
// _id, fld_duplicate (-1) for a duplicate, fld_append_failed (-2) for a
// full folder or a file that cannot be opened or written.
inline constexpr int fld_duplicate = -1;
inline constexpr int fld_append_failed = -2;
int fld_append(store_engine& ms, index_rec rec);
// fld_append whose record is written only after store_file(id) made its message file (a record never
// lacks its file); fld_append_failed when store_file fails (nothing is written then).
int fld_append_with_file(store_engine& ms, index_rec rec, const std::function<bool(int id)>& store_file);
// fld_append into the vector only: the record is left out of every index
// write until fld_record_stored, called once its message file is complete,
// appends it. The new _id, fld_duplicate or fld_append_failed.
int fld_append_unstored(store_engine& ms, index_rec rec);
// Appends the record at the position of the current vector to the index
// of its folder (named: a copy in between may have loaded another) when it
// was added by fld_append_unstored (a checked write; false with errno set
// when it failed, the record then stays unstored); true when it was
// written already.
bool fld_record_stored(store_engine& ms, int folder, int pos);

// Reads a whole file; false with errno set when it cannot be opened or read.
bool fld_read_all(const std::string& path, std::string& out);
// Rewrites the folder's index.dat from the current vector (records
// marked "deleted," left out) by renaming a temporary file over it; 1 or 0.
int fld_write(store_engine& ms, int folder);

// Reads index text into the vector (appended; lines of fewer than 14
// pieces skipped; stops at the folder bound with one E34); the records taken.
// The records share one copy of the text (the string given is taken as it).
int fld_vec_parse(fld_vec& v, std::string_view data);
int fld_vec_parse(fld_vec& v, std::string&& data);
// The index text of the vector's records not marked "deleted,", each
// with the first `fields` fields sanitised; as_is (when given) tells
// whether every record went in with its fields unchanged.
std::string fld_vec_text(const fld_vec& v, int fields, bool* as_is = nullptr);

// Appends a copy; its position, or -1 when the folder is full (E34).
int fld_vec_add(fld_vec& v, const index_rec& rec);
int fld_vec_add(fld_vec& v, index_rec&& rec);
void fld_vec_free(fld_vec& v);
void fld_vec_push(store_engine& ms);
void fld_vec_pop(store_engine& ms);

int fld_find_id(store_engine& ms, int id);
// The positions of the loaded records by id (the first of each), for look-ups over a selection.
std::unordered_map<int, int> fld_id_positions(store_engine& ms);
index_rec& fld_rec_at(store_engine& ms, int pos);
int fld_rec_id(store_engine& ms, int pos);
const std::string& fld_rec_uidl(store_engine& ms, int pos);
const std::string& fld_rec_pophost(store_engine& ms, int pos);
const std::string& fld_rec_popuser(store_engine& ms, int pos);
int fld_rec_remote(store_engine& ms, int pos);
int fld_mark_deleted(store_engine& ms, int pos);
int fld_remove(store_engine& ms, int pos);
void fld_mark_rkeep(store_engine& ms, const index_rec& rec);

// Sorting by "datetime" or a field name, descending; a leading '-' ascends.
void fld_sort(fld_vec& v, std::string_view key);
int fld_is_sorted(const fld_vec& v, std::string_view key);

// Flag words of the _flags field ("read," ...) and the numeric tqflags: field.
void flag_add(std::string& field, std::string_view word);
int flag_remove(std::string& field, std::string_view word);
void flags_num_or(std::string& field, int bits);
void flags_num_clear(std::string& field, int bits);

void rec_clear(index_rec& rec);
index_rec rec_dup_fields(const index_rec& rec);

// Splits at the delimiter's first character. A tail after the last
// delimiter is a piece only when not empty; after max - 6 delimiters
// "E40: Too many tokens in this header line\n" and the rest is dropped.
std::vector<std::string_view> split_char(std::string_view text, std::string_view delim, int max);
// The same into pieces (emptied first), for callers that split line after line.
void split_char_into(std::vector<std::string_view>& pieces, std::string_view text, std::string_view delim, int max);

// One header line scanned into a record; last is the field that took the
// previous line (-1 for none), for continuation lines. Only message-header
// fields are captured, never the internal ones.
void rec_header_line(index_rec& rec, int& last, std::string_view line);

// Rebuilds the folder's index from its message files (stubs removed) and
// makes it the current folder; the total size of the files indexed.
long long rebuild_index(store_engine& ms, int folder);
