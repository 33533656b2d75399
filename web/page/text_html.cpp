#include "web/page/text_html.h"

#include <cctype>
#include <cstdlib>

#include "lib/decimal.h"
#include "lib/html_entities.h"
#include "web/page/escape.h"
#include "web/page/shift_runs.h"

namespace {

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
    if (t.find(esc_byte) != std::string_view::npos) return std::string(t);
    if (width == 1) {
        if (t.size() >= 2 && t.back() == '.') return std::string(t) + "<p>";
        return std::string(t);
    }
    const std::string brk = font ? "<br>" : "\n";
    const std::size_t w = static_cast<std::size_t>(width);
    std::string out;
    out.reserve(t.size() + t.size() / w * brk.size() + 8);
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
        if (c == '&') in_entity = true;
        if (count > w && !in_entity) {
            std::size_t j = i + 1;
            bool found = false;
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

// The URLs of t as links; the text between them is copied. Scans from one
// stop byte to the next.
std::string link_urls(std::string_view t, const link_options& o) {
    std::string out;
    out.reserve(t.size() + 64);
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
        out.append(t.substr(copied, i - copied));
        out += o.newpage ? "<a target=\"newpage\" " : "<a ";
        out += o.opts;
        out += " href=\"";
        if (!o.no_cmd_url) {
            out += o.prog;
            out += o.wml ? "?cmd=url&amp;url=" : "?cmd=url&url=";  // a WML deck is XML
            out += escape_url_param(url);
        } else {
            out += url;
        }
        out += "\">";
        out += url;
        out += "</a>";
        copied = q = pos = k;
    }
    out.append(t.substr(copied));
    return out;
}

// The mail addresses of t as links; an existing link (from "href=" to the
// "</a>" that closes it) and shift-coded runs are copied unchanged.
std::string link_addresses(std::string_view t, const link_options& o) {
    std::string out;
    out.reserve(t.size() + 64);
    std::size_t copied = 0;  // t before this is in out
    std::size_t pos = 0;     // where "href=" may start
    std::size_t q = 0;
    auto copy_to = [&](std::size_t to) {
        out.append(t.substr(copied, to - copied));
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
        if (!o.compose_prefix.empty()) {
            out += "<a href=\"";
            out += o.compose_prefix;
            out += url_escape(html_entity_decode(addr, entities_xml));
        } else {
            out += "<a href=\"mailto:";
            out += quot_escape(addr);
        }
        out += "\">";
        out += addr;
        out += "</a>";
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

std::string text_linkify(std::string_view escaped) {
    // Only a ':' can end a scheme and only an '@' make an address.
    const bool colon = escaped.find(':') != std::string_view::npos;
    if (!colon && escaped.find('@') == std::string_view::npos) return std::string(escaped);
    if (escape_setting_true(setting::no_ref_encode)) return std::string(escaped);
    const link_options o = read_link_options();
    std::string t = colon ? link_urls(escaped, o) : std::string(escaped);
    if (t.find('@') != std::string::npos) t = link_addresses(t, o);
    return t;
}

std::string html_show_text(std::string_view text) {
    if (escape_view_asis()) return std::string(text);
    return html_show_text_as(text, escape_view_font() != 0);
}

std::string html_show_text_as(std::string_view text, bool font) {
    return text_linkify(html_wrap_text_as(html_escape_body_as(text, font), font));
}
