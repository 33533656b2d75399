// RFC 2047 encoded words in header values. The first byte picks the size.
#include "fuzz/fuzz_quiet.h"
#include "mail/message/rfc2047.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    if (size == 0) return 0;
    int n = data[0] % 64;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string out;
    int words = rfc2047_decode(text, out, n);
    FUZZ_CHECK(words >= 0);
    FUZZ_CHECK(out.size() <= static_cast<size_t>(n > 0 ? n - 1 : 0));
    FUZZ_CHECK(out.find('\0') == std::string::npos);

    std::string h = hdr_decode(text);
    FUZZ_CHECK(h.size() < hdr_decode_size);
    FUZZ_CHECK(h.find('\0') == std::string::npos);
    // A shorter limit gives a prefix of the longer result.
    FUZZ_CHECK(h.compare(0, out.size(), out) == 0);
    return 0;
}
