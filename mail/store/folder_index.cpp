/*
 * Keeps a folder's index, one TAB-separated line per message, as a table in memory and as a file.
 * A load cuts the file into records that point into one shared text, and rebuilds the index from
 * the message files when it is missing. A full write makes the text anew in a temporary file and
 * renames it over the old one, while a new message is appended as a single line. The store holds
 * the current table, one table set aside, and a stamp of the index file by which a later load can
 * skip the reading.
 */
#include "mail/store/folder_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/dates.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/store/file_sizes.h"
#include "mail/core/folder_names.h"
#include "lib/decimal.h"
#include "lib/fd_write.h"
#include "mail/store/folder_ops.h"
#include "mail/store/store_engine.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The position of a name is also the column of its value in an index line, and the fi_ numbers
// select from this table. Changing the order would make existing index files read wrongly.
const std::array<const char*, index_field_count> index_fields = {
    "_id",          "x-uidl",   "_flags",      "message-id:", "subject:",       "from:",
    "lines:",       "to:",      "date:",       "cc:",         "x-priority:",    "_pophost",
    "_remote",      "_popuser", "bytes:",      "content-type:", "content-disposition", "sender:",
    "reply-to:",    "tqflags:", "resent-from:", "x-child-to", "pop_port",       "status:",
};

// ---- the record

index_rec::index_rec(const index_rec& o)
    : text_(o.text_), at_(o.at_), ends_(o.ends_), pieces_(o.pieces_), owned_(o.owned_),
      own_(o.own_ ? std::make_unique<fields>(*o.own_) : nullptr) {}

index_rec::index_rec(index_rec&& o) noexcept
    : text_(std::move(o.text_)), at_(o.at_), ends_(o.ends_), pieces_(o.pieces_), owned_(o.owned_),
      own_(std::move(o.own_)) {
    // With no pieces and no owned fields the source reads as an empty record, so its emptied
    // pointers are never followed.
    o.at_ = 0;
    o.pieces_ = 0;
    o.owned_ = 0;
}

index_rec& index_rec::operator=(const index_rec& o) {
    // The copy is made completely before anything is replaced, so a failed allocation leaves this
    // record as it was.
    if (this != &o) *this = index_rec(o);
    return *this;
}

index_rec& index_rec::operator=(index_rec&& o) noexcept {
    // Without this test a self-move would end in the resets below and empty the record.
    if (this == &o) return *this;
    text_ = std::move(o.text_);
    at_ = o.at_;
    ends_ = o.ends_;
    pieces_ = o.pieces_;
    owned_ = o.owned_;
    own_ = std::move(o.own_);
    o.at_ = 0;
    o.pieces_ = 0;
    o.owned_ = 0;
    return *this;
}

// The ends count from the start of the line, and a piece starts one byte past the previous end,
// behind the TAB. For "abc<TAB>def<TAB>" the ends are 3 and 7, so piece 1 is bytes 4 to 6. A
// column the line lacks reads as empty.
std::string_view index_rec::piece(int i) const {
    if (i >= pieces_) return {};
    const std::size_t k = static_cast<std::size_t>(i);
    const std::size_t start = k ? std::size_t{ends_[k - 1]} + 1 : 0;
    return std::string_view(text_->data() + at_ + start, ends_[k] - start);
}

// A field with its bit set in owned_ comes from the record's own strings, any other from the
// shared text. The result is a view and must not outlive a change of that field.
std::string_view index_rec::field(int i) const {
    if (owned_ >> i & 1u) return (*own_)[static_cast<std::size_t>(i)];
    return piece(i);
}

// The first call for a field copies it out of the shared text and sets its bit; from then on the
// copy is the value. The text itself is never changed, since other records point into it.
std::string& index_rec::own(int i) const {
    if (!own_) own_ = std::make_unique<fields>();
    std::string& f = (*own_)[static_cast<std::size_t>(i)];
    const std::uint32_t bit = 1u << i;
    if (!(owned_ & bit)) {
        f.assign(piece(i));
        owned_ |= bit;
    }
    return f;
}

void index_rec::clear() {
    text_.reset();
    at_ = 0;
    pieces_ = 0;
    if (own_) {
        // Strings already handed out stay the record's fields.
        for (std::string& f : *own_) f.clear();
        owned_ = all_own;
    } else {
        owned_ = 0;
    }
}

// Compares the values only, so a record with fields of its own can equal one that still points
// into a text.
bool index_rec::operator==(const index_rec& o) const {
    for (int i = 0; i < index_field_count; ++i)
        if (field(i) != o.field(i)) return false;
    return true;
}

// The record shares ownership of the text, so the text lives as long as some record points into
// it. The ends have to be ascending and relative to at.
index_rec index_rec::over(const std::shared_ptr<const std::string>& text, std::size_t at,
                          std::span<const std::size_t> ends) {
    index_rec r;
    const std::size_t n = std::min<std::size_t>(ends.size(), index_field_count);
    if (n == 0) return r;
    // The last end is the largest, so this one test covers all the cuts.
    if (ends[n - 1] > std::numeric_limits<cut>::max()) {
        // A line too long for the cuts: its fields are strings of their own from the start.
        r.own_ = std::make_unique<fields>();
        std::size_t start = 0;
        for (std::size_t k = 0; k < n; ++k) {
            (*r.own_)[k].assign(text->data() + at + start, ends[k] - start);
            start = ends[k] + 1;
        }
        r.owned_ = all_own;
        return r;
    }
    r.text_ = text;
    r.at_ = at;
    r.pieces_ = static_cast<std::uint8_t>(n);
    for (std::size_t k = 0; k < n; ++k) r.ends_[k] = static_cast<cut>(ends[k]);
    return r;
}

