// Secrets kept in the user settings file: the site key, the sealed POP
// passwords (AES-256-GCM, bound to the login name and the slot) and the
// mark of the password that last passed a POP check (HMAC-SHA-256).
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t k_site_key_bytes = 32;
inline constexpr std::size_t k_seal_nonce_bytes = 12;
inline constexpr std::size_t k_seal_tag_bytes = 16;
// Name of the work-area file that keeps a generated site key.
inline constexpr std::string_view k_site_key_file = "hide.key";

// The site key: SHA-256 of hide_key when that is set; otherwise the 32 bytes of key_file, which is created
// once (exclusively, mode 0600) from the OS random source. None when the key cannot be had (reported).
std::optional<std::string> site_key_load(std::string_view hide_key, const std::string& key_file);

// Lower-case hex of nonce, ciphertext and tag; "" for an empty password or a missing key.
std::string pop_password_seal(std::string_view site_key, std::string_view login, int slot, std::string_view password);
// The password of a sealed field; "" (and a debug line) when it does not open with this key, login and slot.
std::string pop_password_open(std::string_view site_key, std::string_view login, int slot, std::string_view field);

// The mark of a password that a POP server accepted at the time `when` (seconds): 64 hex digits of
// HMAC-SHA-256 under the site key of the login name, the password and the time, a blank, the time.
std::string pass_checked_mac(std::string_view site_key, std::string_view login, std::string_view password, long when);
// true when the stored mark is this login's and password's (constant time) and its time lies within
// max_age seconds before now. A mark without a time (an older file) never passes.
bool pass_checked_ok(std::string_view site_key, std::string_view login, std::string_view password,
                     std::string_view stored, long now, long max_age);
