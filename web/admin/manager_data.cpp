#include "web/admin/manager_data.h"

#include <array>
#include <cstdlib>
#include <map>

namespace {

long number(const std::string& v) { return std::strtol(v.c_str(), nullptr, 10); }

// The keys the program relies on: the key edit never touches them.
constexpr std::array<std::string_view, 5> k_reserved_keys = {"login_name", "session_key", "pass_checked", "pophost",
                                                           "gutokc"};

bool starts_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

// The value after key on a line that starts with it: its first word (blanks and line ends separate).
bool has_word_after(std::string_view line, std::size_t from) {
    for (std::size_t i = from; i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return true;
    return false;
}

}  // namespace

manager_rec manager_parse(const std::vector<kv_line>& lines) {
    manager_rec m;
    for (const kv_line& l : lines) {
        std::string v = l.value.substr(0, l.value.find_first_of("\r\n"));
        const std::string& k = l.key;
        if (k == "last_login") m.last_login = number(v);
        else if (k == "log_time") m.log_time = number(v);
        else if (k == "last_purge") m.last_purge = number(v);
        else if (k == "pid") m.pid = number(v);
        else if (k == "users") m.users = number(v);
        else if (k == "tcode") m.tcode = number(v);
        else if (k == "uadd") m.uadd = number(v) != 0;
        else if (k == "ub_only") m.ub_only = number(v) != 0;
        else if (k == "upurge") m.upurge = number(v) != 0;
        else if (k == "ukill_days") m.ukill_days = number(v);
        else if (k == "uwild") m.uwild = v;
        else if (k == "uset") m.uset = v;
        else if (k == "uval") m.uval = v;
    }
    return m;
}

std::string manager_format(const manager_rec& m) {
    std::string t;
    auto num = [&t](std::string_view k, long v) { t += kv_format(k, std::to_string(v)); };
    num("last_login", m.last_login);
    num("log_time", m.log_time);
    num("last_purge", m.last_purge);
    num("pid", m.pid);
    num("users", m.users);
    num("tcode", m.tcode);
    num("uadd", m.uadd);
    num("ub_only", m.ub_only);
    num("upurge", m.upurge);
    num("ukill_days", m.ukill_days);
    if (!m.uwild.empty()) t += kv_format("uwild", m.uwild);
    if (!m.uset.empty()) t += kv_format("uset", m.uset);
    if (!m.uval.empty()) t += kv_format("uval", m.uval);
    return t;
}

bool manager_key_ok(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
        if (!ok) return false;
    }
    // A key matches every key it begins (the prefix rule), so it must not begin a reserved one;
    // and a longer key beginning with a reserved one reaches those lines too.
    for (std::string_view r : k_reserved_keys)
        if (starts_with(r, key) || starts_with(key, r)) return false;
    if (starts_with("has_checksum", key) || starts_with("checksum", key)) return false;
    return true;
}

long manager_kill_days(std::string_view typed) {
    const long v = std::strtol(std::string(typed).c_str(), nullptr, 10);
    return v < 0 ? 0 : v;
}

bool manager_box_on(std::string_view value) {
    return value.find("on") != std::string_view::npos || value.find("ON") != std::string_view::npos;
}

bool secret_equal(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

user_update_result user_update_text(std::string_view text, std::string_view key, std::string_view value, bool add,
                                    bool blank_only) {
    user_update_result r;
    if (key.empty()) {
        r.text = std::string(text);
        return r;
    }
    // The new line: the value cleaned so that it stays one line.
    std::string clean(value);
    for (char& c : clean)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const std::string new_line = std::string(key) + " " + clean + "\n";
    bool dropped = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, next - pos);
        pos = next;
        if (!starts_with(line, key)) {
            r.text += line;
            if (line.back() != '\n') r.text += '\n';
            continue;
        }
        if (blank_only && has_word_after(line, key.size())) {
            r.text += line;
            if (line.back() != '\n') r.text += '\n';
            add = blank_only = false;
            continue;
        }
        ++r.modified;
        if (clean.empty()) {
            dropped = true;
            continue;
        }
        r.text += new_line;
        add = blank_only = false;
    }
    if (add || blank_only) {
        r.text += new_line;
        ++r.added;
    }
    if (r.added > 0 || dropped) r.text += "has_checksum 0\n";
    return r;
}

purge_scan purge_read(const std::vector<kv_line>& lines, std::time_t now, long kill_days, long logout_mins,
                      std::string_view trash_name) {
    purge_scan p;
    // Each key's last value counts.
    std::map<std::string, std::string> last;
    for (const kv_line& l : lines) {
        if (l.key == "folder") {
            const std::size_t blank = l.value.find(' ');
            if (blank != std::string::npos && l.value.substr(blank + 1) == trash_name)
                p.trash = static_cast<int>(number(l.value.substr(0, blank)));
        } else if (l.key == "pophost") {
            if (l.value.size() >= 2 && l.value[0] >= '0' && l.value[0] <= '5' && l.value[1] == ' ') {
                purge_scan::slot& s = p.slots[static_cast<std::size_t>(l.value[0] - '0')];
                s = purge_scan::slot{};
                std::vector<std::string> f;
                std::string_view rest = std::string_view(l.value).substr(2);
                std::size_t a = 0;
                while (true) {
                    const std::size_t tab = rest.find('\t', a);
                    f.emplace_back(rest.substr(a, tab == std::string_view::npos ? std::string_view::npos : tab - a));
                    if (tab == std::string_view::npos) break;
                    a = tab + 1;
                }
                s.set = true;
                s.host = f[0];
                if (f.size() > 3) {
                    s.user = f[1];
                    s.del = static_cast<int>(number(f[3]));
                }
            }
        } else {
            last[l.key] = l.value;
        }
    }
    auto val = [&last](const char* k) -> long {
        auto it = last.find(k);
        return it == last.end() ? 0 : number(it->second);
    };
    p.diskuse = static_cast<int>(val("diskuse"));
    p.msgs = static_cast<int>(val("msgs"));
    const long log_time = val("log_time");
    if (kill_days != 0 && log_time != 0) {
        p.unused_days = (static_cast<long>(now) - log_time) / 86400;
        if (p.unused_days > kill_days) p.remove = true;
    }
    if (val("last_login") == 0) {
        p.logged_out = true;
    } else {
        p.idle_mins = (static_cast<long>(now) - log_time) / 60;
        if (p.idle_mins > logout_mins) p.purge = true;
    }
    return p;
}
