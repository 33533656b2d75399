// The file name an attachment of a message is kept under.
#pragma once

#include <string>
#include <string_view>

// Only letters, digits and "_-." kept, at most 511 characters; "" gives
// "attach"; "." / ".." give "attach".
std::string attach_name_safe(std::string_view name);
