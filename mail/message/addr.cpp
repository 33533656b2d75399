/*
 * Picks bare addresses out of mail address texts. The list functions split their text with
 * addr_tokenizer, pass each token to addr_extract and join what is left with commas, and they
 * differ just in the filter they hand to joined_addresses.
 */
#include "mail/message/addr.h"

std::optional<std::string> addr_extract(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (t.find('@') == std::string_view::npos) return std::nullopt;
    // The last '<' counts, so one inside a display name does no harm. Without a '>' the rest of
    // the text is taken, up to k_addr_part_max.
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
        // For "a@b (Name)" the part before is "a@b " and nothing follows, so the blank left at the
        // end is dropped below.
        std::string out = std::string(before) + std::string(t.substr(close + 1));
        if (!out.empty() && out.back() == ' ') out.pop_back();
        // A text that is all comment, such as "(a@b)", would leave nothing and is returned whole.
        if (out.empty()) return std::string(t);
        return out;
    }
    return std::string(t);
}

std::optional<std::string_view> addr_tokenizer::next() {
    auto is_sep = [this](char c) { return seps_.find(c) != std::string_view::npos; };
    while (pos_ < text_.size() && is_sep(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    bool quoted = false;
    int comment = 0;
    for (; pos_ < text_.size(); ++pos_) {
        const char c = text_[pos_];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            ++comment;
        } else if (!quoted && c == ')' && comment > 0) {
            --comment;
        } else if (!quoted && comment == 0 && is_sep(c)) {
            std::string_view token = text_.substr(start, pos_ - start);
            ++pos_;
            return token;
        }
    }
    // An unclosed quote or comment runs to here, taking later separators into the token.
    return text_.substr(start);
}

namespace {

// The bare address of every token of the list that holds one and passes `keep`, joined by ",".
template <class Keep>
std::string joined_addresses(std::string_view text, Keep keep) {
    std::string out;
    // With '<' and '>' as separators, "Name <a@b>" gives "Name" and "a@b"; the first has no '@'
    // and drops out.
    addr_tokenizer tok(text, ", <>");
    while (auto t = tok.next()) {
        auto bare = addr_extract(*t);
        if (!bare || bare->empty() || !keep(*bare)) continue;
        if (!out.empty()) out += ',';
        out += *bare;
    }
    return out;
}

}  // namespace

std::string addr_list_clean(std::string_view text) {
    if (text.find('@') == std::string_view::npos) return std::string(text);
    return joined_addresses(text, [](const std::string&) { return true; });
}

std::string addr_list_others(std::string_view text, std::string_view own) {
    return joined_addresses(text, [own](const std::string& a) { return a != own; });
}
