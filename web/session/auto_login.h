// The auto-login hand-over to another installation: one-time pass files
// (scrambled, mode 0600, void after two minutes) and the redirect that
// points the browser at the receiving login.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Pass files: password characters kept, random name characters, and the age after which a file is void.
inline constexpr std::size_t k_pass_max = 127;
inline constexpr std::size_t k_pass_name_random = 16;
inline constexpr int k_pass_file_max_age = 120;
inline constexpr int k_auto_login_slots = 10;

// Byte-wise addition (subtraction) of the key, repeated, modulo 256; 0 when the key is empty.
int pass_scramble(std::string& text, std::string_view key);
int pass_unscramble(std::string& text, std::string_view key);

struct auto_login_entry {
    std::string url;    // receiving CGI; a leading "$(server)" is this request's scheme and server
    std::string path;   // directory of the pass files; a leading "$(workarea)" is the work area
    std::string extra;  // extra query text for the receiving side
};
using auto_login_table = std::array<std::optional<auto_login_entry>, k_auto_login_slots>;  // [0] is entry 1

// One `auto_login` setting line's value: "N url path [extra]"; 1 stored, 0 refused.
int ini_auto_login_line(auto_login_table& table, std::string_view value);

// What the sender needs from the request.
struct auto_login_request {
    std::string n;            // form item `n`
    std::string extra;        // form item `extra`, URL-encoded as it came
    bool settings_read = false;  // the user's settings read (without creating them)
    std::string pop_user;     // slot 0's POP user
    std::string password;     // slot 0's password
    std::string workarea;     // the work area
    bool https = false;
    std::string server_name;  // this request's server name
};

// The response header of the hand-over ("Content-type" and "Location" lines and the page policy
// lines, ending in a blank line),
// or none; then error holds "Transfer %d failed" (translated).
std::optional<std::string> send_auto_login(const auto_login_table& table, const auto_login_request& req,
                                           std::string& error);
// The password of a pass file in the work area (read once: the file is removed), unscrambled with the user name;
// "" for a bad or old file.
std::string pass_file_read(std::string_view name, std::string_view user, const std::string& workarea);
