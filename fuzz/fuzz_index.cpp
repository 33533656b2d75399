// Folder index reader on arbitrary bytes: never crashes, keeps the folder
// bound, and what it writes back reads back as the same records.
#include "fuzz_quiet.h"
#include "mail/store/folder_index.h"
#include "mail/core/folder_names.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fld_vec v;
    int n = fld_vec_parse(v, text);
    FUZZ_CHECK(n == v.count());
    FUZZ_CHECK(v.count() <= fld_records_max);
    for (const index_rec& r : v.recs) (void)fld_is_sorted(v, "datetime"), (void)r;
    fld_sort(v, "datetime");
    fld_sort(v, "-bytes:");
    fld_sort(v, "subject:");
    std::string again = fld_vec_text(v, index_field_count);
    fld_vec w;
    fld_vec_parse(w, again);
    int kept = 0;
    for (const index_rec& r : v.recs)
        if (r[fi_flags].find("deleted,") == std::string::npos) ++kept;
    FUZZ_CHECK(w.count() == kept);
    int j = 0;
    for (const index_rec& r : v.recs) {
        if (r[fi_flags].find("deleted,") != std::string::npos) continue;
        for (int i = 0; i < index_field_count; ++i) FUZZ_CHECK(w.recs[static_cast<std::size_t>(j)][i] == fld_sanitise(r[i]));
        ++j;
    }
    return 0;
}
