/*
 * Remembers up to 64 paths in static slots and unlinks them at the end of a request or from a
 * signal, where the copies spare any heap access.
 */
#include "web/cleanup.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

struct fixed_path {
    char text[cleanup_path_max];
    volatile sig_atomic_t used;
};

fixed_path files[cleanup_files_max];

void store(fixed_path& p, const std::string& s) {
    // The flag drops before the copy and rises after it, marking a half-written path as unused.
    p.used = 0;
    // At most 511 characters plus the terminator fit.
    if (s.empty() || s.size() >= cleanup_path_max) return;
    std::memcpy(p.text, s.c_str(), s.size() + 1);
    p.used = 1;
}

}  // namespace

void cleanup_add_file(const std::string& path) {
    for (auto& f : files) {
        if (f.used && path == f.text) return;
    }
    for (auto& f : files) {
        if (!f.used) {
            store(f, path);
            return;
        }
    }
}

void cleanup_forget_file(const std::string& path) {
    for (auto& f : files)
        if (f.used && path == f.text) f.used = 0;
}

void cleanup_remove_files() {
    for (auto& f : files) {
        if (f.used) {
            ::unlink(f.text);
            f.used = 0;
        }
    }
}

void cleanup_in_signal() {
    for (auto& f : files)
        if (f.used) ::unlink(f.text);
}
