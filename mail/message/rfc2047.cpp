#include "mail/message/rfc2047.h"

#include "lib/charset.h"
#include "lib/codecs.h"
#include "lib/report.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string base64_run(std::string_view run) {
    return sencode_base64(run, static_cast<int>(rfc1522_run_max + 2));
}

// One piece of a header text as the encoder sees it.
struct header_token {
    std::string text;      // as written (a quoted string with its quotes)
    std::string content;   // what an encoded word carries (a quoted string's text unquoted)
    bool blank = false;
    bool encode = false;   // holds 8-bit text
};

bool is_special(char c) { return std::string_view(",<>()[];:").find(c) != std::string_view::npos; }

std::vector<header_token> header_tokens(std::string_view t) {
    std::vector<header_token> out;
    std::size_t i = 0;
    while (i < t.size()) {
        header_token k;
        const std::size_t start = i;
        if (t[i] == ' ' || t[i] == '\t') {
            while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
            k.blank = true;
        } else if (t[i] == '"') {
            ++i;
            while (i < t.size() && t[i] != '"') {
                if (t[i] == '\\' && i + 1 < t.size()) ++i;
                k.content += t[i++];
            }
            if (i < t.size()) ++i;  // the closing quote
        } else if (is_special(t[i])) {
            ++i;
        } else {
            while (i < t.size() && t[i] != ' ' && t[i] != '\t' && t[i] != '"' && !is_special(t[i])) ++i;
            k.content = std::string(t.substr(start, i - start));
        }
        k.text = std::string(t.substr(start, i - start));
        k.encode = !k.blank && !is_ascii(k.text);
        out.push_back(std::move(k));
    }
    return out;
}

}  // namespace

int encode_rfc1522(std::string_view source, std::string& out, const rfc1522_options& opt) {
    if (source.empty()) return 1;
    const int width = opt.width;
    // What the encoder is given is UTF-8; bytes that are not are read as Windows-1252.
    const std::string text = stored_text_utf8(source);
    const std::size_t start = out.size();
    long column = 0;
    auto put = [&](std::string_view t) {
        out.append(t);
        column += static_cast<long>(t.size());
    };
    auto write_word = [&](const std::string& word) {
        bool fold = width > 0 && out.size() > start && column + static_cast<long>(word.size()) > width;
        if (fold) {
            // A blank already written before the word becomes the fold.
            if (!out.empty() && out.back() == ' ' && out.size() > start) out.pop_back();
            out += "\n ";
            column = 1;
        }
        put(word);
    };
    const std::vector<header_token> tokens = header_tokens(text);
    for (std::size_t i = 0; i < tokens.size();) {
        if (!tokens[i].encode) {
            put(tokens[i].text);
            ++i;
            continue;
        }
        // Encoded tokens with only blanks between them are one run: blanks
        // between two encoded words are not part of the text.
        std::string run = tokens[i].content;
        std::size_t next = i + 1;
        while (next + 1 < tokens.size() && tokens[next].blank && tokens[next + 1].encode) {
            run += tokens[next].text + tokens[next + 1].content;
            next += 2;
        }
        std::size_t pos = 0;
        bool first = true;
        while (pos < run.size()) {
            const std::size_t len = utf8_cut_length(std::string_view(run).substr(pos), rfc2047_word_bytes_max);
            const std::size_t take = len == 0 ? std::min(run.size() - pos, utf8_sequence_length(static_cast<unsigned char>(run[pos]))) : len;
            if (!first) put(" ");
            write_word("=?UTF-8?B?" + base64_run(std::string_view(run).substr(pos, take)) + "?=");
            pos += take;
            first = false;
        }
        i = next;
    }
    return 1;
}

std::string encode_rfc1522_buf(std::string_view text, const rfc1522_options& opt) {
    std::string out;
    encode_rfc1522(text, out, opt);
    if (out.size() > encode_rfc1522_buf_max) out.resize(encode_rfc1522_buf_max);
    return out;
}

// ---- decoding

namespace {

bool is_fold_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decoded bytes of one encoded word's text.
void decode_word_text(char enc, std::string_view word, std::string& bytes, std::string& scratch) {
    if (enc == 'B' || enc == 'b') {
        // A bad character keeps the bytes of the groups before it.
        sdecode_base64(word, scratch);
        bytes += scratch;
        return;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = word[k];
        if (c == '_') {
            bytes.push_back(' ');
        } else if (c == '=') {
            if (word.size() - k < 3) break;  // fewer than two after "="
            if (is_hex_digit(word[k + 1]) && is_hex_digit(word[k + 2])) {
                bytes.push_back(static_cast<char>(hex_pair(word[k + 1], word[k + 2])));
                k += 2;
            } else {
                bytes.push_back('=');
            }
        } else {
            bytes.push_back(c);
        }
    }
}

}  // namespace

