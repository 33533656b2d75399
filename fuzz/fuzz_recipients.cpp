// The recipient pieces of outgoing mail: fix_local, the cut of an over-long
// recipient text, the address splitter, the header-line writer, the address
// folder and the DATA line writer. Input: a recipient list (or any request
// text), a NUL byte, then a domain.
#include "fuzz/fuzz_quiet.h"
#include "mail/smtp/recipients.h"
#include "mail/smtp/smtp_wire.h"

#include <cstdint>
#include <string>

namespace {

// One header: CR only before LF, LF only after CR and before a blank or TAB (a fold), no NUL.
bool one_header_line(const std::string& h) {
    if (h.size() < 2 || h.compare(h.size() - 2, 2, "\r\n") != 0) return false;
    for (std::size_t i = 0; i + 2 < h.size(); ++i) {
        if (h[i] == '\0') return false;
        if (h[i] == '\r' && (h[i + 1] != '\n' || (h[i + 2] != ' ' && h[i + 2] != '\t'))) return false;
        if (h[i] == '\n' && (i == 0 || h[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nul = in.find('\0');
    std::string_view list = in.substr(0, nul);
    std::string_view domain = nul == std::string_view::npos ? "mail.example" : in.substr(nul + 1, 100);

    recipient_text cut = recipient_text_read(list, 64);
    FUZZ_CHECK(cut.text.size() <= 64);
    FUZZ_CHECK(list.substr(0, cut.text.size()) == cut.text);

    alias_lookup book = [](std::string_view n) -> std::optional<std::string> {
        if (n == "team") return std::string("a@x.example, b@y.example");
        return std::nullopt;
    };
    fix_local_result done = fix_local(list, domain, book, 300);
    FUZZ_CHECK(done.text.size() <= 299);

    for (const std::string& a : recipient_addresses(done.text, {})) {
        FUZZ_CHECK(a.find('@') != std::string::npos);
        FUZZ_CHECK(a.find_first_of(", <>\t\r\n") == std::string::npos || a.find('(') != std::string::npos ||
                   a.find('"') != std::string::npos);
    }

    std::string h = header_line("To", fold_address_line(header_value_clean(list), 40));
    FUZZ_CHECK(one_header_line(h));
    FUZZ_CHECK(one_header_line(header_line("Subject", list)));

    std::string wire;
    data_lines_append(list, wire, nullptr);
    // No line of the DATA text is "." alone, and every line ends in CR LF.
    FUZZ_CHECK(wire.size() >= 2 && wire.compare(wire.size() - 2, 2, "\r\n") == 0);
    FUZZ_CHECK(wire.compare(0, 3, ".\r\n") != 0 && wire.find("\r\n.\r\n") == std::string::npos);
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\r') FUZZ_CHECK(i + 1 < wire.size() && wire[i + 1] == '\n');
        if (wire[i] == '\n') FUZZ_CHECK(i > 0 && wire[i - 1] == '\r');
    }
    return 0;
}
