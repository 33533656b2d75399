// The settings table of the configuration file: the fixed setting names
// (their keys in lib/setting_keys.h),
// the lines with a syntax of their own, virtual-host sections and the
// built-in defaults given after the file is read.
#pragma once

#include "lib/setting_keys.h"
#include "web/page/template.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct request_context;
struct cgi_env;

constexpr size_t ini_value_max = 511;     // a setting's value is cut there
constexpr size_t server_name_max = 255;   // server name from the request
constexpr int auto_login_slots = 10;      // auto-login targets 1..10

struct work_range {
    std::string from, to, dir;
};

struct ini_match_rule {
    std::string name;     // name_len is name.size()
    std::string pattern;
    int negate = 0;
    std::string var, value;
};

struct ini_value {
    std::string text;
    bool set = false;           // a line (or ini_set) gave it a value
    bool from_default = false;  // the value is a built-in default
};

struct ini_settings {
    std::array<ini_value, setting_count> values{};
    std::array<std::string, tpl_set_max> tpl_set_dirs{};  // [0] is set 1
    std::vector<work_range> work_ranges;                     // file order
    std::vector<ini_match_rule> match_rules;                 // newest first
    // Values of `auto_login` lines in file order, for the auto-login
    // hand-over to parse into its 10 target slots.
    std::vector<std::string> auto_login_lines;
    std::string ini_path;       // the file read, or the last one tried
    bool ini_loaded = false;
    std::string pophost;            // kept aside after the read
    std::string original_pophost;   // "" when equal to a non-empty pophost
    bool page_token_off = false;    // require_cookies: the page token is ""
};

std::string_view ini_name(setting s);
// The setting's position, or -1 when the name is not in the table (exact).
int ini_name_index(std::string_view name);

const std::string& ini_get(const ini_settings& ini, setting s);
bool ini_true(const ini_settings& ini, setting s);
// The setting as a number (dec_long).
long ini_number(const ini_settings& ini, setting s);
void ini_set(ini_settings& ini, setting s, std::string_view value);
bool ini_is_default(const ini_settings& ini, setting s);

// The boolean rule: "true" in any letter case, or exactly "1".
bool text_true(std::string_view v);
// Leading and trailing blanks, tabs, CR and LF removed; at most 511 characters.
std::string ini_trim(std::string_view text);

// The base name rule for SCRIPT_NAME: the text after the last counting
// separator, cut at its first '.'; "brisel" when that leaves nothing.
std::string base_name_of(std::string_view script_name);
// Sets the program URL and the base name from SCRIPT_NAME.
void set_script_name(cgi_env& env, std::string_view script_name);

// A server name from the request or environment: only [a-z0-9.-] with an
// optional ":port".
bool server_name_acceptable(std::string_view host);

// Reads the configuration file for ctx.env.server (which a `vhost_match`
// line may change). 1 when a file was read, 0 when none was found.
int ini_read(request_context& ctx, std::string_view prog_path);

// The directory of the user's current template set.
std::string tpl_dir(request_context& ctx);
// The directory of template set 0..29 (0, or a set without a directory:
// the `templates` setting).
std::string tpl_set_dir(request_context& ctx, int set);
