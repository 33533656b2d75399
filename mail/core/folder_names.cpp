#include "mail/core/folder_names.h"

#include "mail/core/engine_base.h"

#include "lib/report.h"
#include "lib/strings.h"

#include <sys/stat.h>
#include <sys/types.h>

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

std::string fld_sanitise(const std::optional<std::string>& text) {
    if (!text) return "";
    std::string t = *text;
    return fld_sanitise(t);
}

void mkdirs(std::string_view path) {
    std::string p(path.substr(0, path.size() < k_mkdirs_path_max ? path.size() : k_mkdirs_path_max));
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '/' && p[i] != '\\') continue;
        p[i] = '/';
        if (i == 0) continue;
        ::mkdir(p.substr(0, i).c_str(), 0700);
    }
}

bool fld_has_index(std::string_view user_directory, int folder) {
    std::string path = std::string(user_directory) + "/" + std::to_string(folder) + "/index.dat";
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int trash_disabled(engine_base& ms) {
    std::string v = ms.setting(setting::no_trash);
    return v.empty() || v == "true" || v == "TRUE";
}
