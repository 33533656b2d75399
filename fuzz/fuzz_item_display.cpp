// Fuzz target of the message display: the walk over a whole message (MIME
// parts, alternatives, related images, nested messages, uuencoded blocks,
// paging) with the page's own escapers, linkers and script filter. The
// first three input bytes pick the view (quoting, WML, the as-is view,
// inline parts, headers, paging limit and offset, edit-again); the rest is
// the message. The page output, parsed as a browser would, must hold no
// element or attribute that runs script or loads active content, and must
// stay inside the page element around it.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "web/message/item_display.h"
#include "web/page/escape.h"
#include "web/page/text_html.h"
#include "web/page/script_filter.h"

namespace {

std::string lower(std::string_view s) {
    std::string t;
    for (const char c : s)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) t += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return t;
}

// The first fault of the page output, or "".
std::string fault(const std::string& body) {
    const std::string page = "<div title=\"page\">" + body + "</div><span title=\"after\">z</span>";
    GumboOptions o = kGumboDefaultOptions;
    o.fragment_context = GUMBO_TAG_DIV;
    o.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&o, page.data(), page.size());
    std::string why;
    const GumboVector& top = out->root->v.element.children;
    if (top.length != 2) why = "markup leaves its page element";
    std::vector<const GumboNode*> todo(1, out->root);
    while (why.empty() && !todo.empty()) {
        const GumboNode* n = todo.back();
        todo.pop_back();
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboElement& el = n->v.element;
        if (el.tag_namespace != GUMBO_NAMESPACE_HTML) why = "foreign element";
        switch (el.tag) {
        case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME:
        case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET: case GUMBO_TAG_FORM:
        case GUMBO_TAG_META: case GUMBO_TAG_LINK: case GUMBO_TAG_BASE: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
        case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON: case GUMBO_TAG_TEXTAREA:
            why = std::string("element ") + gumbo_normalized_tagname(el.tag);
            break;
        default:
            break;
        }
        for (unsigned i = 0; i < el.attributes.length && why.empty(); ++i) {
            const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
            const std::string name = lower(a->name), value = lower(a->value);
            if (name.rfind("on", 0) == 0) why = "handler " + name;
            else if (name == "srcdoc" || name == "formaction") why = "attribute " + name;
            else if (value.rfind("javascript:", 0) == 0 || value.rfind("vbscript:", 0) == 0 ||
                     value.rfind("livescript:", 0) == 0)
                why = "script address in " + name;
            else if (name == "style" && (value.find("expression") != std::string::npos ||
                                         value.find("url(") != std::string::npos))
                why = "active style";
        }
        for (unsigned i = 0; i < el.children.length; ++i)
            todo.push_back(static_cast<const GumboNode*>(el.children.data[i]));
    }
    gumbo_destroy_output(&o, out);
    return why;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    if (size < 3) return 0;
    const uint8_t view = data[0], limit = data[1], offset = data[2];
    const std::string_view message(reinterpret_cast<const char*>(data) + 3, size - 3);

    item_display_settings s;
    s.prog_url = "/cgi-bin/qb";
    s.token = "bob_00ff";
    s.item = 7;
    s.folder = 1;
    s.server_name = "mail.example.com";
    s.http_host = "mail.example.com:8443";
    s.reply_prefix = "> ";
    const bool quote = view & 1;
    s.wml = view & 2;
    s.v_asis = view & 4;
    s.v_exec = view & 8;
    s.v_inline = view & 16;
    s.v_headers = view & 32;
    s.v_font = view & 64;
    s.wysiwyg = quote && (limit & 1);
    s.disable_html = (offset & 1) != 0;
    s.no_slash_filename = (offset & 2) != 0;
    s.body_limit = limit >> 1 ? static_cast<long>(limit >> 1) * 64 : 0;
    s.roffset = static_cast<long>(offset >> 2) * 16;
    s.real_stub = (view & 128) != 0;

    std::string out;
    item_display_io io;
    io.write = [&out](std::string_view t) { out.append(t); };
    io.out_count = [&out] { return static_cast<long>(out.size()); };
    io.script_check = [](std::string_view t) { return script_check(t); };
    io.show_text = [](std::string_view t, bool font) { return html_show_text_as(t, font); };
    io.show_text_marked = [](std::string_view t, bool font, std::string& marks) {
        return html_show_text_marked(t, font, marks);
    };
    io.escape_body = [](std::string_view t, bool font) { return html_escape_body_as(t, font); };
    io.escape = [](std::string_view t) { return html_escape(t); };
    io.linkify = [](std::string_view t) { return text_linkify(t); };

    item_display_state st;
    // Edit-again: the message text is the user's own, headerless.
    if ((view & 0xC0) == 0xC0) {
        st.edit_again = true;
        st.edit_text = std::string(message);
    }
    const item_display_result r = item_display(message, s, io, st, quote, quote ? "\n" : "");
    FUZZ_CHECK(!r.roffset || *r.roffset >= 0);
    if (s.wml) return 0;  // a WML deck is checked as XML by the system tests
    const std::string why = fault(out);
    if (!why.empty()) {
        std::fprintf(stderr, "fault: %s\noutput: %s\n", why.c_str(), out.c_str());
        std::abort();
    }
    return 0;
}
