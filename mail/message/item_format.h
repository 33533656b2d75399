// Display forms of message header values, shared by the message list and
// the message page: the priority word, the display name of an address, the
// short date, the numeric date with its parts, and the time of day in 12-
// and 24-hour form.
#pragma once

#include <string>
#include <string_view>

// Characters of a header value these helpers work on (longer ones are cut).
inline constexpr std::size_t item_format_copy_max = 511;
// Characters of a priority value kept for the result.
inline constexpr std::size_t priority_copy_max = 502;

// "High" for 1 or 2 (leading number), "Low" for 4 or 5; otherwise "High"
// when the value contains "urgent" (any case), "Normal" when it is empty,
// else the value itself.
std::string priority_text(std::string_view value);

// The display-name part of an address text: the comment in parentheses,
// the quoted name, the text before "<", the address inside "<>", or the
// first word.
std::string addr_display_name(std::string_view text);

// A size for people: "1 byte", "360 bytes", "2.5 KB", "12 KB", "1.4 MB",
// "3 GB" (1 KB = 1024 bytes; one decimal below ten units).
std::string size_text(unsigned long long bytes);

// The hours and minutes of a Date value's time of day, 24-hour form
// ("13:04" for "13:04:05"), or "" when it has none.
std::string time_hm(std::string_view date);

// Day, month name and year of a Date value ("Tue, 12 Jan 1999 13:04:05"
// gives "12 Jan 1999").
std::string date_short(std::string_view date);

// 1..12 for the first three letters of a month name (any case), else 0
// (with a debug line).
int month_number(std::string_view text);

// The parts of a numeric date; `set` is false when date_vars found none.
struct date_parts {
    bool set = false;
    int day = 0;
    int month = 0;           // 0 when unknown
    std::string month_name;  // lower-case three letters, "" for month 0
    int year = 0;            // 1900..1999 become two digits
};

// The numeric date "%d/%d/%d": day/month/year for the date format "dmy",
// year/month/day for "ymd", month/day/year otherwise. When the value holds
// no full date, the text looked at is returned and `parts.set` stays false.
std::string date_vars(std::string_view date, std::string_view date_format, date_parts& parts);

// The time of day of a Date value: "1:04:05 pm" / "13:04:05"; "" when the
// value holds no ':'.
std::string time_12h(std::string_view date);
std::string time_24h(std::string_view date);
