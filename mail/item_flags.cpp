/*
 * Appends a word to the flags field of one item's folder index record, then writes the folder
 * back.
 */
#include "mail/item_flags.h"

#include "mail/folder_index.h"

#include <cstdlib>
#include <string>

item_flag_outcome item_flag_add(int folder, std::string_view id, std::string_view word, bool read_only) {
    if (fld_readxov(folder, true) != 1) return item_flag_outcome::not_found;
    const int pos = fld_find_id(std::atoi(std::string(id).c_str()));
    if (pos < 0) return item_flag_outcome::not_found;
    std::string& flags = fld_rec_at(pos)[fi_flags];
    // Tested before read_only, so a word already there gives present even when the caller may not
    // write.
    if (flags.find(word) != std::string::npos) return item_flag_outcome::present;
    if (read_only) return item_flag_outcome::read_only;
    flags += word;
    if (flags.size() > item_flags_max) flags.resize(item_flags_max);
    return fld_write(folder) == 1 ? item_flag_outcome::added : item_flag_outcome::failed;
}
