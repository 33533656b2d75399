/*
 * Keeps address books as plain text files, one file for each book, and answers loads, saves,
 * appends and alias searches on them. A book name passes abook_name_check before it becomes part
 * of a path, and an empty path stands for "no such book" between the functions. Loads ask the
 * request's cache first, then read the file, turn it into UTF-8 and offer it to the cache; the
 * alias lookup runs on top of these loads. A save cleans and sorts the text and replaces the file
 * by a rename, while an append writes straight to the end of the file.
 */
#include "mail/abook/abook.h"

#include "lib/charset.h"
#include "lib/checks.h"
#include "lib/fd_write.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/message/addr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A name holding one of these is refused outright rather than altered, so no name can step out of
// its directory or add an extension of its own.
constexpr std::string_view k_refused_chars = "/\\:,.'\"@%";

// Plain ASCII ranges, independent of the locale. Bytes of a multi-byte UTF-8 character fail the
// test one by one, so a two-byte letter in a book name becomes two '_'.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// A user-visible failure: the key translated when shown, the name an outside argument.
abk_error failure(abk_code code, const char* key, std::string_view arg) {
    return abk_error{code, msg_text_of(key, {msg_arg_outside(std::string(arg))})};
}
// A failure the user does not see: its path.
abk_error failure(abk_code code, const std::string& path) {
    return abk_error{code, msg_text_of("%s", {msg_arg_inside(path)}, false)};
}

// The whole file in one read; -1 when it does not open (errno kept).
struct file_read {
    int open_errno = 0;
    bool opened = false;
    // The size fstat gave at opening; the callers compare got with it to judge whether the read
    // went far enough.
    long size = 0;
    long got = 0;
    std::string text;
};

// Reads at most the size seen at opening, so bytes added to the file meanwhile are left out, and a
// file that shrinks leaves got below size.
file_read read_whole(const std::string& path) {
    file_read r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // abk_load looks at this value: ENOENT makes it create the book, any other error is only
        // reported.
        r.open_errno = errno;
        return r;
    }
    r.opened = true;
    struct stat sb{};
    if (::fstat(fd, &sb) == 0) r.size = static_cast<long>(sb.st_size);
    r.text.resize(static_cast<std::size_t>(r.size));
    while (r.got < r.size) {
        const ssize_t n = ::read(fd, r.text.data() + r.got, static_cast<std::size_t>(r.size - r.got));
        // A read interrupted by a signal is repeated. End of file or a real error leaves the loop
        // with what has arrived so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.got += n;
    }
    // Cuts the zero bytes that the resize before the loop put behind the data when the read came
    // up short.
    r.text.resize(static_cast<std::size_t>(r.got));
    ::close(fd);
    return r;
}

// A book's lines in UTF-8: a line written by an older ISO-8859-1 form is
// read as Windows-1252 (the next save writes it in UTF-8).
std::string book_lines_utf8(std::string text) {
    // Text that is valid as a whole comes back untouched. Only otherwise is it converted, one line
    // at a time, because old and new lines can stand in the same book.
    if (utf8_valid(text)) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        // The end lies after the LF, so the line break travels with its line and need not be added
        // again.
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        out += stored_text_utf8(std::string_view(text).substr(start, end - start));
        start = end;
    }
    return out;
}

// The group name split at its first '/': the owner and the checked book (without "public_").
struct group_parts {
    std::string owner;
    std::string book;  // "" when there is nothing after '/'
    bool slash = false;
    bool book_ok = false;
};

