// The number codec with check digits used for login-page codes and the
// login-cookie signature, and the login name without its host.
#pragma once

#include <string>
#include <string_view>

// Codes and signatures are reduced below this bound; every number below it survives the round trip.
inline constexpr int k_tcode_bound = 1000000;
// A number in 1..bound-1 from the OS random source (1 when the source fails): the
// login-page codes and the login-cookie signature.
int login_code_draw(int bound = k_tcode_bound);
// The fixed multiple the middle digits carry.
inline constexpr int k_tcode_multiple = 7;

// Leading check digit (1-9), the decimal digits of number x 7, trailing check digit; fits a 32-bit int.
// A number outside 0..bound-1 is reduced into it first.
std::string tencode(int number);
// The number of a tencode text; 0 when a check digit, the multiple or the form is wrong.
int tdecode(std::string_view text);
// The login name cut at its second '@' when it has two or more, else at its first (511 characters at most).
std::string user_strip_host(std::string_view login);
