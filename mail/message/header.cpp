/*
 * Reads a stored message's header lines and takes single fields out of them by a case-insensitive
 * prefix match, with lengths capped for lines and fields alike.
 */
#include "mail/message/header.h"

#include "lib/strings.h"

#include <algorithm>
#include <cstdlib>
#include <sys/types.h>

int hdr_capture(std::string_view prefix, std::string& out, std::string_view line) {
    std::string_view l = line.substr(0, std::min(line.size(), hdr_field_max));
    if (l.size() < prefix.size()) return 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower_char(l[i]) != prefix[i]) return 0;
    }
    // Skips the blank after the colon: "Subject: Hi" with prefix "subject:" gives "Hi". A line
    // with nothing further gives an empty value and still returns 1.
    out = l.size() > prefix.size() + 1 ? std::string(l.substr(prefix.size() + 1)) : std::string();
    return 1;
}

int hdr_capture_dup(std::string_view prefix, std::string& field, std::string_view line) {
    std::string value;
    if (!hdr_capture(prefix, value, line)) {
        return 0;
    }
    // An empty repeat of a header leaves the earlier value in place.
    if (value.empty()) return 0;
    field = std::move(value);
    return 1;
}

int hdr_field_append(std::string& field, std::string_view text) {
    if (field.size() + text.size() > hdr_field_max) return 0;
    field += text;
    return 1;
}

void read_header_lines(std::FILE* fp, const std::function<bool(std::string_view)>& each) {
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, fp)) > 0) {
        std::string_view line(buf, static_cast<std::size_t>(n));
        std::size_t cut = line.find_first_of("\r\n");
        if (cut != std::string_view::npos) line = line.substr(0, cut);
        if (line.size() > hdr_line_max) line = line.substr(0, hdr_line_max);
        if (line.empty() || !each(line)) break;
    }
    // getline reuses and grows one buffer, so it is freed once, after the loop.
    std::free(buf);
}
