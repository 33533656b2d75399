#include "web/core/cleanup.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

// The flags apart from the paths: an end of request with nothing to remove
// reads only the flags, not every path's storage.
char texts[cleanup_files_max][cleanup_path_max];
volatile sig_atomic_t used[cleanup_files_max];

void store(int i, const std::string& s) {
    used[i] = 0;
    if (s.empty() || s.size() >= cleanup_path_max) return;
    std::memcpy(texts[i], s.c_str(), s.size() + 1);
    used[i] = 1;
}

}  // namespace

void cleanup_add_file(const std::string& path) {
    for (int i = 0; i < cleanup_files_max; ++i) {
        if (used[i] && path == texts[i]) return;
    }
    for (int i = 0; i < cleanup_files_max; ++i) {
        if (!used[i]) {
            store(i, path);
            return;
        }
    }
}

void cleanup_forget_file(const std::string& path) {
    for (int i = 0; i < cleanup_files_max; ++i)
        if (used[i] && path == texts[i]) used[i] = 0;
}

void cleanup_remove_files() {
    for (int i = 0; i < cleanup_files_max; ++i) {
        if (used[i]) {
            ::unlink(texts[i]);
            used[i] = 0;
        }
    }
}

void cleanup_in_signal() {
    for (int i = 0; i < cleanup_files_max; ++i)
        if (used[i]) ::unlink(texts[i]);
}
