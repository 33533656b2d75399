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

// The tokens of an address text split at separator characters. A double
// quote toggles a quoted run, and outside quotes "(" ... ")" is a comment;
// separators inside either do not split. Separators at the scan position
// are skipped; each tokenizer keeps its own position.
class addr_tokenizer {
public:
    addr_tokenizer(std::string_view text, std::string_view separators)
        : text_(text), seps_(separators) {}
    // The next token, or none at the end of the text.
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::string_view seps_;
    std::size_t pos_ = 0;
};

// The bare addresses of an address list (split at ", <>"), joined by ",";
// a text without '@' is returned as it is. Every address is kept whole,
// however long the list.
std::string addr_list_clean(std::string_view text);
// The same without the user's own address `own` (exact comparison).
std::string addr_list_others(std::string_view text, std::string_view own);
