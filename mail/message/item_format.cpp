/*
 * Turns raw mail header values and byte counts into short texts for display. The helpers keep no
 * state: they look at views of the caller's text and return new strings. Most header helpers first
 * cut their input with capped. The date functions then skip the weekday, and the time functions
 * share split_time, which finds the time of day anywhere in the value. A value that doesn't fit
 * the expected shape gives back some of its own text, an empty string or zero, not an error.
 */
#include "mail/message/item_format.h"

#include "lib/report.h"
#include "lib/strings.h"
#include "lib/decimal.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <cstdlib>

namespace {

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view capped(std::string_view text, std::size_t n = item_format_copy_max) {
    return text.substr(0, std::min(text.size(), n));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are skipped; a text of nothing else gives an empty view.
std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    return s.substr(i);
}

// The leading number of a text, clamped to the int range.
long leading_number(std::string_view s) { return dec_int(s); }

// The text after the first "," (when there is one) with its blanks skipped.
std::string_view after_weekday(std::string_view date) {
    // Without a comma the value is taken to start with the day, so "Tue, 12 Jan 1999" and "12 Jan
    // 1999" both give "12 Jan 1999".
    std::size_t comma = date.find(',');
    if (comma != std::string_view::npos) date = date.substr(comma + 1);
    return skip_blanks(date);
}

// The order matters: month_number returns the index plus one, and date_vars goes back from the
// number to the name. Entries must stay lower case, because the text is lowered before it is
// compared.
constexpr std::array<const char*, 12> month_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// rest points into the date handed to split_time and must not outlive it. While found is false the
// other fields hold only their defaults.
struct time_split {
    bool found = false;
    long hour = 0;
    std::string_view rest;  // minutes and seconds
};

// Finds the first ':' and widens to the blanks on both sides of it. In "Tue, 12 Jan 1999 13:04:05
// +0100" that gives hour 13 and rest "04:05"; the zone after the blank is left out.
time_split split_time(std::string_view date) {
    time_split t;
    date = capped(date);
    std::size_t colon = date.find(':');
    if (colon == std::string_view::npos) return t;
    std::size_t start = colon;
    while (start > 0 && date[start - 1] != ' ') --start;
    std::size_t end = date.find(' ', colon);
    // A time that ends the value has no blank after it.
    if (end == std::string_view::npos) end = date.size();
    t.found = true;
    t.hour = leading_number(date.substr(start, colon - start));
    // The minutes and seconds follow the hour's ':' (a one-digit hour too).
    t.rest = date.substr(colon + 1, end - colon - 1);
    return t;
}

}  // namespace

std::string priority_text(std::string_view value) {
    // The number is tried before the words, so "1 (Highest)" gives "High", while "3 (Normal)"
    // matches neither number test and comes back as written.
    long n = leading_number(value);
    if (n == 1 || n == 2) return "High";
    if (n == 4 || n == 5) return "Low";
    std::string copy(capped(value, priority_copy_max));
    // Only this second copy is lowered for the search; the value returned keeps its own case.
    std::string lower = copy;
    text_downcase(lower);
    if (lower.find("urgent") != std::string::npos) return "High";
    if (copy.empty()) return "Normal";
    return copy;
}

// Tries the forms in a fixed order and returns at the first that fits: a comment wins over a
// quoted name, and that over the text before "<". An opening mark without its closing one gives
// the whole capped text.
std::string addr_display_name(std::string_view text) {
    std::string_view s = capped(text);
    std::size_t open = s.find('(');
    if (open != std::string_view::npos) {
        std::size_t close = s.find(')', open + 1);
        if (close == std::string_view::npos) return std::string(s);
        return std::string(s.substr(open + 1, close - open - 1));
    }
    std::size_t quote = s.find('"');
    if (quote != std::string_view::npos) {
        std::size_t close = s.find('"', quote + 1);
        if (close == std::string_view::npos) return std::string(s);
        // An empty pair of quotes is no name: for "" <ann@host> the search goes on behind the
        // quotes and ends with ann@host.
        if (close > quote + 1) return std::string(s.substr(quote + 1, close - quote - 1));
        s = s.substr(close + 1);
    }
    s = skip_blanks(s);
    std::size_t lt = s.find('<');
    if (lt == std::string_view::npos) {
        std::size_t end = 0;
        while (end < s.size() && !is_blank(s[end])) ++end;
        return std::string(s.substr(0, end));
    }
    // The blank before "<" stays in the result, so "Ann <ann@host>" gives "Ann " with its blank.
    if (lt > 0) return std::string(s.substr(0, lt));
    std::size_t gt = s.find('>', 1);
    if (gt == std::string_view::npos) return std::string(s);
    return std::string(s.substr(1, gt - 1));
}

