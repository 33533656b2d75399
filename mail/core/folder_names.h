// The user's folder name table and the small folder helpers: look-up by
// name, field cleaning, directory creation, the "has an index" test and
// the trash setting.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct engine_base;

// Folder slots a user may have (0 new mail, 1 trash, 2 copies to self).
inline constexpr int k_folder_slots = 200;
// Characters of a path mkdirs looks at.
inline constexpr std::size_t k_mkdirs_path_max = 503;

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
// TAB, CR, LF and NUL become blanks in place; returns text.
std::string& fld_sanitise(std::string& text);
// The same for a text that may be absent: an absent text gives "".
std::string fld_sanitise(const std::optional<std::string>& text);
// Creates every directory on the path up to its last '/' or '\' (mode 0700 each, errors ignored).
void mkdirs(std::string_view path);
// true when "<user dir>/<folder>/index.dat" exists.
bool fld_has_index(std::string_view user_directory, int folder);
// 1 when deletions bypass the trash: `no_trash` "", "true" or "TRUE".
int trash_disabled(engine_base& ms);
