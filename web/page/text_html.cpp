#include "web/page/text_html.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "lib/decimal.h"
#include "lib/html_entities.h"
#include "web/page/escape.h"
#include "web/page/script_filter.h"
#include "web/page/shift_runs.h"

namespace {

// Shared by both link scans. An escaped bracket is several characters and is not covered here, so
// the scans test for entities themselves.
bool is_boundary(char c) {
    switch (c) {
    case esc_byte: case '<': case '>': case ',': case '(': case ')':
    case '\n': case '\r': case ' ': case '\t':
        return true;
    default:
        return false;
    }
}

}  // namespace

int read_wrap_width() {
    int w = dec_int_wrapped(escape_setting(setting::read_wrap));
    return w == 0 ? read_wrap_default : w;
}

std::string html_wrap_text(std::string_view t) {
    return html_wrap_text_as(t, escape_view_font() != 0);
}

std::string html_wrap_text_as(std::string_view t, bool font) {
    const int width = read_wrap_width();
    if (width < 0 || t.size() <= static_cast<std::size_t>(width)) return std::string(t);
    // Positions are counted in bytes, so an inserted break could fall inside an escape sequence;
    // such text stays unwrapped.
    if (t.find(esc_byte) != std::string_view::npos) return std::string(t);
    // Width 1 is a special mode without wrapping: it only adds "<p>" to a text that ends in a full
    // stop.
    if (width == 1) {
        if (t.size() >= 2 && t.back() == '.') return std::string(t) + "<p>";
        return std::string(t);
    }
    const std::string brk = font ? "<br>" : "\n";
    const std::size_t w = static_cast<std::size_t>(width);
    std::string out;
    out.reserve(t.size() + t.size() / w * brk.size() + 8);
    // From line_out on, the result is an exact copy of the text from line_in up to i. The break
    // position below depends on this, so both must move together.
    std::size_t line_in = 0;   // where the current line starts in the text
    std::size_t line_out = 0;  // and in the result
    std::size_t count = 0;
    bool in_entity = false;
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (!font && (c == '\n' || c == '\r')) {
            out += c;
            ++i;
            line_in = i;
            line_out = out.size();
            count = 0;
            continue;
        }
        if (font && t.compare(i, 4, "<br>") == 0) {
            out += "<br>";
            i += 4;
            line_in = i;
            line_out = out.size();
            count = 0;
            continue;
        }
        // No break is made until the ";" has been copied, which keeps an entity whole even if the
        // line grows past the width.
        if (c == '&') in_entity = true;
        // Width 5 with "aaa bbbb cc": at index 6 the count is 6, the search goes back to the space
        // at 3, and the break goes in before it. The count restarts at 3 for the " bb" already
        // copied, and the result has the lines "aaa", " bbbb" and " cc".
        if (count > w && !in_entity) {
            std::size_t j = i + 1;
            bool found = false;
            // The line's first character is not examined. After a break it is usually the space
            // that was broken at, and finding it again would give an empty line.
            while (j > line_in + 1) {
                --j;
                if (std::isspace(static_cast<unsigned char>(t[j]))) {
                    found = true;
                    break;
                }
            }
            if (found) {
                std::size_t pos = line_out + (j - line_in);
                out.insert(pos, brk);
                line_in = j;
                line_out = pos + brk.size();
                count = i - j;
            } else {
                out += brk;
                line_in = i;
                line_out = out.size();
                count = 0;
            }
        }
        out += c;
        ++count;
        if (c == ';') in_entity = false;
        ++i;
    }
    return out;
}

