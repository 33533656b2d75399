#include "mail/message/html_sanitize.h"
#include "lib/codecs.h"

#include <gumbo.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/report.h"
#include "lib/strings.h"

namespace {

// Bytes of 128 and above travel through the parser (which reads UTF-8) as
// the code points raw_byte_base + byte and come back as the same bytes.
constexpr std::uint32_t raw_byte_base = 0x10FE00;

// A mapped byte takes the four-byte branch: 0xE9 becomes 0x10FEE9 and is written as F4 8F BB A9.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the next code point of the parser's (valid) UTF-8 text at i.
std::uint32_t next_cp(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // The shift leaves the payload bits of the lead byte: mask 0x1F for two-byte, 0x0F for
    // three-byte and 0x07 for four-byte forms.
    std::uint32_t cp = b & (0x3F >> more);
    while (more-- > 0 && i < s.size()) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// Covers just the upper half of the block, because bytes below 128 reach the parser unmapped. The
// range lies in a private use plane of Unicode, apart from ordinary characters.
bool raw_byte_cp(std::uint32_t cp) { return cp >= raw_byte_base + 0x80 && cp <= raw_byte_base + 0xFF; }

// TAB and LF are the only control bytes kept.
bool kept_control(unsigned char c) { return c == '\t' || c == '\n'; }
bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The parser's input: control bytes dropped, bytes of 128 and above mapped.
std::string parser_input(std::string_view text) {
    std::string in;
    // A starting size only: a mapped byte grows from one byte to four, and the string grows
    // further when there are many.
    in.reserve(text.size() + text.size() / 4);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // CR is among the dropped control bytes, so a CR LF pair reaches the parser as a single
        // LF.
        if (c >= 0x80)
            put_utf8(in, raw_byte_base + c);
        else if (!control_byte(c) || kept_control(c))
            in += ch;
    }
    return in;
}

// The parser's text as message bytes: mapped bytes come back, other
// characters stay UTF-8 (for look-ups and debug lines).
std::string message_bytes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::uint32_t cp = next_cp(s, i);
        if (raw_byte_cp(cp))
            out += static_cast<char>(cp - raw_byte_base);
        else
            put_utf8(out, cp);
    }
    return out;
}

// Writes the parser's text escaped for page text (attr false: &, <, >) or
// for a double-quoted attribute value (also "). Mapped bytes come back as
// they were; other characters above ASCII become numeric references.
void put_escaped(std::string& out, std::string_view s, bool attr) {
    for (std::size_t i = 0; i < s.size();) {
        const std::uint32_t cp = next_cp(s, i);
        // Must come before the test for 0x80 and above, or the message's own bytes would turn into
        // numeric references and lose their charset meaning.
        if (raw_byte_cp(cp)) {
            out += static_cast<char>(cp - raw_byte_base);
        } else if (cp >= 0x80) {
            out += "&#" + std::to_string(cp) + ";";
        } else if (cp == '&') {
            out += "&amp;";
        } else if (cp == '<') {
            out += "&lt;";
        } else if (cp == '>') {
            out += "&gt;";
        } else if (cp == '"' && attr) {
            // Control characters are filtered here again, since a numeric character reference in
            // the message can produce one during the parse.
            out += "&quot;";
        } else if (!control_byte(static_cast<unsigned char>(cp)) || kept_control(static_cast<unsigned char>(cp))) {
            out += static_cast<char>(cp);
        }
    }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- elements and attributes ----

enum class element_rule { keep, unwrap, drop };

// A kept element is written with its accepted attributes, an unwrapped one loses its tags but its
// children are still visited, and a dropped one goes with everything inside it.
element_rule rule_for(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_B: case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BR: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CITE: case GUMBO_TAG_CODE: case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_DD:
    case GUMBO_TAG_DEL: case GUMBO_TAG_DFN: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_EM: case GUMBO_TAG_FONT: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HR: case GUMBO_TAG_I:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INS: case GUMBO_TAG_KBD: case GUMBO_TAG_LI: case GUMBO_TAG_MARK:
    case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_Q: case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP: case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN: case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG: case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TR:
    case GUMBO_TAG_TT: case GUMBO_TAG_U: case GUMBO_TAG_UL: case GUMBO_TAG_VAR: case GUMBO_TAG_WBR:
        return element_rule::keep;
    // These lose their content too; the text of a script or style element, for instance, would
    // otherwise show up as words on the page.
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TITLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_FORM:
        return element_rule::drop;
    // Also the case for tags Gumbo doesn't know, so the text inside unfamiliar markup stays
    // readable.
    default:
        return element_rule::unwrap;
    }
}

