// Small account helpers shared by the login, the pages and later the mail
// commands: the mailbox name and sender address of the login, the login
// filter, the statistics line and the removal of a user directory tree.
#pragma once

#include <string>
#include <string_view>

struct request_context;

constexpr size_t reply_copy_max = 1999;      // characters of the request's "reply" taken
constexpr size_t remove_tree_entries = 3000; // entries of a user directory removed
constexpr size_t remove_tree_inner = 20000;  // entries of one folder directory removed

// The POP3 mailbox name of a login: cut at its second '@' (or its first), suffix and prefix lengths dropped.
std::string user_mailbox_name(request_context& ctx, std::string_view login);
// The login's own address, whatever sender address the request names: the login without its POP host when the
// mailbox name holds '@', else mailbox "@" mail domain. The envelope sender of outgoing mail.
std::string user_login_address(request_context& ctx);
// The user's sender address (the request's "reply" unless noedit_reply_to is set, else the stored default reply).
std::string user_from_address(request_context& ctx);
// The mail domain: the login's domain override, else the `domain` setting, else the POP host of the login.
std::string mail_domain_of(request_context& ctx);
// The `valid_user` filter on copies: patterns against slot 0's POP user, "@file" against the lower-cased login.
int valid_user_check(request_context& ctx, std::string_view pop_user, std::string_view login);
// One statistics line; nothing when `stats_path` is empty.
void log_stats(request_context& ctx, std::string_view text);
// Removes a user directory tree (entries beginning with '.' stay): 1 when everything was removed.
int remove_tree(request_context& ctx, const std::string& dir);