// "sales/public_team" and "sales/team" both give owner "sales" and book "team", so either spelling
// reaches the same file. Without a '/' the whole name lands in owner and slash stays false.
group_parts split_group(std::string_view group_name) {
    group_parts g;
    const std::size_t slash = group_name.find('/');
    if (slash == std::string_view::npos) {
        g.owner = std::string(group_name);
        return g;
    }
    g.slash = true;
    g.owner = std::string(group_name.substr(0, slash));
    std::string_view book = group_name.substr(slash + 1);
    if (book.empty()) return g;
    if (book.starts_with(k_abook_public_prefix)) book.remove_prefix(k_abook_public_prefix.size());
    const book_name checked = abook_name_check(book);
    g.book_ok = checked.ok();
    // A refused book keeps its raw text, so that a book that is not empty but has book_ok false
    // can be told from nothing after the '/'.
    g.book = checked.ok() ? checked.name : std::string(book);
    return g;
}

}  // namespace

// Refusal comes before replacement: "a.b" is refused, while "my book" is accepted as "my_book".
// Different names can therefore lead to one file, as "my book" and "my_book" do.
book_name abook_name_check(std::string_view name) {
    book_name r;
    if (name.empty()) return r;
    if (name.find_first_of(k_refused_chars) != std::string_view::npos) {
        r.status = book_name_status::refused;
        return r;
    }
    // The limit counts bytes of the name as given: 100 pass, 101 do not. The replacement below is
    // byte for byte and keeps the length.
    if (name.size() > k_abook_name_max) {
        r.status = book_name_status::too_long;
        return r;
    }
    r.status = book_name_status::ok;
    r.name = std::string(name);
    for (char& c : r.name)
        if (!(ascii_alnum(c) || c == '-')) c = '_';
    return r;
}

// The pointer leads into the vector and is good only until the next put for the same kind, which
// may move the entries. The loads copy the text at once for that reason.
const std::string* abk_cache::find(bool group, std::string_view path) const {
    for (const auto& [p, text] : group ? groups_ : books_)
        if (p == path) return &text;
    return nullptr;
}

// Does not look for an entry with the same path; the loads call it only after find has missed.
bool abk_cache::put(bool group, std::string path, std::string text) {
    auto& slots = group ? groups_ : books_;
    if (slots.size() >= k_abook_cache_slots) return false;
    slots.emplace_back(std::move(path), std::move(text));
    return true;
}

// Checking a name that was already checked changes nothing, so abk_append can pass its checked
// name here again.
std::string abk_path(const abook_env& env, std::string_view name) {
    const book_name checked = abook_name_check(name);
    if (!checked.ok() || env.user_dir.empty()) return "";
    return env.user_dir + "/" + checked.name + ".abk";
}

abk_text abk_load(abk_cache& cache, const abook_env& env, std::string_view name) {
    abk_text r;
    if (name.empty()) return r;
    if (!abook_name_check(name).ok()) {
        r.error = failure(abk_code::bad_name, "Invalid address book name %s", name);
        return r;
    }
    const std::string path = abk_path(env, name);
    // The name has passed the check by now, so an empty path can only mean that there is no user
    // directory. That gives an empty text without an error.
    if (path.empty()) return r;
    if (const std::string* text = cache.find(false, path)) {
        r.text = *text;
        return r;
    }
    file_read f = read_whole(path);
    if (!f.opened) {
        if (f.open_errno == ENOENT) {
            // O_EXCL creates the file only if it is still absent. If another process made it since
            // the read, the open fails and that file is left as it is.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                return r;
            }
        }
        report_errorf("Can't open new address book %s\n", path.c_str());
        return r;
    }
    // Fewer than half of the bytes count as a failed read: of 1001 bytes, 499 fail and 500 pass.
    // An empty file passes, since 0 is not below 0, and is an empty book.
    if (f.got < f.size / 2) {
        report_errorf("Read failed on address book %ld/%ld\n", f.got, f.size);
        return r;
    }
    f.text = book_lines_utf8(std::move(f.text));
    // The copy must be taken before the text is moved into the cache. With a full cache the caller
    // still gets the text, and a later load reads the file again.
    r.text = f.text;
    if (!cache.put(false, path, std::move(f.text))) report_debugf("Too many address books, %s not kept\n", path.c_str());
    return r;
}