// These get no end tag, and their children are not visited.
bool void_element(GumboTag tag) {
    return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG ||
           tag == GUMBO_TAG_WBR;
}

// Plain values are copied with escaping, style values must pass style_ok whole, and address values
// are replaced by what html_writer::address returns.
enum class attr_kind { plain, style, address };

// How a kept element's attribute is treated, or none when it is dropped.
std::optional<attr_kind> attr_rule(GumboTag tag, std::string_view name) {
    // An allow list: event handlers such as onclick, as well as id and class, match nothing here
    // or below and are dropped. The exact comparison is enough because the HTML parser lower-cases
    // attribute names.
    static constexpr std::string_view common[] = {"align", "valign", "width", "height", "border",
                                                  "bgcolor", "color", "face", "size", "dir",
                                                  "lang", "title", "nowrap", "clear"};
    for (const auto n : common)
        if (name == n) return attr_kind::plain;
    if (name == "style") return attr_kind::style;
    const bool table = tag == GUMBO_TAG_TABLE;
    const bool cell = tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH;
    if (table && (name == "cellpadding" || name == "cellspacing" || name == "summary")) return attr_kind::plain;
    if (cell && (name == "colspan" || name == "rowspan" || name == "abbr" || name == "scope"))
        return attr_kind::plain;
    if ((tag == GUMBO_TAG_OL || tag == GUMBO_TAG_UL || tag == GUMBO_TAG_LI) &&
        (name == "start" || name == "type" || name == "value"))
        return attr_kind::plain;
    if (tag == GUMBO_TAG_IMG) {
        if (name == "src") return attr_kind::address;
        if (name == "alt" || name == "hspace" || name == "vspace") return attr_kind::plain;
    }
    // Addresses are accepted just in the pairs of element and attribute named here; href on
    // another element is dropped.
    if (tag == GUMBO_TAG_A && name == "href") return attr_kind::address;
    if ((tag == GUMBO_TAG_BLOCKQUOTE || tag == GUMBO_TAG_Q || tag == GUMBO_TAG_DEL || tag == GUMBO_TAG_INS) &&
        name == "cite")
        return attr_kind::address;
    if ((table || cell) && name == "background") return attr_kind::address;
    return std::nullopt;
}

// A style value is kept only without any of these (lower-cased). The last
// four name CSS functions that take a plain string as an image address.
bool style_ok(std::string_view value) {
    static constexpr std::string_view banned[] = {"expression", "url(", "javascript", "behavior",
                                                  "binding", "@import", "position", "\\", "<",
                                                  "image-set", "image(", "cross-fade", "src("};
    // Checked as it is written out: the control bytes that the writer
    // drops could otherwise join the parts of a banned word.
    std::string v;
    for (const char c : ascii_lower(value))
        if (!control_byte(static_cast<unsigned char>(c)) || kept_control(static_cast<unsigned char>(c))) v += c;
    for (const auto b : banned)
        if (v.find(b) != std::string::npos) return false;
    return true;
}

// ---- addresses ----

// One IPv4 part as a browser reads it (0x hex, leading 0 octal, decimal).
std::optional<std::uint64_t> ipv4_part(std::string_view p) {
    // "0x7f", "0177" and "127" all give 127. A lone "0" stays decimal, and "08" is refused because
    // 8 is no octal digit.
    int base = 10;
    if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p.remove_prefix(2);
    } else if (p.size() >= 2 && p[0] == '0') {
        base = 8;
        p.remove_prefix(1);
    }
    std::uint64_t v = 0;
    for (const char c : p) {
        const int d = hex_digit_value(c);
        if (d < 0 || d >= base) return std::nullopt;
        v = v * base + d;
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return v;
}

