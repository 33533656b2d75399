// The request's side of the folder commands: the fld_cmd_env made from the
// request and its mail session, the folder option list and folder names
// for pages, and the folder commands of the dispatcher.
#pragma once

#include "web/folders/folder_commands.h"

#include <optional>
#include <string>

struct request_context;

// The mail session, pages and settings the folder commands take (the user's settings loaded).
fld_cmd_env folder_cmd_env(request_context& ctx);
// The folder list page (the list command).
int r_list(request_context& ctx, int arg);
// The folder option list with the folder selected (fldlist, dfldlist, rfldlist).
std::string folder_option_list(request_context& ctx, int selected);
// The folder's name (fld_name): "held" for -1, none for an empty slot or a number out of range.
std::optional<std::string> folder_name(request_context& ctx, int folder);
