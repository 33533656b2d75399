/*
 * Builds the header lines of a part download and checks the file names of the image service.
 * download_header first cuts the type with download_type and then lets download_shows_inline judge
 * the cut value, so the type sent and the attachment line rest on the same text.
 */
#include "web/message/part_download.h"

#include <cctype>

bool download_shows_inline(std::string_view content_type) {
    // Parameters, outer blanks and letter case do not count: " Text/Plain; charset=x" compares as
    // "text/plain".
    std::string t(content_type.substr(0, content_type.find(';')));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    std::size_t b = 0;
    while (b < t.size() && (t[b] == ' ' || t[b] == '\t')) ++b;
    t.erase(0, b);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::string_view shown[] = {"text/plain", "image/gif", "image/jpeg", "image/png", "image/webp",
                                             "image/bmp"};
    for (std::string_view s : shown)
        if (t == s) return true;
    return t.starts_with("audio/") || t.starts_with("video/");
}

std::string download_type(std::string_view content_type) {
    // Stops at the first control character, so a line break in a message's type cannot begin
    // another header line.
    std::size_t end = 0;
    while (end < content_type.size()) {
        const unsigned char c = static_cast<unsigned char>(content_type[end]);
        if (c < 0x20 || c == 0x7f) break;
        ++end;
    }
    std::string t(content_type.substr(0, end));
    // A blank type becomes text/plain and is therefore shown inline.
    if (t.find_first_not_of(" \t") == std::string::npos) return "text/plain";
    return t;
}

std::string download_header(std::string_view content_type, std::size_t length) {
    const std::string type = download_type(content_type);
    std::string h = "Content-type: " + type + "\n";
    h += "Content-length: " + std::to_string(length) + "\n";
    h += download_policy_lines;
    if (!download_shows_inline(type)) h += "Content-Disposition: attachment\n";
    h += "\n";
    return h;
}

std::string image_file_name(std::string_view path) {
    path = path.substr(0, image_path_max);
    if (path.find(".gif") == std::string_view::npos && path.find(".jpg") == std::string_view::npos) return "";
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Checked again on the last element, because "/a.gif/b" passes the first test through its
    // directory.
    if (name.find(".gif") == std::string_view::npos && name.find(".jpg") == std::string_view::npos) return "";
    if (name.find("..") != std::string_view::npos) return "";
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return "";
    return std::string(name);
}