std::string abk_group_path(const abook_env& env, std::string_view group_name) {
    const group_parts g = split_group(group_name);
    if (!g.slash || g.book.empty() || !g.book_ok || !env.owner_dir) return "";
    std::string dir = env.owner_dir(g.owner);
    if (dir.empty()) return "";
    path_slashes(dir);
    // Below the work area a '.' of the owner's directory becomes '_'.
    std::size_t below = 0;
    // The work area goes through the same path_slashes as the directory and loses its trailing
    // slashes, so that the two can be compared as prefixes.
    std::string base = env.work_area;
    path_slashes(base);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The '/' after the prefix is required so that "/srv/work2" does not count as lying below
    // "/srv/work".
    if (!base.empty() && dir.starts_with(base) && dir.size() > base.size() && dir[base.size()] == '/')
        below = base.size();
    // With the work area "/srv/mail.d", the directory "/srv/mail.d/j.k" becomes "/srv/mail.d/j_k".
    // For a directory outside the work area the loop starts at 0 and covers the whole path.
    for (std::size_t i = below; i < dir.size(); ++i)
        if (dir[i] == '.') dir[i] = '_';
    std::string path = dir + "/" + std::string(k_abook_public_prefix) + g.book + ".abk";
    return path;
}

// Unlike abk_load, this creates no file and leaves the error unset: each failure gives an empty
// text, and a failed open or read is logged.
abk_text abk_load_group(abk_cache& cache, const abook_env& env, std::string_view group_name) {
    abk_text r;
    const std::string path = abk_group_path(env, group_name);
    if (path.empty()) return r;
    if (const std::string* text = cache.find(true, path)) {
        r.text = *text;
        return r;
    }
    file_read f = read_whole(path);
    if (!f.opened) {
        report_errorf("Can't open group address book %s\n", path.c_str());
        return r;
    }
    if (f.got < f.size / 2) {
        report_errorf("Read failed on group address book %ld/%ld\n", f.got, f.size);
        return r;
    }
    f.text = book_lines_utf8(std::move(f.text));
    r.text = f.text;
    if (!cache.put(true, path, std::move(f.text)))
        report_debugf("Too many group address books, %s not kept\n", path.c_str());
    return r;
}

// Stops at the first bad item. An empty item, such as the one after a trailing comma, has no '/'
// and fails as no_slash; only a wholly empty list passes.
abk_error abk_check_groups(const abook_env& env, std::string_view list) {
    if (list.empty()) return {};
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const group_parts g = split_group(item);
        if (!g.slash) return failure(abk_code::no_slash, "No / in %s", item);
        // Nothing usable follows the '/', so the message names the owner instead.
        if (g.book.empty()) return failure(abk_code::bad_group, "Invalid group address book name: %s", g.owner);
        if (!g.book_ok) return failure(abk_code::bad_group, "Invalid group address book name: %s", item);
        const std::string path = abk_group_path(env, item);
        // The file is opened only to see whether it can be read. An empty path becomes -1 and so
        // takes the same way out as a failed open.
        const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            report_debugf("Can't open group address book %s\n", path.c_str());
            return failure(abk_code::group_missing, path);
        }
        ::close(fd);
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
}

int cmp_str_nocase(std::string_view a, std::string_view b) { return ascii_casecmp(a, b); }

// "bob\n\nAnn" comes out as "Ann\nbob\n". The lines are views into text, which must stay alive
// until the result is built, and the stable sort keeps lines that differ only in case in their
// given order.
std::string sort_lines(std::string_view text, bool nosort) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        if (lf > start) lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    if (!nosort)
        std::stable_sort(lines.begin(), lines.end(),
                         [](std::string_view a, std::string_view b) { return cmp_str_nocase(a, b) < 0; });
    std::string out;
    // One byte more than the input, for the LF that a last line without one receives.
    out.reserve(text.size() + 1);
    for (std::string_view l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

// "a\r\nb\rc" becomes "a\nb c". Whether the text ends in LF is preserved, because the piece after
// the last LF is handled as a line too, even when it is empty.
std::string book_text_clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        const bool last = lf == std::string_view::npos;
        if (last) lf = text.size();
        std::string_view line = text.substr(start, lf - start);
        // Must come before the cleaning, which would turn this CR into a blank at the end of the
        // line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += line_value_clean(line);
        if (last) break;
        out += '\n';
        start = lf + 1;
    }
    return out;
}

