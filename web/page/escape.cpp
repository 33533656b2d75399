#include "web/page/escape.h"
#include "lib/decimal.h"

#include <cctype>
#include <cstdlib>

namespace {

struct escape_state {
    escape_hooks hooks;
    std::string page_charset;
    std::string compose_prefix;
};

escape_state& state() {
    static escape_state s;
    return s;
}

int hook_int(const std::function<int()>& f) { return f ? f() : 0; }

constexpr char esc_byte = 0x1b;
constexpr char shift_out = 0x0e;
constexpr char shift_in = 0x0f;

bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The page is read as ISO-2022-JP: only then a run starting with ESC "$" is
// copied unchanged, everywhere else its bytes are escaped like other text.
bool page_is_iso2022jp() {
    const std::string& declared = state().page_charset;
    std::string cs = declared.empty() ? escape_setting("set_charset") : declared;
    return ascii_iequal_prefix(cs, "iso-2022-jp");
}

// End (exclusive) of the shift-coded run starting at i: after ESC "(" or SI,
// or the end of the text.
std::size_t run_end(std::string_view t, std::size_t i) {
    for (std::size_t j = i + 1; j < t.size(); ++j) {
        if (t[j] == shift_in) return j + 1;
        if (t[j] == esc_byte && j + 1 < t.size() && t[j + 1] == '(') return j + 2;
    }
    return t.size();
}

// Start of a run for the linkers: ESC "$" or SO.
bool run_starts(std::string_view t, std::size_t i) {
    return t[i] == shift_out || (t[i] == esc_byte && i + 1 < t.size() && t[i + 1] == '$');
}

enum class esc_kind { plain, body, br, attr };

// Printable ASCII that no escape mode changes.
bool copied_as_is(unsigned char c) {
    if (c < 0x20 || c >= 0x7f) return false;
    switch (c) {
    case '<': case '>': case '&': case '"': case '\'': case '$': case '`': case '{': case '|': case '}':
        return false;
    default:
        return true;
    }
}

std::string escape_core(std::string_view t, esc_kind kind) {
    // Text that every mode copies as it is needs none of the mode settings.
    std::size_t lead = 0;
    while (lead < t.size() && copied_as_is(static_cast<unsigned char>(t[lead]))) ++lead;
    if (lead == t.size()) return std::string(t);
    const bool wml = escape_wml_mode();
    const bool jp = page_is_iso2022jp();
    const bool attr = kind == esc_kind::attr;
    const int eight_bit = attr ? 0 : hook_int(state().hooks.u_eight_bit);
    const bool iso = !attr && !eight_bit && escape_setting_true("iso");
    std::string out;
    out.reserve(t.size() + t.size() / 4 + 8);
    out.append(t.data(), lead);
    std::size_t i = lead;
    const std::size_t n = t.size();
    while (i < n) {
        // A run of bytes that every mode copies as they are goes in one piece.
        std::size_t run = i;
        while (run < n && copied_as_is(static_cast<unsigned char>(t[run]))) ++run;
        if (run > i) {
            out.append(t.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (jp && c == esc_byte && i + 1 < n && t[i + 1] == '$') {
            std::size_t e = run_end(t, i);
            if (wml && kind == esc_kind::plain)
                out.append(e - i, '#');
            else
                out.append(t.substr(i, e - i));
            i = e;
            continue;
        }
        if (c >= 0x80) {
            if (attr || eight_bit) {
                out += static_cast<char>(c);
            } else if (iso) {
                out += "&#" + std::to_string(c) + ";";
            } else if (i + 1 < n && static_cast<unsigned char>(t[i + 1]) >= 0x40) {
                // a double-byte character: lead byte and trail byte together
                out.append(t.substr(i, 2));
                i += 2;
                continue;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += wml ? "&apos;" : "'"; break;
        case '$': out += (wml && !attr) ? "&#36;&#36;" : "$"; break;
        case '`': out += (wml && !attr) ? "&#96;" : "`"; break;
        case '{': out += (wml && !attr) ? "&#123;" : "{"; break;
        case '|': out += (wml && !attr) ? "&#124;" : "|"; break;
        case '}': out += (wml && !attr) ? "&#125;" : "}"; break;
        case 0x7f: out += (wml && !attr) ? "&#127;" : "\x7f"; break;
        default:
            if (c == '\n' && kind == esc_kind::br) {
                out += "<br>";
            } else if (c == '\r' && kind == esc_kind::br) {
                // dropped
            } else if (c < 0x20 && wml && kind == esc_kind::plain) {
                out += '#';
            } else if (c < 0x20 && wml && kind == esc_kind::body) {
                // dropped; the character after it is kept
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

bool is_boundary(char c) {
    switch (c) {
    case esc_byte: case '<': case '>': case ',': case '(': case ')':
    case '\n': case '\r': case ' ': case '\t':
        return true;
    default:
        return false;
    }
}

std::string decode_entities(std::string_view t) {
    static const struct { std::string_view ent; char c; } table[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
        bool hit = false;
        if (t[i] == '&') {
            for (const auto& e : table) {
                if (t.substr(i, e.ent.size()) == e.ent) {
                    out += e.c;
                    i += e.ent.size();
                    hit = true;
                    break;
                }
            }
        }
        if (!hit) out += t[i++];
    }
    return out;
}

}  // namespace

void escape_install(escape_hooks hooks) {
    escape_hooks& h = state().hooks;
    if (hooks.wml_mode) h.wml_mode = std::move(hooks.wml_mode);
    if (hooks.setting) h.setting = std::move(hooks.setting);
    if (hooks.u_eight_bit) h.u_eight_bit = std::move(hooks.u_eight_bit);
    if (hooks.v_font) h.v_font = std::move(hooks.v_font);
    if (hooks.v_asis) h.v_asis = std::move(hooks.v_asis);
    if (hooks.program_url) h.program_url = std::move(hooks.program_url);
    if (hooks.url_bang_escape) h.url_bang_escape = std::move(hooks.url_bang_escape);
}

void escape_reset() { state() = escape_state{}; }

void escape_set_page_charset(std::string charset) { state().page_charset = std::move(charset); }
void escape_set_compose_prefix(std::string prefix) { state().compose_prefix = std::move(prefix); }

std::string escape_setting(std::string_view name) {
    const auto& f = state().hooks.setting;
    return f ? f(name) : std::string();
}

bool escape_setting_true(std::string_view name) {
    std::string v = escape_setting(name);
    return v == "1" || (v.size() == 4 && ascii_iequal_prefix(v, "true"));
}

bool escape_wml_mode() {
    const auto& f = state().hooks.wml_mode;
    return f && f();
}

std::string html_escape(std::string_view text) { return escape_core(text, esc_kind::plain); }

std::string html_escape_body(std::string_view text) {
    if (hook_int(state().hooks.v_asis)) return std::string(text);
    return html_escape_body_as(text, hook_int(state().hooks.v_font) != 0);
}

std::string html_escape_body_as(std::string_view text, bool font) {
    std::string out = escape_core(text, esc_kind::body);
    if (font) out += escape_wml_mode() ? "<br/>" : "<br>";
    return out;
}

std::string html_escape_br(std::string_view text) { return escape_core(text, esc_kind::br); }

std::string html_escape_attr(std::string_view text, std::size_t count) {
    return escape_core(text.substr(0, count), esc_kind::attr);
}

std::string url_escape(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string quot_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

int read_wrap_width() {
    int w = dec_int_wrapped(escape_setting("read_wrap"));
    return w == 0 ? read_wrap_default : w;
}

std::string html_wrap_text(std::string_view t) {
    return html_wrap_text_as(t, hook_int(state().hooks.v_font) != 0);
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
    const bool no_cmd_url = escape_setting_true("no_cmd_url");
    const std::string newpage_setting = escape_setting("url_newpage");
    const bool newpage = newpage_setting.empty() || escape_setting_true("url_newpage");
    const std::string opts = escape_setting("inline_options");
    const auto& h = state().hooks;
    const std::string prog = h.program_url ? h.program_url() : std::string();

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
            const std::string param = h.url_bang_escape ? h.url_bang_escape(url) : url_escape(url);
            link = std::string(newpage ? "<a target=\"newpage\" " : "<a ") + opts + " href=\"" + prog +
                   "?cmd=url&url=" + param + "\">" + url + "</a>";
        } else {
            link = std::string(newpage ? "<a target=\"newpage\" " : "<a ") + opts + " href=\"" + url +
                   "\">" + url + "</a>";
        }
        t.replace(i, k - i, link);
        i += link.size();
    }
}

void link_mailto(std::string& t) {
    const std::string& prefix = state().compose_prefix;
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
            link = "<a href=\"" + prefix + url_escape(decode_entities(addr)) + "\">" + addr + "</a>";
        else
            link = "<a href=\"mailto:" + quot_escape(addr) + "\">" + addr + "</a>";
        t.replace(start, end - start, link);
        i = start + link.size();
    }
}

std::string text_linkify(std::string_view escaped) {
    std::string t(escaped);
    if (escape_setting_true("no_ref_encode")) return t;
    linkify_urls(t);
    link_mailto(t);
    return t;
}

std::string html_show_text(std::string_view text) {
    if (hook_int(state().hooks.v_asis)) return std::string(text);
    return html_show_text_as(text, hook_int(state().hooks.v_font) != 0);
}

std::string html_show_text_as(std::string_view text, bool font) {
    return text_linkify(html_wrap_text_as(html_escape_body_as(text, font), font));
}
