#include "lib/charset.h"

#include <cerrno>
#include <cctype>
#include <iconv.h>
#include <memory>
#include <vector>

namespace {

// Bytes converted per iconv call.
constexpr std::size_t convert_chunk = 4096;
// Conversion descriptors kept open for reuse (sets named in one run).
constexpr std::size_t open_descriptors_max = 16;

// An iconv conversion descriptor, closed with its owner.
class iconv_handle {
public:
    iconv_handle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~iconv_handle() {
        if (ok()) iconv_close(cd_);
    }
    iconv_handle(const iconv_handle&) = delete;
    iconv_handle& operator=(const iconv_handle&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_valid_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

enum class set_kind { unlabelled, utf8, iconv };

struct set_name {
    set_kind kind = set_kind::unlabelled;
    std::string iconv_name;
};

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The C library's name for a declared set.
set_name resolve(std::string_view declared) {
    std::string_view cs = declared;
    while (!cs.empty() && (cs.front() == ' ' || cs.front() == '"' || cs.front() == '\'')) cs.remove_prefix(1);
    while (!cs.empty() && (cs.back() == ' ' || cs.back() == '"' || cs.back() == '\'')) cs.remove_suffix(1);
    // RFC 2231 adds a language to an encoded word's set: "utf-8*en".
    if (std::size_t star = cs.find('*'); star != std::string_view::npos) cs = cs.substr(0, star);
    if (cs.empty() || cs.size() > charset_name_max) return {};
    for (char c : cs)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-_.:+()").find(c) == std::string_view::npos)
            return {};
    const std::string l = lower(cs);
    if (l == "utf-8" || l == "utf8") return {set_kind::utf8, {}};
    if (l == "us-ascii" || l == "ascii" || l == "ansi_x3.4-1968" || l == "unknown-8bit" || l == "x-unknown" ||
        l == "unknown" || l == "default" || l == "x-user-defined" || l == "8bit")
        return {};
    // Mailers label Windows-1252 text ISO-8859-1; the one is the other's superset.
    if (l == "iso-8859-1" || l == "iso8859-1" || l == "iso_8859-1" || l == "latin1" || l == "latin-1" ||
        l == "l1" || l == "windows-1252" || l == "cp1252" || l == "x-cp1252")
        return {set_kind::iconv, "CP1252"};
    if (l == "ks_c_5601-1987" || l == "ks_c_5601" || l == "euc-kr") return {set_kind::iconv, "CP949"};
    if (l == "gb2312" || l == "x-gbk" || l == "gbk" || l == "cp936") return {set_kind::iconv, "GBK"};
    if (l == "x-sjis" || l == "shift-jis" || l == "sjis") return {set_kind::iconv, "SHIFT_JIS"};
    if (l == "iso-8859-8-i") return {set_kind::iconv, "ISO-8859-8"};
    std::string up = l;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {set_kind::iconv, up};
}

// Sets that write ASCII text as ASCII bytes (all but the wide ones and
// UTF-7), so an ASCII text needs no conversion.
bool ascii_compatible(const std::string& iconv_name) {
    return !iconv_name.starts_with("UTF-16") && !iconv_name.starts_with("UTF-32") && !iconv_name.starts_with("UCS") &&
           iconv_name != "UTF-7";
}

// The descriptors opened so far, by set name (also the names the C library
// does not know). Opening one costs far more than a short conversion, and a
// list page converts a few words per row; a descriptor holds no text, only
// the conversion, and is reset to its initial state before every use.
class descriptor_cache {
public:
    // The descriptor for the set, nullptr when the set is unknown. `spare`
    // holds one that did not fit the cache.
    iconv_handle* get(const std::string& from, std::unique_ptr<iconv_handle>& spare) {
        for (auto& [name, h] : open_)
            if (name == from) return h->ok() ? h.get() : nullptr;
        auto h = std::make_unique<iconv_handle>("UTF-8", from.c_str());
        iconv_handle* raw = h->ok() ? h.get() : nullptr;
        if (open_.size() < open_descriptors_max)
            open_.emplace_back(from, std::move(h));
        else
            spare = std::move(h);
        return raw;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<iconv_handle>>> open_;
};

descriptor_cache& descriptors() {
    static descriptor_cache cache;
    return cache;
}

// Converts with iconv; false when the set is unknown to the C library.
bool iconv_to_utf8(std::string_view bytes, const std::string& from, std::string& out) {
    std::unique_ptr<iconv_handle> spare;
    iconv_handle* found = descriptors().get(from, spare);
    if (!found) return false;
    iconv_handle& h = *found;
    iconv(h.get(), nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    out.clear();
    out.reserve(bytes.size() + bytes.size() / 2);
    char buf[convert_chunk];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool after_bad = false;
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        const std::size_t before = in_left;
        const std::size_t r = iconv(h.get(), &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            after_bad = after_bad && before == in_left;
            continue;
        }
        if (before != in_left || o != buf) after_bad = false;
        if (errno == EILSEQ || errno == EINVAL) {
            if (!after_bad) out += utf8_replacement;
            after_bad = true;
            if (errno == EINVAL) break;  // an incomplete sequence at the end
            ++in;
            --in_left;
            continue;
        }
        break;
    }
    // The closing shift sequence of a stateful set.
    char* o = buf;
    std::size_t o_left = sizeof buf;
    iconv(h.get(), nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    return true;
}

std::string unlabelled(std::string_view bytes) {
    if (utf8_valid(bytes)) return std::string(bytes);
    std::string out;
    if (iconv_to_utf8(bytes, "CP1252", out)) return out;
    return utf8_repair(bytes);
}

}  // namespace

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool utf8_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_valid_at(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_repair(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool after_bad = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_valid_at(text, i);
        if (n == 0) {
            if (!after_bad) out += utf8_replacement;
            after_bad = true;
            ++i;
            continue;
        }
        after_bad = false;
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
    const set_name s = resolve(charset);
    if (s.kind == set_kind::utf8) return utf8_valid(bytes) ? std::string(bytes) : utf8_repair(bytes);
    if (s.kind == set_kind::unlabelled) return unlabelled(bytes);
    if (ascii_compatible(s.iconv_name) && is_ascii(bytes) && bytes.find('\x1b') == std::string_view::npos)
        return std::string(bytes);
    std::string out;
    if (iconv_to_utf8(bytes, s.iconv_name, out)) return out;
    return unlabelled(bytes);
}

std::string stored_text_utf8(std::string_view bytes) { return unlabelled(bytes); }

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

std::size_t utf8_cut_length(std::string_view text, std::size_t max) {
    if (max >= text.size()) return text.size();
    std::size_t cut = max;
    // Back over continuation bytes to the lead of the character cut in half.
    std::size_t back = 0;
    while (cut > 0 && back < 4 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
        ++back;
    }
    if (back == 0 || back >= 4) return max;
    const unsigned char lead = static_cast<unsigned char>(text[cut]);
    return utf8_sequence_length(lead) > back ? cut : max;
}

std::string utf8_encode(unsigned long cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::string(utf8_replacement);
    std::string r;
    if (cp < 0x80) {
        r += static_cast<char>(cp);
    } else if (cp < 0x800) {
        r += static_cast<char>(0xC0 | (cp >> 6));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        r += static_cast<char>(0xE0 | (cp >> 12));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        r += static_cast<char>(0xF0 | (cp >> 18));
        r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return r;
}
