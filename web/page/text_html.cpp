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

void linkify_urls(std::string& t) {
    static const std::string_view schemes[] = {"https:", "http:", "ftp:"};
    const bool wml = escape_wml_mode();
    const bool no_cmd_url = escape_setting_true(setting::no_cmd_url);
    const std::string newpage_setting = escape_setting(setting::url_newpage);
    const bool newpage = newpage_setting.empty() || escape_setting_true(setting::url_newpage);
    const std::string opts = escape_setting(setting::inline_options);
    const std::string prog = escape_program_url();

    std::size_t i = 0;
    while (i < t.size()) {
        if (run_starts(t, i)) {
            i = run_end(t, i);
            continue;
        }
        bool scheme = false;
        for (auto s : schemes)
            if (t.compare(i, s.size(), s) == 0) scheme = true;
        if (!scheme) {
            ++i;
            continue;
        }
        if (i > 0 && static_cast<unsigned char>(t[i - 1]) >= 0x80) {
            ++i;
            continue;
        }
        std::size_t k = i;
        while (k < t.size()) {
            const char c = t[k];
            if (is_boundary(c)) break;
            std::string_view rest(t.data() + k, t.size() - k);
            if (c == '&' && (rest.starts_with("&#34;") || rest.starts_with("&gt;") ||
                             rest.starts_with("&quot;") || rest.starts_with("&lt;") ||
                             (wml && rest.starts_with("&apos;"))))
                break;
            ++k;
        }
        if (k > i && t[k - 1] == '.') --k;
        const std::string url = t.substr(i, k - i);
        std::string link;
        if (!no_cmd_url) {
            const std::string param = escape_url_param(url);
            link = std::string(newpage ? "<a target=\"newpage\" " : "<a ") + opts + " href=\"" + prog +
                   (wml ? "?cmd=url&amp;url=" : "?cmd=url&url=") + param + "\">" + url + "</a>";  // a WML deck is XML
        } else {
            link = std::string(newpage ? "<a target=\"newpage\" " : "<a ") + opts + " href=\"" + url +
                   "\">" + url + "</a>";
        }
        t.replace(i, k - i, link);
        i += link.size();
    }
}

void link_mailto(std::string& t) {
    const std::string& prefix = escape_compose_prefix();
    std::size_t i = 0;
    while (i < t.size()) {
        if (run_starts(t, i)) {
            i = run_end(t, i);
            continue;
        }
        if (t.compare(i, 5, "href=") == 0) {
            // skip an existing link up to the "</a>" that closes it
            bool quoted = false;
            std::size_t j = i + 5;
            for (; j < t.size(); ++j) {
                if (t[j] == '"') quoted = !quoted;
                else if (!quoted && t.compare(j, 4, "</a>") == 0) break;
            }
            i = j >= t.size() ? t.size() : j + 4;
            continue;
        }
        if (t[i] != '@') {
            ++i;
            continue;
        }
        const std::size_t at = i;
        if (at > 0 && static_cast<unsigned char>(t[at - 1]) >= 0x80) {
            ++i;
            continue;
        }
        // start of the address
        std::size_t start = 0;
        for (std::size_t j = at; j > 0;) {
            --j;
            const char c = t[j];
            if (c == '&' && j + 1 < t.size() && t[j + 1] == 'l') {
                start = j;
                if (j > 0 && t[j - 1] == '"') {
                    std::size_t q = t.rfind('"', j >= 2 ? j - 2 : 0);
                    start = (q != std::string::npos && q < j - 1) ? q : j - 1;
                }
                break;
            }
            if (is_boundary(c) || c == ':' || c == '"') {
                if (j > 0 && t[j - 1] == esc_byte)
                    start = j + 2;  // ESC "(" and its letter: the address starts after them
                else if (c == '<' || c == '"')
                    start = j;
                else
                    start = j + 1;
                break;
            }
        }
        // end of the address (exclusive)
        std::size_t end = at + 1;
        while (end < t.size()) {
            if (t.compare(end, 4, "&gt;") == 0) {
                end += 4;
                break;
            }
            if (is_boundary(t[end]) || t[end] == ':') break;
            ++end;
        }
        if (start >= at || end <= at + 1 || t[at + 1] == '@' || t[at - 1] == '@') {
            i = at + 1;
            continue;
        }
        const std::string addr = t.substr(start, end - start);
        std::string link;
        if (!prefix.empty())
            link = "<a href=\"" + prefix + url_escape(html_entity_decode(addr, entities_xml)) + "\">" + addr + "</a>";
        else
            link = "<a href=\"mailto:" + quot_escape(addr) + "\">" + addr + "</a>";
        t.replace(start, end - start, link);
        i = start + link.size();
    }
}

std::string text_linkify(std::string_view escaped) {
    std::string t(escaped);
    if (escape_setting_true(setting::no_ref_encode)) return t;
    linkify_urls(t);
    link_mailto(t);
    return t;
}

std::string html_show_text(std::string_view text) {
    if (escape_view_asis()) return std::string(text);
    return html_show_text_as(text, escape_view_font() != 0);
}

std::string html_show_text_as(std::string_view text, bool font) {
    return text_linkify(html_wrap_text_as(html_escape_body_as(text, font), font));
}