namespace {

// The fields a message header may set: header names and the three
// colon-less header fields, never the internal ones.
constexpr std::array<int, 18> capture_fields = {
    fi_uidl, fi_message_id, fi_subject, fi_from, fi_lines, fi_to, fi_date, fi_cc, fi_priority,
    fi_bytes, fi_content_type, fi_content_disposition, fi_sender, fi_reply_to, fi_tqflags,
    fi_resent_from, fi_child_to, fi_status,
};

bool exists(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

bool is_dir(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Reads a whole file; false with errno set when it cannot be opened or read.
bool read_all(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat sb;
    // The size is only a hint for the reservation; the loop reads until the end, also when the
    // file has grown since.
    if (::fstat(fd, &sb) == 0 && sb.st_size > 0) out.reserve(static_cast<std::size_t>(sb.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because close may change errno, and the callers choose their next step by it.
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// The leading decimal number of a field, clamped to the int range.
int to_int(std::string_view s) { return dec_int(s); }

// Appends the first `fields` fields as one line, each sanitised as by
// fld_sanitise; false when that replaced a character.
// Whether the text holds a TAB, CR, LF or NUL (sixteen bytes at a time with SSE2).
bool has_line_breaker(std::string_view t) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (; i + 16 <= t.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, nul)));
        if (_mm_movemask_epi8(hit)) return true;
    }
#endif
    // Handles the bytes left after the blocks of sixteen, or the whole text where SSE2 is not
    // available.
    for (; i < t.size(); ++i)
        if (t[i] == '\t' || t[i] == '\r' || t[i] == '\n' || t[i] == '\0') return true;
    return false;
}

// Every field is followed by a TAB, the last one too, and then comes the LF. A line of n fields
// therefore splits into n + 1 pieces, the last holding only the LF.
bool index_line(std::string& out, const index_rec& r, int fields) {
    bool plain = true;
    for (int i = 0; i < fields; ++i) {
        const std::size_t at = out.size();
        const std::string_view v = r.field(i);
        out += v;
        if (!has_line_breaker(v)) {
            out += '\t';
            continue;
        }
        // The value is already in the output, so just its own part is cleaned. A TAB or line end
        // left inside would shift the columns or split the record when read again.
        for (std::size_t k = at; k < out.size(); ++k) {
            char& c = out[k];
            if (c == '\t' || c == '\r' || c == '\n' || c == '\0') {
                c = ' ';
                plain = false;
            }
        }
        out += '\t';
    }
    out += '\n';
    return plain;
}

// The first index_field_count pieces of an index line and the count of
// all its pieces, as split_char_into(line, "\t", index_split_max) cuts them.
// Pieces lie one TAB apart: piece i ends at end[i], the next starts after it.
struct line_pieces {
    std::string_view line;
    std::array<std::size_t, index_field_count> end;
    // Can exceed the size of end, because surplus pieces are counted but not kept. An index for []
    // has to be below both.
    std::size_t n = 0;
    std::size_t size() const { return n; }
    std::string_view operator[](std::size_t i) const {
        const std::size_t start = i ? end[i - 1] + 1 : 0;
        return line.substr(start, end[i] - start);
    }
};

// Calls at(offset) for every TAB of the text in order, until it returns false;
// sixteen bytes (with SSE2) or eight are tested at a time.
template <class F>
void each_tab(std::string_view text, F at) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Bit k of the mask is set when byte k of the block is a TAB; clearing the lowest set bit
        // each time visits them in order.
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
        while (hits) {
            if (!at(i + static_cast<std::size_t>(std::countr_zero(hits)))) return;
            hits &= hits - 1;
        }
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // The XOR turns each TAB into a zero byte and leaves no other byte zero. Below, a zero
        // byte gives 0x7f and so 0x80 after the inversion, while 0x80 gives 0xff and so 0; no sum
        // carries into the next byte.
        w ^= ones * static_cast<unsigned char>('\t');
        // The top bit of each byte that was a TAB (now zero), exact for every byte.
        std::uint64_t hits = ~(((w & low7) + low7) | w | low7);
        while (hits) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                                       : std::countl_zero(hits);
            // The marker is the top bit of its byte, so dividing the bit position by 8 gives the
            // byte's place in the word.
            if (!at(i + static_cast<std::size_t>(bit / 8))) return;
            if constexpr (std::endian::native == std::endian::little)
                hits &= hits - 1;
            else
                hits &= ~(std::uint64_t{0x80} << (56 - bit));
        }
    }
    for (; i < text.size(); ++i)
        if (text[i] == '\t' && !at(i)) return;
}

void split_line(std::string_view text, line_pieces& out) {
    out.line = text;
    out.n = 0;
    if (text.empty()) return;
    // Allows the same number of cuts as split_char_into does for this maximum.
    const std::size_t limit = static_cast<std::size_t>(std::max(0, index_split_max - 6));
    std::size_t n = 0;  // pieces so far, one per TAB passed
    std::size_t start = 0;
    bool cut_off = false;
    each_tab(text, [&](std::size_t p) {
        if (n < index_field_count) out.end[n] = p;
        // The counter is compared before it grows, so on the limit the piece just ended still
        // counts and the rest of the line is dropped.
        if (n++ == limit) {
            report_error(lang_get("E40: Too many tokens in this header line\n"));
            cut_off = true;
            return false;
        }
        start = p + 1;
        return true;
    });
    // Text behind the last TAB is one more piece; a line that ends right at a TAB gets no empty
    // piece for it.
    if (!cut_off && start < text.size()) {
        if (n < index_field_count) out.end[n] = text.size();
        ++n;
    }
    out.n = n;
}

// Splits index lines into records: pieces 1.. are fields 0..; lines of
// fewer than 14 pieces are skipped (the first line short of a full record
// reported with short_msg unless null). Calls take(pieces) for every line
// kept; take returns false to stop.
template <class F>
void scan_index(std::string_view data, const char* short_msg, bool with_total, F take) {
    // One short line is reported per scan, however many there are.
    bool warned = false;
    std::size_t pos = 0;
    line_pieces pieces;
    while (pos < data.size()) {
        const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
        // The line keeps its LF, which therefore ends up in its last piece. A final line without
        // LF is read as well.
        const std::size_t end =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data.data()) + 1 : data.size();
        split_line(data.substr(pos, end - pos), pieces);
        pos = end;
        int n = static_cast<int>(pieces.size());
        if (n < index_field_count && !warned && short_msg) {
            warned = true;
            // The message must have places for two numbers when with_total is set, otherwise for
            // one.
            if (with_total)
                report_debugf(short_msg, n, index_field_count);
            else
                report_debugf(short_msg, n);
        }
        // A line short of the full number but with at least this many pieces is reported and still
        // used; its missing columns read as empty.
        if (n < index_min_pieces) continue;
        if (!take(pieces)) break;
    }
}

