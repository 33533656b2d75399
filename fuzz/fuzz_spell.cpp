// The spelling work files as an attacker may leave them: any "spell.dat"
// and "spell.msg" read without a crash in both modes; every word kept lies
// inside the text (plain: stands at its offset, in order); a replacement,
// the list text's wrap and a rewrite of the files keep that true.
#include "mail/spell/spell_work.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

char g_dir[] = "/tmp/qb_fuzz_spell_XXXXXX";

const std::string& dir() {
    static const std::string d = [] {
        std::string made = ::mkdtemp(g_dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_dir, ec);
        });
        return made;
    }();
    return d;
}

void put(const std::string& name, std::string_view text) {
    std::ofstream(dir() + "/" + name, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void check(const spell_state& st, bool html) {
    long end = 0;
    for (const spell_word& w : st.words) {
        if (html) {
            if (w.offset < 0 || w.offset >= static_cast<long>(st.message.size())) {
                if (!w.text.empty() || w.is_word) std::abort();
            }
            continue;
        }
        if (w.text.empty()) continue;
        if (w.offset < end || st.message.compare(static_cast<std::size_t>(w.offset), w.text.size(), w.text) != 0) std::abort();
        end = w.offset + static_cast<long>(w.text.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is spell.dat, a NUL, then spell.msg.
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = in.find('\0');
    put("spell.dat", in.substr(0, cut));
    put("spell.msg", cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1));
    for (bool html : {false, true}) {
        spell_read r = read_spell(dir(), html);
        if (!r.state) continue;
        spell_state& st = *r.state;
        check(st, html);
        if (!st.words.empty()) {
            spell_change(st, 0, "Replacement", html);
            if (!html) check(st, html);
        }
        (void)spell_wrap(st.message, 20);
        if (!spell_write(dir(), st, html).empty()) continue;
        spell_read again = read_spell(dir(), html);
        if (!again.state) std::abort();
        if (!html) check(*again.state, html);
    }
    return 0;
}
