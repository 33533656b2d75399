// Checks sanitized HTML the way a browser will see it: the text is parsed
// again with the HTML5 algorithm, placed inside a page element, and every
// element, attribute and address found is tested against an allow-list of
// its own (written apart from the sanitizer's tables on purpose). Shared
// by the fuzz target and the unit tests.
#pragma once

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace html_check {

// Entries must be lower case, because they are compared with the parser's normalized tag names.
inline const std::vector<std::string_view>& kept_elements() {
    static const std::vector<std::string_view> v = {
        "a", "abbr", "address", "b", "big", "blockquote", "br", "caption", "center", "cite", "code", "col",
        "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5", "h6",
        "hr", "i", "img", "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "s", "samp", "small", "span",
        "strike", "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt", "u",
        "ul", "var", "wbr"};
    return v;
}

inline bool in(std::string_view x, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), x) != set.end();
}

// Judges the name alone; fault() tests the values afterwards. The first set holds for every
// element, the rest depend on it: "background" passes on table, td and th but not on tr.
inline bool attr_allowed(std::string_view el, std::string_view a) {
    if (in(a, {"align", "valign", "width", "height", "border", "bgcolor", "color", "face", "size", "dir",
               "lang", "title", "nowrap", "clear", "style"}))
        return true;
    if (el == "table" && in(a, {"cellpadding", "cellspacing", "summary", "background"})) return true;
    if (in(el, {"td", "th"}) && in(a, {"colspan", "rowspan", "abbr", "scope", "background"})) return true;
    if (in(el, {"ol", "ul", "li"}) && in(a, {"start", "type", "value"})) return true;
    if (el == "img" && in(a, {"src", "alt", "hspace", "vspace"})) return true;
    if (el == "a" && in(a, {"href", "target", "rel"})) return true;
    if (in(el, {"blockquote", "q", "del", "ins"}) && a == "cite") return true;
    return false;
}

