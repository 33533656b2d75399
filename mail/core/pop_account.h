// One POP3 account of the user as the POP3 session sees it, the number
// of accounts a user has, and the parts of a stored message that deleting
// it on its server needs.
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

// The parts of a folder record that deleting on the server needs.
struct pop_item_ref {
    std::string remote;   // `_remote`: "1..." while a copy is kept on the server
    std::string uidl;     // `x-uidl`
    std::string pophost;  // `_pophost`
    std::string popuser;  // `_popuser`
};