// True for an empty text, so a last host part of just "0x" counts as hex; callers test for
// emptiness where it matters.
bool all_of(std::string_view s, bool (*pred)(char)) {
    for (const char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// A host ending in a number is an IPv4 address to a browser: its dotted
// decimal form, or none when it is not a valid one.
std::optional<std::string> ipv4_key(std::string_view host, bool& numeric) {
    numeric = false;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::string_view last = parts.back();
    const bool hex_last = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
                          all_of(last.substr(2), is_hex);
    // The last part alone decides: "1.2.example" is a name and comes back unchanged, while
    // "example.1" is treated as an address and fails on its first part.
    if (last.empty() || !(all_of(last, is_digit) || hex_last)) return std::string(host);
    numeric = true;
    if (parts.size() > 4) return std::nullopt;
    std::uint64_t addr = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto v = ipv4_part(parts[i]);
        if (!v) return std::nullopt;
        // Each part but the last fills one byte.
        if (i + 1 < parts.size()) {
            if (*v > 255) return std::nullopt;
            addr = (addr << 8) | *v;
        } else {
            const int left = 5 - static_cast<int>(parts.size());
            if (*v >= (1ull << (8 * left))) return std::nullopt;
            addr = (addr << (8 * left)) | *v;
        }
    }
    return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '-' || c == '_';
}

// The comparable form of a host[:port] text: port dropped, percent-escapes
// decoded, lower case, no trailing dots, IPv4 forms in dotted decimal. None
// for a host a browser would not read as the same plain ASCII name.
std::optional<std::string> host_key(std::string_view hostport) {
    // A bracketed IPv6 address holds colons itself, so it is cut at the bracket and not at the
    // first ':'.
    if (!hostport.empty() && hostport[0] == '[') {
        const std::size_t close = hostport.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return ascii_lower(hostport.substr(0, close + 1));
    }
    // The port is cut off before decoding, so an encoded colon does not pass for a port mark; it
    // stays in the name and host_char refuses it. "Mail.Example.:80" gives "mail.example".
    std::string host = ascii_lower(percent_decode(hostport.substr(0, hostport.find(':'))));
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty() || !all_of(host, host_char)) return std::nullopt;
    bool numeric = false;
    return ipv4_key(host, numeric);
}

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' || c == '-' || c == '.';
}

bool slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The per-flush work: one parse, one walk.
class html_writer {
public:
    // The program's own names go through the same host_key as the message's addresses, so that
    // different spellings of one host compare equal. A name without a key is left out. The
    // settings are held by reference and must outlive the writer.
    explicit html_writer(const html_sanitize_settings& s) : s_(s) {
        for (const std::string* h : {&s.server_name, &s.http_host}) {
            if (h->empty()) continue;
            if (auto k = host_key(*h)) own_hosts_.push_back(*k);
        }
    }

    std::string run(std::string_view text);
    // run() of text already in the parser's form (parser_input).
    std::string run_input(const std::string& input);

private:
    const html_sanitize_settings& s_;
    std::vector<std::string> own_hosts_;
    std::string out_;

    void element_open(GumboNode* node, std::vector<std::pair<GumboNode*, std::string_view>>& stack, int& links);
    // The address as written, or none when it is refused; remote is set
    // for an http, https or ftp address (of another host: the own is refused).
    std::optional<std::string> address(std::string_view value, GumboTag tag, std::string_view name, bool& remote);
    std::string cid_address(const std::string& value, std::string_view id);
    void notice(const std::string& text) {
        if (s_.notice_seen)
            s_.notice_seen(text);
        else
            out_ += "\n" + text + "\n";
    }

public:
    // Source spans [start, end) of the forms of the parsed text: every node
    // that starts inside one is dropped.
    std::vector<std::pair<unsigned, unsigned>> form_spans;
    bool in_form(unsigned offset) const {
        for (const auto& [a, b] : form_spans)
            if (offset >= a && offset < b) return true;
        return false;
    }
};

