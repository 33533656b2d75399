// The boundary stack: the MIME boundary values of a message, and the test
// of a line against them.
//
// A mime_boundaries is a plain value owned by its caller (one per walk, or
// one per request when several walks must share it). Entries are "--" and
// the value, in the order found; a value already stored is not stored
// again, and a distinct value beyond the limit is refused. Index 0 is the
// first value found, normally the message's own (outermost) boundary.
//
// A line is a boundary line for an entry when it begins with the entry and
// the rest is empty or blanks (an opening line), or begins with "--" (a
// closing line). Only when no entry matches in that strict way is a line
// that merely begins with an entry taken (the first such entry), so an
// entry that is a prefix of another ("--A" and "--A-1") never steals the
// longer one's lines.
#pragma once

#include "mail/message/mime_settings.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The boundary value a line declares: the text after the first of
// "boundary=", "Boundary=", "BOUNDARY=" found. Quoted only when the
// character right after "=" is a double quote (up to the next quote, or the
// end); else cut at the first ';', then at the first blank or TAB. At most
// mime_boundary_value_max characters. "" when there is none or it is empty.
std::string boundary_value(std::string_view line);

enum class boundary_added {
    none,     // the line declares no boundary
    stored,   // a new entry was stored
    present,  // the value was stored already
    refused,  // the stack is full; error holds the log text
};

struct boundary_add_result {
    boundary_added status = boundary_added::none;
    int index = -1;  // the entry (stored or present), -1 otherwise
    std::optional<mime_error> error;
};

struct boundary_match {
    bool matched = false;
    bool closing = false;  // "--" follows the entry
    int index = -1;        // the entry that matched
    // A closing line of entry 0 (the outermost boundary) ends a message.
    bool closes_outermost() const { return matched && closing && index == 0; }
};

class mime_boundaries {
public:
    explicit mime_boundaries(std::size_t max = mime_boundaries_max) : max_(max) {}

    // Stores the boundary value the line declares (see boundary_value).
    boundary_add_result add(std::string_view line);
    // Stores a value directly ("" is not stored).
    boundary_add_result add_value(std::string_view value);
    // The match of the line against every entry; sets end() and last_end().
    boundary_match check(std::string_view line);
    // The match against the given entries only (all when among is empty);
    // changes no flag.
    boundary_match match(std::string_view line, std::span<const int> among = {}) const;
    // The entry ("--" and the value), or none for an index out of range.
    std::optional<std::string_view> get(int i) const;
    // Drops every entry; end() and last_end() keep their values.
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }
    std::size_t capacity() const { return max_; }
    // The last check() matched a closing line.
    bool end() const { return end_; }
    // Some check() matched a closing line of entry 0; never cleared.
    bool last_end() const { return last_end_; }
    // The index of a stored entry equal to "--" + value, or -1.
    int find(std::string_view value) const;

private:
    std::size_t max_;
    std::vector<std::string> items_;
    bool end_ = false;
    bool last_end_ = false;
};
