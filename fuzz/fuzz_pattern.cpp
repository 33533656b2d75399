// Wildcard matcher and pattern lists on arbitrary bytes: the input is
// "pattern NUL text" (without a NUL, the whole input is both).
#include "lib/patterns.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nul = in.find('\0');
    std::string_view pattern = in.substr(0, nul);
    std::string_view text = nul == std::string_view::npos ? in : in.substr(nul + 1);

    int r = glob_match(text, pattern);
    if (r < -1 || r > 1) __builtin_trap();
    (void)pattern_match(pattern, text);
    (void)pattern_list_match(pattern, text);

    // Escaping every character makes a pattern that matches the text
    // itself and nothing longer.
    std::string literal;
    for (char c : text) {
        literal += '\\';
        literal += c;
    }
    if (glob_match(text, literal) != 1) __builtin_trap();
    std::string longer(text);
    longer += 'x';
    if (glob_match(longer, literal) != 0) __builtin_trap();
    return 0;
}
