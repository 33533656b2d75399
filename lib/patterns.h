// Shell-style wildcard matching, comma-separated pattern lists, and
// directory listing by wildcard.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t pattern_text_max = 511;  // characters of a text matched by a list
inline constexpr std::size_t pattern_item_max = 502;  // characters of one list item

// Case-sensitive match of text against pattern ('*', '?', "[...]" classes
// with "^" negation and ranges, '\' escape). 1 match, 0 no match, -1 the
// text ran out before the pattern (the search stops).
int glob_match(std::string_view text, std::string_view pattern);

// true when the pattern is exactly "*" or glob_match gives 1.
bool pattern_match(std::string_view pattern, std::string_view text);

// Walks the comma-separated list (items not trimmed; "!" negates an item),
// case-insensitively; the last matching item decides: true for a plain one,
// false for a negated one or when none matches.
bool pattern_list_match(std::string_view list, std::string_view text);
// The same walk: the verdict of the last matching item, none when no item matches.
std::optional<bool> pattern_list_verdict(std::string_view list, std::string_view text);

// How a list's items are read. The defaults are the CGI's: items taken as
// they stand, cut at pattern_item_max. The setup wizard's lists ("*.gif,
// *.jpg") skip blanks and tabs in front of each item, drop a CR or LF at
// its end and cut it at 100 characters.
struct pattern_list_options {
    std::size_t item_max = pattern_item_max;
    bool trim_items = false;
};
inline constexpr std::size_t pattern_setup_item_max = 100;
inline constexpr pattern_list_options pattern_setup_lists{pattern_setup_item_max, true};
std::optional<bool> pattern_list_verdict(std::string_view list, std::string_view text, const pattern_list_options& opts);
bool pattern_list_match(std::string_view list, std::string_view text, const pattern_list_options& opts);

// A host judged by the list in each of its forms: the name as typed and the
// addresses it resolves to (dotted quads), so that another spelling of a
// refused address is refused too. Within a form the last matching item
// decides; a form that a negated item decides refuses the host; otherwise
// the host passes when some form matched a plain item. With no addresses
// (a name that does not resolve) this is pattern_list_match of the name.
bool host_list_match(std::string_view list, std::string_view name, const std::vector<std::string>& addresses);

// The names of the directory's entries that match the pattern
// (case-sensitive), "." and ".." left out, in directory order. At most max
// names: a full result with entries left gives "maxwild exceeded %d>%d" at
// the error level. An unreadable directory gives a system-error report
// "Could not read directory file" and no names.
std::vector<std::string> wild_list_dir(const std::string& dir, std::string_view pattern, int max);

// true when some entry other than "." and ".." matches the pattern.
bool dir_has_match(const std::string& dir, std::string_view pattern);