// Reads the shared index text into the vector as fld_vec_parse does.
int parse_shared(fld_vec& v, const std::shared_ptr<const std::string>& text, const char* short_msg);
// fld_write; the text written into *written (when given) on success.
int write_index(store_engine& ms, int folder, std::string* written);

// A writer of another process may be between removing and renaming an
// index: its temporary file is then in the folder directory.
bool writer_seen(store_engine& ms, int folder) {
    std::string dir = fld_dir(ms, folder);
    return is_dir(dir) && dir_has_match(dir, "index*.tmp");
}

// Opens the index of a folder that may be missing: waits for a writer
// that is seen, then tries this process's temporary file and the index
// once more. false with errno when it is still not there.
bool read_index_retry(store_engine& ms, int folder, std::string& data) {
    std::string path = fld_index_path(ms, folder);
    if (read_all(path, data)) return true;
    // Only a missing file is worth another try; any other error goes back to the caller with its
    // errno.
    if (errno != ENOENT) return false;
    if (writer_seen(ms, folder)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(index_wait_ms));
        if (read_all(path, data)) return true;
    }
    // This process may have written its temporary file without getting as far as the rename. The
    // index itself is tried last, as another writer may have renamed in the meantime.
    if (read_all(fld_index_tmp(ms, folder), data)) return true;
    if (read_all(path, data)) return true;
    // Set anew, because the attempt on the temporary file may have left a different error.
    errno = ENOENT;
    return false;
}

