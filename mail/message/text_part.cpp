#include "mail/message/text_part.h"

#include "lib/charset.h"
#include "lib/codecs.h"
#include "mail/message/mail_format.h"

#include <cctype>
#include <vector>

namespace {

// The text's lines without their ends; a line end at the very end gives no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    if (out.empty()) out.emplace_back();
    return out;
}

std::string base64_lines(std::string_view bytes) {
    constexpr std::size_t chunk = text_base64_line_chars / 4 * 3;
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / chunk * 2 + 4);
    for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
        out += sencode_base64(bytes.substr(pos, chunk), static_cast<int>(sencode_base64_buffer));
        out += "\r\n";
    }
    return out;
}

}  // namespace

text_part_form text_part_encode(std::string_view text_in, bool allow_qp) {
    text_part_form f;
    const std::string text = stored_text_utf8(text_in);
    const std::vector<std::string_view> lines = lines_of(text);
    bool long_line = false;
    std::string plain;
    plain.reserve(text.size() + lines.size() + 2);
    for (std::string_view l : lines) {
        if (l.size() > smtp_line_octets_max) long_line = true;
        plain.append(l).append("\r\n");
    }
    const bool ascii = is_ascii(text);
    f.charset = ascii ? "us-ascii" : "utf-8";
    if (ascii && !long_line) {
        f.transfer = "7bit";
        f.body = std::move(plain);
        return f;
    }
    std::string qp;
    if (allow_qp) {
        qp.reserve(text.size() * 2);
        for (std::string_view l : lines) qp.append(qp_encode(l)).append("\r\n");
    }
    std::string b64 = base64_lines(plain);
    if (allow_qp && qp.size() <= b64.size()) {
        f.transfer = "quoted-printable";
        f.body = std::move(qp);
    } else {
        f.transfer = "base64";
        f.body = std::move(b64);
    }
    return f;
}

std::string text_part_header(std::string_view media_type, const text_part_form& form) {
    return "Content-Type: " + std::string(media_type) + "; charset=\"" + form.charset + "\"\r\n" +
           "Content-Transfer-Encoding: " + form.transfer + "\r\n";
}

std::string text_media_type(std::string_view content_type) {
    std::string_view t = content_type.substr(0, content_type.find(';'));
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    std::string m;
    for (char c : t) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '/' && c != '-' && c != '+' && c != '.') return "text/plain";
        m += static_cast<char>(std::tolower(u));
    }
    if (!m.starts_with("text/") || m.size() <= 5) return "text/plain";
    return m;
}