std::string date_short(std::string_view date) {
    std::string_view s = after_weekday(capped(date));
    int blanks = 0;
    // Cuts before the third space, which in "12 Jan 1999 13:04:05" stands ahead of the time. Two
    // spaces in a row count as two, and with fewer than three the rest is returned whole.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == ' ' && ++blanks == 3) return std::string(s.substr(0, i));
    return std::string(s);
}

int month_number(std::string_view text) {
    // Callers may pass the whole rest of a date, as date_vars does, since only the first three
    // characters are compared. A shorter text matches no month.
    std::string three(text.substr(0, std::min<std::size_t>(3, text.size())));
    text_downcase(three);
    for (std::size_t i = 0; i < month_names.size(); ++i)
        if (three == month_names[i]) return static_cast<int>(i) + 1;
    report_debugf("Could not find month (%s %s)\n", three.c_str(), std::string(text).c_str());
    return 0;
}

std::string date_vars(std::string_view date, std::string_view date_format, date_parts& parts) {
    // Cleared first, so an early return leaves no values of an earlier date behind.
    parts = date_parts{};
    std::string_view s = after_weekday(capped(date));
    long day = leading_number(s);
    std::size_t b1 = s.find(' ');
    if (b1 == std::string_view::npos) return std::string(s);
    std::string_view month_word = s.substr(b1 + 1);
    int month = month_number(month_word);
    if (month == 0) {
        std::size_t slash = s.find('/');
        if (slash != std::string_view::npos) return std::string(s.substr(0, slash));
        // With no slash either, the work goes on with month 0, and the parts are still set if a
        // year field follows.
        report_debugf("Could not find month in {%s}", std::string(s).c_str());
    }
    std::size_t b2 = s.find(' ', b1 + 1);
    if (b2 == std::string_view::npos) return std::string(s);
    long year = leading_number(s.substr(b2 + 1));
    // 1999 becomes 99, while 2004 and a year already written as 99 stay as they are.
    if (year >= 1900 && year - 1900 <= 99) year -= 1900;
    parts.set = true;
    parts.day = static_cast<int>(day);
    parts.month = month;
    // Month 0 has no entry in the table, and the index would wrap round to a huge value.
    parts.month_name = month > 0 ? month_names[static_cast<std::size_t>(month - 1)] : "";
    parts.year = static_cast<int>(year);
    char buf[64];
    if (date_format == "dmy")
        std::snprintf(buf, sizeof buf, "%d/%d/%d", parts.day, month, parts.year);
    else if (date_format == "ymd")
        std::snprintf(buf, sizeof buf, "%d/%d/%d", parts.year, month, parts.day);
    else
        std::snprintf(buf, sizeof buf, "%d/%d/%d", month, parts.day, parts.year);
    return buf;
}

std::string time_12h(std::string_view date) {
    time_split t = split_time(date);
    if (!t.found) return "";
    // 13 becomes 1, while 12 stays 12 and is marked pm below.
    long h = t.hour > 12 ? t.hour - 12 : t.hour;
    return std::to_string(h) + ":" + std::string(t.rest) + (t.hour < 12 ? " am" : " pm");
}

std::string time_24h(std::string_view date) {
    time_split t = split_time(date);
    if (!t.found) return "";
    // The hour is written from its number, so a leading zero goes: "09:04:05" gives "9:04:05".
    return std::to_string(t.hour) + ":" + std::string(t.rest);
}

std::string size_text(unsigned long long bytes) {
    constexpr double unit = 1024.0;
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* names[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / unit;
    std::size_t i = 0;
    constexpr double next_unit_from = 999.5;  // "1000 KB" is shown as "1 MB"
    // The second condition stops at the last name, so larger sizes stay in TB.
    while (v >= next_unit_from && i + 1 < std::size(names)) {
        v /= unit;
        ++i;
    }
    char buf[32];
    // A decimal is written only if it wouldn't round to zero: 2560 bytes are 2.5 and give "2.5
    // KB", but 3.02 gives "3 KB". From 9.95 on, one decimal would round to 10.0, so whole numbers
    // are used.
    if (v < 9.95 && static_cast<long>(v * 10 + 0.5) % 10 != 0)
        std::snprintf(buf, sizeof buf, "%.1f %s", v, names[i]);
    else
        std::snprintf(buf, sizeof buf, "%.0f %s", v, names[i]);
    return buf;
}

std::string time_hm(std::string_view date) {
    time_split t = split_time(date);
    if (!t.found) return "";
    // When there are no seconds, find gives npos and substr takes the whole rest.
    const std::string_view minutes = t.rest.substr(0, t.rest.find(':'));
    if (minutes.empty()) return "";
    return std::to_string(t.hour) + ":" + std::string(minutes);
}