bool create_empty(const std::string& path) {
    // Opened without truncation, so an index that another process has created in the meantime
    // keeps its contents.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// No user directory, no folder: paths are never made from the file system root.
bool no_user(store_engine& ms) { return ms.folder_cfg.user_dir.empty(); }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void fld_store_reset(store_engine& ms) {
    fld_store& s = ms.store;
    fld_vec_free(s.cur);
    fld_vec_free(s.aside);
    s.has_aside = false;
    s.folder = 0;
    s.loaded = false;
    s.kept.reset();
}

void fld_pending(store_engine& ms, const std::string& text) {
    ms.rq().pending_error(text);
}

void fld_pendingf(store_engine& ms, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat_string(fmt, ap);
    va_end(ap);
    fld_pending(ms, t);
}

void fld_settings_changed(store_engine& ms) {
    ms.rq().settings_changed();
}

// Returns the counter itself, so callers advance it in place. Without a user the store's own
// counter is used; a caller that changes it also reports the settings as changed.
int& fld_nextid(store_engine& ms) {
    fld_store& s = ms.store;
    return ms.user ? ms.user->nextid : s.own_nextid;
}

std::string fld_dir(store_engine& ms, int folder) {
    const std::string& u = ms.folder_cfg.user_dir;
    return folder == fld_held ? u + "/held" : u + "/" + std::to_string(folder);
}
std::string fld_index_path(store_engine& ms, int folder) { return fld_dir(ms, folder) + "/index.dat"; }
// The process id keeps two writing processes from sharing a file. The name has to match the
// "index*.tmp" that writer_seen looks for.
std::string fld_index_tmp(store_engine& ms, int folder) {
    return fld_dir(ms, folder) + "/index" + std::to_string(::getpid()) + ".tmp";
}
std::string item_path(store_engine& ms, int folder, int item) {
    return fld_dir(ms, folder) + "/m_" + std::to_string(item) + ".dat";
}

fld_vec& fld_cur(store_engine& ms) { return ms.store.cur; }
int fld_cur_folder(store_engine& ms) { return ms.store.folder; }

// Returns 1 with loaded set when the table stands for the folder's index, else 0. Once the folder
// number is accepted, a failure leaves an empty table and not the records of the folder before.
int fld_readxov(store_engine& ms, int folder, bool no_create) {
    if (folder < fld_held || folder >= k_folder_slots) {
        report_debugf("fld_readxov: Folder %d out of range (0,%d)\n", folder, k_folder_slots);
        fld_pendingf(ms, lang_get("Folder out of range %d (0,%d)\n").c_str(), folder, k_folder_slots);
        return 0;
    }
    fld_store& s = ms.store;
    // An interrupted move is mended by a request that may write, before a load that is no part of a move
    // or copy of its own.
    if (!ms.read_only && !s.moving && !s.has_aside && !no_user(ms)) fld_move_repair(ms);
    fld_vec_free(s.cur);
    s.folder = folder;
    s.loaded = false;
    s.kept.reset();
    if (no_user(ms)) return 0;
    std::string path = fld_index_path(ms, folder);
    std::string data;
    bool rebuilt = false;
    if (!read_all(path, data)) {
        int e = errno;
        // Only a missing index may be created below. After any other error the file may still hold
        // records, so it is left alone.
        if (e != ENOENT) {
            fld_pendingf(ms, lang_get("Error %d reading index for folder %s:%s").c_str(), e, path.c_str(),
                         std::strerror(e));
            return 0;
        }
        if (!read_index_retry(ms, folder, data)) {
            e = errno;
            if (no_create) {
                report_debugf("fld_readxov: don't create set and folder invalid (%.100s)(%.100s)\n", path.c_str(),
                              std::strerror(e));
                fld_pending(ms, lang_get("Invalid folder specified"));
                return 0;
            }
            mkdirs(path);
            std::string dir = fld_dir(ms, folder);
            // Message files without an index call for a rebuild; an empty index would hide them
            // from the folder.
            if (dir_has_match(dir, "m_*.dat")) {
                report_debugf("No index but some messages %s so rebuilding", dir.c_str());
                rebuild_index(ms, folder);
                // The rebuild returns a byte total and not whether its index was written, so the
                // file itself is looked for.
                if (exists(path))
                    rebuilt = true;
                else
                    report_debugf("Rebuild index failed for %s", dir.c_str());
            }
            if (!rebuilt) {
                // A rebuild whose write failed may have filled the table; it is emptied again to
                // agree with the empty index created next.
                fld_vec_free(s.cur);
                s.folder = folder;
                if (!create_empty(path)) {
                    e = errno;
                    fld_pendingf(ms, lang_get("Error %d reading index for folder %s:%s").c_str(), e, path.c_str(),
                                 std::strerror(e));
                    return 0;
                }
                data.clear();
            }
        }
    }
    // After a rebuild the records are already in the table.
    if (!rebuilt) fld_vec_parse(s.cur, std::move(data));
    if (report_log_word("index"))
        report_debugf("Read index %d %s, %d lines\n", folder, path.c_str(), s.cur.count());
    s.loaded = true;
    return 1;
}

namespace {

// A rename brings in another inode and an append changes the size, so either kind of write shows
// in the stamp. No value means the file's status could not be read.
std::optional<index_stamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return index_stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

// Notes that table and file agree, without comparing them. It has to be called while the table
// still holds what the file holds, or a later fld_load would return changes as if they had been
// read.
void fld_keep(store_engine& ms) {
    fld_store& s = ms.store;
    s.kept.reset();
    if (s.loaded && !s.has_aside && !no_user(ms)) s.kept = stamp_of(fld_index_path(ms, s.folder));
}

int fld_write_keep(store_engine& ms, int folder) {
    fld_store& s = ms.store;
    s.kept.reset();
    s.written_as_is = false;
    std::string written;
    if (!write_index(ms, folder, &written)) return 0;
    // The write itself succeeded; only the stamp is left out when the table is not the one of this
    // folder, and the next load reads the file.
    if (!s.loaded || s.has_aside || s.folder != folder) return 1;
    // False when a record was left out or a character replaced. The file then differs from the
    // table and has to be read again.
    if (!s.written_as_is) return 1;
    // Every field went out as it is: the records become those of the text
    // written (a line of fewer fields ends in a piece holding just its line end).
    if (!ms.folder_cfg.extended_index) {
        // Without the extended index the last field was not written. Parsing the written text
        // gives the records a fresh load would give, and lets go of the older texts and field
        // strings.
        fld_vec again;
        parse_shared(again, std::make_shared<const std::string>(std::move(written)), nullptr);
        s.cur.recs = std::move(again.recs);
    }
    s.kept = stamp_of(fld_index_path(ms, folder));
    return 1;
}

int fld_load(store_engine& ms, int folder, bool no_create) {
    fld_store& s = ms.store;
    // The stamp must be present before it is compared, or a missing file and a missing stamp would
    // count as equal.
    if (s.kept && s.loaded && !s.has_aside && s.folder == folder && !no_user(ms) &&
        stamp_of(fld_index_path(ms, folder)) == s.kept) {
        // A stamp serves one load only, since the caller may now change the table. fld_keep or
        // fld_write_keep sets the next one.
        s.kept.reset();
        if (report_log_word("index"))
            report_debugf("Index %d as loaded, %d lines\n", folder, s.cur.count());
        return 1;
    }
    return fld_readxov(ms, folder, no_create);
}

// Counts straight from the file's lines and leaves the current table alone, so it can be asked
// about any folder while another is loaded.
int fld_stats(store_engine& ms, int folder, fld_stats_rec& out) {
    out = fld_stats_rec{};
    if (folder < fld_held || folder >= k_folder_slots || no_user(ms)) return 0;
    std::string path = fld_index_path(ms, folder);
    std::string data;
    if (!read_all(path, data)) {
        int e = errno;
        if (e != ENOENT) {
            fld_pendingf(ms, lang_get("Error %d reading index for folder %s").c_str(), e, path.c_str());
            return 0;
        }
        if (!read_index_retry(ms, folder, data)) {
            std::string dir = fld_dir(ms, folder);
            // Messages without an index: the next load rebuilds it.
            if (is_dir(dir) && dir_has_match(dir, "m_*.dat")) return 1;
            mkdirs(path);
            if (!create_empty(path)) {
                e = errno;
                fld_pendingf(ms, lang_get("Error %d reading index for folder %s").c_str(), e, path.c_str());
                return 0;
            }
            data.clear();
        }
    }
    long long bytes = 0;
    scan_index(data, "Error: Too few headers(%d) in rec may need rebuild indexes.\n", false,
               [&](const line_pieces& pieces) {
                   ++out.records;
                   if (pieces.size() > fi_bytes) bytes += std::atoll(std::string(pieces[fi_bytes]).c_str());
                   std::string_view flags = pieces.size() > fi_flags ? pieces[fi_flags] : std::string_view{};
                   if (flags.find("unseen,") != std::string_view::npos) ++out.unseen;
                   if (flags.find("read,") == std::string_view::npos) ++out.unread;
                   return true;
               });
    report_debugf("Read fld_stats %d %s, %d lines\n", folder, path.c_str(), out.records);
    // Rounded down once, after the sum: three messages of 700 bytes give 2 kilobytes, where
    // rounding each would give 0.
    out.kilobytes = static_cast<int>(bytes / 1024);
    return 1;
}

namespace {
int append_record(store_engine& ms, index_rec rec, const std::function<bool(int id)>& store_file, bool to_disk);
}  // namespace

int fld_append(store_engine& ms, index_rec rec) { return append_record(ms, std::move(rec), nullptr, true); }

int fld_append_with_file(store_engine& ms, index_rec rec, const std::function<bool(int id)>& store_file) {
    return append_record(ms, std::move(rec), store_file, true);
}

// Puts the record in the table and its id on the unstored list. Whole writes leave it out until
// fld_record_stored has appended its line.
int fld_append_unstored(store_engine& ms, index_rec rec) { return append_record(ms, std::move(rec), nullptr, false); }

bool fld_record_stored(store_engine& ms, int folder, int pos) {
    fld_vec& v = ms.store.cur;
    // A position outside the table, like a record that is not waiting, leaves nothing to write and
    // counts as success.
    if (pos < 0 || pos >= v.count()) return true;
    const std::string id(v.recs[static_cast<std::size_t>(pos)].field(fi_id));
    auto hit = std::find(v.unstored.begin(), v.unstored.end(), id);
    if (hit == v.unstored.end()) return true;
    std::string path = fld_index_path(ms, folder);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        mkdirs(path);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    std::string line;
    index_line(line, v.recs[static_cast<std::size_t>(pos)], index_field_count);
    // The size before the write is where the file is cut back to if the line does not get out
    // whole.
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    bool ok = write_all(fd, line);
    int e = errno;
    // A line cut short by a full disk is no record: the index ends at its last whole line again.
    if (!ok && sized) (void)::ftruncate(fd, before.st_size);
    // Some write errors show only at close, so a failure there counts as a failed write.
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        errno = e;
        return false;
    }
    // Taken off the list only once the line is written, so a failed call can be repeated.
    v.unstored.erase(hit);
    return true;
}

namespace {

// The order of the steps limits what a failure leaves behind: duplicate and room are checked
// first, then the index is opened, the id taken, the message file stored, the line written, and
// last the table extended.
int append_record(store_engine& ms, index_rec rec, const std::function<bool(int id)>& store_file, bool to_disk) {
    fld_store& s = ms.store;
    if (no_user(ms)) return fld_append_failed;
    const std::string_view mid = rec.field(fi_message_id);
    if (!mid.empty()) {
        // An empty value on either side matches anything. Two records with the same message id are
        // told apart only when both carry a uidl, host or user and these differ.
        auto same = [](std::string_view a, std::string_view b) { return a.empty() || b.empty() || a == b; };
        for (const index_rec& q : s.cur.recs) {
            if (q.field(fi_message_id) != mid) continue;
            if (same(q.field(fi_uidl), rec.field(fi_uidl)) && same(q.field(fi_pophost), rec.field(fi_pophost)) &&
                same(q.field(fi_popuser), rec.field(fi_popuser))) {
                // The copy already here is marked instead of adding a second one.
                fld_mark_rkeep(ms, q);
                return fld_duplicate;
            }
        }
    }
    int after = s.cur.count() + 1;
    int capacity = s.cur.capacity ? s.cur.capacity : fld_vec_slots;
    // The new record and the spare slots together must fit. The test comes before the id is taken,
    // so a full folder uses up no number.
    if (after + fld_vec_spare > capacity) {
        report_errorf(lang_get("E34: Folder size exceeded %d  %d").c_str(), after + fld_vec_spare, capacity);
        return fld_append_failed;
    }
    std::string path = fld_index_path(ms, s.folder);
    int fd = -1;
    // Opened ahead of store_file, so that no message file is written when the index cannot take
    // its line.
    if (to_disk) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT) {
            mkdirs(path);
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        }
    }
    if (to_disk && fd < 0) {
        int e = errno;
        report_errorf(lang_get("Could not open for append %s %s\n").c_str(), path.c_str(), std::strerror(e));
        return fld_append_failed;
    }
    int& next = fld_nextid(ms);
    if (next < 1) next = 1;
    int id = next;
    // Never reuse the number of a record of the folder (a kill may have lost the saved counter) nor that
    // of a message file already there.
    for (const index_rec& q : s.cur.recs) {
        const int used = to_int(q.field(fi_id));
        // With the counter at 5 and a record numbered 9 the id becomes 10; if m_10.dat exists it
        // becomes 11 and the counter 12. The largest int is left out because adding 1 to it would
        // overflow.
        if (used >= id && used < std::numeric_limits<int>::max()) id = used + 1;
    }
    while (exists(item_path(ms, s.folder, id))) ++id;
    // Advanced before the file and the line are written, so a failure further down leaves a gap in
    // the numbers and no number is given out twice.
    next = id + 1;
    fld_settings_changed(ms);
    // The message file comes before its index line, so the index does not name a message that
    // could not be stored.
    if (store_file && !store_file(id)) {
        ::close(fd);
        return fld_append_failed;
    }
    rec[fi_id] = std::to_string(id);
    if (!to_disk) {
        s.cur.unstored.push_back(rec[fi_id]);
        fld_vec_add(s.cur, std::move(rec));
        return id;
    }
    std::string line;
    index_line(line, rec, index_field_count);
    bool ok = write_all(fd, line);
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        fld_pendingf(ms, "Could not write index %s", std::strerror(e));
        return fld_append_failed;
    }
    // The table gains the record only after the line is in the file, so a failed write leaves the
    // table as it was.
    fld_vec_add(s.cur, rec);
    return id;
}

}  // namespace

