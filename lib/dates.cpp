/*
 * Cuts a date into tokens and reads them in a fixed order: an optional weekday, then day, month,
 * year, time and up to two zone tokens. Zone offsets count in seconds west, so adding them to the
 * written time gives UTC, and mktime brings the sum into range. Each number goes through
 * dec_int_checked, which takes the leading digits and ignores what follows them. No state is kept
 * between calls.
 */
#include "lib/dates.h"
#include "lib/decimal.h"
#include "lib/strings.h"

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

// minutes_west is the standard offset even in a daylight-saving row; zone_lookup takes the extra
// hour off, so "edt" gives 300 * 60 - 3600 = 14400 seconds. Names must be in lower case, because
// the searched name is lowered before the compare.
constexpr std::array<zone_entry, zone_table_rows> zones{{
    {"gmt", 0, 0},     {"ut", 0, 0},      {"utc", 0, 0},     {"cut", 0, 0},
    {"z", 0, 0},       {"wet", 0, 0},     {"bst", 1, 0},     {"nst", 0, 210},
    {"ndt", 1, 210},   {"ast", 0, 240},   {"adt", 1, 240},   {"est", 0, 300},
    {"edt", 1, 300},   {"cst", 0, 360},   {"cdt", 1, 360},   {"mst", 0, 420},
    {"mdt", 1, 420},   {"pst", 0, 480},   {"pdt", 1, 480},   {"yst", 0, 540},
    {"ydt", 1, 540},   {"akst", 0, 540},  {"akdt", 1, 540},  {"hst", 0, 600},
    {"hast", 0, 600},  {"hadt", 1, 600},  {"ces", 1, -60},   {"cest", 1, -60},
    {"mez", 0, -60},   {"mezt", 1, -60},  {"cet", 0, -60},   {"met", 0, -60},
    {"eet", 0, -120},  {"msk", 0, -180},  {"msd", 1, -180},  {"wast", 0, -480},
    {"wadt", 1, -480}, {"hkt", 0, -480},  {"cct", 0, -480},  {"jst", 0, -540},
    {"kst", 0, -540},  {"kdt", 0, -600},  {"cast", 0, -570}, {"cadt", 1, -570},
    {"east", 0, -600}, {"eadt", 1, -600}, {"nzst", 0, -720}, {"nzdt", 1, -720},
}};

constexpr std::array<const char*, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};

std::string_view head(std::string_view s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); }


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading number of a text; nothing when it lies beyond the int range.
std::optional<int> read_int(std::string_view s) { return dec_int_checked(s); }

// Splits like strtok: the first token ends at `first_delims`, later ones at
// `delims`; runs of delimiters are skipped.
class tokenizer {
public:
    explicit tokenizer(std::string_view text) : text_(text) {}
    // A token is a view into the constructor's text and is never empty, so callers may use front()
    // without a check. From "Mon,6 Jan" the calls give "Mon", "6" and "Jan".
    std::optional<std::string_view> next() {
        std::string_view delims = first_ ? ", \n\t" : " \n\t";
        first_ = false;
        std::size_t b = text_.find_first_not_of(delims, pos_);
        if (b == std::string_view::npos) {
            pos_ = text_.size();
            return std::nullopt;
        }
        std::size_t e = text_.find_first_of(delims, b);
        if (e == std::string_view::npos) e = text_.size();
        pos_ = e < text_.size() ? e + 1 : e;
        return text_.substr(b, e - b);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool first_ = true;
};

// The two failures are kept apart for zone_read: an unusable form counts as offset 0, but an
// overflow makes date_parse refuse the whole date.
enum class time_result { ok, unusable, overflow };

time_result time_read(std::string_view token, int& h, int& m, int& s) {
    h = m = s = 0;
    token = head(token, time_token_max);
    auto set = [](int& out, std::string_view t) {
        auto v = read_int(t);
        if (!v) return false;
        out = *v;
        return true;
    };
    std::size_t c1 = token.find(':');
    if (c1 != std::string_view::npos) {
        // The minutes are read from all that follows the first colon, and the number ends by
        // itself at the second: "10:30:15" gives 10, 30 and 15. Values are not checked against 24
        // or 60.
        if (!set(h, token.substr(0, c1)) || !set(m, token.substr(c1 + 1))) return time_result::overflow;
        std::size_t c2 = token.find(':', c1 + 1);
        if (c2 != std::string_view::npos && !set(s, token.substr(c2 + 1))) return time_result::overflow;
        return time_result::ok;
    }
    // Without a colon the length picks the form: "09" is hour 9, "9am" is hour 9 from its first
    // character, "0930" is 9:30.
    switch (token.size()) {
        case 2:
            return set(h, token) ? time_result::ok : time_result::overflow;
        case 3:
            return set(h, token.substr(0, 1)) ? time_result::ok : time_result::overflow;
        case 4:
            return set(h, token.substr(0, 2)) && set(m, token.substr(2, 2)) ? time_result::ok
                                                                             : time_result::overflow;
        default:
            return time_result::unusable;
    }
}

// Offset in seconds west; nothing when a number is beyond the int range.
std::optional<long long> zone_read(std::string_view token) {
    // A "+" zone lies east of UTC and so counts as negative: "+0100" gives -3600 and "-0500" gives
    // 18000. A leading blank is taken like "+".
    std::string_view p = token;
    int sign = 1;
    if (!p.empty() && p.front() == '+') {
        p.remove_prefix(1);
        sign = -1;
    }
    if (!p.empty() && p.front() == '-') p.remove_prefix(1);
    if (!p.empty() && p.front() == ' ') {
        p.remove_prefix(1);
        sign = -1;
    }
    if (!p.empty() && is_digit(p.front())) {
        int h, m, s;
        switch (time_read(p, h, m, s)) {
            case time_result::ok:
                return sign * (h * 3600LL + m * 60LL + s);
            case time_result::unusable:
                return 0;
            case time_result::overflow:
                return std::nullopt;
        }
    }
    // The whole token is looked up, sign included, so a name behind "+" or "-" matches nothing and
    // counts as 0.
    return zone_lookup(token);
}

}  // namespace

