/*
 * Matches text against shell-style wildcards, as a single pattern, a comma-separated list or a
 * host in several spellings. glob_match does the character work and hands bracket classes to
 * class_match. The list walk lower-cases both sides first, while the directory functions compare
 * names case-sensitively. Verdicts are optional so that host_list_match can tell a refusal from no
 * match; the bool list functions fold both into false.
 */
#include "lib/patterns.h"

#include "lib/report.h"
#include "lib/strings.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

namespace {


using uchar = unsigned char;

// Matches one character class that starts at pattern[p] == '['. Sets p to
// the position of its closing ']' (or to the pattern's end when there is
// none) and returns whether c is admitted.
bool class_match(std::string_view pat, std::size_t& p, uchar c) {
    const std::size_t n = pat.size();
    ++p;  // past '['
    bool negated = p < n && pat[p] == '^';
    if (negated) ++p;
    bool matched = false;
    uchar last = static_cast<uchar>(pat[p - 1]);
    // A ']' or '-' placed first is an ordinary member: "[]a]" admits ']' and 'a'. It can also be
    // the lower end of a range that follows.
    if (p < n && (pat[p] == ']' || pat[p] == '-')) {
        last = static_cast<uchar>(pat[p]);
        if (last == c) matched = true;
        ++p;
    }
    while (p < n && pat[p] != ']') {
        uchar m = static_cast<uchar>(pat[p]);
        // A '-' makes a range only when a character other than ']' follows, so "[a-]" admits 'a'
        // and '-'. The upper end becomes the next lower end: "[a-c-e]" covers a to c, then c to e.
        if (m == '-' && p + 1 < n && pat[p + 1] != ']') {
            uchar hi = static_cast<uchar>(pat[++p]);
            if (c >= last && c <= hi) matched = true;
            last = hi;
        } else {
            if (m == c) matched = true;
            last = m;
        }
        ++p;
    }
    return matched != negated;
}

}  // namespace

int glob_match(std::string_view text, std::string_view pat) {
    std::size_t t = 0, p = 0;
    for (; p < pat.size(); ++p, ++t) {
        if (t == text.size() && pat[p] != '*') return -1;
        switch (pat[p]) {
            case '*': {
                while (p + 1 < pat.size() && pat[p + 1] == '*') ++p;
                ++p;
                if (p == pat.size()) return 1;
                std::string_view rest = pat.substr(p);
                // A -1 ends the search just as a match does, because later starts leave even less
                // text. For "aac" against "*a*b", the start at 0 returns -1, and starts 1 and 2
                // are not tried.
                for (; t < text.size(); ++t)
                    if (int r = glob_match(text.substr(t), rest); r != 0) return r;
                return -1;
            }
            case '?':
                break;
            case '[':
                if (!class_match(pat, p, static_cast<uchar>(text[t]))) return 0;
                // An unclosed class uses up the pattern, so "[ab" matches "a" but not "ax".
                if (p == pat.size()) return t + 1 == text.size() ? 1 : 0;
                break;
            case '\\':
                // A trailing backslash stands for itself.
                if (p + 1 < pat.size()) ++p;
                [[fallthrough]];
            default:
                if (text[t] != pat[p]) return 0;
                break;
        }
    }
    return t == text.size() ? 1 : 0;
}

bool pattern_match(std::string_view pattern, std::string_view text) {
    return pattern == "*" || glob_match(text, pattern) == 1;
}

std::optional<bool> pattern_list_verdict(std::string_view list, std::string_view text) {
    return pattern_list_verdict(list, text, pattern_list_options{});
}

std::optional<bool> pattern_list_verdict(std::string_view list, std::string_view text, const pattern_list_options& opts) {
    std::string t = ascii_lower(text.substr(0, std::min(text.size(), pattern_text_max)));
    std::optional<bool> result;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (opts.trim_items)
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        // The cut falls between the two trims: skipped leading blanks do not count towards
        // item_max, but a '!' does.
        item = item.substr(0, std::min(item.size(), opts.item_max));
        if (opts.trim_items)
            while (!item.empty() && (item.back() == '\r' || item.back() == '\n')) item.remove_suffix(1);
        // Lower-casing also changes classes: "[A-Z]" is matched as "[a-z]".
        std::string it = ascii_lower(item);
        bool negated = !it.empty() && it[0] == '!';
        std::string_view pat = it;
        if (negated) pat.remove_prefix(1);
        // The walk goes on after a match: with "*,!*.exe", the first item admits "a.exe" and the
        // second then refuses it.
        if (pattern_match(pat, t)) result = !negated;
    }
    return result;
}

bool pattern_list_match(std::string_view list, std::string_view text) {
    return pattern_list_verdict(list, text).value_or(false);
}

bool pattern_list_match(std::string_view list, std::string_view text, const pattern_list_options& opts) {
    return pattern_list_verdict(list, text, opts).value_or(false);
}

bool host_list_match(std::string_view list, std::string_view name, const std::vector<std::string>& addresses) {
    bool allowed = false;
    // Returns false only to stop the walk at a refusal. A form that no item matches leaves allowed
    // as it was, so it neither admits nor refuses the host.
    auto judge = [&](std::string_view form) {
        const std::optional<bool> v = pattern_list_verdict(list, form);
        if (v && !*v) return false;  // refused in this form: refused in every form
        if (v) allowed = true;
        return true;
    };
    if (!judge(name)) return false;
    for (const std::string& a : addresses)
        if (!judge(a)) return false;
    return allowed;
}

namespace {

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};
using dir_handle = std::unique_ptr<DIR, dir_closer>;

dir_handle open_dir(const std::string& dir) {
    dir_handle d(opendir(dir.c_str()));
    if (!d) report_syserr("Could not read directory file", errno);
    return d;
}

bool dot_name(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

std::vector<std::string> wild_list_dir(const std::string& dir, std::string_view pattern, int max) {
    std::vector<std::string> names;
    dir_handle d = open_dir(dir);
    if (!d) return names;
    while (dirent* e = readdir(d.get())) {
        // The signed comparison makes a negative max count as full at once; as an unsigned value
        // it would be huge. The test comes before the entry is looked at, so even a non-matching
        // entry triggers the report.
        if (static_cast<long long>(names.size()) >= max) {
            report_errorf("maxwild exceeded %d>%d", static_cast<int>(names.size()), max);
            break;
        }
        if (dot_name(e->d_name)) continue;
        // The name is copied because the next readdir may overwrite the entry.
        if (pattern_match(pattern, e->d_name)) names.emplace_back(e->d_name);
    }
    return names;
}

bool dir_has_match(const std::string& dir, std::string_view pattern) {
    dir_handle d = open_dir(dir);
    if (!d) return false;
    while (dirent* e = readdir(d.get()))
        if (!dot_name(e->d_name) && pattern_match(pattern, e->d_name)) return true;
    return false;
}