int rfc2047_decode(std::string_view text_in, std::string& out, int n) {
    out.clear();
    // The whole value is decoded and converted, then cut: how a run of text
    // converts depends on all of it, so every limit gives a prefix of one result.
    const std::string_view text = c_text(text_in).substr(0, rfc2047_input_max);
    const std::size_t room = n >= 1 ? static_cast<std::size_t>(n - 1) : 0;
    int words = 0;
    std::size_t i = 0;
    const std::size_t len = text.size();
    std::string scratch;
    // Text is gathered in runs of one set and converted to UTF-8 run by run:
    // plain text (8-bit bytes as the unlabelled rule reads them) or the bytes
    // of adjacent encoded words of one charset, so a character split between
    // two words comes out whole.
    std::string run, run_set;
    bool run_encoded = false;
    auto flush = [&] {
        if (run.empty()) return;
        out += to_utf8(run, run_encoded ? std::string_view(run_set) : std::string_view());
        run.clear();
    };
    auto plain = [&](std::string_view t) {
        if (run_encoded) flush();
        run_encoded = false;
        run.append(t);
    };
    bool after_word = false;  // the last thing met was an encoded word
    // Whether a complete "=?set?B|Q?text?=" word starts at k.
    auto word_at = [&](std::size_t k) {
        if (k + 1 >= len || text[k] != '=' || text[k + 1] != '?') return false;
        std::size_t q = text.find('?', k + 2);
        if (q == std::string_view::npos || q - (k + 2) > rfc2047_charset_max || q + 2 >= len || text[q + 2] != '?')
            return false;
        const char e = text[q + 1];
        if (e != 'B' && e != 'b' && e != 'Q' && e != 'q') return false;
        std::size_t q2 = text.find('?', q + 3);
        return q2 != std::string_view::npos && q2 + 1 < len && text[q2 + 1] == '=';
    };
    while (i < len) {
        if (text[i] != '=' || i + 1 >= len || text[i + 1] != '?') {
            // Blanks between two encoded words are dropped.
            if (after_word && is_fold_blank(text[i])) {
                std::size_t k = i;
                while (k < len && is_fold_blank(text[k])) ++k;
                if (word_at(k)) {
                    i = k;
                    continue;
                }
            }
            after_word = false;
            plain(text.substr(i++, 1));
            continue;
        }
        // "=?" charset "?" letter "?" encoded text "?="
        std::size_t cs = i + 2;
        std::size_t q1 = text.find('?', cs);
        if (q1 == std::string_view::npos || q1 - cs > rfc2047_charset_max || q1 + 2 >= len ||
            text[q1 + 2] != '?') {
            after_word = false;
            plain(text.substr(i++, 1));
            continue;
        }
        const char enc = text[q1 + 1];
        const std::size_t body = q1 + 3;
        std::size_t q2 = text.find('?', body);
        if (q2 == std::string_view::npos || q2 + 1 >= len || text[q2 + 1] != '=') {
            after_word = false;
            plain(text.substr(i++, 1));
            continue;
        }
        ++words;
        const std::string_view word = text.substr(body, q2 - body);
        if (enc == 'B' || enc == 'b' || enc == 'Q' || enc == 'q') {
            const std::string_view set = text.substr(cs, q1 - cs);
            if (!run_encoded || run_set != set) {
                flush();
                run_encoded = true;
                run_set = std::string(set);
            }
            decode_word_text(enc, word, run, scratch);
            after_word = true;
        } else {
            report_debugf("Unknown encoding = %c\n", enc);
            plain(text.substr(i, q2 + 2 - i));
            after_word = false;
        }
        i = q2 + 2;
    }
    flush();
    cut_at_nul(out);
    if (out.size() > room) out.resize(utf8_cut_length(out, room));
    return words;
}

std::string hdr_decode(std::string_view value) {
    std::string out;
    out.reserve(hdr_decode_size);
    rfc2047_decode(value, out, static_cast<int>(hdr_decode_size));
    return out;
}

std::string hdr_decode(const char* value) {
    // A string_view must not be built from a null pointer, hence the test first.
    return value ? hdr_decode(std::string_view(value)) : std::string();
}
