// Header value display forms and the subject cutter on arbitrary bytes.
#include "fuzz_quiet.h"
#include "mail/message/item_format.h"
#include "web/folders/list_blocks.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)priority_text(text);
    if (addr_display_name(text).size() > item_format_copy_max) __builtin_trap();
    if (date_short(text).size() > item_format_copy_max) __builtin_trap();
    date_parts p;
    (void)date_vars(text, "dmy", p);
    if (p.set && (p.month < 0 || p.month > 12)) __builtin_trap();
    (void)time_12h(text);
    (void)time_24h(text);
    for (std::size_t n : {0u, 1u, 30u, 60u}) {
        std::string t = trunc_display(text, n);
        // Nothing is invented: at most the text, a closing shift, a dropped half and "...".
        if (t.size() > size + 6) __builtin_trap();
        // A text within the limit and without shift runs is copied whole.
        if (size <= n && text.find_first_of("\x0e\x1b") == std::string_view::npos && t != text) __builtin_trap();
    }
    return 0;
}
