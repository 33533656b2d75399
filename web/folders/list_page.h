// The folder list page and the command path that may check for new mail
// first (list_folder), with the commands around the new-mail cache: emptying
// the trash, adding a sender to the pick list or an address book, and
// rebuilding every index.
//
// What these need of the request (the mail session with the user's
// settings and the request's items, the session check, the template
// engine) comes in one list_request, so the request cycle fills it once
// and the pieces are testable alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/folders/list_blocks.h"
#include "mail/core/user_settings.h"

class tpl_engine;

inline constexpr long fetch_min_default = 200;   // seconds between two checks of slot 0
inline constexpr std::size_t ctime_shown = 19;   // characters of the ctime text shown for the last login
inline constexpr std::size_t addfrom_msg_max = 509;
inline constexpr std::size_t addfroma_msg_max = 510;

struct list_request {
    mail_session* ms = nullptr;                  // the request's mail session (never null), with the user's settings
    tpl_engine* tpl = nullptr;
    // Loads the session token and user.dat and runs the session check;
    // false when it failed (its error is pending).
    std::function<bool()> session_check;
    std::function<int()> user_write;             // writes user.dat now
    std::function<void()> pass_checked;          // slot 0's password passed a POP3 login
    // A POP3 login of the check failed; new_password: it was the request's `newpass`, not the stored one.
    std::function<void(int slot, bool new_password)> open_failed;
    std::function<long()> output_count;
    std::function<long()> now;                   // seconds (default: the clock)
    // Call points of other modules: the item page (with `item`) and the pick-list page.
    std::function<int()> f_item;
    std::function<int()> r_pick_edit;
    // Appends an address to the named book: 1 appended, 0 already there, -1 failed.
    std::function<int(const std::string& book, const std::string& addr)> abk_append_list;
    bool wml = false;
    bool check = false;                          // a check is forced by the command
    bool stub = false;                           // the page is "stub"
    std::string program_url;
    std::string token;                           // the user token (URL-escaped at use)
    std::string user_dir;
    long fetch_min = fetch_min_default;
    std::vector<list_match_rule> match;
};

// Lists the user's current folder, checking for new mail first when asked; 1 when a page was rendered.
int list_folder(list_request& rq);
// Sets the list variables, sorts when needed and renders the list template; 0 when the folder cannot be loaded.
int list_page(list_request& rq, int folder);
// What the row blocks (messages, folders, rules) of a page read, for the folder.
list_env list_env_from(list_request& rq, int folder);

// Commands.
int list_empty_trash_page(list_request& rq);
int list_empty_trash(list_request& rq);
int list_addfrom(list_request& rq);
int list_addfroma(list_request& rq);
int list_rebuild_indexes(list_request& rq);
