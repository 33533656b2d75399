#include "mail/core/user_settings.h"

#include "lib/lang.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/message/addr.h"
#include "lib/pop_secret.h"
#include "lib/decimal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

int to_int(std::string_view t) { return dec_int_wrapped(t); }

// Fields between tabs, empty ones kept; an empty last field is not counted.
std::vector<std::string> tab_fields(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = text.find('\t', start);
        if (tab == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, tab - start));
        start = tab + 1;
    }
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// Characters of a rule entry's error message.
constexpr std::size_t k_rule_message_max = 1023;

void split_first_blank(std::string_view text, std::string_view& head, std::string_view& rest, bool& found) {
    std::size_t sp = text.find(' ');
    found = sp != std::string_view::npos;
    head = found ? text.substr(0, sp) : text;
    rest = found ? text.substr(sp + 1) : std::string_view();
}

}  // namespace

int add_folder(fld_name_table& table, std::string_view text) {
    std::string copy;
    strncpy0(copy, text, k_str_max);
    std::string_view head, name;
    bool found = false;
    split_first_blank(copy, head, name, found);
    if (!found || head.empty()) return 0;
    const bool negative = head[0] == '-';
    std::string_view digits = negative ? head.substr(1) : head;
    if (digits.empty()) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    if (negative) return 0;
    const long n = digits.size() > 6 ? k_folder_slots : dec_long(digits);
    if (n >= k_folder_slots) {
        report_debugf("Add_folder: can't add folder, too many existing folders, max allowed %d\n", k_folder_slots);
        return 0;
    }
    table.names[n] = std::string(name);
    report_debugf("add_folder %ld %s\n", n, std::string(name).c_str());
    if (table.count <= n) table.count = static_cast<int>(n) + 1;
    return 1;
}

int rule_parse(rule_rec& rules, std::string_view value) {
    std::string_view head, rest;
    bool found = false;
    split_first_blank(value, head, rest, found);
    if (!found) return 0;
    const std::vector<std::string> f = tab_fields(rest);
    if (f.size() < 6) {
        report_error(lang_format(k_rule_message_max, "E18: Error in rule entry %d tokens\n", static_cast<int>(f.size())));
        return 1;
    }
    bool digits = !head.empty() && head.size() <= 4;
    for (char c : head) digits = digits && c >= '0' && c <= '9';
    const int n = digits ? to_int(head) : -1;
    if (n < 0 || n >= k_rule_max) {
        report_error(lang_format(k_rule_message_max, "E30: Error in rule entry %s\n", std::string(value).c_str()));
        return 1;
    }
    rule_entry& r = rules.put(n);
    r.field = f[0];
    r.match = f[1];
    r.action = f[2];
    r.folder = f[3];
    r.forward = f[4];
    r.case_flag = to_int(f[5]);
    if (rules.count < n + 1) rules.count = n + 1;
    return 1;
}

int pophost_parse(user_settings& s, const user_parse_env& env, std::string_view value) {
    std::string_view head, rest;
    bool found = false;
    split_first_blank(value, head, rest, found);
    bool digits = head.size() == 1 && head[0] >= '0' && head[0] <= '9';
    const int k = digits ? head[0] - '0' : -1;
    if (k < 0 || k >= k_pop_slots) return 0;
    pophost_slot& p = s.pop[k];
    p = pophost_slot{};
    const std::vector<std::string> f = tab_fields(rest);
    if (f.size() <= 3) {
        report_debugf("Change in pophost %d data tokens\n", k);
        if (!f.empty()) {
            p.host = f[0];
            p.reply = p.user = std::string();
            p.password.reset();
            p.del = 0;
        }
        return 1;
    }
    p.host = f[0];
    p.user = f[1];
    p.password.load(f[2], k);
    p.del = to_int(f[3]);
    p.reply = f.size() > 4 ? f[4] : std::string();
    if (f.size() > 5 && !f[5].empty())
        p.port = f[5];
    else
        p.port = env.port.empty() ? std::string("110") : env.port;
    return 1;
}

void pop_password::load(std::string field, int slot) {
    sealed_ = std::move(field);
    clear_.clear();
    slot_ = slot;
    opened_ = changed_ = false;
}

void pop_password::set(std::string clear) {
    clear_ = std::move(clear);
    sealed_.clear();
    changed_ = true;
}

const std::string& pop_password::open(std::string_view site_key, std::string_view login) {
    if (!opened_ && !changed_) {
        clear_ = pop_password_open(site_key, login, slot_, sealed_);
        if (clear_.empty()) sealed_.clear();
        opened_ = true;
    }
    return clear_;
}

std::string pop_password::field(std::string_view site_key, std::string_view login, int slot) {
    if (!changed_ && slot == slot_) return sealed_;
    return pop_password_seal(site_key, login, slot, open(site_key, login));
}

std::optional<std::string> recent_bare(std::string_view text) {
    std::optional<std::string> bare = addr_extract(text);
    if (bare) text_downcase(*bare);
    return bare;
}

