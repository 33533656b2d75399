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
fixed_path locks[2];

void store(fixed_path& p, const std::string& s) {
    p.used = 0;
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

void cleanup_set_lock_paths(const std::string& a, const std::string& b) {
    store(locks[0], a);
    store(locks[1], b);
}

void cleanup_clear_lock_paths() {
    locks[0].used = 0;
    locks[1].used = 0;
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
    for (auto& l : locks)
        if (l.used) ::unlink(l.text);
    for (auto& f : files)
        if (f.used) ::unlink(f.text);
}
