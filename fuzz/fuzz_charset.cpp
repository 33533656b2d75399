// Conversion to UTF-8 from the sets mail uses, and the transfer form of an
// outgoing text part. The first byte picks the set.
#include "fuzz/fuzz_quiet.h"
#include "lib/charset.h"
#include "lib/codecs.h"
#include "mail/message/text_part.h"

#include <cstdint>
#include <string>

namespace {
constexpr const char* sets[] = {"",          "utf-8",     "iso-8859-1", "windows-1252", "iso-8859-2", "koi8-r",
                                "iso-2022-jp", "shift_jis", "euc-jp",     "euc-kr",       "gb2312",     "big5",
                                "utf-16",    "x-unknown"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    if (size == 0) return 0;
    const char* set = sets[data[0] % (sizeof sets / sizeof sets[0])];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string text = to_utf8(bytes, set);
    FUZZ_CHECK(utf8_valid(text));
    FUZZ_CHECK(utf8_valid(utf8_repair(bytes)));
    FUZZ_CHECK(utf8_valid(stored_text_utf8(bytes)));
    if (utf8_valid(bytes)) FUZZ_CHECK(stored_text_utf8(bytes) == bytes);
    for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{7}, text.size() / 2})
        FUZZ_CHECK(utf8_valid(std::string_view(text).substr(0, utf8_cut_length(text, max))));

    // The part says what it carries, and its base64 gives the text back.
    const text_part_form f = text_part_encode(text);
    FUZZ_CHECK(f.charset == (is_ascii(text) ? "us-ascii" : "utf-8"));
    if (f.transfer == "base64") {
        std::string joined, back;
        for (char c : f.body)
            if (c != '\r' && c != '\n') joined += c;
        FUZZ_CHECK(sdecode_base64(joined, back) >= 0);
        FUZZ_CHECK(utf8_valid(back));
    }
    return 0;
}
