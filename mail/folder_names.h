// Small folder helpers shared by the folder store and the user settings:
// the index-field cleaner, directory creation, the folder look-up by name,
// the "has an index" test and the disk-use recount.
#pragma once

#include <span>
#include <string>
#include <string_view>

// Slots of a user's folder table (folder numbers 0 .. 199).
inline constexpr int fld_table_slots = 200;
// Characters of a path that mkdirs works on.
inline constexpr std::size_t mkdirs_path_max = 503;

// The value as it may stand in an index field: TAB, CR, LF and NUL become blanks.
std::string fld_sanitise(std::string_view value);

// Creates every directory on the path up to its last '/' or '\' (mode 0700,
// errors ignored); the last component is not created. Backslashes count as '/'.
void mkdirs(std::string_view path);

// The lowest of the named slots 0 .. count-1 whose name equals the text
// exactly, else the lowest equal ignoring case (streq_nocase); -1 when none.
int fld_find_name(std::span<const std::string> names, int count, std::string_view name);

// true when the folder directory holds an "index.dat".
bool fld_has_index(const std::string& folder_dir);

// The folder directory of a folder number under the user directory:
// "<user_dir>/<n>", or "<user_dir>/held" for -1.
std::string fld_dir_path(const std::string& user_dir, int folder);

// The sum of the sizes of every "m_*.dat" file in the directories of the
// named slots 0 .. count-1 (the held-mail folder is not counted).
long long diskuse_sum(const std::string& user_dir, std::span<const std::string> names, int count);

// Recounts the disk use: diskuse := diskuse_sum(...), with the debug line
// "recalc_diskuse: correcting diskuse inconsistency was=%d now=%d (difference=%d)\n"
// when it differs. true when the value changed (the settings must then be saved).
bool recalc_diskuse(const std::string& user_dir, std::span<const std::string> names, int count,
                    long long& diskuse);
