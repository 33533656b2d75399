// Translation file reader: any file content loads without harm, and every
// kept translation has the conversions of its key.
#include "fuzz/fuzz_quiet.h"
#include "lib/lang.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    static const std::string path = "/tmp/fuzz_lang_" + std::to_string(::getpid()) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    lang_reset();
    FUZZ_CHECK(lang_read(path) == 1);
    FUZZ_CHECK(lang_count() <= lang_pairs_max);

    // Each first line of the input, used as a key, gives either itself or a
    // translation with the same conversions.
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t e = all.find('\n');
    std::string key = lang_unescape(all.substr(0, e));
    if (!key.empty() && key.size() <= lang_line_max) {
        std::string shown = lang_get(key);
        FUZZ_CHECK(shown == key || lang_conversions(shown) == lang_conversions(key));
        if (shown != key) {
            std::string list = "," + lang_conversions(shown) + ",";
            FUZZ_CHECK(list.find("n,") == std::string::npos);
        }
    }
    return 0;
}
