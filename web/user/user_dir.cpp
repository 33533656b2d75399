/*
 * Maps a login name to the directory that holds its files and builds the paths of the files inside
 * it. user_dir leads: it has the login's host mapped, the name laid out as a relative path in one
 * of two hash layouts, a base directory picked from the ranges, and the joined path tested by
 * path_is_under. An empty string means that no path could be built, and the file path builders
 * pass it on, so callers must test for it. The test works on the text of the path alone and does
 * not follow symbolic links.
 */
#include "web/user/user_dir.h"

#include "lib/strings.h"
#include "lib/decimal.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Code letter of every 7-bit byte; '*' marks bytes never escaped.
constexpr std::string_view k_escape_table =
    "****************************0123456789ABCDEFGHIJ**********0KLMNOP**************************QRST_U**********"
    "****************VWXYZ";
// escape_impl indexes the table with bytes up to 0x7f, so a shorter table would be read past its
// end.
static_assert(k_escape_table.size() == 128);

inline bool is_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string& escape_impl(std::string& text, std::size_t n, bool keep_star) {
    const std::string in = text;
    text.clear();
    if (n == 0) return text;
    // n is counted like a buffer size with room for a terminator. With n = 4 the budget is 3: one
    // letter and one escaped byte fit, a further byte does not.
    std::size_t budget = n - 1;
    for (unsigned char c : in) {
        if (c < 0x20 || c >= 0x80) continue;
        const bool plain = is_alnum(c) || (keep_star && c == '*');
        const std::size_t cost = plain ? 1 : 2;
        // Stops before an escape that would not fit whole, since a lone '_' at the end would read
        // back as a literal '_'.
        if (cost > budget) break;
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '_';
            text += k_escape_table[c];
        }
        budget -= cost;
    }
    return text;
}

// Every path component made only of dots has its dots turned into '_'.
std::string undot_components(std::string rel) {
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        // A component such as ".." would otherwise climb out of its parent. Login ".." with
        // hash_num 2 gives "u_../..", which becomes "u_../__"; the first part stays because it has
        // other characters in it.
        if (end > start && rel.find_first_not_of('.', start) >= end)
            for (std::size_t i = start; i < end; ++i) rel[i] = '_';
        start = end + 1;
    }
    return rel;
}

bool host_matches(std::string_view host, std::string_view pophost) {
    if (host.size() < pophost.size()) return false;
    if (ascii_casecmp(host.substr(0, pophost.size()), pophost) != 0) return false;
    std::string_view rest = host.substr(pophost.size());
    if (rest.empty()) return true;
    // Only a port may follow the name: "host:110" matches "host", while "host:" and "host.net" do
    // not.
    if (rest[0] != ':' || rest.size() == 1) return false;
    for (char c : rest.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string cut(std::string text) {
    if (text.size() > k_user_path_max) text.resize(k_user_path_max);
    return text;
}

}  // namespace

int user_hash_method(std::string_view hash_method) {
    if (ascii_casecmp(hash_method, "nhash") == 0) return 2;
    return dec_int_wrapped(hash_method) == 2 ? 2 : 1;
}

int user_hash_num(std::string_view hash_num) {
    const long v = dec_long(hash_num);
    if (v < 1) return k_hash_num_default;
    if (v > k_hash_num_max) return k_hash_num_max;
    return static_cast<int>(v);
}

std::string user_hash_path(std::string_view name) {
    if (name.size() > k_hash_path_name_max) name = name.substr(0, k_hash_path_name_max);
    // Bytes at even positions add to s1 and those at odd positions to s2. For "abc" s1 = 97 + 99 =
    // 196 and s2 = 98, which gives "n_t6/j8/abc".
    unsigned s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i % 2 == 0)
            s1 = (s1 + static_cast<unsigned char>(name[i])) % 256;
        else
            s2 = (s2 + static_cast<unsigned char>(name[i])) % 256;
    }
    auto pair = [](unsigned s) {
        std::string p;
        p += static_cast<char>('a' + s / 10);
        p += static_cast<char>('0' + s % 10);
        return p;
    };
    return "n_" + pair(s1) + "/" + pair(s2) + "/" + std::string(name);
}

std::string& fname_escape(std::string& text, std::size_t n) { return escape_impl(text, n, false); }

std::string& fname_escape_wild(std::string& text, std::size_t n) { return escape_impl(text, n, true); }

std::string& fname_unescape(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size()) {
            const char code = text[i + 1];
            // The code '0' occurs twice in the table, and a find would stop at the earlier place,
            // which is not ':'.
            if (code == '0') {
                out += ':';
                ++i;
                continue;
            }
            // '*' marks table entries without a code, so it must not be looked up. An unknown code
            // leaves the '_' as it stands, and the next byte is then read on its own.
            std::size_t pos = code == '*' ? std::string_view::npos : k_escape_table.find(code);
            if (pos != std::string_view::npos) {
                out += static_cast<char>(pos);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    text = std::move(out);
    return text;
}

std::string& abook_name_sanitize(std::string& text) {
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(is_alnum(u) || c == '%' || c == '@' || c == '-')) c = '_';
    }
    return text;
}

