/*
 * Keeps one process-wide list of text pairs, filled by lang_read and searched in file order for
 * each text to show. Each translation is checked against its key when it is loaded, because
 * lang_vformat later uses it as the format for arguments chosen to fit the key. A refused
 * translation is stored empty, and lang_get then shows the key instead. The `off` flag is tested
 * before `loaded`, so switching off wins over a filled table.
 */
#include "lib/lang.h"
#include "lib/strings.h"

#include <cstdarg>

#include "lib/report.h"

#include <fstream>
#include <utility>
#include <vector>

namespace {

struct lang_table {
    // Searched from the front, so of two pairs with the same key the earlier one counts.
    std::vector<std::pair<std::string, std::string>> pairs;  // untranslated, translation
    bool off = false;
    bool loaded = false;
    // Tells a path that was given from the empty initial `path`.
    bool path_known = false;
    std::string path;
};

lang_table& table() {
    static lang_table t;
    return t;
}

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The conversions of a format as a list of entries; sets has_n when one
// of them is "%n".
std::vector<std::string> conversions(std::string_view f, bool& has_n) {
    std::vector<std::string> list;
    has_n = false;
    std::size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        ++i;
        if (i < f.size() && f[i] == '%') {
            ++i;
            continue;
        }
        // Flags, width and precision digits are skipped and not recorded, so a translation may
        // change them: "%-5ld" and "%ld" both give "ld".
        std::string entry;
        while (i < f.size() && is_flag(f[i])) ++i;
        if (i < f.size() && f[i] == '*') {
            // A '*' takes an int argument of its own, so it needs its own entry: "%*.*s" gives
            // "*", "*", "s".
            list.emplace_back("*");
            ++i;
        }
        while (i < f.size() && is_digit(f[i])) ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                list.emplace_back("*");
                ++i;
            }
            while (i < f.size() && is_digit(f[i])) ++i;
        }
        while (i < f.size() && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L' || f[i] == 'q' ||
                                f[i] == 'j' || f[i] == 'z' || f[i] == 'Z' || f[i] == 't'))
            entry.push_back(f[i++]);
        if (i < f.size()) {
            if (f[i] == 'n') has_n = true;
            // A blank is a flag, so a bare percent sign in prose counts as a conversion: "100%
            // sure" gives "s". Only "%%" is free of this.
            entry.push_back(f[i++]);
        } else {
            entry.push_back('%');  // a conversion cut off by the text's end
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// Reads one whole line (without its LF or CR LF); false at the end of the
// file. A line longer than lang_line_max is cut there, never split.
bool read_line(std::istream& in, std::string& line, int number, const std::string& path) {
    if (!std::getline(in, line)) return false;
    // Counts the LF that getline took away; a last line ended by the end of the file had none.
    std::size_t with_end = line.size() + (in.eof() ? 0 : 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t z = line.find('\0');
    // Cut at the first NUL, since the texts are later passed on as C strings.
    if (z != std::string::npos) line.resize(z);
    if (with_end > lang_line_max) {
        report_debugf("Language file %s: line %d is longer than %d characters; the rest is dropped\n",
                      path.c_str(), number, static_cast<int>(lang_line_max));
        if (line.size() > lang_line_max) line.resize(lang_line_max);
    }
    return true;
}

}  // namespace

std::string lang_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the pair of backslash and 'n' or 'r' is replaced. In two backslashes followed by
        // 'n' the first is kept and the second makes a newline.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            out.push_back(text[i + 1] == 'n' ? '\n' : '\r');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string lang_conversions(std::string_view text) {
    bool has_n = false;
    std::string joined;
    for (const std::string& e : conversions(text, has_n)) {
        if (!joined.empty()) joined.push_back(',');
        joined += e;
    }
    return joined;
}

int lang_read(const std::string& path) {
    lang_table& t = table();
    if (path.empty()) {
        t.off = true;
        return 0;
    }
    // The path is remembered before the file is opened, so a repeated call returns here without
    // reading and leaves `off` as it stands.
    if (t.path_known && path == t.path) return 1;
    t.path = path;
    t.path_known = true;
    t.pairs.clear();

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report_errorf("Could not open language file %s\n", path.c_str());
        t.off = true;
        return 0;
    }
    std::string first, second;
    int number = 0;
    while (t.pairs.size() < lang_pairs_max) {
        if (!read_line(in, first, ++number, path)) break;
        // Tested only where a key is expected; a second line beginning with '#' is an ordinary
        // translation.
        if (!first.empty() && first[0] == '#') continue;
        if (first.empty()) break;
        // A key on the last line of the file gets an empty translation, so it is shown
        // untranslated.
        if (!read_line(in, second, ++number, path)) second.clear();
        std::string key = lang_unescape(first);
        std::string shown = lang_unescape(second);
        if (!shown.empty()) {
            // Compared after unescaping, on the very texts that will be formatted. A key with "%s"
            // and a translation with "%d" would make printf read the wrong kind of argument.
            bool key_n = false, shown_n = false;
            std::vector<std::string> kc = conversions(key, key_n);
            std::vector<std::string> sc = conversions(shown, shown_n);
            if (shown_n) {
                // `number` is that of the translation's line by now, so number - 1 names the key's
                // line.
                report_debugf("Language file %s: translation of line %d refused: it holds %%n\n",
                              path.c_str(), number - 1);
                shown.clear();
            } else if (kc != sc) {
                report_debugf(
                    "Language file %s: translation of line %d refused: its conversions differ\n",
                    path.c_str(), number - 1);
                shown.clear();
            }
        }
        // A refused pair is stored too: the lookup then finds the key and gives "" without the
        // debug line for a missing one.
        t.pairs.emplace_back(std::move(key), std::move(shown));
    }
    t.loaded = true;
    t.off = false;
    return 1;
}

void lang_off() { table().off = true; }

std::string lang_lookup(std::string_view text) {
    if (text.empty()) return {};
    const lang_table& t = table();
    for (const auto& p : t.pairs)
        if (p.first == text) return p.second;
    // The view need not end in a NUL, so its length goes along as the precision of "%.*s".
    report_debugf("No language translation for %.*s\n tried %d", static_cast<int>(text.size()),
                  text.data(), static_cast<int>(t.pairs.size()));
    return std::string(text);
}

std::string lang_get(std::string_view text) {
    const lang_table& t = table();
    if (t.off) return std::string(text);
    if (t.loaded) {
        std::string shown = lang_lookup(text);
        // An empty result means a pair without a usable translation; a text that is not in the
        // table already came back as itself.
        return shown.empty() ? std::string(text) : shown;
    }
    // An error sink that itself translates must not loop back here.
    static bool reporting = false;
    if (!reporting) {
        reporting = true;
        report_error("lang_get was called before lang_read\n");
        reporting = false;
    }
    return std::string(text);
}

std::size_t lang_count() { return table().pairs.size(); }

// Forgets the path as well, so the same file can be read again.
void lang_reset() { table() = lang_table{}; }

std::string lang_vformat(const char* key, va_list ap) {
    const std::string fmt = lang_get(key);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The compiler cannot check a format that is not a literal; the comparison of conversions in
    // lang_read takes the place of that check.
    return vformat_string(fmt.c_str(), ap);
#pragma GCC diagnostic pop
}

std::string lang_format(std::size_t max, const char* key, ...) {
    va_list ap;
    va_start(ap, key);
    std::string out = lang_vformat(key, ap);
    va_end(ap);
    // The cut is made after formatting and counts bytes of the finished message.
    if (out.size() > max) out.resize(max);
    return out;
}
