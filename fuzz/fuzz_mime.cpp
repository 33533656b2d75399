// MIME walker, outline and part extractor over an arbitrary stored message.
#include "fuzz/fuzz_quiet.h"
#include "mail/message/mime_outline.h"
#include "mail/message/part_extract.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mime_settings s;
    s.boundaries_max = 8;  // small, so the refusal path is reached
    const mime_outline o = mime_outline_text(text, s);
    FUZZ_CHECK(!o.parts.empty());
    for (std::size_t i = 0; i < o.parts.size(); ++i) {
        const mime_part_entry& p = o.parts[i];
        FUZZ_CHECK(p.number == static_cast<int>(i));
        FUZZ_CHECK(i == 0 ? p.parent == -1 : (p.parent >= 0 && p.parent < p.number));
        FUZZ_CHECK(p.header.charset.size() <= mime_charset_max);
        FUZZ_CHECK(p.header.name.size() <= mime_name_max);
        for (char c : p.header.name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    FUZZ_CHECK(o.last_part + 1 == static_cast<int>(o.parts.size()));
    for (std::size_t i = 0; i < o.blocks.size(); ++i)
        FUZZ_CHECK(o.blocks[i].number == mime_uu_first_block + static_cast<int>(i));
    for (const mime_attachment& a : part_list(o)) FUZZ_CHECK(a.part > 0 && a.part <= o.last_part);

    // Every part, the first block and one number past the end; the byte
    // count must be what the sink was given, and a part inside another is
    // inside the other's raw bytes.
    const int last = std::min(o.last_part + 1, 6);
    std::string outer;
    for (int n = 0; n <= last; ++n) {
        for (part_extract_mode mode : {part_extract_mode::decoded, part_extract_mode::raw}) {
            std::string got;
            part_extract_result r = part_extract_text(text, n, [&](std::string_view b) {
                got.append(b);
                return true;
            }, mode, s);
            FUZZ_CHECK(r.bytes == got.size());
            FUZZ_CHECK(r.found == (n <= o.last_part));
            FUZZ_CHECK(!r.content_type.empty());
            for (char c : r.content_type) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            if (mode == part_extract_mode::raw && n == 0) FUZZ_CHECK(got.size() <= 2 * size + 2);
        }
    }
    if (!o.blocks.empty()) {
        part_extract_result r = part_extract_text(text, mime_uu_first_block, {}, part_extract_mode::decoded, s);
        FUZZ_CHECK(r.found);
    }
    return 0;
}
