/*
 * Turns text into a form that fits inside a URL query value and back again, working byte by byte
 * with '!' as the escape mark.
 */
#include "web/core/link_escape.h"
#include "lib/codecs.h"

std::string url_bang_escape(std::string_view text, size_t n) {
    std::string r;
    for (char c : text) {
        const char* e = nullptr;
        switch (c) {
        case '&': e = "!26"; break;
        case '!': e = "!21"; break;
        case '%': e = "!25"; break;
        case '+': e = "!2B"; break;
        case '#': e = "!23"; break;
        default: break;
        }
        std::string_view piece = e ? std::string_view(e) : std::string_view(&c, 1);
        // The whole piece must fit, so an escape is never split: with n = 4, "ab&" gives "ab", as
        // 2 + 3 is more than 3. With n = 0 the result is empty.
        if (n == 0 || r.size() + piece.size() > n - 1) break;
        r += piece;
    }
    return r;
}

std::string url_bang_unescape(std::string_view text) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '!' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            r += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            r += text[i];
        }
    }
    return r;
}
