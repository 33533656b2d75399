// The bare address of a mail address text, as the settings lists, the
// recent-address list and the address books compare them. (The NET client's
// user and domain parts around the '@' are its own, in lib/net.h: it needs
// them for its own SMTP forward and lib/ cannot use mail/.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Longest text kept of an address part.
inline constexpr std::size_t k_addr_part_max = 999;

// The bare e-mail address of an address text ("Name <a@b>" gives a@b, "a@b (Name)" gives a@b); none without '@'.
std::optional<std::string> addr_extract(std::optional<std::string_view> text);

// How an address text's parenthesised comments are counted. A double
// quote toggles a quoted run either way, and nothing inside quotes counts.
enum class comment_rule {
    nested,       // "(" opens one more level, ")" closes one; "a (b (c) d)" is one comment
    first_close,  // "(" opens the comment, any ")" ends it; "(b (c)" is the comment, " d)" is outside
};

// The end of the item that begins at `from`: the position of the first
// separator character outside quotes and comments, or the text's size.
std::size_t addr_item_end(std::string_view text, std::size_t from, std::string_view separators, comment_rule rule);

// The tokens of an address text split at separator characters that stand
// outside quotes and comments (by the rule given). Separators at the scan
// position are skipped, so no token is empty; each tokenizer keeps its own
// position. The tokens are views of the text, which the caller keeps.
class addr_tokenizer {
public:
    addr_tokenizer(std::string_view text, std::string_view separators, comment_rule rule)
        : text_(text), seps_(separators), rule_(rule) {}
    // The next token, or none at the end of the text.
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::string_view seps_;
    comment_rule rule_;
    std::size_t pos_ = 0;
};

// The bare addresses of an address list (split at ", <>", comments
// nested), joined by ",";
// a text without '@' is returned as it is. Every address is kept whole,
// however long the list.
std::string addr_list_clean(std::string_view text);
// The same without the user's own address `own` (exact comparison).
std::string addr_list_others(std::string_view text, std::string_view own);
