// One POP3 account of the user as the POP3 session sees it, and the number
// of accounts a user has.
#pragma once

#include <optional>
#include <string>

// POP accounts of a user: slots 0..5; 0 is the login account.
inline constexpr int k_pop_slots = 6;

using pop_text = std::optional<std::string>;  // absent differs from empty

// One POP3 account of the user (a `pophost_slot`): what the session needs.
struct pop_account {
    pop_text host;
    pop_text user;
    pop_text password;
    pop_text port;
};
