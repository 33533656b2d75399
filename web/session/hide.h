// String hiding: a keyed, reversible scramble of a short text into hex
// text, used to carry values through pages and files.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The fixed modulus of the hiding addition; hidden bytes lie in 0..126.
inline constexpr int k_hide_modulus = 127;
// Key positions the seed stirs.
inline constexpr int k_hide_stirred = 20;
// The sum of a (a signed byte) and b reduced into 0..126.
int x_addmod(int a, int b);
// Hex text of the hidden text and its terminator (2n + 2 digits); a missing key ends the process with status 1.
// An empty key is replaced by default_key (the `hide_key` setting).
std::string x_hide(std::optional<std::string_view> key, std::string_view text, int seed, std::string_view default_key);
// The plain text of a hidden hex text (511 characters at most).
std::string x_unhide(std::string_view key, std::string_view hex, int seed, std::string_view default_key);
