// The request's side of the new-mail check and the list page: the
// list_request made from the request, do_list, the commands of the
// new-mail cache, the call points the login and logout use, and the row
// blocks of any page.
#pragma once

#include <string>

#include "web/folders/list_blocks.h"

struct request_context;

// The new-mail check with the folder list (newframe without frames); the
// stub and check flags come from the mail session (set by the folder commands).
int do_list(request_context& ctx);
// Emptying the new-mail cache, the trash, and the unseen marks of folder 0,
// for the login, the logout, the idle expiry and the purge.
int newmail_empty(request_context& ctx, bool purge);
int newmail_trash_empty(request_context& ctx, bool purge);
int newmail_unseen_clear(request_context& ctx);
// What the row blocks read of the request when a page renders.
list_env list_env_of(request_context& ctx);
// The row blocks (messages, folders, rules) of any page rendered after a
// passed session check, read from the request's mail session when the page
// renders; the message list loads the user's current folder when no
// command loaded it. Nothing is rendered before a passed check.
void render_list_rows(request_context& ctx, const std::string& block);
void render_folder_rows(request_context& ctx, const std::string& block);
void render_rule_rows(request_context& ctx, const std::string& block);
