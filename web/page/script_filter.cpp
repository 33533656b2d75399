#include "web/page/script_filter.h"

#include <cctype>

#include "lib/report.h"
#include "lib/strings.h"
#include "web/page/escape.h"

namespace {

constexpr std::string_view event_names[] = {
    "onAbort",     "onBlur",      "onChange",    "onClick",    "onDblClick", "onDragDrop",
    "onError",     "onFocus",     "onKeyDown",   "onKeyPress", "onKeyUp",    "onLoad",
    "onMouseDown", "onMouseMove", "onMouseOut",  "onMouseOver", "onMouseUp", "onMove",
    "onReset",     "onResize",    "onSelect",    "onSubmit",   "onUnload"};

constexpr std::string_view script_urls[] = {"javascript:", "livescript:", "vbscript:"};

constexpr std::string_view pair_open_text = "<!-- script tag removed ";
constexpr std::string_view pair_close_text = "-->";
constexpr std::string_view lone_open_text = "<!-- script tag removed -->";
constexpr std::string_view lone_close_text = "<!-- closing script tag removed -->";
constexpr std::string_view defused_o = "&#111;";

bool is_ws(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool match_nocase_at(std::string_view t, std::size_t i, std::string_view p) {
    return t.size() - i >= p.size() && ascii_ncasecmp(t.substr(i, p.size()), p, p.size()) == 0;
}

// TAB, CR and LF, which a browser removes from a URL.
bool url_ignored(char c) { return c == '\t' || c == '\r' || c == '\n'; }

// Where the word `marker` ends when it starts at i, matched without regard
// to case and with TAB, CR and LF allowed between its letters; npos when it
// does not start there.
std::size_t scheme_end_at(std::string_view t, std::size_t i, std::string_view marker) {
    if (i >= t.size() || ascii_lower_char(t[i]) != marker[0]) return std::string_view::npos;
    std::size_t k = i + 1;
    for (std::size_t m = 1; m < marker.size(); ++m) {
        while (k < t.size() && url_ignored(t[k])) ++k;
        if (k >= t.size() || ascii_lower_char(t[k]) != marker[m]) return std::string_view::npos;
        ++k;
    }
    return k;
}

// Whether some ':' in t ends the word "script" (any case, TAB, CR and LF
// allowed between its letters, as scheme_end_at reads it): every script URL
// marker ends so.
bool script_colon_in(std::string_view t) {
    static constexpr std::string_view tail = "script";
    for (std::size_t c = t.find(':'); c != std::string_view::npos; c = t.find(':', c + 1)) {
        std::size_t k = c;
        std::size_t m = tail.size();
        while (m > 0) {
            while (k > 0 && url_ignored(t[k - 1])) --k;
            if (k == 0 || ascii_lower_char(t[k - 1]) != tail[m - 1]) break;
            --k;
            --m;
        }
        if (m == 0) return true;
    }
    return false;
}

// An opening tag: "<script" followed by white space, '/', '>' or the end of
// the value, up to and including the next '>' (or to the end of the value).
bool find_open(std::string_view t, std::size_t from, std::size_t& pos, std::size_t& end) {
    std::size_t p = from;
    while ((p = find_nocase(t, "<script", p)) != std::string_view::npos) {
        const std::size_t a = p + 7;
        if (a >= t.size() || is_ws(t[a]) || t[a] == '/' || t[a] == '>') {
            const std::size_t gt = t.find('>', a);
            pos = p;
            end = gt == std::string_view::npos ? t.size() : gt + 1;
            return true;
        }
        ++p;
    }
    return false;
}

// A closing tag: "</script", optional white space, '>'.
bool find_close(std::string_view t, std::size_t from, std::size_t& pos, std::size_t& end) {
    std::size_t p = from;
    while ((p = find_nocase(t, "</script", p)) != std::string_view::npos) {
        std::size_t a = p + 8;
        while (a < t.size() && is_ws(t[a])) ++a;
        if (a < t.size() && t[a] == '>') {
            pos = p;
            end = a + 1;
            return true;
        }
        ++p;
    }
    return false;
}

// Length of the event-handler attribute name starting at i, or 0: one of the
// listed names, or "on" not preceded by a letter or digit and followed by
// letters, optional white space and '='.
std::size_t event_at(std::string_view t, std::size_t i) {
    if (i + 1 >= t.size() || ascii_lower_char(t[i]) != 'o' || ascii_lower_char(t[i + 1]) != 'n') return 0;
    for (auto name : event_names)
        if (match_nocase_at(t, i, name)) return name.size();
    if (i > 0 && is_alnum(t[i - 1])) return 0;
    std::size_t k = i + 2;
    while (k < t.size() && is_alpha(t[k])) ++k;
    if (k == i + 2) return 0;
    const std::size_t name_end = k;
    while (k < t.size() && is_ws(t[k])) ++k;
    return (k < t.size() && t[k] == '=') ? name_end - i : 0;
}

}  // namespace

std::size_t find_nocase(std::string_view text, std::string_view pattern, std::size_t from) {
    if (pattern.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < pattern.size()) return std::string_view::npos;
    const char first = ascii_lower_char(pattern[0]);
    const char second = pattern.size() > 1 ? ascii_lower_char(pattern[1]) : 0;
    for (std::size_t i = from; i + pattern.size() <= text.size(); ++i)
        if (ascii_lower_char(text[i]) == first && (!second || ascii_lower_char(text[i + 1]) == second) && match_nocase_at(text, i, pattern))
            return i;
    return std::string_view::npos;
}

std::size_t script_event_find(std::string_view text, std::size_t& pos) {
    for (auto name : event_names) {
        std::size_t p = find_nocase(text, name);
        if (p != std::string_view::npos) {
            pos = p;
            return name.size();
        }
    }
    return 0;
}

std::string script_check(std::string_view value) {
    if (escape_setting_true(setting::allow_script_var)) return std::string(value);
    return script_filter(value);
}

bool script_filter_may_change(std::string_view value) {
    // A tag needs a '<', a script URL its ':', an event handler "on".
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '<' || c == ':') return true;
        if ((c == 'o' || c == 'O') && i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == 'N'))
            return true;
    }
    return false;
}

