#include "mail/message/mime_header.h"

#include "mail/message/mime_boundary.h"
#include "mail/message/rfc2047.h"

#include "lib/charset.h"
#include "lib/codecs.h"
#include "lib/decimal.h"
#include "lib/strings.h"

#include <map>
#include <vector>

namespace {

// The result is a view into the argument and lives no longer than its text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}


struct param {
    std::string name;  // lower-cased
    std::string value;
};

// Splits "type; a=1; b=\"x;y\"" into its parameters.
std::vector<param> params_of(std::string_view v) {
    std::vector<param> out;
    std::size_t i = 0;
    // Moves i to the next ';' outside quotes, or to the end. A backslash as the last character
    // inside quotes leaves i one past the size, so the loops here test with < and not with !=.
    auto skip_segment = [&] {
        bool quoted = false;
        for (; i < v.size(); ++i) {
            if (quoted && v[i] == '\\') {
                ++i;
            } else if (v[i] == '"') {
                quoted = !quoted;
            } else if (!quoted && v[i] == ';') {
                break;
            }
        }
    };
    skip_segment();  // the type itself
    while (i < v.size()) {
        ++i;  // the ';'
        const std::size_t start = i;
        while (i < v.size() && v[i] != '=' && v[i] != ';') ++i;
        // i stays on the ';', which the next round steps over: in "text/plain; foo; a=1" the "foo"
        // is dropped and a=1 is still read.
        if (i >= v.size() || v[i] == ';') continue;  // no "=": not a parameter
        param p{ascii_lower(trim(v.substr(start, i - start))), {}};
        ++i;
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        if (i < v.size() && v[i] == '"') {
            // Only \\ and \" are escapes: "C:\dir\name" from some mailers keeps its backslashes.
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '\\' || v[i + 1] == '"')) ++i;
                p.value.push_back(v[i]);
            }
            if (i < v.size()) ++i;  // the closing quote
            // Text between the closing quote and the next ';' is ignored, so a="x"y gives x.
            skip_segment();         // anything after it
        } else {
            const std::size_t vs = i;
            skip_segment();
            // An unquoted value keeps its inner blanks and loses only the outer ones.
            p.value = std::string(trim(v.substr(vs, i - vs)));
        }
        if (!p.name.empty()) out.push_back(std::move(p));
    }
    return out;
}

// Control characters become blanks, so a decoded value cannot bring line breaks into a name. The
// cast keeps bytes of 128 and more from looking like control characters where char is signed.
std::string clean_name(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (s.size() > mime_name_max) s.resize(mime_name_max);
    return s;
}

}  // namespace

std::optional<std::string> mime_param(std::string_view value, std::string_view name_in) {
    const std::string name = ascii_lower(name_in);
    const std::vector<param> ps = params_of(value);
    for (const param& p : ps)
        if (p.name == name) return p.value;
    // RFC 2231: name*=charset'lang'text, or numbered sections name*0, name*1*, ...
    std::map<int, std::string> sections;
    std::string declared;  // the charset of an extended first section
    bool any = false;
    for (const param& p : ps) {
        if (!p.name.starts_with(name) || p.name.size() <= name.size() || p.name[name.size()] != '*') continue;
        std::string_view rest = std::string_view(p.name).substr(name.size() + 1);
        bool extended = false;
        int index = 0;
        if (rest.empty()) {
            extended = true;
        } else {
            if (rest.back() == '*') {
                extended = true;
                rest.remove_suffix(1);
            }
            if (rest.empty() || rest.size() > 4 || rest.find_first_not_of("0123456789") != std::string_view::npos)
                continue;
            index = dec_int(rest);
        }
        std::string text = p.value;
        if (extended) {
            if (index == 0) {
                const std::size_t q1 = text.find('\'');
                const std::size_t q2 = q1 == std::string::npos ? q1 : text.find('\'', q1 + 1);
                if (q2 != std::string::npos) {
                    declared = text.substr(0, q1);
                    text.erase(0, q2 + 1);
                }
            }
            text = percent_decode(text);
        }
        if (!sections.count(index)) sections[index] = std::move(text);
        any = true;
    }
    if (!any) return std::nullopt;
    std::string joined;
    for (int k = 0; sections.count(k); ++k) joined += sections[k];
    if (!declared.empty()) return to_utf8(joined, declared);
    return joined;
}