namespace {

// What the links need from the settings, read once for a whole text.
struct link_options {
    bool wml = false;
    bool no_cmd_url = false;
    bool newpage = false;
    std::string opts;
    std::string prog;
    std::string compose_prefix;
};

link_options read_link_options() {
    link_options o;
    o.wml = escape_wml_mode();
    o.no_cmd_url = escape_setting_true(setting::no_cmd_url);
    o.newpage = escape_setting(setting::url_newpage).empty() || escape_setting_true(setting::url_newpage);
    o.opts = escape_setting(setting::inline_options);
    o.prog = escape_program_url();
    o.compose_prefix = escape_compose_prefix();
    return o;
}

// Bytes where a URL pass stops: the ':' after a scheme and the two run starts.
bool url_stop(char c) { return c == ':' || c == esc_byte || c == shift_out; }
// Bytes where the address pass stops: '@', the '=' of "href=" and the run starts.
bool mail_stop(char c) { return c == '@' || c == '=' || c == esc_byte || c == shift_out; }

template <class Stop>
std::size_t next_stop(std::string_view t, std::size_t from, Stop stop) {
    while (from < t.size() && !stop(t[from])) ++from;
    return from;
}

// The start of the scheme that ends with the ':' at c ("https:", "http:",
// "ftp:"), when it starts at or after from; npos otherwise. The three are
// never the end of one another, so one colon ends at most one of them.
std::size_t scheme_before(std::string_view t, std::size_t c, std::size_t from) {
    static constexpr std::string_view schemes[] = {"https", "http", "ftp"};
    for (auto s : schemes)
        if (c >= from + s.size() && t.substr(c - s.size(), s.size()) == s) return c - s.size();
    return std::string_view::npos;
}

// One byte per byte of a linked text: from_message where the byte comes from
// the text (also inside a link: its address and its shown text), own where it
// is the link markup the program wrote.
constexpr char from_message = 1;
constexpr char own = 0;

// Appends to out (and its marks, when kept) text that keeps its marks.
struct marked_out {
    std::string& out;
    std::string* marks;  // null: none kept
    void message(std::string_view t) {
        out.append(t);
        if (marks) marks->append(t.size(), from_message);
    }
    void markup(std::string_view t) {
        out.append(t);
        if (marks) marks->append(t.size(), own);
    }
};

// The URLs of t as links; the text between them is copied. Scans from one
// stop byte to the next. With marks, one mark a byte of the result.
std::string link_urls(std::string_view t, const link_options& o, std::string* marks = nullptr) {
    std::string out;
    out.reserve(t.size() + 64);
    if (marks) marks->clear();
    marked_out m{out, marks};
    std::size_t copied = 0;  // t before this is in out
    std::size_t pos = 0;     // where a scheme may start
    std::size_t q = 0;       // where the next stop byte is looked for
    while ((q = next_stop(t, q, url_stop)) < t.size()) {
        if (run_starts(t, q)) {
            q = pos = run_end(t, q);
            continue;
        }
        if (t[q] != ':') {
            ++q;
            continue;
        }
        const std::size_t i = scheme_before(t, q, pos);
        if (i == std::string_view::npos || (i > 0 && static_cast<unsigned char>(t[i - 1]) >= 0x80)) {
            ++q;
            continue;
        }
        std::size_t k = i;
        while (k < t.size()) {
            const char c = t[k];
            if (is_boundary(c)) break;
            std::string_view rest = t.substr(k);
            if (c == '&' && (rest.starts_with("&#34;") || rest.starts_with("&gt;") ||
                             rest.starts_with("&quot;") || rest.starts_with("&lt;") ||
                             (o.wml && rest.starts_with("&apos;"))))
                break;
            ++k;
        }
        if (k > i && t[k - 1] == '.') --k;
        const std::string_view url = t.substr(i, k - i);
        m.message(t.substr(copied, i - copied));
        m.markup(o.newpage ? "<a target=\"newpage\" " : "<a ");
        m.markup(o.opts);
        m.markup(" href=\"");
        if (!o.no_cmd_url) {
            m.markup(o.prog);
            m.markup(o.wml ? "?cmd=url&amp;url=" : "?cmd=url&url=");  // a WML deck is XML
            m.message(escape_url_param(url));
        } else {
            m.message(url);
        }
        m.markup("\">");
        m.message(url);
        m.markup("</a>");
        copied = q = pos = k;
    }
    m.message(t.substr(copied));
    return out;
}

// The mail addresses of t as links; an existing link (from "href=" to the
// "</a>" that closes it) and shift-coded runs are copied unchanged.
// With marks (those of t on the way in, of the result on the way out), the
// marks of copied text go with it.
std::string link_addresses(std::string_view t, const link_options& o, std::string* marks = nullptr) {
    std::string out;
    out.reserve(t.size() + 64);
    std::string in_marks;
    if (marks) in_marks.swap(*marks);
    marked_out m{out, marks};
    std::size_t copied = 0;  // t before this is in out
    std::size_t pos = 0;     // where "href=" may start
    std::size_t q = 0;
    auto copy_to = [&](std::size_t to) {
        out.append(t.substr(copied, to - copied));
        if (marks) marks->append(in_marks, copied, to - copied);
        copied = to;
    };
    while ((q = next_stop(t, q, mail_stop)) < t.size()) {
        if (run_starts(t, q)) {
            q = pos = run_end(t, q);
            continue;
        }
        if (t[q] == esc_byte) {
            ++q;
            continue;
        }
        if (t[q] == '=') {
            if (q < pos + 4 || t.substr(q - 4, 4) != "href") {
                ++q;
                continue;
            }
            // skip an existing link up to the "</a>" that closes it
            bool quoted = false;
            std::size_t j = q + 1;
            for (; j < t.size(); ++j) {
                if (t[j] == '"') quoted = !quoted;
                else if (!quoted && t.substr(j, 4) == "</a>") break;
            }
            q = pos = j >= t.size() ? t.size() : j + 4;
            continue;
        }
        // t[q] is '@'; out holds what the text before it has become
        const std::size_t at = q;
        if (at > 0 && static_cast<unsigned char>(t[at - 1]) >= 0x80) {
            ++q;
            pos = q;
            continue;
        }
        copy_to(at);
        const std::string& b = out;  // b[j] for j < b.size(), then '@'
        const std::size_t here = b.size();
        std::size_t start = 0;
        for (std::size_t j = here; j > 0;) {
            --j;
            const char c = b[j];
            if (c == '&' && j + 1 < here && b[j + 1] == 'l') {
                start = j;
                if (j > 0 && b[j - 1] == '"') {
                    std::size_t r = b.rfind('"', j >= 2 ? j - 2 : 0);
                    start = (r != std::string::npos && r < j - 1) ? r : j - 1;
                }
                break;
            }
            if (is_boundary(c) || c == ':' || c == '"') {
                if (j > 0 && b[j - 1] == esc_byte)
                    start = j + 2;  // ESC "(" and its letter: the address starts after them
                else if (c == '<' || c == '"')
                    start = j;
                else
                    start = j + 1;
                break;
            }
        }
        std::size_t end = at + 1;
        while (end < t.size()) {
            if (t.substr(end, 4) == "&gt;") {
                end += 4;
                break;
            }
            if (is_boundary(t[end]) || t[end] == ':') break;
            ++end;
        }
        if (start >= here || end <= at + 1 || t[at + 1] == '@' || b[here - 1] == '@') {
            q = pos = at + 1;
            continue;
        }
        const std::string addr = b.substr(start) + std::string(t.substr(at, end - at));
        out.resize(start);
        if (marks) marks->resize(start);
        if (!o.compose_prefix.empty()) {
            m.markup("<a href=\"");
            m.markup(o.compose_prefix);
            m.message(url_escape(html_entity_decode(addr, entities_xml)));
        } else {
            m.markup("<a href=\"mailto:");
            m.message(quot_escape(addr));
        }
        m.markup("\">");
        m.message(addr);
        m.markup("</a>");
        copied = q = pos = end;
    }
    copy_to(t.size());
    return out;
}

}  // namespace

