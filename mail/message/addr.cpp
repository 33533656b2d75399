/*
 * Pulls bare addresses out of address text. The list functions run a tokenizer, which finds each
 * token's end with addr_item_end, and hand the token to addr_extract; the non-empty results that
 * pass the caller's test are joined in their order, repeats included.
 */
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
        // Without a '>' the rest of the text is taken. "a@b <>" gives an empty string, not none,
        // so a caller has to test for both.
        return std::string(gt == std::string_view::npos ? rest : rest.substr(0, gt));
    }
    std::size_t open = t.find('('), close = t.find(')');
    if (open != std::string_view::npos && close != std::string_view::npos) {
        std::string_view before = t.substr(0, open);
        if (before.size() > k_addr_part_max) before = before.substr(0, k_addr_part_max);
        std::string out = std::string(before) + std::string(t.substr(close + 1));
        // "a@b (Name)" leaves "a@b " once the comment is cut; this drops the one blank.
        if (!out.empty() && out.back() == ' ') out.pop_back();
        if (out.empty()) return std::string(t);
        return out;
    }
    return std::string(t);
}

std::size_t addr_item_end(std::string_view text, std::size_t from, std::string_view separators, comment_rule rule) {
    auto is_sep = [separators](char c) { return separators.find(c) != std::string_view::npos; };
    bool quoted = false;
    int comment = 0;  // levels open; first_close keeps it at 0 or 1
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '(') {
            comment = rule == comment_rule::nested ? comment + 1 : 1;
        } else if (c == ')' && (comment > 0 || rule == comment_rule::first_close)) {
            // Under nested, a ')' with no comment open doesn't get here, so the count can't fall
            // below 0.
            comment = rule == comment_rule::nested ? comment - 1 : 0;
        } else if (comment == 0 && is_sep(c)) {
            return i;
        }
    }
    // An unclosed quote or comment hides the separators after it, so the item runs to the end.
    return text.size();
}

std::optional<std::string_view> addr_tokenizer::next() {
    while (pos_ < text_.size() && seps_.find(text_[pos_]) != std::string_view::npos) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    const std::size_t end = addr_item_end(text_, start, seps_, rule_);
    pos_ = end < text_.size() ? end + 1 : end;
    return text_.substr(start, end - start);
}

namespace {

// The bare address of every token of the list that holds one and passes `keep`, joined by ",".
template <class Keep>
std::string joined_addresses(std::string_view text, Keep keep) {
    std::string out;
    // With '<' and '>' as separators, "Ann <a@b>, c@d" splits into "Ann", "a@b" and "c@d"; "Ann"
    // has no '@' and drops out.
    addr_tokenizer tok(text, ", <>", comment_rule::nested);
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
    // Without this return, a text with no '@' would come back empty.
    if (text.find('@') == std::string_view::npos) return std::string(text);
    return joined_addresses(text, [](const std::string&) { return true; });
}

std::string addr_list_others(std::string_view text, std::string_view own) {
    // Case counts: "A@b" stays when own is "a@b".
    return joined_addresses(text, [own](const std::string& a) { return a != own; });
}
