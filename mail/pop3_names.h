// Names derived from a POP3 login: the user-directory form of a user name
// and the mail-domain override of a login given with a domain part.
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

// Keeps a copy of the text as the mail-domain override (a login's domain part, or the user.dat key `domain`).
void domain_set(std::string_view text);
// The mail-domain override, "" when none was set.
const std::string& domain_override();
