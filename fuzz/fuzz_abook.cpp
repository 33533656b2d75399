// The book reader and the alias lookup on outside text: the first line of
// the input is the name looked up, the rest is the book. The walked lines,
// the pick-list split and the saved (cleaned, sorted) text must keep their
// bounds and shapes.
#include "mail/abook/abook.h"

#include "fuzz/fuzz_quiet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    const std::string name = lf == std::string::npos ? input : input.substr(0, lf);
    const std::string text = lf == std::string::npos ? std::string() : input.substr(lf + 1);

    std::string value;
    if (abk_alias_scan(text, name, value) == alias_scan::found) {
        if (value.size() > k_abook_value_max) std::abort();
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    }
    line_walker walk(text);
    std::size_t lines = 0;
    while (std::optional<std::string> line = walk.next_line()) {
        if (line->size() > k_abook_line_max || line->find('\n') != std::string::npos) std::abort();
        if (++lines > text.size() + 1) std::abort();
    }
    const std::string saved = sort_lines(book_text_clean(text), false);
    if (!saved.empty() && saved.back() != '\n') std::abort();
    if (saved.find('\r') != std::string::npos || saved.find('\0') != std::string::npos) std::abort();
    if (saved.find("\n\n") != std::string::npos || saved.starts_with("\n")) std::abort();
    if (sort_lines(saved, false) != saved) std::abort();  // sorting is stable once sorted
    const book_name b = abook_name_check(name);
    if (b.ok() && b.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
                      std::string::npos)
        std::abort();
    abk_list_items(text);
    abk_check_groups(abook_env{}, name);
    return 0;
}
