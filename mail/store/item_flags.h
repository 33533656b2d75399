// Flag words of one stored message, changed by folder number and message
// id: the item, reply and forward commands mark a message "read,",
// "replied," or "forwarded," this way.
#pragma once

#include <cstddef>
#include <string_view>

// Characters of a flags field after a word was appended.
inline constexpr std::size_t item_flags_max = 511;

enum class item_flag_outcome {
    added,      // the word was added and the index rewritten
    present,    // the record had the word already; nothing written
    not_found,  // no such folder or message
    read_only,  // the request holds no lock: nothing written
    failed,     // the index could not be rewritten
};

struct store_engine;

// Loads the folder's index (not created when missing), finds the message
// by the number in the id text and appends the word to its flags when it
// is absent, then rewrites the index. A read-only request changes nothing
// on disk (another request may be writing the same index): the session's
// read_only flag.
item_flag_outcome item_flag_add(store_engine& ms, int folder, std::string_view id, std::string_view word);
