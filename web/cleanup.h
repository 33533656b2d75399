// Files a request must not leave behind, kept in fixed storage so that a
// signal handler can remove them with async-signal-safe calls only.
#pragma once

#include <string>

constexpr int cleanup_files_max = 64;
constexpr size_t cleanup_path_max = 512;

// Remembers an upload file to remove at every end of the request.
void cleanup_add_file(const std::string& path);
void cleanup_forget_file(const std::string& path);
// Lock files held by this request (set by the user lock when it is taken,
// cleared when it is released).
void cleanup_set_lock_paths(const std::string& a, const std::string& b);
void cleanup_clear_lock_paths();
// Unlinks the remembered upload files (not the lock files).
void cleanup_remove_files();
// Async-signal-safe: unlinks the lock files and the upload files.
void cleanup_in_signal();
