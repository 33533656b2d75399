// Script filter for template variable output: a second line of defence that
// turns script elements and script URLs into HTML comments and defuses
// event-handler attributes before a value is written into a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// First case-insensitive (ASCII) occurrence of pattern in text, or npos.
std::size_t find_nocase(std::string_view text, std::string_view pattern, std::size_t from = 0);

// The first event-handler name of the fixed list that occurs in text: its
// length, with its position in pos; 0 when none occurs.
std::size_t script_event_find(std::string_view text, std::size_t& pos);

// The value with every script tag, script URL and event handler defused.
// With the `allow_script_var` setting true the value passes unchanged.
std::string script_check(std::string_view value);
// False when the filter would return the value as it is: no '<', ':' or "on".
bool script_filter_may_change(std::string_view value);
// The same filter for a caller that has already read that setting.
std::string script_filter(std::string_view value);
