#include "mail/message/addr.h"

std::optional<std::string> addr_extract(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (t.find('@') == std::string_view::npos) return std::nullopt;
    std::size_t lt = t.rfind('<');
    if (lt != std::string_view::npos) {
        std::string_view rest = t.substr(lt + 1);
        if (rest.size() > k_addr_part_max) rest = rest.substr(0, k_addr_part_max);
        std::size_t gt = rest.find('>');
        return std::string(gt == std::string_view::npos ? rest : rest.substr(0, gt));
    }
    std::size_t open = t.find('('), close = t.find(')');
    if (open != std::string_view::npos && close != std::string_view::npos) {
        std::string_view before = t.substr(0, open);
        if (before.size() > k_addr_part_max) before = before.substr(0, k_addr_part_max);
        std::string out = std::string(before) + std::string(t.substr(close + 1));
        if (!out.empty() && out.back() == ' ') out.pop_back();
        if (out.empty()) return std::string(t);
        return out;
    }
    return std::string(t);
}
