#include "mail/message/rfc2047.h"

#include "lib/codecs.h"
#include "lib/report.h"

#include <algorithm>
#include <cctype>

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool charset_ok(std::string_view cs) {
    if (cs.empty()) return false;
    for (char c : cs)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-_.:+").find(c) == std::string_view::npos)
            return false;
    return true;
}

std::string rfc1522_charset(std::string_view ct) {
    std::string cs = "ISO-8859-1";
    std::size_t at = ct.find("charset=\"");
    if (at == std::string::npos) return cs;
    std::string_view rest = ct.substr(at + 9);
    std::size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return cs;
    std::string_view named = rest.substr(0, std::min(quote, rfc1522_charset_max));
    return charset_ok(named) ? std::string(named) : cs;
}

std::string base64_run(std::string_view run) {
    return sencode_base64(run, static_cast<int>(rfc1522_run_max + 2));
}

}  // namespace

int encode_rfc1522(std::string_view source, std::string& out, const rfc1522_options& opt) {
    if (source.empty()) return 1;
    const int width = opt.width;
    const std::string cs = rfc1522_charset(opt.content_type);
    const std::size_t start = out.size();
    long column = 0;
    std::string_view r = source;
    auto write_word = [&](const std::string& word, std::size_t extra) {
        bool fold = width > 0 && out.size() > start &&
                    column + static_cast<long>(extra) + static_cast<long>(word.size()) > width;
        std::string text = fold ? "\n " + word : word;
        if (fold) column = 0;
        out += text;
        column += static_cast<long>(text.size()) - (fold ? 1 : 0);
    };
    for (;;) {
        std::size_t stop = r.find('\x1b');
        std::string_view scan = r.substr(0, stop);
        std::size_t hi = std::string_view::npos;
        for (std::size_t i = 0; i < scan.size(); ++i)
            if (static_cast<unsigned char>(scan[i]) >= 128) {
                hi = i;
                break;
            }
        if (hi != std::string_view::npos) {
            std::size_t blank = r.find(' ', hi);
            std::size_t quote = r.find('"', hi);
            std::size_t end = r.size();
            if (blank != std::string_view::npos && (quote == std::string_view::npos || blank < quote))
                end = blank + 1;
            else if (quote != std::string_view::npos)
                end = quote;
            out.append(r.substr(0, hi));
            column += static_cast<long>(hi);
            std::string b = base64_run(r.substr(hi, end - hi));
            write_word("=?" + cs + "?B?" + b + "?=", 0);
            r.remove_prefix(end);
            continue;
        }
        std::size_t esc = r.find("\x1b$");
        std::size_t back = esc == std::string_view::npos ? esc : r.find("\x1b(", esc + 3);
        if (back != std::string_view::npos) {
            std::size_t end = std::min(r.size(), back + 3);
            out.append(r.substr(0, esc));
            column += static_cast<long>(esc);
            std::string b = base64_run(r.substr(esc, end - esc));
            write_word("=?ISO-2022-JP?B?" + b + "?=", 0);
            r.remove_prefix(end);
            continue;
        }
        out.append(r);
        return 1;
    }
}

std::string encode_rfc1522_buf(std::string_view text, const rfc1522_options& opt) {
    std::string out;
    encode_rfc1522(text, out, opt);
    if (out.size() > encode_rfc1522_buf_max) out.resize(encode_rfc1522_buf_max);
    return out;
}

// ---- decoding

int rfc2047_decode(std::string_view text_in, std::string& out, int n) {
    out.clear();
    const std::string_view text = c_text(text_in);
    const std::size_t room = n >= 1 ? static_cast<std::size_t>(n - 1) : 0;
    auto put = [&](char c) {
        if (out.size() < room) out.push_back(c);
    };
    int words = 0;
    std::size_t i = 0;
    const std::size_t len = text.size();
    std::string scratch;
    while (i < len && out.size() < room) {
        if (text[i] != '=' || i + 1 >= len || text[i + 1] != '?') {
            put(text[i++]);
            continue;
        }
        // "=?" charset "?" letter "?" encoded text "?="
        std::size_t cs = i + 2;
        std::size_t q1 = text.find('?', cs);
        if (q1 == std::string_view::npos || q1 - cs > rfc2047_charset_max || q1 + 2 >= len ||
            text[q1 + 2] != '?') {
            put(text[i++]);
            continue;
        }
        const char enc = text[q1 + 1];
        const std::size_t body = q1 + 3;
        std::size_t q2 = text.find('?', body);
        if (q2 == std::string_view::npos || q2 + 1 >= len || text[q2 + 1] != '=') {
            put(text[i++]);
            continue;
        }
        ++words;
        const std::string_view word = text.substr(body, q2 - body);
        if (enc == 'B' || enc == 'b') {
            // A bad character keeps the bytes of the groups before it.
            sdecode_base64(word, scratch);
            for (char c : scratch) put(c);
        } else if (enc == 'Q' || enc == 'q') {
            for (std::size_t k = 0; k < word.size(); ++k) {
                char c = word[k];
                if (c == '_') {
                    put(' ');
                } else if (c == '=') {
                    if (word.size() - k < 3) break;  // fewer than two after "="
                    if (is_hex_digit(word[k + 1]) && is_hex_digit(word[k + 2])) {
                        put(static_cast<char>(hex_pair(word[k + 1], word[k + 2])));
                        k += 2;
                    } else {
                        put('=');
                    }
                } else {
                    put(c);
                }
            }
        } else {
            report_debugf("Unknown encoding = %c\n", enc);
            for (std::size_t k = i; k < q2 + 2; ++k) put(text[k]);
        }
        i = q2 + 2;
    }
    cut_at_nul(out);
    return words;
}

std::string hdr_decode(std::string_view value) {
    std::string out;
    out.reserve(hdr_decode_size);
    rfc2047_decode(value, out, static_cast<int>(hdr_decode_size));
    return out;
}

std::string hdr_decode(const char* value) {
    return value ? hdr_decode(std::string_view(value)) : std::string();
}
