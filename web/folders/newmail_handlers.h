// The request's side of the new-mail check and the list page: the
// list_request made from the request, do_list, the commands of the
// new-mail cache, and the call points the login and logout use.
#pragma once

struct request_context;

// The stub and check flags of the next do_list (set by the folder commands).
// The new-mail check with the folder list (newframe without frames).
int do_list(request_context& ctx);
void newmail_flags_set(bool stub, bool check);
// Emptying the new-mail cache, the trash, and the unseen marks of folder 0,
// for the login, the logout, the idle expiry and the purge.
int newmail_empty(request_context& ctx, bool purge);
int newmail_trash_empty(request_context& ctx, bool purge);
int newmail_unseen_clear(request_context& ctx);
// Binds the folder store and the new-mail check to this request's user
// (before a stub's body is fetched).
void newmail_bind(request_context& ctx);
// The row blocks of a page that is not the list page (the folders page).
void newmail_list_env(request_context& ctx);