int fld_write(store_engine& ms, int folder) { return write_index(ms, folder, nullptr); }

namespace {

// Readers find either the old index or the whole new one, because the text goes to a temporary
// file in the same directory and is then renamed. On failure that file is removed and the old
// index stays.
int write_index(store_engine& ms, int folder, std::string* written) {
    fld_store& s = ms.store;
    // The last field is written only with the extended index.
    int fields = ms.folder_cfg.extended_index ? index_field_count : index_field_count - 1;
    report_debugf("Folder index write fld=%d %d", folder, fields);
    if (no_user(ms)) return 0;
    std::string tmp = fld_index_tmp(ms, folder);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        mkdirs(tmp);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        int e = errno;
        report_errorf(lang_get("E35: Could not create %s %s\n").c_str(), tmp.c_str(), std::strerror(e));
        return 0;
    }
    // Deleted and unstored records are left out of the text but stay in the table.
    std::string text = fld_vec_text(s.cur, fields, &s.written_as_is);
    bool ok = write_all(fd, text);
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), fld_index_path(ms, folder).c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        fld_pendingf(ms, "Could not write index %s", std::strerror(e));
        return 0;
    }
    if (written) *written = std::move(text);
    return 1;
}

// A new empty record at the end of the table, or nullptr (E34 reported) when the folder is full.
index_rec* fld_vec_new_rec(fld_vec& v) {
    // A capacity of 0 marks a new or freed table; it gets the usual number of slots with its first
    // record.
    if (v.capacity == 0) v.capacity = fld_vec_slots;
    int after = v.count() + 1;
    if (after + fld_vec_spare > v.capacity) {
        report_errorf(lang_get("E34: Folder size exceeded %d  %d").c_str(), after + fld_vec_spare, v.capacity);
        return nullptr;
    }
    // The pointer holds only until the table changes again, as growth may move the records.
    return &v.recs.emplace_back();
}