namespace {

// The source offset where a node starts (elements and texts), else none.
std::optional<unsigned> node_offset(const GumboNode* n) {
    switch (n->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return n->v.element.start_pos.offset;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        return n->v.text.start_pos.offset;
    default:
        return std::nullopt;
    }
}

// The spans of the forms in a parsed text: from each form start tag to the
// first "</form" after it (the parser ignores a form inside a form), or to
// the end of the text.
std::vector<std::pair<unsigned, unsigned>> find_form_spans(const GumboNode* root, std::string_view input) {
    std::vector<std::pair<unsigned, unsigned>> spans;
    std::vector<const GumboNode*> todo{root};
    while (!todo.empty()) {
        const GumboNode* n = todo.back();
        todo.pop_back();
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboElement& el = n->v.element;
        if (el.tag == GUMBO_TAG_FORM && el.tag_namespace == GUMBO_NAMESPACE_HTML && n != root) {
            const unsigned start = el.start_pos.offset;
            std::size_t end = input.size();
            for (std::size_t i = start; i + 6 <= input.size(); ++i) {
                if (input[i] == '<' && input[i + 1] == '/' && ascii_lower(input.substr(i + 2, 4)) == "form") {
                    end = i;
                    break;
                }
            }
            spans.emplace_back(start, static_cast<unsigned>(end));
        }
        for (unsigned i = 0; i < el.children.length; ++i) todo.push_back(static_cast<const GumboNode*>(el.children.data[i]));
    }
    return spans;
}

}  // namespace

std::optional<std::string> html_writer::address(std::string_view raw, GumboTag tag, std::string_view name,
                                                bool& remote) {
    remote = false;
    std::string v;
    for (const char c : raw)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) v += c;
    std::size_t colon = 0;
    while (colon < v.size() && scheme_char(v[colon])) ++colon;
    const bool alpha0 = !v.empty() && ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'));
    if (colon == v.size() || v[colon] != ':' || !alpha0) return std::nullopt;  // relative or "//"
    const std::string scheme = ascii_lower(std::string_view(v).substr(0, colon));
    const std::string_view rest = std::string_view(v).substr(colon + 1);
    const bool href = name == "href";
    if (scheme == "http" || scheme == "https" || (scheme == "ftp" && href)) {
        if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return std::nullopt;
        std::size_t start = 0;
        while (start < rest.size() && slash(rest[start])) ++start;
        std::string_view authority = rest.substr(start);
        authority = authority.substr(0, authority.find_first_of("/\\?#"));
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        const auto key = host_key(authority);
        if (!key) return std::nullopt;
        for (const auto& own : own_hosts_)
            if (*key == own) return std::nullopt;
        remote = true;
        return v;
    }
    if (scheme == "mailto" && href) return v;
    if (scheme == "cid") return cid_address(v, rest);
    if (scheme == "data" && tag == GUMBO_TAG_IMG && name == "src") {
        const std::string r = ascii_lower(rest);
        for (const std::string_view type : {"image/gif", "image/png", "image/jpeg", "image/webp"})
            if (starts_with(r, type) && r.size() > type.size() && (r[type.size()] == ';' || r[type.size()] == ','))
                return v;
    }
    return std::nullopt;
}

std::string html_writer::cid_address(const std::string& value, std::string_view id) {
    const std::string shown = message_bytes(value);
    report_debugf("Src replace (%s) \n", shown.c_str());
    std::string cid = message_bytes(id);
    // Content-ID headers carry angle brackets; they are taken off in case the address has them as
    // well.
    if (!cid.empty() && cid.front() == '<') cid.erase(0, 1);
    if (!cid.empty() && cid.back() == '>') cid.pop_back();
    std::optional<int> part;
    if (s_.find_cid) {
        part = s_.find_cid(cid);
        // The id is tried as written first, since a '%' may belong to it, and decoded only after
        // that fails.
        if (!part && cid.find('%') != std::string::npos) part = s_.find_cid(percent_decode(cid));
    }
    // An unresolved id leaves the cid: address as it was, so the attribute is still written.
    if (!part || *part < 0 || *part >= html_cid_part_limit) {
        report_debugf("can't find part (%s)\n", cid.c_str());
        return value;
    }
    // Called just for a part that was found and is about to be referred to in the output.
    if (s_.part_shown) s_.part_shown(*part);
    // The parser's text form: the pieces are the program's own ASCII.
    std::string rewritten = s_.program_url + "?cmd=item&item=" + s_.item + "&utoken=" + s_.token +
                            "&part=" + std::to_string(*part) + "&fld=" + std::to_string(s_.folder);
    report_debugf("Src replout (%s) \n", rewritten.c_str());
    // The '&' marks are left plain here, because put_escaped turns them into entities when the
    // attribute is written.
    return rewritten;
}

