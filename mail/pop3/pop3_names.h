// Names derived from a POP3 login: the user-directory form of a user name.
#pragma once

#include <string>
#include <string_view>

// Which optional characters a user-directory name may keep (settings `allow.`, `allow-`, `allow/`).
struct dirname_allow {
    bool dot = false;
    bool dash = false;
    bool slash = false;
};

// In place: letters, digits, '@' and '%' stay; '.', '-' and '/' stay only when allowed; every other byte becomes '_'. Returns name.
std::string& user_dirname_sanitize(std::string& name, dirname_allow allow);
