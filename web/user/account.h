// Account helpers of the login and, later, of the administrator: the login
// filter, the statistics line and the removal of a user directory tree.
// The sender addresses of a login are web/user/sender.h.
#pragma once

#include <string>
#include <string_view>

struct request_context;

constexpr size_t remove_tree_entries = 3000; // entries of a user directory removed
constexpr size_t remove_tree_inner = 20000;  // entries of one folder directory removed

// The `valid_user` filter on copies: patterns against slot 0's POP user, "@file" against the lower-cased login.
int valid_user_check(request_context& ctx, std::string_view pop_user, std::string_view login);
// One statistics line; nothing when `stats_path` is empty.
void log_stats(request_context& ctx, std::string_view text);
// Removes a user directory tree (entries beginning with '.' stay): 1 when everything was removed.
int remove_tree(request_context& ctx, const std::string& dir);