inline std::string lower(std::string_view s) {
    std::string t(s);
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

struct limits {
    std::string own_host;     // lower-case host name mail must not address
    std::string program_url;  // a rewritten "cid:" address begins with this and "?cmd=item&"
    // Remote content shown: off, no source or background may name an
    // http, https or ftp address (an image may then have no source at all).
    bool remote_shown = true;
};

// "" when the address is acceptable for the attribute, else why not.
inline std::string address_fault(std::string_view el, std::string_view attr, std::string_view value,
                                 const limits& lim) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "blank or control in address";
    const std::string v = lower(value);
    if (v.rfind(lower(lim.program_url) + "?cmd=item&", 0) == 0) return "";
    if (v.rfind("cid:", 0) == 0) return "";
    const bool href = el == "a" && attr == "href";
    if (href && v.rfind("mailto:", 0) == 0) return "";
    if (el == "img" && attr == "src") {
        for (const char* t : {"data:image/gif", "data:image/png", "data:image/jpeg", "data:image/webp"}) {
            const std::size_t n = std::strlen(t);
            if (v.rfind(t, 0) == 0 && v.size() > n && (v[n] == ';' || v[n] == ',')) return "";
        }
    }
    // A browser takes '\\' for '/' in these addresses.
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    std::string_view rest;
    for (const char* s : {"http:", "https:", "ftp:"}) {
        const std::size_t n = std::strlen(s);
        if (v.rfind(s, 0) == 0 && (std::strcmp(s, "ftp:") != 0 || href) && v.size() > n + 1 && slash(v[n]) &&
            slash(v[n + 1]))
            rest = std::string_view(v).substr(n);
    }
    if (rest.data() == nullptr) return "scheme not allowed: " + v;
    if (!lim.remote_shown && (attr == "src" || attr == "background")) return "remote address not held back: " + v;
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    std::string_view auth = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auth.rfind('@') != std::string_view::npos) auth.remove_prefix(auth.rfind('@') + 1);
    std::string host;  // percent-escapes decoded, as a browser reads a host
    const std::string_view h = auth.substr(0, auth.find(':'));
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (h[i] == '%' && i + 2 < h.size() && std::isxdigit(static_cast<unsigned char>(h[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(h[i + 2]))) {
            host += static_cast<char>(std::stoi(std::string(h.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            host += h[i];
        }
    }
    host = lower(host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (!lim.own_host.empty() && host == lim.own_host) return "own host: " + v;
    return "";
}

inline std::string style_fault(std::string_view value) {
    const std::string v = lower(value);
    // Plain substring search, so "background-position" is refused along with "position". The
    // backslash is on the list because CSS escapes could spell the other words: "\75rl(" reads as
    // "url(".
    for (const char* b : {"expression", "url(", "javascript", "behavior", "binding", "@import", "position", "\\", "<"})
        if (v.find(b) != std::string::npos) return std::string("style holds ") + b;
    return "";
}

inline std::string_view tag_name(const GumboNode* n) {
    if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
    return "(unknown)";
}

// "" when the sanitized text holds only allowed markup and stays inside the
// page element it is placed in; else the first fault found.
inline std::string fault(std::string_view sanitized, const limits& lim) {
    const std::string page = "<div title=\"page\">" + std::string(sanitized) + "</div><span title=\"after\">z</span>";
    GumboOptions o = kGumboDefaultOptions;
    o.fragment_context = GUMBO_TAG_DIV;
    o.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&o, page.data(), page.size());
    std::string why;
    const GumboVector& top = out->root->v.element.children;
    // The page's own markup: exactly its element, then the marker after it.
    const auto marked = [](const GumboNode* n, const char* title) {
        if (n->type != GUMBO_NODE_ELEMENT) return false;
        const GumboAttribute* t = gumbo_get_attribute(&n->v.element.attributes, "title");
        return t && std::strcmp(t->value, title) == 0;
    };
    if (top.length != 2 || !marked(static_cast<GumboNode*>(top.data[0]), "page") ||
        !marked(static_cast<GumboNode*>(top.data[1]), "after"))
        why = "mail markup leaves its page element";
    std::vector<const GumboNode*> todo;
    if (top.length > 0) {
        const auto* wrap = static_cast<const GumboNode*>(top.data[0]);
        if (wrap->type == GUMBO_NODE_ELEMENT)
            for (unsigned i = 0; i < wrap->v.element.children.length; ++i)
                todo.push_back(static_cast<const GumboNode*>(wrap->v.element.children.data[i]));
    }
    while (why.empty() && !todo.empty()) {
        const GumboNode* n = todo.back();
        todo.pop_back();
        if (n->type == GUMBO_NODE_COMMENT || n->type == GUMBO_NODE_CDATA) {
            why = "comment or CDATA";
            break;
        }
        if (n->type == GUMBO_NODE_TEMPLATE) {
            why = "template";
            break;
        }
        if (n->type != GUMBO_NODE_ELEMENT) continue;
        const std::string_view el = tag_name(n);
        const auto& kept = kept_elements();
        if (n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML || std::find(kept.begin(), kept.end(), el) == kept.end()) {
            why = "element " + std::string(el);
            break;
        }
        bool src = false;
        const GumboVector& attrs = n->v.element.attributes;
        for (unsigned i = 0; i < attrs.length && why.empty(); ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            const std::string_view name = a->name;
            if (!attr_allowed(el, name)) why = "attribute " + std::string(name) + " on " + std::string(el);
            else if (name == "style") why = style_fault(a->value);
            else if (in(name, {"href", "src", "background", "cite"})) why = address_fault(el, name, a->value, lim);
            else if (name == "target" && std::strcmp(a->value, "_blank") != 0) why = "target not _blank";
            else if (name == "rel" && std::strcmp(a->value, "noopener noreferrer") != 0) why = "rel changed";
            if (name == "src") src = true;
        }
        if (why.empty() && el == "img" && !src && lim.remote_shown) why = "img without src";
        for (unsigned i = 0; i < n->v.element.children.length; ++i)
            todo.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
    }
    gumbo_destroy_output(&o, out);
    return why;
}

}  // namespace html_check
