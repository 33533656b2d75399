#include "web/children/child_file.h"

#include "mail/message/addr.h"

child_file_view child_file_parse(const std::vector<kv_line>& lines) {
    child_file_view v;
    auto add = [](std::vector<std::string>& list, const std::string& value) {
        const std::string bare = child_bare(value);
        if (bare.empty()) return;
        for (const std::string& e : list)
            if (e == bare) return;
        list.push_back(bare);
    };
    for (const kv_line& l : lines) {
        if (l.key == k_child_parent_key)
            v.parent = l.value;
        else if (l.key == k_child_accept_key)
            add(v.accept, l.value);
        else if (l.key == k_child_reject_key)
            add(v.reject, l.value);
    }
    return v;
}

std::string child_bare(std::string_view text) {
    std::optional<std::string> a = addr_extract(text);
    return a ? *a : std::string();
}

bool child_parent_is(const child_file_view& v, std::string_view own) {
    if (!v.parent) return false;
    const std::string recorded = child_bare(*v.parent);
    const std::string mine = child_bare(own);
    return !recorded.empty() && recorded == mine;
}

std::vector<kv_line> child_save_lines(const std::vector<std::string>& accept, const std::vector<std::string>& reject,
                                      std::string_view parent, bool release) {
    std::vector<kv_line> out;
    if (release) return out;
    for (const std::string& a : accept) out.push_back({std::string(k_child_accept_key), a});
    for (const std::string& r : reject) out.push_back({std::string(k_child_reject_key), r});
    out.push_back({std::string(k_child_parent_key), std::string(parent)});
    return out;
}

std::vector<std::string> child_owned_keys() {
    return {std::string(k_child_accept_key), std::string(k_child_reject_key), std::string(k_child_parent_key)};
}

std::string child_complete(std::string_view text, std::string_view pophost) {
    std::string out(text);
    if (!out.empty() && out.find('@') == std::string::npos) out += "@" + std::string(pophost);
    return out;
}

std::optional<std::pair<std::string, std::string>> child_pop_login(std::string_view bare) {
    const std::size_t at = bare.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= bare.size()) return std::nullopt;
    return std::make_pair(std::string(bare.substr(0, at)), std::string(bare.substr(at + 1)));
}
