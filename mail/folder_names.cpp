/*
 * Looks up folders by name, cleans text for index fields, creates directories and adds up the
 * sizes of stored messages. The code keeps no state: names, counts and paths come from the caller,
 * and slot numbers double as directory names under the user directory. The recount goes through
 * diskuse_sum, which visits one directory per named slot, and then overwrites the caller's figure.
 */
#include "mail/folder_names.h"

#include "lib/checks.h"
#include "lib/report.h"
#include "lib/strings.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

std::string fld_sanitise(std::string_view value) { return line_value_clean(value, true); }

void mkdirs(std::string_view path) {
    std::string p(path.substr(0, std::min(path.size(), mkdirs_path_max)));
    path_slashes(p);
    // Starting at 1 skips a leading slash, which would give an empty prefix. For "/u/5/m_7.dat"
    // the loop makes "/u" and then "/u/5"; parents must come first because mkdir creates one
    // level.
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        ::mkdir(prefix.c_str(), 0700);
    }
}

int fld_find_name(std::span<const std::string> names, int count, std::string_view name) {
    int n = std::min<int>(count, static_cast<int>(names.size()));
    // The exact pass runs over all slots first, so with "Work" in slot 3 and "work" in slot 5, a
    // search for "work" gives 5.
    for (int i = 0; i < n; ++i)
        if (!names[i].empty() && names[i] == name) return i;
    for (int i = 0; i < n; ++i)
        if (!names[i].empty() && streq_nocase(names[i], name)) return i;
    return -1;
}

bool fld_has_index(const std::string& folder_dir) {
    struct stat st;
    return ::stat((folder_dir + "/index.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string fld_dir_path(const std::string& user_dir, int folder) {
    if (folder == -1) return user_dir + "/held";
    return user_dir + "/" + std::to_string(folder);
}

namespace {

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

bool item_file_name(const char* n) {
    std::string_view s(n);
    // More than 6 characters means at least one between prefix and suffix: "m_7.dat" passes,
    // "m_.dat" does not.
    return s.size() > 6 && s.substr(0, 2) == "m_" && s.substr(s.size() - 4) == ".dat";
}

}  // namespace

long long diskuse_sum(const std::string& user_dir, std::span<const std::string> names, int count) {
    long long sum = 0;
    int n = std::min<int>(count, static_cast<int>(names.size()));
    for (int f = 0; f < n; ++f) {
        if (names[f].empty()) continue;
        std::string dir = fld_dir_path(user_dir, f);
        std::unique_ptr<DIR, dir_closer> d(opendir(dir.c_str()));
        // A directory that cannot be opened, such as one not yet created, adds nothing to the sum.
        if (!d) continue;
        while (dirent* e = readdir(d.get())) {
            if (!item_file_name(e->d_name)) continue;
            struct stat st;
            if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
        }
    }
    return sum;
}

bool recalc_diskuse(const std::string& user_dir, std::span<const std::string> names, int count,
                    long long& diskuse) {
    long long sum = diskuse_sum(user_dir, names, count);
    bool changed = sum != diskuse;
    if (changed)
        report_debugf("recalc_diskuse: correcting diskuse inconsistency was=%lld now=%lld (difference=%lld)\n",
                      diskuse, sum, sum - diskuse);
    diskuse = sum;
    return changed;
}

int fld_find_name(const fld_name_table& table, std::string_view name) {
    const int n = table.count < k_folder_slots ? table.count : k_folder_slots;
    for (int i = 0; i < n; ++i)
        if (table.names[i] && *table.names[i] == name) return i;
    for (int i = 0; i < n; ++i)
        if (table.names[i] && streq_nocase(*table.names[i], name)) return i;
    return -1;
}

std::string& fld_sanitise(std::string& text) {
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
    return text;
}

// Without this overload a const std::string would convert equally well to a string_view or an
// optional, and the call would be ambiguous.
std::string fld_sanitise(const std::string& value) { return fld_sanitise(std::string_view(value)); }

std::string fld_sanitise(const std::optional<std::string>& text) {
    if (!text) return "";
    std::string t = *text;
    return fld_sanitise(t);
}


bool fld_has_index(std::string_view user_directory, int folder) {
    std::string path = std::string(user_directory) + "/" + std::to_string(folder) + "/index.dat";
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
