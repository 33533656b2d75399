// Uuencoded line decoder.
#include "fuzz/fuzz_quiet.h"
#include "lib/codecs.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string out = uudecode_line(line);
    FUZZ_CHECK(out.size() <= 63);
    // The first character carries the length: 'M' is 77, so 45 bytes, and a backquote (96) wraps
    // to 64 & 63 = 0.
    FUZZ_CHECK(size == 0 || data[0] == 0 ||
               out.size() == ((static_cast<unsigned>(data[0]) - 32u) & 63u));
    return 0;
}
