// POP3 session hooks over a test's user settings: each slot's account and
// password, the current slot, and no pause before a retry. The session
// keeps the login account's port for the process, so it starts afresh.
#pragma once

#include "mail/pop3.h"
#include "mail/user_settings.h"

#include <cstddef>
#include <optional>

inline void install_user_pop(user_settings& u) {
    pop_reset();
    pop_hooks h;
    h.account = [&u](int s) {
        const pophost_slot& p = u.pop[static_cast<std::size_t>(s)];
        return pop_account{p.host, p.user, std::nullopt, p.port};
    };
    // The passwords here are all given in the test, so they open without a key.
    h.password = [&u](int s) -> pop_text { return u.pop[static_cast<std::size_t>(s)].password.open("", ""); };
    h.current_slot = [&u] { return u.pop_cur; };
    h.set_current_slot = [&u](int s) { u.pop_cur = s; };
    h.sleep = [](int) {};
    pop_install(h);
}
