/*
 * Extracts boundary values from header text and recognises the lines that carry them. A value
 * enters through add or add_value and is stored with "--" in front, so match can compare it
 * directly with the start of a line. check wraps match and records closing lines in two flags,
 * while match itself changes nothing.
 */
#include "mail/message/mime_boundary.h"

#include "lib/strings.h"

namespace {

// CR counts as blank, so a line split at LF that still has its CR matches too.
bool blank_rest(std::string_view rest) {
    for (char c : rest)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

}  // namespace

std::string boundary_value(std::string_view line) {
    std::size_t at = std::string_view::npos;
    // The spellings are tried in turn over the whole line, so a lower-case key wins even when
    // another spelling stands before it.
    for (std::string_view key : {"boundary=", "Boundary=", "BOUNDARY="}) {
        at = line.find(key);
        if (at != std::string_view::npos) {
            at += key.size();
            break;
        }
    }
    if (at == std::string_view::npos) return {};
    std::string_view v = line.substr(at);
    if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
        // Without a closing quote find gives npos, and substr then keeps the whole rest.
        v = v.substr(0, v.find('"'));
    } else {
        v = v.substr(0, v.find(';'));
        v = v.substr(0, v.find_first_of(" \t"));
    }
    if (v.size() > mime_boundary_value_max) v = v.substr(0, mime_boundary_value_max);
    return std::string(v);
}

int mime_boundaries::find(std::string_view value) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        std::string_view e = items_[i];
        // The 2 is the stored "--"; comparing sizes as well rules out a mere prefix.
        if (e.size() == value.size() + 2 && e.substr(2) == value) return static_cast<int>(i);
    }
    return -1;
}

boundary_add_result mime_boundaries::add_value(std::string_view value) {
    boundary_add_result r;
    if (value.empty()) return r;
    // Cut before the search, so that an overlong value seen twice is found as present.
    if (value.size() > mime_boundary_value_max) value = value.substr(0, mime_boundary_value_max);
    // Looked up before the limit is tested, so a known value is still reported as present when the
    // stack is full.
    if (int i = find(value); i >= 0) {
        r.status = boundary_added::present;
        r.index = i;
        return r;
    }
    if (items_.size() >= max_) {
        r.status = boundary_added::refused;
        r.error = mime_error{mime_errc::too_many_boundaries,
                             format_string("boundary_add: too many boundaries (%zu>%zu)\n",
                                           items_.size(), max_)};
        return r;
    }
    items_.push_back("--" + std::string(value));
    r.status = boundary_added::stored;
    r.index = static_cast<int>(items_.size() - 1);
    return r;
}

boundary_add_result mime_boundaries::add(std::string_view line) {
    return add_value(boundary_value(line));
}

boundary_match mime_boundaries::match(std::string_view line, std::span<const int> among) const {
    boundary_match first_loose;
    // true for a strict match (its result in m); a loose one is remembered.
    auto test = [&](int i, boundary_match& m) {
        // Indexes in among may be out of range; they are skipped.
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return false;
        const std::string& e = items_[static_cast<std::size_t>(i)];
        if (!line.starts_with(e)) return false;
        const std::string_view rest = line.substr(e.size());
        m = {true, rest.starts_with("--"), i};
        // A closing line also needs a blank rest after its "--" to be strict: for entry "--A",
        // "--A-- " is strict and "--A--x" is only loose, though still marked closing.
        if (blank_rest(m.closing ? rest.substr(2) : rest)) return true;
        if (!first_loose.matched) first_loose = m;
        return false;
    };
    boundary_match m;
    if (among.empty()) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (test(static_cast<int>(i), m)) return m;
    } else {
        for (int i : among)
            if (test(i, m)) return m;
    }
    // m may hold the last loose attempt by now, so the remembered first one is returned, or an
    // unmatched result.
    return first_loose;
}

boundary_match mime_boundaries::check(std::string_view line) {
    // Reset on each call, unlike last_end_. A loose closing match sets the flags as well.
    end_ = false;
    boundary_match m = match(line);
    if (m.matched && m.closing) {
        end_ = true;
        if (m.index == 0) last_end_ = true;
    }
    return m;
}

std::optional<std::string_view> mime_boundaries::get(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return std::nullopt;
    // The view points into the stored entry, so a later add or clear can invalidate it.
    return std::string_view(items_[static_cast<std::size_t>(i)]);
}