void linkify_urls(std::string& t) {
    if (t.find(':') == std::string::npos) return;
    t = link_urls(t, read_link_options());
}

void link_mailto(std::string& t) {
    if (t.find('@') == std::string::npos) return;
    t = link_addresses(t, read_link_options());
}

namespace {

std::string linkify_marked(std::string_view escaped, std::string* marks) {
    auto unchanged = [&] {
        if (marks) marks->assign(escaped.size(), from_message);
        return std::string(escaped);
    };
    // Only a ':' can end a scheme and only an '@' make an address.
    const bool colon = escaped.find(':') != std::string_view::npos;
    if (!colon && escaped.find('@') == std::string_view::npos) return unchanged();
    if (escape_setting_true(setting::no_ref_encode)) return unchanged();
    const link_options o = read_link_options();
    std::string t = colon ? link_urls(escaped, o, marks) : unchanged();
    if (t.find('@') != std::string::npos) t = link_addresses(t, o, marks);
    return t;
}

}  // namespace

std::string text_linkify(std::string_view escaped) { return linkify_marked(escaped, nullptr); }

std::string text_linkify_marked(std::string_view escaped, std::string& marks) {
    return linkify_marked(escaped, &marks);
}

std::string filter_marked(std::string_view text, std::string_view marks, std::size_t from,
                          const std::function<std::string(std::string_view)>& filter) {
    std::string out;
    out.reserve(text.size() - std::min(from, text.size()) + 16);
    for (std::size_t i = from; i < text.size();) {
        const bool marked = marks[i] != own;
        std::size_t j = i + 1;
        while (j < text.size() && (marks[j] != own) == marked) ++j;
        if (marked && script_filter_may_change(text.substr(i, j - i)))
            out += filter(text.substr(i, j - i));
        else
            out.append(text.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string html_show_text_marked(std::string_view text, bool font, std::string& marks) {
    return text_linkify_marked(html_wrap_text_as(html_escape_body_as(text, font), font), marks);
}

std::string html_show_text(std::string_view text) {
    // The as-is view returns the text unchanged, without escaping, wrapping or links.
    if (escape_view_asis()) return std::string(text);
    return html_show_text_as(text, escape_view_font() != 0);
}

std::string html_show_text_as(std::string_view text, bool font) {
    // Wrapping has to precede linking: it counts every character and breaks at spaces, so it would
    // split the link tags.
    return text_linkify(html_wrap_text_as(html_escape_body_as(text, font), font));
}
