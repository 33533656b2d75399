/*
 * Keeps name/value settings in insertion order, fills them from line files and answers lookups
 * through the alias table. load turns the lines into pairs and hands them to add, which asks the
 * row table whether a value replaces or is appended, so set_tables has to come before load for
 * those rules to apply. get_first and its wrappers, has included, place one shared cursor that
 * get_next moves on and that remove and clear reset. A get_first/get_next walk therefore loses its
 * place when another successful lookup comes in between.
 */
#include "setup/ini.h"

#include "lib/checks.h"
#include "lib/strings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The limit covers the "INI: " prefix too, so at most 1018 characters of the caller's text remain.
std::string bounded(std::string text) {
    if (text.size() > ini_message_max) text.resize(ini_message_max);
    return text;
}

// The whole file through a descriptor opened without following a planted
// name twice: what fstat judged is what is read.
std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated; any other failure drops what was gathered so
        // far, so load never parses half a file.
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

void ini_ctx::set_tables(std::span<const ini_row> rows, std::span<const ini_alias_pair> aliases) {
    rows_ = rows;
    aliases_ = aliases;
}

void ini_ctx::clear() {
    pairs_.clear();
    cursor_ = 0;
}

void ini_ctx::error(const std::string& text) const {
    if (error_) error_(bounded("INI: " + text));
}

void ini_ctx::log(const std::string& text) const {
    if (log_) log_(bounded("INI: " + text));
}

// The first matching row wins. A name without a row is still accepted and counts as single-valued
// and not hidden.
const ini_row* ini_ctx::row_of(std::string_view name) const {
    for (const ini_row& r : rows_)
        if (r.name == name) return &r;
    return nullptr;
}

bool ini_ctx::hidden(std::string_view name) const {
    const ini_row* r = row_of(name);
    return r && r->hidden;
}

std::string ini_ctx::shown(std::string_view name, std::string_view value) const {
    return "{" + std::string(name) + "=" + std::string(hidden(name) ? ini_hidden_text : value) + "}";
}

bool ini_ctx::add(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    // A blank value never erases: a pair already stored under the name keeps its old value.
    if (value.empty()) {
        log("Blank INI Setting for {" + std::string(name) + "} not added");
        return true;
    }
    const ini_row* r = row_of(name);
    const bool multi = r && r->multi;
    // A multi name skips the search, so its values pile up in the order added. Other names
    // overwrite their first pair in place and keep their position.
    std::optional<std::size_t> at = multi ? std::nullopt : find_from(name, 0);
    if (at)
        pairs_[*at].value = std::string(value);
    else
        pairs_.push_back({std::string(name), std::string(value)});
    log("ini settings changed " + shown(name, value));
    return true;
}

bool ini_ctx::remove(std::string_view name) {
    const std::optional<std::size_t> at = find_from(name, 0);
    if (!at) return false;
    log("ini setting removed " + shown(name, pairs_[*at].value));
    pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*at));
    // Erasing shifts the later pairs down, so the old cursor could step over one; the next
    // get_next starts from the top.
    cursor_ = 0;
    return true;
}

std::optional<std::size_t> ini_ctx::find_from(std::string_view name, std::size_t from) const {
    for (std::size_t i = from; i < pairs_.size(); ++i)
        if (pairs_[i].name == name) return i;
    return std::nullopt;
}

std::optional<std::string_view> ini_ctx::alias(std::string_view name) const {
    for (const ini_alias_pair& a : aliases_) {
        if (a.name == name) {
            log("replace located {" + std::string(name) + "}={" + std::string(a.other) + "}");
            return a.other;
        }
    }
    return std::nullopt;
}

// With aliases a to b and b to a and no values stored, it tries a, b, a and gives up. On a miss
// the cursor stays where it was.
std::optional<std::string> ini_ctx::get_first(std::string_view name, bool use_alias) const {
    std::string_view n = name;
    // Aliases are followed as long as they lead on (a loop ends after one round of the table).
    for (std::size_t hops = 0; hops <= aliases_.size(); ++hops) {
        if (const std::optional<std::size_t> at = find_from(n, 0)) {
            cursor_ = *at + 1;
            return pairs_[*at].value;
        }
        if (!use_alias) break;
        const std::optional<std::string_view> other = alias(n);
        if (!other) break;
        n = *other;
    }
    return std::nullopt;
}

// Searches for exactly the name given and follows no alias. A miss parks the cursor at the end, so
// further calls find nothing until a pair is appended or the cursor is set again.
std::optional<std::string> ini_ctx::get_next(std::string_view name) const {
    if (const std::optional<std::size_t> at = find_from(name, cursor_)) {
        cursor_ = *at + 1;
        return pairs_[*at].value;
    }
    cursor_ = pairs_.size();
    return std::nullopt;
}