std::string script_filter(std::string_view value) {
    if (!script_filter_may_change(value)) return std::string(value);
    // Each step below can change the value only where its mark occurs: a
    // script tag needs "script", a script URL a ':', an event handler "on".
    const bool tags = find_nocase(value, "script") != std::string_view::npos;
    const bool urls = value.find(':') != std::string_view::npos;
    const bool events = find_nocase(value, "on") != std::string_view::npos;
    if (!tags && !urls && !events) return std::string(value);

    std::string t(value);
    // Script elements, until none is left.
    for (; tags;) {
        std::size_t op, oe, cp, ce;
        if (find_open(t, 0, op, oe)) {
            if (find_close(t, oe, cp, ce)) {
                report_debug("script_check: removed script tag from template variable output (" +
                             t.substr(op, ce - op) + ")\n");
                t.replace(cp, ce - cp, pair_close_text);
                t.replace(op, oe - op, pair_open_text);
            } else {
                report_debug("script_check: removed script tag from template variable output\n");
                t.replace(op, oe - op, lone_open_text);
            }
            continue;
        }
        if (find_close(t, 0, cp, ce)) {
            report_debug("script_check: removed closing script tag from template variable output\n");
            t.replace(cp, ce - cp, lone_close_text);
            continue;
        }
        break;
    }
    // Script URLs, every occurrence, also with TAB, CR or LF inside the
    // word (browsers drop those from a URL before they read its scheme).
    const bool script_urls_in = urls && script_colon_in(t);
    for (auto marker : script_urls) {
        if (!script_urls_in) break;
        const std::string repl = "<!-- " + std::string(marker) + " removed -->";
        std::size_t p = 0;
        while (p < t.size()) {
            const std::size_t end = scheme_end_at(t, p, marker);
            if (end == std::string::npos) {
                ++p;
                continue;
            }
            report_debug("script_check: removed " + std::string(marker) + " from template variable output\n");
            t.replace(p, end - p, repl);
            p += repl.size();
        }
    }
    // Event handlers, every occurrence: the first letter becomes "&#111;".
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::size_t len = event_at(t, i);
        if (len == 0) continue;
        const std::string defused = std::string(defused_o) + t.substr(i + 1, len - 1);
        report_debug("script_check: deactivated script function in displayed item '" + defused + "'\n");
        t.replace(i, 1, defused_o);
        i += defused_o.size() - 1;
    }
    return t;
}
