// Base64 decoder and encoder: bounds, and encode-then-decode round trips.
#include "fuzz/fuzz_quiet.h"
#include "lib/codecs.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string out;
    int r = sdecode_base64(text, out);
    FUZZ_CHECK(out.size() <= b64_decoded_max(size));
    // The result is either -1 or the exact number of bytes decoded.
    FUZZ_CHECK(r == -1 || static_cast<size_t>(r) == out.size());

    // A short buffer is never written past.
    size_t cap = size ? data[0] % 8 : 0;
    // The extra last byte is a sentinel: a first input byte of 13 gives cap 5, and small[5] must
    // still be '#' afterwards.
    std::vector<char> small(cap + 1, '#');
    size_t w = 0;
    sdecode_base64(text, small.data(), cap, &w);
    FUZZ_CHECK(w <= cap && small[cap] == '#');
    // What fits in the short buffer must be a prefix of the full decoding.
    FUZZ_CHECK(out.compare(0, w, small.data(), w) == 0);

    std::string str = b64_decode_str(text);
    FUZZ_CHECK(str.find('\0') == std::string::npos && str.size() <= out.size());

    std::string enc = sencode_base64(text, 4000);
    // Longer input is not expected to survive the round trip, but the length bound below still
    // holds for it.
    if (size <= sencode_base64_max_input) {
        std::string back;
        FUZZ_CHECK(sdecode_base64(enc, back) == static_cast<int>(size));
        FUZZ_CHECK(back == text);
    }
    FUZZ_CHECK(enc.size() <= 3998);
    return 0;
}