std::optional<std::string> ini_ctx::get_idx(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return std::nullopt;
    return get_first(rows_[static_cast<std::size_t>(row)].name, true);
}

// Takes the values of the first name in the alias chain that has any and does not merge those of
// later names. The cursor is not touched.
std::vector<std::string> ini_ctx::get_all(std::string_view name) const {
    std::vector<std::string> out;
    std::string_view n = name;
    for (std::size_t hops = 0; hops <= aliases_.size(); ++hops) {
        for (const pair& p : pairs_)
            if (p.name == n) out.push_back(p.value);
        if (!out.empty()) break;
        const std::optional<std::string_view> other = alias(n);
        if (!other) break;
        n = *other;
    }
    return out;
}

// A missing name reads as an empty string and gives false, and so does "TRUE".
bool ini_ctx::yes(std::string_view name) const {
    const std::string v = ascii_lower(str(name));
    return v.starts_with("yes") || v.starts_with("on");
}

int ini_ctx::load(const std::string& path, const ini_load_options& opts) {
    log("Opening {" + path + "}");
    why_.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; fstat then turns both away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    std::optional<std::string> text;
    if (fd < 0) {
        why_ = std::strerror(errno);
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            why_ = std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            why_ = opts.trusted_only ? "owned or writable by another user" : std::strerror(EISDIR);
        } else if (opts.trusted_only &&
                   ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))) {
            why_ = "owned or writable by another user";
        } else {
            text = read_all(fd);
            // errno is read here because the close below may overwrite it.
            if (!text) why_ = std::strerror(errno);
        }
        ::close(fd);
    }
    if (!text) {
        error("file {" + path + "} could not be opened for ini settings");
        return 0;
    }

    int added = 0;
    std::string gathered;
    bool gathering = false;
    auto finish = [&] {
        if (!gathering) return;
        gathering = false;
        std::string t = std::move(gathered);
        gathered.clear();
        std::size_t sep = 0;
        while (sep < t.size() && !blank(t[sep])) ++sep;
        if (sep == t.size()) return;  // a name alone
        // Only the first blank separates, so further blanks belong to the value: "a" followed by
        // two spaces and "b" gives the value " b".
        const std::string name = t.substr(0, sep), value = t.substr(sep + 1);
        const ini_row* r = row_of(name);
        // Checked before the filter, whose log line prints the value in full.
        if (r && r->hidden) {
            log("ini setting skipped {" + name + "=" + std::string(ini_hidden_text) + "}");
            return;
        }
        if (opts.accept && !opts.accept(name, value)) {
            log("ini setting skipped {" + name + "=" + value + "}");
            return;
        }
        if (r && r->multi && r->load_once)
            for (const pair& p : pairs_)
                if (p.name == name && p.value == value) return;
        if (add(name, value))
            ++added;
        else
            error("Error in adding ini setting in ini_load " + shown(name, value));
    };

    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        const std::size_t next = end == std::string::npos ? text->size() : end + 1;
        std::string line = text->substr(pos, next - pos);
        pos = next;
        if (line.size() > ini_line_max) line.resize(ini_line_max);
        // The size still includes the line end, so "\r\n" counts as empty. Such a line, or a
        // comment, also closes a setting left open by a continuation.
        if (line.size() <= 2 || line[0] == '#') {
            finish();
            continue;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::size_t lead = 0;
        while (lead < line.size() && blank(line[lead])) ++lead;
        gathered += line.substr(lead);
        gathering = true;
        // A trailing " /" joins the next line on with nothing in between: "motd Hello /" followed
        // by "  world" stores "Helloworld". A second space before the slash is kept and separates
        // the words.
        if (gathered.size() >= 2 && gathered.ends_with(" /")) {
            gathered.resize(gathered.size() - 2);
            continue;
        }
        finish();
    }
    // Stores a setting whose last line ended in " /" at the end of the file.
    finish();
    // The extra 1 tells a readable file that added nothing (1) from one that could not be read
    // (0).
    return 1 + added;
}

std::string ini_ctx::save_text(std::string_view writer) const {
    std::string out = "# file written by " + std::string(writer) + "\n";
    out += "# library: " + std::string(ini_version) + "\n\n";
    out += "# Lines starting with # are comments\n\n";
    for (const pair& p : pairs_) {
        out += line_value_clean(p.name);
        out += ' ';
        out += line_value_clean(p.value);
        out += '\n';
    }
    return out;
}
