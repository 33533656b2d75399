// Disk use of a user's stored messages: the recount that corrects the
// stored value and the check that only reports a difference.
#pragma once

#include "mail/core/folder_names.h"

#include <string_view>

// Sums the sizes of all the "m_*.dat" files of every named folder (held mail not counted), logs a correction
// when the sum differs from diskuse, and sets diskuse to it. The caller marks the settings changed.
long recalc_diskuse(std::string_view user_directory, const fld_name_table& folders, int& diskuse);

// What check_diskuse found.
struct diskuse_check {
    long computed = 0;  // bytes of every "m_*.dat" file of the named folders
    int stored = 0;
    bool consistent() const { return computed == stored; }
};
// Adds up the message files of every named folder (every file, however many a folder holds) and writes the
// finding to the debug log; nothing is corrected.
diskuse_check check_diskuse(std::string_view user_directory, const fld_name_table& folders, int diskuse);
