// Quoted-printable line decoder.
#include "fuzz/fuzz_quiet.h"
#include "lib/codecs.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string out = qp_decode_line(line);
    FUZZ_CHECK(out.size() <= qp_decode_max);
    // An "=XX" escape turns three characters into one byte, so decoding may shorten a line but
    // must not lengthen it.
    FUZZ_CHECK(out.size() <= size);
    FUZZ_CHECK(qp_line_end() == "" || qp_line_end() == "\n");
    return 0;
}
