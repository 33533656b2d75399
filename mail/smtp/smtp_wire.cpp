#include "mail/smtp/smtp_wire.h"

#include "mail/message/mail_format.h"

namespace {

// Folds each line of a header (CR LF separated) longer than
// smtp_line_octets_max before its last blank or TAB that keeps it within
// the limit; a line without such white space stays whole.
std::string fold_long(std::string h) {
    std::string out;
    out.reserve(h.size() + 16);
    std::size_t start = 0;
    while (start < h.size()) {
        std::size_t end = h.find("\r\n", start);
        if (end == std::string::npos) end = h.size();
        std::string_view line(h.data() + start, end - start);
        while (line.size() > smtp_line_octets_max) {
            std::size_t cut = std::string_view::npos;
            for (std::size_t i = smtp_line_octets_max; i > 0; --i)
                if (line[i] == ' ' || line[i] == '\t') {
                    cut = i;
                    break;
                }
            // Not at the first white space when only white space precedes it.
            if (cut == std::string_view::npos || line.substr(0, cut).find_first_not_of(" \t") == std::string_view::npos)
                break;
            out.append(line.substr(0, cut)).append("\r\n");
            line.remove_prefix(cut);
        }
        out.append(line);
        if (end < h.size()) out += "\r\n";
        start = end + 2;
    }
    return out;
}

}  // namespace

std::string header_value_clean(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

std::string header_line(std::string_view name, std::string_view value) {
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    std::string out = header_value_clean(name);
    out += ": ";
    out.reserve(out.size() + value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        const bool blank_next = i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t');
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            const bool fold = i + 2 < value.size() && (value[i + 2] == ' ' || value[i + 2] == '\t');
            out += "\r\n";
            if (!fold) out += ' ';
            ++i;
        } else if (c == '\n') {
            out += "\r\n";
            if (!blank_next) out += ' ';
        } else if (c == '\r' || c == '\0') {
            out += ' ';
        } else {
            out += c;
        }
    }
    out = fold_long(std::move(out));
    out += "\r\n";
    return out;
}

// With limit 10, "aaaa, bbbb, cccc" passes the limit at index 10, folds at the blank at 5 and
// gives "aaaa,\r\n\tbbbb, cccc". The limit must not be 0, as the reserve divides by it. Each new
// piece is scanned again from its start, where the quoted state is rightly false because a break
// point lies outside quotes.
std::string fold_address_line(std::string_view value, std::size_t limit) {
    std::string out;
    out.reserve(value.size() + value.size() / limit * 3 + 4);
    std::size_t start = 0;  // the current piece
    while (start < value.size()) {
        bool quoted = false;
        std::size_t brk = std::string_view::npos;  // latest break point
        std::size_t i = start;
        std::size_t end = value.size();  // where the piece ends without a fold
        bool folded = false;
        for (; i < value.size(); ++i) {
            char c = value[i];
            if (c == '\n') {
                end = i + 1;  // the encoder's own fold ends the piece
                break;
            }
            if (i - start + 1 > limit && brk != std::string_view::npos) {
                if (value[brk] == ',') {
                    out.append(value.substr(start, brk + 1 - start));
                } else {
                    out.append(value.substr(start, brk - start));
                }
                out += "\r\n\t";
                start = brk + 1;
                folded = true;
                break;
            }
            if (c == '"') quoted = !quoted;
            if (!quoted && (c == ' ' || c == ',')) brk = i;
        }
        if (folded) continue;
        out.append(value.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string quoted_param(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// ".a\r\nb" appends "..a\r\nb\r\n" to the wire and ".a\nb\n" to the copy. Every call ends its last
// line, so a caller must pass whole lines: one line split over two calls would arrive as two.
void data_lines_append(std::string_view text, std::string& wire, std::string* copy) {
    auto put = [&](std::string_view line) {
        if (!line.empty() && line.front() == '.') wire += '.';
        wire.append(line);
        wire += "\r\n";
        if (copy) {
            copy->append(line);
            *copy += '\n';
        }
    };
    if (text.empty()) {
        put(text);
        return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            put(text.substr(start));
            return;
        }
        put(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}
