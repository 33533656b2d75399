/*
 * Adds up the sizes of the message files in a user's named folders, as the file system reports
 * them. Both entry points use the same sum: the check compares it with the stored value, the
 * recount replaces that value by it.
 */
#include "mail/store/diskuse.h"

#include "lib/report.h"

#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

bool message_file_name(std::string_view n) {
    // The least length of 6 keeps the prefix and the ending from overlapping.
    return n.size() >= 6 && n.substr(0, 2) == "m_" && n.substr(n.size() - 4) == ".dat";
}

long folder_bytes(const std::string& dir) {
    long sum = 0;
    DIR* d = ::opendir(dir.c_str());
    // A folder whose directory cannot be opened counts as 0 bytes.
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        if (!message_file_name(e->d_name)) continue;
        struct stat st {};
        // A file that vanishes between listing and stat is left out.
        if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
    }
    ::closedir(d);
    return sum;
}

}  // namespace

namespace {
long folders_bytes(std::string_view user_directory, const fld_name_table& folders) {
    long sum = 0;
    // The count is capped at the slots there are. A folder's directory is named by its slot
    // number, and slots without a name are skipped.
    const int n = folders.count < k_folder_slots ? folders.count : k_folder_slots;
    for (int i = 0; i < n; ++i)
        if (folders.names[i]) sum += folder_bytes(std::string(user_directory) + "/" + std::to_string(i));
    return sum;
}
}  // namespace

diskuse_check check_diskuse(std::string_view user_directory, const fld_name_table& folders, int diskuse) {
    diskuse_check c;
    c.computed = folders_bytes(user_directory, folders);
    c.stored = diskuse;
    if (c.consistent())
        report_debugf("check_diskuse: diskuse checked out okay :-) xdiskuse=%d bytes\n", diskuse);
    else
        report_debugf("check_diskuse: FOUND DISKUSE INCONSISTENCY! diskuse=%ld xdiskuse=%d (difference=%ld)\n",
                      c.computed, diskuse, static_cast<long>(diskuse) - c.computed);
    return c;
}

long recalc_diskuse(std::string_view user_directory, const fld_name_table& folders, int& diskuse) {
    long sum = folders_bytes(user_directory, folders);
    if (sum != diskuse)
        report_debugf("recalc_diskuse: correcting diskuse inconsistency was=%d now=%ld (difference=%ld)\n", diskuse,
                      sum, sum - diskuse);
    diskuse = static_cast<int>(sum);
    return sum;
}