int parse_shared(fld_vec& v, const std::shared_ptr<const std::string>& shared, const char* short_msg) {
    const std::string_view data = *shared;
    int taken = 0;
    // Room for every line at once, so the records are not moved as the table grows.
    std::size_t lines = 0;
    for (std::size_t p = data.find('\n'); p != std::string_view::npos; p = data.find('\n', p + 1)) ++lines;
    // A last line without LF counts too.
    if (!data.empty() && data.back() != '\n') ++lines;
    // Capped at the number of slots, so a huge file does not reserve room for records the table
    // would refuse.
    v.recs.reserve(v.recs.size() + std::min<std::size_t>(lines, fld_vec_slots));
    scan_index(data, short_msg, true, [&](const line_pieces& pieces) {
        index_rec* r = fld_vec_new_rec(v);
        if (!r) return false;
        // The record keeps where its pieces end in the line.
        const std::size_t n = std::min<std::size_t>(pieces.size(), index_field_count);
        *r = index_rec::over(shared, static_cast<std::size_t>(pieces.line.data() - data.data()),
                             std::span<const std::size_t>(pieces.end.data(), n));
        ++taken;
        return true;
    });
    return taken;
}

}  // namespace

int fld_vec_parse(fld_vec& v, std::string_view data) { return fld_vec_parse(v, std::string(data)); }

// Takes over the string, and the records point into it, so no field is copied at loading.
int fld_vec_parse(fld_vec& v, std::string&& data) {
    return parse_shared(v, std::make_shared<const std::string>(std::move(data)),
                        "Error: Too few headers(%d cf %d) in rec may need rebuild indexes.\n");
}

// Gives the lines of all records that belong in the file. as_is comes back true only when every
// record was written and no character replaced, which is what fld_write_keep relies on.
std::string fld_vec_text(const fld_vec& v, int fields, bool* as_is) {
    std::string out;
    // An estimate of 256 bytes a line to save reallocations; longer lines only make the string
    // grow.
    out.reserve(static_cast<std::size_t>(v.count()) * 256);
    bool all = true;
    for (const index_rec& r : v.recs) {
        if (!v.unstored.empty() && std::find(v.unstored.begin(), v.unstored.end(), r.field(fi_id)) != v.unstored.end()) {
            all = false;  // its message file is still to come
            continue;
        }
        if (r.field(fi_flags).find("deleted,") == std::string_view::npos) {
            if (!index_line(out, r, fields)) all = false;
        } else {
            all = false;
        }
    }
    if (as_is) *as_is = all;
    return out;
}

int fld_vec_add(fld_vec& v, const index_rec& rec) { return fld_vec_add(v, index_rec(rec)); }

// Returns the position of the new record, or -1 when the table is full.
int fld_vec_add(fld_vec& v, index_rec&& rec) {
    index_rec* slot = fld_vec_new_rec(v);
    if (!slot) return -1;
    *slot = std::move(rec);
    return v.count() - 1;
}

void fld_vec_free(fld_vec& v) {
    // Swapping with an empty vector gives the memory back, which clear would not; the records'
    // shares in the index text go with it.
    std::vector<index_rec>().swap(v.recs);
    v.unstored.clear();
    v.capacity = 0;
}

// There is room for one table aside, so each push needs its pop before the next push; a second one
// would discard the table put aside first. Only the table moves: the folder number and the loaded
// mark stay as they are.
void fld_vec_push(store_engine& ms) {
    fld_store& s = ms.store;
    s.kept.reset();
    s.aside = std::move(s.cur);
    s.has_aside = true;
    s.cur = fld_vec{};
}

// Without a table aside this just empties the current one.
void fld_vec_pop(store_engine& ms) {
    fld_store& s = ms.store;
    s.kept.reset();
    fld_vec_free(s.cur);
    if (s.has_aside) s.cur = std::move(s.aside);
    s.aside = fld_vec{};
    s.has_aside = false;
}

// Returns the first position with that id, or -1. Each call goes through the table; for many
// lookups fld_id_positions makes a map once.
int fld_find_id(store_engine& ms, int id) {
    const fld_vec& v = ms.store.cur;
    for (int i = 0; i < v.count(); ++i)
        if (to_int(v.recs[static_cast<std::size_t>(i)].field(fi_id)) == id) return i;
    return -1;
}

std::unordered_map<int, int> fld_id_positions(store_engine& ms) {
    const fld_vec& v = ms.store.cur;
    std::unordered_map<int, int> m;
    m.reserve(v.recs.size());
    // emplace keeps the first entry, so a repeated id maps to the same position fld_find_id would
    // give. The map is out of date once a record is removed or the table sorted.
    for (int i = 0; i < v.count(); ++i) m.emplace(to_int(v.recs[static_cast<std::size_t>(i)].field(fi_id)), i);
    return m;
}

// A position outside the table throws std::out_of_range, a negative one too, since the cast makes
// it a huge index.
index_rec& fld_rec_at(store_engine& ms, int pos) { return ms.store.cur.recs.at(static_cast<std::size_t>(pos)); }
int fld_rec_id(store_engine& ms, int pos) { return to_int(fld_rec_at(ms, pos).field(fi_id)); }
// Uses [] because the caller gets a reference to a string, and field() gives only a view.
const std::string& fld_rec_uidl(store_engine& ms, int pos) { return fld_rec_at(ms, pos)[fi_uidl]; }
const std::string& fld_rec_pophost(store_engine& ms, int pos) { return fld_rec_at(ms, pos)[fi_pophost]; }
const std::string& fld_rec_popuser(store_engine& ms, int pos) { return fld_rec_at(ms, pos)[fi_popuser]; }
int fld_rec_remote(store_engine& ms, int pos) { return fld_rec_at(ms, pos).field(fi_remote).starts_with("1") ? 1 : 0; }

namespace {
bool delete_pos_ok(store_engine& ms, int pos) {
    // A negative position, such as the -1 of a failed fld_find_id, is refused without a report.
    if (pos < 0) return false;
    if (pos >= ms.store.cur.count()) {
        report_errorf(lang_get("E38: Delete past end of folder %d\n").c_str(), pos);
        return false;
    }
    return true;
}
}  // namespace

// Replaces all the flags. The record keeps its place, so other positions stay valid, and the next
// whole write leaves it out.
int fld_mark_deleted(store_engine& ms, int pos) {
    if (!delete_pos_ok(ms, pos)) return 0;
    fld_rec_at(ms, pos)[fi_flags] = "deleted,";
    return 1;
}

