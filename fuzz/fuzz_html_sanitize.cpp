// Fuzz target of the HTML sanitizer. The first input byte picks where the
// text is cut into fed pieces and whether a flush (a paging stop) comes
// between them; the rest is the message HTML. Every output piece, parsed
// again as a browser would, must hold only allowed elements, attributes
// and addresses and stay inside the page element around it; each input is
// sanitized with remote content shown and held back, and held back no
// source or background may name another host.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/html_check.h"
#include "mail/message/html_sanitize.h"

namespace {

html_sanitize_settings fuzz_settings(bool remote) {
    html_sanitize_settings s;
    s.remote_content = remote;
    s.server_name = "mail.example.com";
    s.http_host = "mail.example.com:8443";
    s.program_url = "/cgi-bin/qb";
    s.item = "7";
    s.token = "bob_00ff";
    s.folder = 1;
    s.find_cid = [](std::string_view cid) -> std::optional<int> {
        if (cid.empty()) return std::nullopt;
        return static_cast<int>(static_cast<unsigned char>(cid[0]) % 128);
    };
    s.part_shown = [](int part) { FUZZ_CHECK(part >= 0 && part < html_cid_part_limit); };
    return s;
}

void check(const std::string& out, const std::string& in, bool remote) {
    const html_check::limits lim{"mail.example.com", "/cgi-bin/qb", remote};
    const std::string why = html_check::fault(out, lim);
    if (why.empty()) return;
    std::fprintf(stderr, "fault: %s\ninput: %s\noutput: %s\n", why.c_str(), in.c_str(), out.c_str());
    std::abort();
}

void run(std::uint8_t opt, const std::string& text, bool remote) {
    static const html_sanitize_settings shown = fuzz_settings(true), held = fuzz_settings(false);
    html_sanitizer san(remote ? shown : held);
    const std::size_t cut = text.empty() ? 0 : (opt >> 1) % (text.size() + 1);
    std::string out;
    // Lines fed one by one, as the display does.
    std::size_t start = 0;
    const auto feed_lines = [&](std::size_t end) {
        while (start < end) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos || nl >= end) {
                out += san.feed(std::string_view(text).substr(start, end - start));
                start = end;
            } else {
                out += san.feed_line(std::string_view(text).substr(start, nl - start));
                start = nl + 1;
            }
        }
    };
    feed_lines(cut);
    if (opt & 1) {
        out += san.flush();
        check(out, text, remote);
        out.clear();
    }
    feed_lines(text.size());
    out += san.flush();
    check(out, text, remote);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    if (size == 0) return 0;
    const uint8_t opt = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    run(opt, text, true);
    run(opt, text, false);
    (void)html_cut_length(text, opt);
    return 0;
}
