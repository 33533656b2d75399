// Message identifiers ("<id@host>") of the header fields that thread a
// reply (RFC 5322 3.6.4): In-Reply-To names the original's Message-ID,
// References its References followed by its Message-ID.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Identifiers kept in References (the newest ones); older ones are left out.
inline constexpr std::size_t references_ids_max = 20;
// Characters of one identifier, the angle brackets included.
inline constexpr std::size_t message_id_max = 250;

// The well-formed identifiers of a field value, in order: "<" printable
// ASCII without blanks or angle brackets ">", at most message_id_max
// characters; anything else is skipped.
std::vector<std::string> message_ids(std::string_view value);

struct reply_ids {
    std::string in_reply_to;  // "" when the original has no Message-ID
    std::string references;   // identifiers separated by one blank; "" when none
};

// The threading fields of a reply to a message with these field values.
reply_ids reply_ids_of(std::string_view message_id, std::string_view references);