void html_writer::element_open(GumboNode* node, std::vector<std::pair<GumboNode*, std::string_view>>& stack,
                               int& links) {
    const GumboElement& el = node->v.element;
    const auto children = [&](std::string_view end) {
        stack.emplace_back(node, end);
    };
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML || node->type == GUMBO_NODE_TEMPLATE) return;
    const element_rule rule = rule_for(el.tag);
    if (rule == element_rule::drop) {
        if (el.tag == GUMBO_TAG_SCRIPT) notice(s_.script_notice);
        if (el.tag == GUMBO_TAG_FORM) notice(s_.form_notice);
        return;
    }
    if (el.tag == GUMBO_TAG_APPLET) notice(s_.app_notice);
    // A link inside a link would be closed early by a browser and its end
    // tag left to close something else: the inner one loses its tag.
    if (rule == element_rule::unwrap || (el.tag == GUMBO_TAG_A && links > 0)) {
        children({});
        return;
    }
    std::string attrs;
    bool has_src = false;
    bool held_src = false;  // an image source held back
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        const std::string_view name = a->name;
        const auto kind = attr_rule(el.tag, name);
        if (!kind) continue;
        std::string value = a->value;
        if (*kind == attr_kind::style && !style_ok(value)) continue;
        if (*kind == attr_kind::address) {
            bool remote = false;
            auto accepted = address(value, el.tag, name, remote);
            if (!accepted) continue;
            // A source or background is fetched as the page opens; a link
            // or a quotation's source only when the user follows it.
            if (remote && !s_.remote_content && (name == "src" || name == "background")) {
                if (s_.remote_held) s_.remote_held();
                if (name == "src") held_src = true;
                continue;
            }
            value = std::move(*accepted);
            if (name == "src") has_src = true;
        }
        attrs += " ";
        attrs += name;
        attrs += "=\"";
        put_escaped(attrs, value, true);
        attrs += "\"";
    }
    if (el.tag == GUMBO_TAG_IMG && !has_src && !held_src) return;
    const std::string_view tag_name = gumbo_normalized_tagname(el.tag);
    out_ += "<";
    out_ += tag_name;
    out_ += attrs;
    if (el.tag == GUMBO_TAG_A) {
        out_ += " target=\"_blank\" rel=\"noopener noreferrer\"";
        ++links;
    }
    out_ += ">";
    if (void_element(el.tag)) return;
    // A parser drops a line feed right after <pre>: keep one that was content.
    if (el.tag == GUMBO_TAG_PRE && el.children.length > 0) {
        const auto* first = static_cast<const GumboNode*>(el.children.data[0]);
        if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
            first->v.text.text[0] == '\n')
            out_ += "\n";
    }
    children(tag_name);
}

namespace {

// The parser's memory for one parse: small blocks cut from large chunks and
// never freed one by one (the parser frees a grown array each time it
// grows one, and every node at the end), large blocks from the heap and
// freed when the parser frees them. Everything goes when the arena does,
// so the tree is not walked to free it.
class parse_arena {
public:
    parse_arena() = default;
    // The arena owns raw heap blocks; a copy would free them twice.
    parse_arena(const parse_arena&) = delete;
    parse_arena& operator=(const parse_arena&) = delete;
    ~parse_arena() {
        for (char* c : chunks_) std::free(c);
        for (large* l = large_; l;) {
            large* next = l->next;
            std::free(l);
            l = next;
        }
    }

