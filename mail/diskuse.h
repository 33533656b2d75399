// Disk use of a user's stored messages.
#pragma once

#include "mail/folder_names.h"

#include <string_view>

// Sums the sizes of all the "m_*.dat" files of every named folder (held mail not counted), logs a correction
// when the sum differs from diskuse, and sets diskuse to it. The caller marks the settings changed.
long recalc_diskuse(std::string_view user_directory, const fld_name_table& folders, int& diskuse);
