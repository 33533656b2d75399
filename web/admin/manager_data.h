// The administrator's pure pieces: the state file manager.dat as text, the
// key edit of one settings file's text, the purge's reading of one
// settings file, and the checks of the administrator's input.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "lib/line_file.h"

// Characters of the wildcard kept, and of a manager.dat line read.
inline constexpr std::size_t k_manager_wild_max = 511;
// Listings of the walk: first level, second level (method 2), users in one directory.
inline constexpr int k_walk_first_max = 3000;
inline constexpr int k_walk_second_max = 3000;
inline constexpr int k_walk_users_max = 20000;
// Characters of the first line of a password file.
inline constexpr std::size_t k_manager_pass_file_max = 98;
// Seconds the periodic purge waits after its claim before it looks again.
inline constexpr int k_purge_claim_wait_s = 5;
// Seconds a periodic purge may run; the next due request goes on from there.
inline constexpr int k_purge_time_budget_s = 20;

struct manager_rec {
    long last_login = 0, log_time = 0, last_purge = 0, pid = 0, users = 0, tcode = 0;
    bool uadd = false, ub_only = false, upurge = false;
    long ukill_days = 0;
    std::string uwild = "*", uset, uval;
};

// The record from manager.dat's lines (unknown keys ignored, exact keys).
manager_rec manager_parse(const std::vector<kv_line>& lines);
// The file's text, lines in their fixed order; the text values cleaned of CR, LF and NUL.
std::string manager_format(const manager_rec& m);

// The key the key edit may take: one word of letters, digits, '_' and ':', and
// not a beginning of a key the program itself relies on.
bool manager_key_ok(std::string_view key);
// A typed day count: below 0 counts as 0.
long manager_kill_days(std::string_view typed);
// The check box rule: on when the value holds "on" or "ON".
bool manager_box_on(std::string_view value);
// Equal texts, the time taken not depending on where they differ.
bool secret_equal(std::string_view a, std::string_view b);

struct user_update_result {
    std::string text;
    int modified = 0, added = 0;
};
// The key edit of one file's text: lines beginning with key are replaced by
// "key value" (dropped for an empty value); with blank_only, a first matching
// line with a value stays; with add or blank_only still set at the end, the
// line is appended; a line added or dropped appends "has_checksum 0".
user_update_result user_update_text(std::string_view text, std::string_view key, std::string_view value, bool add,
                                    bool blank_only);

// What the purge reads of one user's file.
struct purge_scan {
    int diskuse = 0, msgs = 0;
    int trash = -1;            // the trash folder's number, -1 none
    bool remove = false;       // unused past the day limit
    bool purge = false;        // logged in and idle past the minutes
    bool logged_out = false;
    long idle_mins = 0;        // minutes since log_time (when logged in)
    long unused_days = 0;
    struct slot {
        std::string host, user;
        int del = 0;
        bool set = false;
    };
    std::vector<slot> slots = std::vector<slot>(6);
};
purge_scan purge_read(const std::vector<kv_line>& lines, std::time_t now, long kill_days, long logout_mins,
                      std::string_view trash_name);