bool recent_add(user_settings& s, std::string_view text, recent_bare_memo* memo) {
    if (text.find('@') == std::string_view::npos) return false;
    const std::optional<std::string> bare = recent_bare(text);
    if (!bare) return false;
    for (std::size_t i = 0; i < s.recent.size(); ++i) {
        const opt_text& slot = s.recent[i];
        if (!slot) continue;
        if (!memo) {
            if (recent_bare(*slot) == bare) return false;
            continue;
        }
        auto& known = memo->slot[i];
        if (!known || known->first != *slot) known.emplace(*slot, recent_bare(*slot));
        if (known->second == bare) return false;
    }
    if (s.recent_pos >= k_recent_slots || s.recent_pos < 0) s.recent_pos = 0;
    s.recent[s.recent_pos++] = std::string(text);
    return true;
}

bool recent_add_trim(user_settings& s, std::string_view text) { return recent_add(s, trim_copy(text)); }

int recent_add_list(user_settings& s, std::string_view text) {
    std::string copy;
    strncpy0(copy, text, k_str_max);
    int added = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = copy.find(',', start);
        std::string_view item = std::string_view(copy).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (recent_add_trim(s, item)) ++added;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return added;
}

void recent_clear(user_settings& s) {
    for (opt_text& slot : s.recent) slot.reset();
}

void settings_logout_reset(user_settings& s) {
    s.last_login = 0;
    s.nnew_sl = 0;
    s.fetch_last = 0;
    s.session_key.reset();
    s.change_key.reset();
}

int addr_list_add(std::vector<std::string>& list, std::string_view text) {
    const std::optional<std::string> bare = addr_extract(text);
    if (!bare) return 0;
    for (const std::string& e : list)
        if (addr_extract(e) == bare) return 0;
    addr_list_push(list, text);
    return 1;
}

int addr_list_append(std::vector<std::string>& list, std::string_view text) {
    const std::optional<std::string> bare = addr_extract(text);
    if (!bare) return 0;
    for (const std::string& e : list)
        if (addr_extract(e) == bare) return 0;
    list.emplace_back(text);
    return 1;
}

void addr_list_push(std::vector<std::string>& list, std::string_view text) {
    list.insert(list.begin(), std::string(text));
}

int addr_list_remove(std::vector<std::string>& list, std::string_view text) {
    auto it = std::find(list.begin(), list.end(), text);
    if (it == list.end()) return 0;
    list.erase(it);
    return 1;
}

std::string cr_encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        const std::size_t need = (c == '\n' || c == '\\') ? 2 : 1;
        if (out.size() + need > k_cr_code_max) {
            report_errorf("cr_encode: string too long to encode, first 200 chars (%.200s)\n",
                          std::string(text.substr(0, 200)).c_str());
            break;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string cr_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (out.size() >= k_cr_code_max) {
            report_errorf("cr_decode: string too long to decode, first 200 chars (%.200s)\n",
                          std::string(text.substr(0, 200)).c_str());
            break;
        }
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) break;
        const char next = text[++i];
        if (next == 'n')
            out += '\n';
        else if (next == '\\')
            out += '\\';
    }
    return out;
}

std::string lf_to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string trim_copy(std::string_view text) {
    std::string copy;
    strncpy0(copy, text, k_str_max);
    const char* ws = " \t\r\n\f\v";
    std::size_t b = copy.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    std::size_t e = copy.find_last_not_of(ws);
    return copy.substr(b, e - b + 1);
}

// ---- the rules' memory of the messages they acted on

std::string rules_done_key(std::string_view host, std::string_view user, std::string_view uidl) {
    std::string k;
    for (std::string_view part : {host, user, uidl}) {
        if (!k.empty()) k += '\t';
        for (char c : part) k += (c == '\t' || c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    }
    return k;
}

bool rules_done_has(const user_settings& s, std::string_view key) {
    return std::find(s.rules_done.begin(), s.rules_done.end(), key) != s.rules_done.end();
}

void rules_done_add(user_settings& s, std::string key) {
    if (rules_done_has(s, key)) return;
    if (s.rules_done.size() >= rules_done_max)
        s.rules_done.erase(s.rules_done.begin(),
                           s.rules_done.begin() + static_cast<std::ptrdiff_t>(s.rules_done.size() - rules_done_max + 1));
    s.rules_done.push_back(std::move(key));
}

bool rules_done_prune(user_settings& s, std::string_view host, std::string_view user,
                      const std::function<bool(std::string_view uidl)>& on_server) {
    const std::string head = rules_done_key(host, user, "");  // "host<TAB>user<TAB>"
    const auto gone = [&](const std::string& k) {
        return k.starts_with(head) && !on_server(std::string_view(k).substr(head.size()));
    };
    const auto end = std::remove_if(s.rules_done.begin(), s.rules_done.end(), gone);
    const bool any = end != s.rules_done.end();
    s.rules_done.erase(end, s.rules_done.end());
    return any;
}
