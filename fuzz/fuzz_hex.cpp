// Hex converters: bounds and round trip.
#include "fuzz/fuzz_quiet.h"
#include "lib/codecs.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string bin = hex_to_bin(text);
    FUZZ_CHECK(bin.size() <= hex_bytes_max);
    // Each byte takes two digits, so 5 characters give at most 2 bytes.
    FUZZ_CHECK(bin.size() <= size / 2);

    std::string hex = bin_to_hex(text);
    FUZZ_CHECK(hex.size() <= hex_digits_max);
    // bin_to_hex may cut long input, so only the first hex_bytes_max bytes are expected back.
    FUZZ_CHECK(hex_to_bin(hex) == text.substr(0, hex_bytes_max));

    if (size >= 2) {
        int v = hex_byte(static_cast<char>(data[0]), static_cast<char>(data[1]));
        int p = hex_pair(static_cast<char>(data[0]), static_cast<char>(data[1]));
        // The two characters are arbitrary bytes, often not hex digits, and the result must still
        // fit a byte.
        FUZZ_CHECK(v >= 0 && v <= 255 && p >= 0 && p <= 255);
    }
    return 0;
}
