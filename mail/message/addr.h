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
