// Fuzz target of the page escapers, the display pipeline and the script
// filter. The first input byte picks the options (WML mode, fixed-font
// view, iso, eight-bit, ISO-2022-JP page, wrap width, compose prefix); the
// rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "web/page/escape.h"
#include "web/page/text_html.h"
#include "web/page/script_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    if (size == 0) return 0;
    const uint8_t opt = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string width = std::to_string((opt >> 5) * 7 - 1);  // -1, 6, 13, ... 48

    escape_reset();
    escape_hooks h;
    h.wml_mode = [opt] { return (opt & 1) != 0; };
    h.v_font = [opt] { return (opt >> 1) & 1; };
    h.u_eight_bit = [opt] { return (opt >> 2) & 1; };
    h.setting = [opt, width](setting key) -> std::string {
        const std::string_view n = setting_name(key);
        if (n == "iso") return (opt & 8) ? "true" : "";
        if (n == "set_charset") return (opt & 16) ? "iso-2022-jp" : "";
        if (n == "read_wrap") return width;
        return {};
    };
    h.program_url = [] { return std::string("/cgi-bin/q"); };
    escape_install(h);
    if (opt & 0x80) escape_set_compose_prefix("/cgi-bin/q?cmd=send&amp;to=");

    const std::string escaped = html_escape(text);
    // Outside WML mode and outside a copied ISO-2022 run, no markup survives.
    if (!(opt & 16) && escaped.find('<') != std::string::npos) __builtin_trap();
    (void)html_escape_body(text);
    (void)html_escape_br(text);
    (void)html_escape_attr(text, text.size() / 2);
    (void)url_escape(text);
    (void)quot_escape(text);
    (void)html_show_text(text);
    std::string t = text;
    linkify_urls(t);
    link_mailto(t);
    const std::string filtered = script_check(text);
    std::size_t pos = 0;
    if (find_nocase(filtered, "<script") != std::string::npos && find_nocase(filtered, "<script>") != std::string::npos)
        __builtin_trap();
    (void)script_event_find(filtered, pos);
    return 0;
}
