// User directories: where a login name's files live under the work area,
// in the two hash layouts, with name ranges placed on other disks, and the
// reversible escaping of names into file-system-safe text.
//
// Every path built here lies under its base directory (the work area or a
// range's directory): a component made only of dots never survives, and a
// result outside the base is refused as "" (callers then fail).
#pragma once

#include "mail/pop3/pop3_names.h"

#include <string>
#include <string_view>
#include <vector>

// Longest path text the builders return.
inline constexpr std::size_t k_user_path_max = 511;
// hash_num bounds: a value below 1 (or unset) counts as the default, above the cap as the cap.
inline constexpr int k_hash_num_default = 2;
inline constexpr int k_hash_num_max = 64;
// Budget of the method 2 name escape, and the cut of the name before hashing.
inline constexpr std::size_t k_fname_escape_budget = 512;
inline constexpr std::size_t k_hash_path_name_max = 502;
// Hex digits of the tag that tells apart the directories of logins whose names map to one directory.
inline constexpr std::size_t k_user_dir_tag_digits = 12;

// One `work` line: login names from..to (byte order, inclusive) live under dir.
struct user_dir_range {
    std::string from;
    std::string to;
    std::string dir;
};

// The settings the user-directory builder reads.
struct user_dir_settings {
    std::string workarea;          // `workarea`, or `templates` when that is empty
    std::string hash_method;       // `hash_method`
    std::string hash_num;          // `hash_num` as text
    std::string pophost;           // `pophost`
    std::string original_pophost;  // `original_pophost`
    dirname_allow allow;           // `allow.`, `allow-`, `allow/`
    bool no_rename = false;        // `no_rename`
    std::vector<user_dir_range> ranges;  // `work` lines in file order
};

// 2 for "nhash" (any case) or the number 2, else 1.
int user_hash_method(std::string_view hash_method);
// The effective hash_num: unset or below 1 gives 2, above 64 gives 64. Shared with the user-directory walks.
int user_hash_num(std::string_view hash_num);
// Method 2 relative directory "n_<s1>/<s2>/<name>" (name cut to 502 characters).
std::string user_hash_path(std::string_view name);

// In place, from a copy: letters and digits copied, bytes below 0x20 and from 0x80 dropped, every other
// byte written as '_' and its code letter; at most n - 1 bytes out, never half an escape. Returns text.
std::string& fname_escape(std::string& text, std::size_t n);
// The same, but '*' is copied as it is (user-name wildcards).
std::string& fname_escape_wild(std::string& text, std::size_t n);
// In place: '_' followed by a code letter becomes its byte; anything else is copied. Returns text.
std::string& fname_unescape(std::string& text);
// In place: '.' and every byte other than letters, digits, '%', '@' and '-' become '_'. Returns text.
std::string& abook_name_sanitize(std::string& text);

// The login name after the host mapping (pophost -> original_pophost, by equality of the host).
std::string user_login_mapped(const user_dir_settings& s, std::string_view login);
// The user directory relative to its base, in the configured layout ("" for an empty login).
std::string user_dir_relative(const user_dir_settings& s, std::string_view login);
// The user directory of a login name; "" when it cannot be built under its base.
std::string user_dir(const user_dir_settings& s, std::string_view login);
// The directory of a login whose layout directory belongs to another exact login name: the same layout
// from the name plus "~" and k_user_dir_tag_digits hex digits of a hash of the exact (mapped) login.
// "" when it cannot be built under its base.
std::string user_dir_alternate(const user_dir_settings& s, std::string_view login);
// The hash tag of an exact login name ("~" and hex digits), as user_dir_alternate appends it.
std::string user_dir_tag(std::string_view login);

// "<user dir>/user.dat"; "" when the user directory is "".
std::string user_dat_path(const user_dir_settings& s, std::string_view login);
// "<user dir>/user_<pid>.tmp", or "<user dir>/user_<pid>.dat" under no_rename.
std::string user_tmp_path(const user_dir_settings& s, std::string_view login, long pid);
// "<user dir>/<file>" for a user directory already built ("" stays "").
std::string user_file_path(std::string_view user_directory, std::string_view file);
// "<user dir>/<folder>/<file>"; folder -1 is "held".
std::string fld_file_path(std::string_view user_directory, int folder, std::string_view file);
// "<user dir>/<folder>/index<pid>.tmp"; folder -1 is "held".
std::string fld_index_tmp_path(std::string_view user_directory, int folder, long pid);
// "default.dat" in the work area.
std::string default_dat_path(const user_dir_settings& s);

// dir, '/', name (no '/' added after an empty dir or one ending in '/' or '\'); an empty dir is the work area;
// backslashes become '/'; at most 511 characters.
std::string user_dir_join(const user_dir_settings& s, std::string_view dir, std::string_view name);
// true when path lies strictly below base once both are taken lexically ("." and ".." resolved).
bool path_is_under(std::string_view base, std::string_view path);
