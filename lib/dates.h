// Date header parsing: turns the text of a Date header into a number of
// seconds for ordering messages. Accepts the usual Internet date form and
// its common deviations; anything unreadable gives 0, which sorts as the
// oldest.
#pragma once

#include <cstddef>
#include <ctime>
#include <span>
#include <string_view>

// One row of the built-in zone table.
struct zone_entry {
    const char* name;   // lower case
    int dst;            // 1 for a daylight-saving zone
    int minutes_west;   // standard offset, minutes west of UTC (negative east)
};

inline constexpr std::size_t date_text_max = 199;   // characters of a date read
inline constexpr std::size_t time_token_max = 190;  // characters of a time token read
inline constexpr std::size_t zone_name_max = 30;    // characters of a zone name read
inline constexpr std::size_t month_token_max = 30;  // characters of a month token read
inline constexpr int zone_sum_max = 97200;          // larger zone sums count as 0
inline constexpr std::size_t zone_table_rows = 48;

// The zone table, in lookup order.
std::span<const zone_entry> zone_table();

// Seconds (mktime of the UTC broken-down time), or 0 when unreadable.
std::time_t date_parse(std::string_view text);

// Reads "hh:mm[:ss]", "hh", "h.." (3 characters: hours from the first),
// or "hhmm". hours, minutes and seconds are set to 0 first.
// false when the token has no usable form or a number is beyond int range.
bool time_parse(std::string_view token, int& hours, int& minutes, int& seconds);

// Offset of a zone token ("+0100", "-0500", "EST", "z") in seconds west of
// UTC; 0 when unknown or unreadable.
long long zone_parse(std::string_view token);

// Offset of a zone name in seconds west of UTC; 0 when unknown.
int zone_lookup(std::string_view name);

// 0..11 for "jan".."dec" (any case), else -1.
int month_index(std::string_view token);
