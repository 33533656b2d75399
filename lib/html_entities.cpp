/*
 * Decodes character references in one left-to-right scan, comparing the text at each '&' with the
 * table rows of the accepted groups.
 */
#include "lib/html_entities.h"

namespace {

constexpr html_entity table[] = {
    {"&lt;", '<', entity_markup},          {"&gt;", '>', entity_markup},
    {"&amp;", '&', entity_markup},         {"&quot;", '"', entity_markup},
    {"&apos;", '\'', entity_apos_named},   {"&#39;", '\'', entity_apos_numeric},
    {"&#x27;", '\'', entity_apos_numeric},
};

}  // namespace

std::span<const html_entity> html_entity_table() { return table; }

std::string html_entity_decode(std::string_view text, unsigned groups) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool hit = false;
        if (text[i] == '&') {
            for (const html_entity& e : table) {
                // substr stops at the text's end, so a reference cut off there ("&am") matches no
                // row and is copied as it is.
                if ((groups & e.group) == 0 || text.substr(i, e.text.size()) != e.text) continue;
                out += e.c;
                // Steps over the whole reference: "&amp;lt;" becomes "&lt;" and is not decoded
                // again.
                i += e.text.size();
                hit = true;
                break;
            }
        }
        if (!hit) out += text[i++];
    }
    return out;
}