    // Returns null when malloc fails. Every block has a block_tag right before it, which lets
    // release tell the two kinds apart.
    void* allocate(std::size_t size) {
        if (size >= arena_large_min) {
            auto* l = static_cast<large*>(std::malloc(sizeof(large) + size));
            if (!l) return nullptr;
            l->prev = nullptr;
            l->next = large_;
            // The list is doubly linked so that release can take out a block without searching for
            // it.
            if (large_) large_->prev = l;
            large_ = l;
            l->tag.kind = tag_large;
            return l + 1;
        }
        // Rounds up to a multiple of 16 and adds the tag: a request for 20 bytes takes 32 + 16 =
        // 48.
        const std::size_t need = sizeof(block_tag) + ((size + arena_align - 1) & ~(arena_align - 1));
        // The rest of the old chunk is left unused. A new chunk holds any small request, as the
        // largest needs 16384 + 16 bytes.
        if (left_ < need) {
            char* c = static_cast<char*>(std::malloc(arena_chunk));
            if (!c) return nullptr;
            chunks_.push_back(c);
            at_ = c;
            left_ = arena_chunk;
        }
        auto* t = reinterpret_cast<block_tag*>(at_);
        t->kind = tag_small;
        at_ += need;
        left_ -= need;
        return t + 1;
    }

    void release(void* p) {
        if (!p) return;
        const block_tag* t = static_cast<block_tag*>(p) - 1;
        // A small block stays where it is until the arena is destroyed.
        if (t->kind != tag_large) return;
        large* l = static_cast<large*>(p) - 1;
        if (l->prev) l->prev->next = l->next;
        else large_ = l->next;
        if (l->next) l->next->prev = l->prev;
        std::free(l);
    }

private:
    // Blocks at least this big come from the heap; small ones from chunks of arena_chunk bytes.
    static constexpr std::size_t arena_large_min = 16384;
    static constexpr std::size_t arena_chunk = 262144;
    static constexpr std::size_t arena_align = 16;
    static constexpr std::size_t tag_small = 0x51A11, tag_large = 0x1A26E;
    struct alignas(16) block_tag {
        std::size_t kind;
    };
    struct alignas(16) large {
        large* prev;
        large* next;
        block_tag tag;  // right before the block, as for a small one
    };
    // Because both sizes are multiples of 16, the block after a header keeps malloc's alignment,
    // and the tag fills exactly the 16 bytes before it.
    static_assert(sizeof(large) % 16 == 0 && sizeof(block_tag) == 16);

    std::vector<char*> chunks_;
    char* at_ = nullptr;
    std::size_t left_ = 0;
    large* large_ = nullptr;
};

// Plain functions in the form Gumbo calls; its userdata pointer carries the arena.
void* arena_alloc(void* arena, size_t size) { return static_cast<parse_arena*>(arena)->allocate(size); }
void arena_free(void* arena, void* p) { static_cast<parse_arena*>(arena)->release(p); }

}  // namespace

std::string html_writer::run(std::string_view text) { return run_input(parser_input(text)); }

std::string html_writer::run_input(const std::string& input) {
    parse_arena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arena_alloc;
    options.deallocator = arena_free;
    options.userdata = &arena;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* parsed = gumbo_parse_with_options(&options, input.data(), input.size());
    if (!parsed) return {};
    form_spans = find_form_spans(parsed->root, input);

    // Iterative walk: a stack of (element, its end tag or "" when unwrapped)
    // with the index of the next child kept beside it.
    std::vector<std::pair<GumboNode*, std::string_view>> stack;
    std::vector<unsigned> next;
    int links = 0;
    stack.emplace_back(parsed->root, std::string_view{});
    next.push_back(0);
    while (!stack.empty()) {
        GumboNode* node = stack.back().first;
        const GumboVector& kids = node->v.element.children;
        if (next.back() >= kids.length) {
            const std::string_view end = stack.back().second;
            if (!end.empty()) {
                out_ += "</";
                out_ += end;
                out_ += ">";
                if (node->v.element.tag == GUMBO_TAG_A) --links;
            }
            stack.pop_back();
            next.pop_back();
            continue;
        }
        auto* child = static_cast<GumboNode*>(kids.data[next.back()++]);
        const bool form_el = child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_FORM;
        if (!form_spans.empty() && !form_el) {
            const std::optional<unsigned> at = node_offset(child);
            if (at && in_form(*at)) {
                // The parser joins a form's text with the text after its end
                // tag into one node: what follows the end tag is written.
                if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
                    const std::size_t node_end = *at + child->v.text.original_text.length;
                    std::size_t tail = *at;
                    while (tail < node_end && in_form(static_cast<unsigned>(tail))) ++tail;
                    tail = input.find('>', tail);
                    if (tail != std::string::npos && tail + 1 < node_end) {
                        html_writer rest(s_);
                        out_ += rest.run_input(input.substr(tail + 1, node_end - tail - 1));
                    }
                }
                continue;
            }
        }
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
            put_escaped(out_, child->v.text.text, false);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const std::size_t depth = stack.size();
            element_open(child, stack, links);
            if (stack.size() > depth) next.push_back(0);
            break;
        }
        default:  // comments, CDATA
            break;
        }
    }
    // The tree goes with the arena.
    return std::move(out_);
}