abk_error abk_save(abk_cache& cache, const abook_env& env, std::string_view name, std::string_view text) {
    if (name.empty()) return {};
    const std::string path = abk_path(env, name);
    if (path.empty()) return failure(abk_code::bad_name, "Invalid address book name %s", name);
    const std::string sorted = sort_lines(book_text_clean(text), env.nosortaddr);
    // Cleaned and sorted text is compared with the text the request first read. A book that is not
    // in the cache is written without a comparison.
    if (const std::string* cached = cache.find(false, path); cached && *cached == sorted) return {};
    const long pid = env.pid ? env.pid : static_cast<long>(::getpid());
    // The temporary file lies in the directory of the book, so the rename stays within one file
    // system and replaces the book in one step. The process id keeps two processes from sharing
    // it.
    const std::string tmp = env.user_dir + "/abook_" + std::to_string(pid) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        report_errorf("Can't open address book for write %s\n", path.c_str());
        return failure(abk_code::io_failed, path);
    }
    std::size_t written = 0;
    const bool whole = write_all(fd, sorted, written);
    // The data is forced to disk before the rename, so that a crash cannot leave the book's name
    // on a file whose content was not yet stored.
    const bool synced = whole && ::fsync(fd) == 0;
    // Runs whatever the earlier steps gave, so the descriptor is released on failure as well.
    const bool closed = ::close(fd) == 0;
    if (!whole || !synced || !closed) {
        report_errorf("Write failed on address book %ld\n", static_cast<long>(written));
        ::unlink(tmp.c_str());
        return failure(abk_code::io_failed, path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        report_errorf("Can't open address book for write %s\n", path.c_str());
        ::unlink(tmp.c_str());
        return failure(abk_code::io_failed, path);
    }
    return {};
}

abk_error abk_delete(const abook_env& env, std::string_view name) {
    if (name.empty()) return {};
    const std::string path = abk_path(env, name);
    if (path.empty()) return failure(abk_code::bad_name, "Invalid address book name %s", name);
    if (::unlink(path.c_str()) != 0) report_errorf("Cant delete %s\n", path.c_str());
    return {};
}

abk_append_result abk_append(const abook_env& env, std::string_view book, std::string_view text,
                             const abk_book_text& current) {
    abk_append_result r;
    if (text.empty() || book.empty()) return r;
    const book_name checked = abook_name_check(book);
    if (!checked.ok()) {
        r.refused.push_back(failure(abk_code::bad_name, "Invalid address book name %s", book));
        return r;
    }
    std::string trimmed(text);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    // A line break inside the entry becomes a blank, so one call cannot add several lines. NULs go
    // too, which lets the c_str below carry the whole entry.
    trimmed = line_value_clean(trimmed);
    const std::optional<std::string> bare = addr_extract(trimmed);
    // An entry with no bare address, or a call without a current function, skips the duplicate
    // check and is appended.
    if (bare && current && current(checked.name).find(*bare) != std::string::npos) {
        r.present = 1;
        return r;
    }
    const std::string path = abk_path(env, checked.name);
    std::FILE* f = path.empty() ? nullptr : fopen_private(path, "a");
    if (!f) {
        report_errorf("Can't open address book %s for append", path.c_str());
        return r;
    }
    // The LF goes first because the last line of the book may lack one. Where it does not, an
    // empty line results, which sort_lines drops at the next save.
    std::fputs(("\n" + trimmed).c_str(), f);
    std::fclose(f);
    r.appended = 1;
    return r;
}