int fld_remove(store_engine& ms, int pos) {
    if (!delete_pos_ok(ms, pos)) return 0;
    fld_rec_at(ms, pos)[fi_flags] = "deleted,";
    // Every later record moves down one place, so positions taken before, and maps of them, no
    // longer hold.
    ms.store.cur.recs.erase(ms.store.cur.recs.begin() + pos);
    return 1;
}

void fld_mark_rkeep(store_engine& ms, const index_rec& rec) {
    // Copied, because rec may itself be a record of the table changed in the loop.
    const std::string mid(rec.field(fi_message_id));
    if (mid.empty()) return;
    for (index_rec& q : ms.store.cur.recs)
        if (q.field(fi_message_id) == mid) flag_add(q[fi_flags], "rkeep,");
}

// ---- sorting

namespace {

enum class sort_kind { none, bad, bytes, datetime, text };

struct sort_key {
    sort_kind kind = sort_kind::none;
    int field = 0;
    bool ascending = false;
};

// A leading '-' asks for ascending order, otherwise the largest comes first: "-subject:" runs from
// A to Z. "datetime" compares the date field as a time, while "date:" compares it as text. An
// unknown name gives the kind bad.
sort_key parse_key(std::string_view key) {
    sort_key k;
    if (key.empty()) return k;
    if (key[0] == '-') {
        k.ascending = true;
        key.remove_prefix(1);
    }
    if (key == "datetime") {
        k.kind = sort_kind::datetime;
        k.field = fi_date;
        return k;
    }
    for (int i = 0; i < index_field_count; ++i)
        if (key == index_fields[static_cast<std::size_t>(i)]) {
            k.field = i;
            k.kind = i == fi_bytes ? sort_kind::bytes : sort_kind::text;
            return k;
        }
    k.kind = sort_kind::bad;
    return k;
}

// A leading double quote and the case of ASCII letters do not count, so a quoted name sorts among
// the unquoted ones. When one text is the start of the other, the shorter comes first.
int text_cmp(std::string_view a, std::string_view b) {
    if (!a.empty() && a[0] == '"') a.remove_prefix(1);
    if (!b.empty() && b[0] == '"') b.remove_prefix(1);
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Read as signed on every platform, so bytes from 0x80 up sort before all ASCII
        // characters.
        signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<signed char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<signed char>(y + 32);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

long long date_key(std::string_view t) {
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    return static_cast<long long>(date_parse(t));
}

// Numeric keys of every record for the numeric kinds (computed once).
std::vector<long long> numeric_keys(const fld_vec& v, const sort_key& k) {
    std::vector<long long> keys;
    keys.reserve(v.recs.size());
    for (const index_rec& r : v.recs)
        keys.push_back(k.kind == sort_kind::bytes ? static_cast<long long>(to_int(r.field(fi_bytes)))
                                                  : date_key(r.field(k.field)));
    return keys;
}

// cmp(i, j): <0, 0, >0; "i goes before j" when the order wants it.
template <class C>
bool before(const sort_key& k, C cmp, std::size_t i, std::size_t j) {
    // Equal records answer false in both directions, as std::stable_sort requires, and so keep
    // their earlier order.
    int c = cmp(i, j);
    return k.ascending ? c < 0 : c > 0;
}

}  // namespace

// Sorts positions and then moves each record once into its place. No key, or one that is not
// known, leaves the table as it is.
void fld_sort(fld_vec& v, std::string_view key) {
    sort_key k = parse_key(key);
    if (k.kind == sort_kind::none || k.kind == sort_kind::bad || v.capacity == 0 || v.recs.empty()) return;
    std::vector<std::size_t> order(v.recs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (k.kind == sort_kind::text) {
        auto cmp = [&](std::size_t i, std::size_t j) {
            return text_cmp(v.recs[i].field(k.field), v.recs[j].field(k.field));
        };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return before(k, cmp, i, j); });
    } else {
        std::vector<long long> keys = numeric_keys(v, k);
        auto cmp = [&](std::size_t i, std::size_t j) { return keys[i] < keys[j] ? -1 : keys[i] > keys[j] ? 1 : 0; };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return before(k, cmp, i, j); });
    }
    std::vector<index_rec> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(v.recs[i]));
    v.recs = std::move(sorted);
}

// Uses the same comparisons as fld_sort: the table is out of order as soon as a record belongs
// before its predecessor. No key, or a table that has never held a record, counts as sorted;
// otherwise an unknown key does not.
int fld_is_sorted(const fld_vec& v, std::string_view key) {
    sort_key k = parse_key(key);
    if (k.kind == sort_kind::none || v.capacity == 0) return 1;
    if (k.kind == sort_kind::bad) return 0;
    if (k.kind == sort_kind::text) {
        auto cmp = [&](std::size_t i, std::size_t j) {
            return text_cmp(v.recs[i].field(k.field), v.recs[j].field(k.field));
        };
        for (std::size_t i = 1; i < v.recs.size(); ++i)
            if (before(k, cmp, i, i - 1)) return 0;
        return 1;
    }
    std::vector<long long> keys = numeric_keys(v, k);
    auto cmp = [&](std::size_t i, std::size_t j) { return keys[i] < keys[j] ? -1 : keys[i] > keys[j] ? 1 : 0; };
    for (std::size_t i = 1; i < v.recs.size(); ++i)
        if (before(k, cmp, i, i - 1)) return 0;
    return 1;
}

// ---- flags

void flag_add(std::string& field, std::string_view word) {
    if (field.find(word) != std::string::npos) return;
    // The new word goes in front, so when the field passes its limit the cut falls on the end of
    // the older flags. Adding "read," to "unseen," gives "read,unseen,".
    std::string f(word);
    f += field;
    if (f.size() > flags_field_max) f.resize(flags_field_max);
    field = std::move(f);
}

int flag_remove(std::string& field, std::string_view word) {
    std::size_t p = field.find(word);
    // An empty word would be found at position 0 and reported as removed, so it is tested for
    // separately.
    if (p == std::string::npos || word.empty()) return 0;
    field.erase(p, word.size());
    return 1;
}

