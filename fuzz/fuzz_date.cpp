// Date header parser on arbitrary bytes.
#include "lib/dates.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A fixed zone keeps results the same on every machine; tzset makes the C library take it up.
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)date_parse(text);
    int h, m, s;
    (void)time_parse(text, h, m, s);
    long long z = zone_parse(text);
    // Text without digits can give a nonzero offset only through a zone name that zone_lookup
    // knows.
    if (z != 0 && zone_lookup(text) == 0 && text.find_first_of("0123456789") == std::string_view::npos) __builtin_trap();
    int mi = month_index(text);
    if (mi < -1 || mi > 11) __builtin_trap();
    return 0;
}
