// The HTML character references this program decodes: one table of the
// entities and the character each stands for, and one decoder that takes
// the set a caller accepts. The page text's links and the URL hand-over
// each accept their own set; none decodes more than its set.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The groups of the table; a caller's set is a bit mask of them.
enum html_entity_group : unsigned {
    entity_markup = 1u,          // "&lt;" "&gt;" "&amp;" "&quot;"
    entity_apos_named = 2u,      // "&apos;"
    entity_apos_numeric = 4u,    // "&#39;" "&#x27;", as the page escapes write the apostrophe
};

// The five XML entities: what a mail's HTML text holds in its links.
inline constexpr unsigned entities_xml = entity_markup | entity_apos_named;
// What the page escapes produce (html_escape, html_escape_attr).
inline constexpr unsigned entities_page = entity_markup | entity_apos_numeric;

struct html_entity {
    std::string_view text;  // the reference as written, '&' to ';'
    char c;                 // the character it stands for
    html_entity_group group;
};

// Every entity decoded anywhere.
std::span<const html_entity> html_entity_table();

// The text with each reference of the accepted groups replaced by its
// character, left to right in one pass (a decoded '&' starts nothing);
// every other '&' stays as it is.
std::string html_entity_decode(std::string_view text, unsigned groups);
