#include "mail/store/item_flags.h"

#include "lib/decimal.h"
#include "mail/store/folder_index.h"
#include "mail/store/store_engine.h"

#include <string>

item_flag_outcome item_flag_add(store_engine& ms, int folder, std::string_view id, std::string_view word) {
    if (fld_readxov(ms, folder, true) != 1) return item_flag_outcome::not_found;
    const int pos = fld_find_id(ms, dec_int(id));
    if (pos < 0) return item_flag_outcome::not_found;
    std::string& flags = fld_rec_at(ms, pos)[fi_flags];
    if (flags.find(word) != std::string::npos) return item_flag_outcome::present;
    if (ms.read_only) return item_flag_outcome::read_only;
    flags += word;
    if (flags.size() > item_flags_max) flags.resize(item_flags_max);
    return fld_write(ms, folder) == 1 ? item_flag_outcome::added : item_flag_outcome::failed;
}