std::span<const zone_entry> zone_table() { return zones; }

int month_index(std::string_view token) {
    std::string t = ascii_lower(head(token, month_token_max));
    for (std::size_t i = 0; i < months.size(); ++i)
        if (t == months[i]) return static_cast<int>(i);
    return -1;
}

int zone_lookup(std::string_view name) {
    std::string n = ascii_lower(head(name, zone_name_max));
    // One-letter names are settled here without the table. The letter j is left out of the count,
    // so "i" is 9 hours east and "k" 10; "n" to "y" run from 1 to 12 hours west, and the rest give
    // 0.
    if (n.size() == 1) {
        char c = n[0];
        if (c >= 'a' && c <= 'i') return -3600 * (c - 'a' + 1);
        if (c >= 'k' && c <= 'm') return -3600 * (c - 'a');
        if (c >= 'n' && c <= 'y') return 3600 * (c - 'n' + 1);
        return 0;
    }
    for (const zone_entry& z : zones)
        if (n == z.name) return z.minutes_west * 60 - z.dst * 3600;
    return 0;
}

long long zone_parse(std::string_view token) { return zone_read(token).value_or(0); }

bool time_parse(std::string_view token, int& hours, int& minutes, int& seconds) {
    return time_read(token, hours, minutes, seconds) == time_result::ok;
}

std::time_t date_parse(std::string_view text) {
    tokenizer tok(head(text, date_text_max));
    auto t = tok.next();
    if (!t) return 0;
    // A first token that does not start with a digit is taken as the weekday, whatever it says.
    if (!is_digit(t->front())) {
        t = tok.next();
        if (!t) return 0;
    }
    auto day = read_int(*t);
    if (!day || *day == 0) return 0;

    t = tok.next();
    if (!t) return 0;
    int month = month_index(*t);
    if (month < 0) return 0;

    t = tok.next();
    if (!t) return 0;
    auto year_read = read_int(*t);
    if (!year_read) return 0;
    long long year = *year_read;
    // Brings the year to the tm form, counted from 1900: 24 becomes 124, 99 stays 99, 2024 becomes
    // 124. The year 1900 would give 0 and is refused.
    if (year < 50) year += 100;
    if (year > 200) year -= 1900;
    if (year == 0) return 0;

    t = tok.next();
    if (!t) return 0;
    int h, m, s;
    if (time_read(*t, h, m, s) != time_result::ok) return 0;

    long long sum = 0;
    // Offsets add up, and a missing zone counts as UTC. "-0500 (EST)" gives 18000 + 0, as the
    // brackets keep the name from matching.
    for (int i = 0; i < 2; ++i) {
        t = tok.next();
        if (!t) break;
        auto z = zone_read(*t);
        if (!z) return 0;
        sum += *z;
    }
    if (sum > zone_sum_max || sum < -zone_sum_max) sum = 0;

    // Both parts carry the sign of sum. For 10:00 +0530, sum is -19800, which gives hour 5 and
    // minute -30; mktime turns that into 04:30.
    long long hours = h + sum / 3600;
    long long minutes = m + (sum % 3600) / 60;
    // An hour near the int limit can leave the range once the offset is added, and the tm fields
    // are int.
    auto fits = [](long long v) { return v >= INT_MIN && v <= INT_MAX; };
    if (!fits(hours) || !fits(minutes) || !fits(year)) return 0;

    std::tm tm{};
    tm.tm_sec = s;
    tm.tm_min = static_cast<int>(minutes);
    tm.tm_hour = static_cast<int>(hours);
    tm.tm_mday = *day;
    tm.tm_mon = month;
    tm.tm_year = static_cast<int>(year);
    // mktime takes the fields as local time, here as standard time, and normalizes values such as
    // a 31st in a shorter month.
    tm.tm_isdst = 0;
    std::time_t r = std::mktime(&tm);
    return r == static_cast<std::time_t>(-1) ? 0 : r;
}