std::string user_login_mapped(const user_dir_settings& s, std::string_view login) {
    if (s.pophost.empty() || s.original_pophost.empty() || s.pophost == s.original_pophost) return std::string(login);
    // The last '@' counts, and a port after the host goes away with the host: with pophost "new"
    // and original_pophost "old", "u@new:110" becomes "u@old".
    std::size_t at = login.rfind('@');
    if (at == std::string_view::npos) return std::string(login);
    if (!host_matches(login.substr(at + 1), s.pophost)) return std::string(login);
    return std::string(login.substr(0, at)) + "@" + s.original_pophost;
}

std::string user_dir_relative(const user_dir_settings& s, std::string_view login) {
    if (login.empty()) return "";
    std::string name = user_login_mapped(s, login);
    if (user_hash_method(s.hash_method) == 2) {
        // The escape leaves no '.' or '/' in the name, so this layout needs no undot_components.
        fname_escape(name, k_fname_escape_budget);
        return user_hash_path(name);
    }
    if (name.size() > k_str_max) name.resize(k_str_max);
    user_dirname_sanitize(name, s.allow);
    const std::size_t hnum = static_cast<std::size_t>(user_hash_num(s.hash_num));
    std::string rel;
    // With hnum 2, "a" gives "u_a" and "bob" gives "u_bo/bob". A name exactly hnum long takes the
    // second form too.
    if (name.size() < hnum) {
        rel = "u_" + name;
    } else {
        // 508 - hnum holds the whole to 2 + hnum + 1 + 508 - hnum = 511 characters, the same as
        // k_user_path_max.
        rel = "u_" + name.substr(0, hnum) + "/" + name.substr(0, 508 - hnum);
    }
    return undot_components(std::move(rel));
}

std::string user_dir_join(const user_dir_settings& s, std::string_view dir, std::string_view name) {
    std::string root(dir.empty() ? std::string_view(s.workarea) : dir);
    std::string out = root;
    if (!root.empty() && root.back() != '/' && root.back() != '\\') out += '/';
    out += name;
    path_slashes(out);
    return cut(std::move(out));
}

namespace {

// The path taken lexically: its components with "." and empty ones dropped
// and each ".." taking away the component before it ("/.." stays "/").
struct lexical_path {
    bool absolute = false;
    // Views into the text given to lexically, which must outlive this object.
    std::vector<std::string_view> parts;
};

lexical_path lexically(std::string_view p) {
    lexical_path out;
    out.absolute = !p.empty() && p[0] == '/';
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        const std::string_view part = p.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // An absolute path drops a ".." at its root; a relative one keeps it, so path_is_under
            // can see that it leads upwards.
            if (!out.parts.empty() && out.parts.back() != "..")
                out.parts.pop_back();
            else if (!out.absolute)
                out.parts.push_back(part);
            continue;
        }
        out.parts.push_back(part);
    }
    return out;
}

}  // namespace

bool path_is_under(std::string_view base, std::string_view path) {
    std::string b(base), p(path);
    path_slashes(b);
    path_slashes(p);
    const lexical_path nb = lexically(b);
    const lexical_path np = lexically(p);
    if (nb.absolute != np.absolute) return false;
    // Equal length is refused too: the base itself is not under the base.
    if (np.parts.size() <= nb.parts.size()) return false;
    // Whole components are compared, so "/work2" is not under "/work".
    for (std::size_t i = 0; i < nb.parts.size(); ++i)
        if (np.parts[i] != nb.parts[i]) return false;
    for (std::size_t i = nb.parts.size(); i < np.parts.size(); ++i)
        if (np.parts[i] == "..") return false;
    return true;
}

std::string user_dir(const user_dir_settings& s, std::string_view login) {
    const std::string rel = user_dir_relative(s, login);
    if (rel.empty()) return "";
    std::string base = s.workarea;
    for (const user_dir_range& r : s.ranges) {
        // Plain byte order on the login as given, before any host mapping; the first range that
        // fits ends the search.
        if (r.from <= login && login <= r.to) {
            base = r.dir.empty() ? s.workarea : r.dir;
            break;
        }
    }
    std::string full = user_dir_join(s, base, rel);
    if (!path_is_under(base, full)) return "";
    return full;
}

std::string user_file_path(std::string_view user_directory, std::string_view file) {
    if (user_directory.empty()) return "";
    std::string out = std::string(user_directory) + "/" + std::string(file);
    path_slashes(out);
    return cut(std::move(out));
}

std::string user_dat_path(const user_dir_settings& s, std::string_view login) {
    return user_file_path(user_dir(s, login), "user.dat");
}

std::string user_tmp_path(const user_dir_settings& s, std::string_view login, long pid) {
    // Under no_rename the file keeps this name for good, so it gets the .dat ending that the
    // reader lists in that mode.
    std::string file = "user_" + std::to_string(pid) + (s.no_rename ? ".dat" : ".tmp");
    return user_file_path(user_dir(s, login), file);
}

std::string fld_file_path(std::string_view user_directory, int folder, std::string_view file) {
    std::string sub = folder == -1 ? std::string("held") : std::to_string(folder);
    return user_file_path(user_directory, sub + "/" + std::string(file));
}

std::string fld_index_tmp_path(std::string_view user_directory, int folder, long pid) {
    return fld_file_path(user_directory, folder, "index" + std::to_string(pid) + ".tmp");
}

std::string default_dat_path(const user_dir_settings& s) { return user_dir_join(s, "", "default.dat"); }