abk_append_result abk_append_list(const abook_env& env, std::string_view book, std::string_view text,
                                  const abk_book_text& current) {
    abk_append_result sum;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        abk_append_result one = abk_append(
            env, book, text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), current);
        sum.appended += one.appended;
        sum.present += one.present;
        for (abk_error& e : one.refused) sum.refused.push_back(std::move(e));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return sum;
}

alias_scan abk_alias_scan(std::string_view text, std::string_view name, std::string& value) {
    if (name.empty()) return alias_scan::absent;
    std::size_t from = 0;
    for (;;) {
        const std::size_t p = text.find(name, from);
        if (p == std::string_view::npos) return alias_scan::absent;
        std::size_t q = p + name.size();
        while (q < text.size() && blank(text[q])) ++q;
        // Only blanks, or nothing, follow this occurrence up to the end of the text. It is
        // reported apart from absent because abk_alias_lookup ends its current round of books on
        // it.
        if (q >= text.size()) return alias_scan::at_end;
        // Both are needed: the name at the start of a line and '=' after it. Names inside longer
        // words or inside values are passed over.
        if ((p == 0 || text[p - 1] == '\n') && text[q] == '=') {
            ++q;
            while (q < text.size() && blank(text[q])) ++q;
            std::size_t end = text.find('\n', q);
            if (end == std::string_view::npos) end = text.size();
            std::string_view v = text.substr(q, end - q);
            if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
            if (v.size() > k_abook_value_max) v = v.substr(0, k_abook_value_max);
            value = line_value_clean(v);
            return alias_scan::found;
        }
        from = p + name.size();
    }
}

// "a,,b\nc" gives a, b and c. Blanks around an item are kept as part of it.
std::vector<std::string> abk_list_items(std::string_view list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(",\n", start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) items.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::optional<std::string> abk_alias_lookup(abk_cache& cache, const abook_env& env, std::string_view addr_books,
                                            std::string_view gaddr_books, std::string_view name_in,
                                            abk_error* error) {
    while (!name_in.empty() && blank(name_in.front())) name_in.remove_prefix(1);
    if (name_in.empty()) return std::nullopt;
    std::string name;
    strncpy0(name, name_in, k_abook_value_max);
    while (!name.empty() && blank(name.back())) name.pop_back();
    if (name.empty()) return std::nullopt;
    std::string value;
    for (const std::string& book : abk_list_items(addr_books)) {
        abk_text t = abk_load(cache, env, book);
        // Keeps the first error only. The failed book has an empty text, scans as absent, and the
        // search goes on.
        if (t.error && error && !*error) *error = t.error;
        const alias_scan s = abk_alias_scan(t.text, name, value);
        if (s == alias_scan::found) return value;
        // Leaves out the remaining personal books but still tries the group books; the same result
        // in a group book ends the whole lookup.
        if (s == alias_scan::at_end) break;
    }
    std::size_t start = 0;
    while (start < gaddr_books.size()) {
        std::size_t comma = gaddr_books.find(',', start);
        if (comma == std::string_view::npos) comma = gaddr_books.size();
        const std::string group(gaddr_books.substr(start, comma - start));  // a copy: the name is cut at '/'
        start = comma + 1;
        abk_text t = abk_load_group(cache, env, group);
        const alias_scan s = abk_alias_scan(t.text, name, value);
        if (s == alias_scan::found) return value;
        if (s == alias_scan::at_end) return std::nullopt;
    }
    return std::nullopt;
}

// An empty line comes back as "", so only nullopt means the end of the text.
std::optional<std::string> line_walker::next_line() {
    if (pos_ >= text_.size()) return std::nullopt;
    std::size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) lf = text_.size();
    std::string line(text_.substr(pos_, std::min(lf - pos_, k_abook_line_max)));
    // Moves past the whole line, not just the part kept, so the rest of an overlong line is
    // dropped instead of appearing as the next line.
    pos_ = lf + 1;
    return line;
}