std::string mime_part_name(std::string_view content_type, std::string_view disposition) {
    std::optional<std::string> n = mime_param(disposition, "filename");
    // An empty filename counts as absent, so the name of the content type gets its turn.
    if (!n || n->empty()) n = mime_param(content_type, "name");
    if (!n || n->empty()) return {};
    // Cleaned after decoding, since the decoded text may hold control characters that the encoded
    // form did not show.
    return clean_name(hdr_decode(*n));
}

std::string mime_charset(std::string_view content_type) {
    std::optional<std::string> cs = mime_param(content_type, "charset");
    // An overlong charset, or one with a character outside the set below, gives "" as a whole; a
    // shortened label would name something else.
    if (!cs || cs->empty() || cs->size() > mime_charset_max) return {};
    for (char c : *cs) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
        if (!ok) return {};
    }
    return *cs;
}

std::string_view path_basename(std::string_view name) {
    // Covers both slash styles and a drive letter: "C:\dir\a.txt" gives "a.txt". A name ending in
    // a separator gives "".
    const std::size_t cut = name.find_last_of("/\\:");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string_view strip_angle_brackets(std::string_view text) {
    if (!text.starts_with('<')) return text;
    text.remove_prefix(1);
    // Text after the '>' is dropped, so "<id> x" gives "id"; without a '>' the rest is kept.
    return text.substr(0, text.find('>'));
}

bool mime_header::is_attachment() const {
    // Compares only the part before the first ';', so parameters do not matter; an empty
    // disposition is not an attachment.
    std::string_view d = trim(std::string_view(disposition).substr(0, disposition.find(';')));
    return ascii_casecmp(d, "attachment") == 0;
}

void mime_header_reader::line(std::string_view text) {
    seen_ = true;
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        // A negative value means the line before belongs to no kept field, so its continuation is
        // dropped.
        if (continuing_ >= 0) {
            // Unfolded: the leading blanks and TABs become one blank.
            std::string& f = fields_[continuing_];
            const std::size_t skip = text.find_first_not_of(" \t");
            if (skip != std::string_view::npos) {
                f.push_back(' ');
                strncat0(f, text.substr(skip), mime_field_max);
            }
        }
        return;
    }
    // The position of a name here is its index in fields_ and have_, so the order must agree with
    // the f_ constants that finish reads.
    static constexpr std::string_view names[f_count] = {
        "content-type:", "content-transfer-encoding:", "content-disposition:",
        "content-id:",   "content-description:",       "mime-version:",
    };
    // Cleared before the search, so the folded lines of an unknown or repeated field are not
    // appended to an earlier one.
    continuing_ = -1;
    for (int k = 0; k < f_count; ++k) {
        if (!ascii_istarts(text, names[k])) continue;
        if (have_[k]) return;  // the first occurrence counts
        have_[k] = true;
        continuing_ = k;
        strncpy0(fields_[k], trim(text.substr(names[k].size())), mime_field_max);
        return;
    }
}

// The content type and disposition are stored first because the name, charset and boundary are
// derived from them. The reader returns to its initial state before the result is handed back, so
// one object can serve several headers in turn.
mime_header mime_header_reader::finish() {
    mime_header h;
    h.seen = seen_;
    h.content_type = std::string(trim(fields_[f_type]));
    h.media_type = ascii_lower(trim(std::string_view(h.content_type).substr(0, h.content_type.find(';'))));
    h.transfer_encoding = ascii_lower(trim(fields_[f_encoding]));
    // Searched as a substring, so extra text around the encoding name does no harm. With neither
    // word present, encoding keeps its default.
    if (h.transfer_encoding.find("base64") != std::string::npos)
        h.encoding = mime_encoding::base64;
    else if (h.transfer_encoding.find("quoted-printable") != std::string::npos)
        h.encoding = mime_encoding::quoted_printable;
    h.disposition = std::string(trim(fields_[f_disposition]));
    h.content_id = clean_name(std::string(strip_angle_brackets(trim(fields_[f_id]))));
    h.description = clean_name(hdr_decode(trim(fields_[f_description])));
    h.mime_version = std::string(trim(fields_[f_version]));
    h.name = mime_part_name(h.content_type, h.disposition);
    h.charset = mime_charset(h.content_type);
    h.boundary = boundary_value(h.content_type);
    // An RFC 2231 form (boundary*=, boundary*0=) when the plain one is absent.
    if (h.boundary.empty() && h.is_multipart()) {
        // Cut to the limit that boundary_value and add_value use, so the value still equals its
        // stored entry.
        if (auto b = mime_param(h.content_type, "boundary"); b && !b->empty())
            h.boundary = b->substr(0, mime_boundary_value_max);
    }
    *this = mime_header_reader();
    return h;
}
