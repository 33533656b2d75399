/*
 * Helpers for bounded text, printf formatting and case-blind compares, which work on their
 * arguments alone and share no state. Formatting returns the length of the whole text even when
 * less of it is kept. The compares read 0 past the end of a view, so a shorter text ends as a C
 * text does. Three foldings are in use; they differ in the bytes they match or in the order they
 * give.
 */
#include "lib/strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The byte at i as unsigned, 0 past the end of the view (C text semantics).
inline unsigned byte_at(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
}

// Length up to the first NUL byte.
inline std::size_t text_len(std::string_view s) {
    std::size_t z = s.find('\0');
    return z == std::string_view::npos ? s.size() : z;
}

inline unsigned ascii_fold(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

inline unsigned nocase_fold(unsigned c) { return (c >= 0x41 && c <= 0x7F) ? (c | 0x20u) : c; }

// The program sets no locale, so the standard mappings touch ASCII letters only;
// they are written out here so that no locale can change them.
inline int upper(unsigned c) { return static_cast<int>((c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c); }

// Passing n - 1 makes vsnprintf keep n - 2 characters: with n = 8, "abcdefghij" leaves "abcdef"
// and returns 10. For n = 1 vsnprintf gets size 0 and writes nothing, so the line after it
// supplies the only terminator. Needs n >= 1.
int vformat_into(char* buf, int n, const char* format, va_list ap) {
    int full = std::vsnprintf(buf, static_cast<std::size_t>(n - 1), format, ap);
    buf[n - 1] = '\0';
    return full;
}

}  // namespace

std::size_t strncpy0(std::string& dst, std::string_view src, std::size_t n) {
    dst.assign(src.substr(0, n));
    return dst.size();
}

std::string& strncat0(std::string& dst, std::string_view src, std::size_t n) {
    // Checked first because n - dst.size() is unsigned and would wrap. With n = 5, "abc" and
    // "defg" give "abcde".
    if (dst.size() >= n) {
        dst.resize(n);
        return dst;
    }
    dst.append(src.substr(0, n - dst.size()));
    return dst;
}

int safe_snprintf(char* buf, int n, const char* format, ...) {
    va_list ap;
    if (buf == nullptr || n <= 0) {
        va_start(ap, format);
        int full = std::vsnprintf(nullptr, 0, format, ap);
        va_end(ap);
        return full;
    }
    va_start(ap, format);
    int full = vformat_into(buf, n, format, ap);
    va_end(ap);
    return full;
}

int safe_snprintf(std::string& out, int n, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Measuring uses up an argument list, so it runs on a copy and leaves ap for the pass that
    // writes.
    va_list copy;
    va_copy(copy, ap);
    int full = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) {
        va_end(ap);
        return full;
    }
    if (n == 1 || full < 0) {
        out.clear();
        va_end(ap);
        return full;
    }
    // Room for n - 2 characters, as the buffer form keeps.
    std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(full), static_cast<std::size_t>(n - 2));
    std::string text(static_cast<std::size_t>(full), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, ap);
    va_end(ap);
    text.resize(keep);
    // out changes only after the text is complete, so an argument may point into out's old text.
    out = std::move(text);
    return full;
}

std::string vformat_string(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

std::string format_string(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out = vformat_string(fmt, ap);
    va_end(ap);
    return out;
}

char* strdup0(const char* text) {
    if (text == nullptr) return nullptr;
    std::size_t len = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, len + 1);
    return copy;
}

std::string& text_downcase(std::string& text) {
    for (char& c : text) c = static_cast<char>(ascii_fold(static_cast<unsigned char>(c)));
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    return text_downcase(out);
}

std::string* strlower_null(std::string* text) {
    if (text == nullptr) return nullptr;
    text_downcase(*text);
    return text;
}

int ascii_ncasecmp(std::string_view a, std::string_view b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned ca = ascii_fold(byte_at(a, i));
        unsigned cb = ascii_fold(byte_at(b, i));
        // "ABC" against "abd" gives 'c' - 'd' = -1; "ab" against "abc" gives 0 - 'c' = -99.
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        if (ca == 0) return 0;
    }
    return 0;
}

int ascii_casecmp(std::string_view a, std::string_view b) {
    return ascii_ncasecmp(a, b, static_cast<std::size_t>(-1));
}

// The result is a yes or no, the reverse of the strcmp style: 1 means equal.
int streq_nocase(std::string_view a, std::string_view b) {
    for (std::size_t i = 0;; ++i) {
        unsigned ca = nocase_fold(byte_at(a, i));
        unsigned cb = nocase_fold(byte_at(b, i));
        if (ca != cb) return 0;
        if (ca == 0) return 1;
    }
}

// With n = 3, "abc" against "ABD" gives 'C' - 'D' = -1, while "xbc" against "abc" gives 1. That 1
// only says "different" and carries no order, so the result cannot be used for sorting.
int prefix_casecmp(std::string_view a, std::string_view b, std::size_t n) {
    if (n == 0) return 0;
    if (text_len(a) < n || text_len(b) < n) return 1;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (upper(byte_at(a, i)) != upper(byte_at(b, i))) return 1;
    return upper(byte_at(a, n - 1)) - upper(byte_at(b, n - 1));
}

int prefix_casecmp(const char* a, const char* b, std::size_t n) {
    if (a == nullptr || b == nullptr) return 1;
    return prefix_casecmp(std::string_view(a), std::string_view(b), n);
}

// Two missing texts also give 1, so nullptr never counts as equal to nullptr.
int strcmp_null(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 1;
    return std::strcmp(a, b);
}

std::string& path_slashes(std::string& path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string& trim_right(std::string& text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    // A text of separators only gives npos, and everything is erased.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The sizes are compared first because the compare stops at a NUL byte: "ab" would otherwise equal
// "ab" followed by NUL and more.
bool ascii_iequal(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_casecmp(a, b) == 0; }

bool ascii_istarts(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_ncasecmp(text, prefix, prefix.size()) == 0;
}
