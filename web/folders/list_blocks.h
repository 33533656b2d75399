// The repeated template blocks: the message list of a folder page
// ("%%begin_list%%" .. "%%end_list%%"), the folder list of the folders page
// ("flist") and the rule editor rows ("rules"). Each renderer sets the row
// variables, substitutes them into a copy of the collected block and writes
// the row followed by "\n".
//
// The renderers see the request through a list_env made when the page
// renders: the template engine, the page's links, and the request's mail
// session (the loaded folder, the user's settings, the request's items).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/core/user_settings.h"

class tpl_engine;
struct mail_session;

inline constexpr std::size_t list_row_max = 9999;          // a substituted row is cut here
inline constexpr int list_limit_margin = 40;               // `limit_list` stops this far before the body limit
inline constexpr std::size_t trunc_counted_max = 508;      // counted characters trunc_display copies
inline constexpr std::size_t option_text_max = 90;         // characters of an option's value or text
inline constexpr std::size_t rule_headers_max = 8976;      // r_headers stops once past this
inline constexpr std::size_t rule_actions_max = 8464;      // r_actions stops once past this
inline constexpr std::size_t rule_folders_max = 9488;      // r_folders ends after the entry passing this
inline constexpr int rule_new_rows = 4;                    // empty rows after the rules
inline constexpr int fld_maxlength_default = 24;

// One `match` line of the configuration.
struct list_match_rule {
    std::string name;     // field-name prefix (case-insensitive)
    std::string pattern;  // text searched for
    bool negate = false;
    std::string var, value;
};

struct list_env {
    mail_session* ms = nullptr;                              // the request's mail session (never null)
    tpl_engine* tpl = nullptr;                               // variables and substitution
    std::function<void(std::string_view)> write;             // page output (default: the engine's)
    std::function<long()> output_count;                      // page bytes written so far
    bool wml = false;
    std::string program_url;
    std::string token;                                       // the user token (URL-escaped at use)
    int folder = 0;                                          // current folder
    std::vector<list_match_rule> match;
};

// The message list of the session's loaded folder, newest first, one page.
void tpl_render_list(const list_env& env, const std::string& block);
// One row per listed folder of the user's folder table, then the totals.
void tpl_render_folders(const list_env& env, const std::string& block);
// One row per rule plus four empty rows.
void tpl_render_rules(const list_env& env, const std::string& block);

// The text cut to about n characters with "..." (multi-byte characters,
// entities and shift runs are never cut).
std::string trunc_display(std::string_view text, std::size_t n);
// 1 for an empty text or one of only blanks, TABs, CR and LF.
int is_blank_text(std::string_view text);
