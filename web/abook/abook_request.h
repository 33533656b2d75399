// The request's side of the address books: the book environment made from
// the configuration and the logged-in user, and the loads, the alias
// lookup and the append to the add_book that report a refused book name in
// the page's error text.
#pragma once

#include "mail/abook/abook.h"

#include <optional>
#include <string>
#include <string_view>

struct request_context;
struct user_settings;

// The user's directory, the work area, the owners' directories of group books, the escaper and nosortaddr.
abook_env abook_env_of(request_context& ctx);
// The request's book cache.
abk_cache& abook_cache_of(request_context& ctx);
// The user's settings (loaded by the session check).
user_settings& abook_user(request_context& ctx);

// A personal book's text ("" on failure; a refused name adds its message to the error text).
std::string abk_load(request_context& ctx, std::string_view book);
// A group book's text ("" when it is not one or does not open).
std::string abk_load_group(request_context& ctx, std::string_view group_name);
// The value of an alias in the user's books, then the group books.
std::optional<std::string> abk_alias_lookup(request_context& ctx, std::string_view name);
// Adds the text to the user's add_book unless the book holds its address
// (abk_append): 1 when it was appended; `count` is 1 when it was there
// already, else 0. A refused book name adds its message to the error text.
int abk_append(request_context& ctx, std::string_view text, int& count);
// The same for each item of a comma list: the number appended, and the
// number already there added to `count`.
int abk_append_list(request_context& ctx, std::string_view text, int& count);
// Adds an engine error to the page's error text (nothing for none).
void abook_report(request_context& ctx, const abk_error& error);
