// The user's folder name table and the small folder helpers shared by the
// folder store and the user settings: the index-field cleaner, directory
// creation, the folder look-up by name, the "has an index" test and the
// disk-use recount.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Folder slots a user may have (0 new mail, 1 trash, 2 copies to self).
inline constexpr int k_folder_slots = 200;
inline constexpr int fld_table_slots = k_folder_slots;
// Characters of a path mkdirs looks at.
inline constexpr std::size_t k_mkdirs_path_max = 503;
inline constexpr std::size_t mkdirs_path_max = k_mkdirs_path_max;

struct fld_name_table {
    std::array<std::optional<std::string>, k_folder_slots> names{};  // absent = unnamed slot
    int count = 0;            // one more than the highest slot set
    int trash = -1;           // trash folder number
    std::string trash_name;
    int copies = -1;          // copies-to-self folder number
    std::string copies_name;
};

// The lowest named slot below count whose name equals name exactly, else ignoring case; -1 when none.
int fld_find_name(const fld_name_table& table, std::string_view name);
// The same over a list of names (empty = unnamed).
int fld_find_name(std::span<const std::string> names, int count, std::string_view name);

// The value as it may stand in an index field: TAB, CR, LF and NUL become blanks.
std::string fld_sanitise(std::string_view value);
std::string fld_sanitise(const std::string& value);
// In place; returns text.
std::string& fld_sanitise(std::string& text);
// The same for a text that may be absent: an absent text gives "".
std::string fld_sanitise(const std::optional<std::string>& text);

// Creates every directory on the path up to its last '/' or '\' (mode 0700,
// errors ignored); the last component is not created. Backslashes count as '/'.
void mkdirs(std::string_view path);

// true when "<user dir>/<folder>/index.dat" exists.
bool fld_has_index(std::string_view user_directory, int folder);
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