// The field holds the bits as a decimal number: setting 2 in "5" gives "7", and clearing 1 in "5"
// gives "4".
void flags_num_or(std::string& field, int bits) { field = std::to_string(to_int(field) | bits); }
void flags_num_clear(std::string& field, int bits) { field = std::to_string(to_int(field) & ~bits); }

void rec_clear(index_rec& rec) { rec.clear(); }

// Fields the record owns are copied, and the text it points into is shared, so changing one record
// does not show in the other.
index_rec rec_dup_fields(const index_rec& rec) { return rec; }

// ---- splitting

void split_char_into(std::vector<std::string_view>& pieces, std::string_view text, std::string_view delim, int max) {
    pieces.clear();
    if (text.empty()) return;
    if (delim.empty()) {
        pieces.push_back(text);
        return;
    }
    // Only the first character of the delimiter is used.
    char d = delim[0];
    // With a maximum of 10 the limit is 4, which gives at most five pieces; a fifth delimiter
    // reports E40 and drops the rest of the text.
    int limit = std::max(0, max - 6);
    int cuts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = text.find(d, start);
        if (p == std::string_view::npos) {
            // An empty rest gives no piece, so "a<TAB>b<TAB>" gives two. Empty pieces between two
            // delimiters are kept.
            if (start < text.size()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, p - start));
        if (cuts == limit) {
            report_error(lang_get("E40: Too many tokens in this header line\n"));
            break;
        }
        ++cuts;
        start = p + 1;
    }
}

// The pieces are views into text, which has to outlive them.
std::vector<std::string_view> split_char(std::string_view text, std::string_view delim, int max) {
    std::vector<std::string_view> pieces;
    split_char_into(pieces, text, delim, max);
    return pieces;
}

// last carries the field of the previous header line from call to call and starts at -1. A line
// that begins with a blank or TAB continues that field.
void rec_header_line(index_rec& rec, int& last, std::string_view line) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && last >= 0) {
        hdr_field_append(rec[last], line);
        return;
    }
    // Reset before the search, so the continuation lines of a header that is not captured are not
    // added to an earlier field.
    last = -1;
    for (int i : capture_fields)
        if (hdr_capture_dup(index_fields[static_cast<std::size_t>(i)], rec[i], line)) {
            last = i;
            break;
        }
    // A second header name that feeds the same field as "x-priority:".
    hdr_capture_dup("priority:", rec[fi_priority], line);
}

// ---- rebuild

long long rebuild_index(store_engine& ms, int folder) {
    fld_store& s = ms.store;
    fld_vec_free(s.cur);
    s.folder = folder;
    if (no_user(ms)) return 0;
    std::string dir = fld_dir(ms, folder);
    std::vector<std::string> names;
    // A missing directory leaves the list empty, and an empty index is written.
    if (is_dir(dir)) names = wild_list_dir(dir, "m_*.dat", rebuild_list_max);
    report_debugf("Create new index for folder %d %d files\n", folder, static_cast<int>(names.size()));
    long long total = 0;
    int indexed = 0;
    for (const std::string& name : names) {
        if (indexed >= rebuild_files_max) break;
        const std::string lower = ascii_lower(name);
        if (lower.find(".dat") == std::string::npos || !lower.starts_with("m_")) continue;
        // For "m_12.dat" the '.' is at 4, so two characters from position 2 are taken: "12".
        std::string idtext = name.substr(2, name.find('.', 2) - 2);
        if (!all_digits(idtext) || to_int(idtext) <= 0) continue;  // not a message file of ours
        std::string path = dir + "/" + name;
        std::FILE* fp = std::fopen(path.c_str(), "rb");
        if (!fp) {
            report_debugf("Can't open %s\n", path.c_str());
            continue;
        }
        report_debugf("Processing file %s\n", path.c_str());
        index_rec rec;
        int last = -1;
        bool stub = false;
        read_header_lines(fp, [&](std::string_view line) {
            if (line.starts_with("Brisel_flags:")) {
                if (line.find("rbody,") != std::string_view::npos) {
                    stub = true;
                    return false;
                }
                // The header name with its colon is 13 characters and a blank follows, so the
                // flags start at 14.
                std::string flags(line.size() > 14 ? line.substr(14) : std::string_view{});
                report_debugf("rebuild_index: Using brisel_flags found in msg = %s\n", flags.c_str());
                rec[fi_flags] = flags;
                return true;
            }
            rec_header_line(rec, last, line);
            return true;
        });
        // Taken from the open stream before it is closed; the size covers the whole file, not just
        // the header read.
        long long size = file_size_fp(fp);
        std::fclose(fp);
        if (stub) {
            report_debug("rebuild_index: rbody msg delete and skip\n");
            ::unlink(path.c_str());
            continue;
        }
        rec[fi_id] = idtext;
        int id = to_int(idtext);
        int& next = fld_nextid(ms);
        // Raises the counter above each id found, so a later append does not take the number of an
        // indexed message.
        if (id >= next) {
            next = id + 1;
            fld_settings_changed(ms);
        }
        // The real file size replaces whatever a "bytes:" header line put in this field.
        rec[fi_bytes] = std::to_string(size);
        // Falls back on the message id, then the date, then the file's number. The message id is
        // filled from the result afterwards: m_7.dat with none of the three headers gets "7" for
        // both.
        if (rec[fi_uidl].empty())
            rec[fi_uidl] = !rec[fi_message_id].empty() ? rec[fi_message_id]
                           : !rec[fi_date].empty()     ? rec[fi_date]
                                                       : rec[fi_id];
        if (rec[fi_subject].empty()) rec[fi_subject] = lang_get("(no subject)");
        if (rec[fi_message_id].empty()) rec[fi_message_id] = rec[fi_uidl];
        rec[fi_remote] = "0";
        // Host, user and port come from the present settings, as the messages are not asked for
        // them here.
        rec[fi_pophost] = ms.folder_cfg.pop_host;
        rec[fi_popuser] = ms.folder_cfg.pop_user;
        rec[fi_pop_port] = ms.folder_cfg.pop_port;
        // A full table ends the rebuild; the remaining message files stay on disk without a
        // record.
        if (fld_vec_add(s.cur, rec) < 0) break;
        ++indexed;
        total += size;
    }
    fld_write(ms, folder);
    return total;
}

bool fld_read_all(const std::string& path, std::string& out) { return read_all(path, out); }
