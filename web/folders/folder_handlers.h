// The request's side of the folder store: the store, the folder
// operations and the message buffer bound to the logged-in user's
// settings and to this request, and the folder commands of the dispatcher.
#pragma once

#include "web/folders/folder_commands.h"

#include <optional>
#include <string>

struct request_context;

// Binds the folder store, the folder operations and the message buffer to
// the user's settings and this request (once; again when the settings were
// replaced). Needs the user's settings loaded.
void folder_store_bind(request_context& ctx);
// The request items, pages and settings the folder commands take.
fld_cmd_env folder_cmd_env(request_context& ctx);
// The folder list page (the list command).
int r_list(request_context& ctx, int arg);
// The folder option list with the folder selected (fldlist, dfldlist, rfldlist).
std::string folder_option_list(request_context& ctx, int selected);
// The folder's name (fld_name): "held" for -1, none for an empty slot or a number out of range.
std::optional<std::string> folder_name(request_context& ctx, int folder);
