// Upload files a request must not leave behind, kept in fixed storage so that a
// signal handler can remove them with async-signal-safe calls only.
#pragma once

#include <string>

constexpr int cleanup_files_max = 64;
constexpr size_t cleanup_path_max = 512;

// Remembers an upload file to remove at every end of the request.
void cleanup_add_file(const std::string& path);
void cleanup_forget_file(const std::string& path);
// Unlinks the remembered upload files.
void cleanup_remove_files();
// The same, async-signal-safe (for the signal handler).
void cleanup_in_signal();
