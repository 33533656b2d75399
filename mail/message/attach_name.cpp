/*
 * Reduces an attachment's name to a short list of characters for use as a file name.
 */
#include "mail/message/attach_name.h"

#include "lib/strings.h"

#include <cctype>

std::string attach_name_safe(std::string_view name) {
    if (name.empty()) return "attach";
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') out += c;
    if (out.size() > k_str_max) out.resize(k_str_max);
    // Tested after the filtering, because "./." becomes ".." only then.
    if (out == "." || out == "..") return "attach";
    return out;
}