html_sanitizer::html_sanitizer(html_sanitize_settings settings) : settings_(std::move(settings)) {}

std::string html_sanitizer::add(std::string_view text, bool ends_line) {
    // The line feed is added when more text arrives, not when the line ends, so none trails the
    // last line.
    if (line_open_) buffer_ += '\n';
    // Counts '<' followed by a letter as a rough measure of the tree's size; OR with 0x20 folds
    // upper case to lower.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '<' && ((text[i + 1] | 0x20) >= 'a' && (text[i + 1] | 0x20) <= 'z')) ++tags_;
    buffer_ += text;
    line_open_ = ends_line;
    // Reaching either limit parses what is there, which bounds the work and memory of one parse.
    // Elements still open at that point are closed in the part returned.
    if (buffer_.size() >= html_sanitize_buffer_max || tags_ >= html_sanitize_tag_max) return flush();
    return {};
}

std::string html_sanitizer::feed_line(std::string_view line) { return add(line, true); }

std::string html_sanitizer::feed(std::string_view text) { return add(text, false); }

std::string html_sanitizer::flush() {
    line_open_ = false;
    tags_ = 0;
    if (buffer_.empty()) return {};
    std::string text = std::move(buffer_);
    // A moved-from string has unspecified content, so it is emptied explicitly before its next
    // use.
    buffer_.clear();
    html_writer writer(settings_);
    return writer.run(text);
}

std::string html_sanitize(std::string_view html, const html_sanitize_settings& settings) {
    html_sanitizer s(settings);
    std::string out = s.feed(html);
    // feed may already have returned output for a long text; flush adds whatever is still
    // buffered.
    return out + s.flush();
}

// Finds a cut at or before keep that splits neither a tag nor a character entity. The result can
// be 0 when a tag open at the cut began the line, so a caller that loops must provide for progress
// itself.
std::size_t html_cut_length(std::string_view line, std::size_t keep) {
    if (keep > line.size()) keep = line.size();
    // Where the last tag still open at the cut began; a quote opens an
    // attribute value only right after '=' (blanks between allowed).
    std::size_t open = std::string_view::npos;
    char quote = 0;
    char before = 0;  // the last non-blank character inside the tag
    for (std::size_t i = 0; i < keep; ++i) {
        const char c = line[i];
        if (open == std::string_view::npos) {
            if (c == '<' && i + 1 < line.size()) {
                const char n = line[i + 1];
                // A '<' followed by anything else is plain text, as in "a < b". The character
                // looked at may lie beyond keep but not beyond the line.
                if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || n == '/' || n == '!' || n == '?') {
                    open = i;
                    before = 0;
                }
            }
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if ((c == '"' || c == '\'') && before == '=') {
            // Inside a quoted value '>' does not end the tag: in a title of "x>y" the tag goes on
            // to the '>' after the closing quote.
            quote = c;
            before = c;
        } else if (c == '>') {
            open = std::string_view::npos;
        } else if (c != ' ' && c != '\t' && c != '\n') {
            before = c;
        }
    }
    if (open != std::string_view::npos) keep = open;
    // Looks for an '&' in the last four characters before the cut. For "ab&amp;cd" and keep 5
    // these are "b&am", so the cut moves back to 2 and the entity stays whole in the next piece.
    const std::size_t from = keep > 4 ? keep - 4 : 0;
    const std::size_t amp = line.substr(from, keep - from).find('&');
    if (amp != std::string_view::npos) keep = from + amp;
    return keep;
}
