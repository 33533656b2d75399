// The line format of the user settings file "user.dat", for the file of
// any user and without a request (the request's own store, which reads the
// lines into settings, is user_file.h): each line is a key, a blank and a
// value; the signature and address lines may be long, every other line is
// cut at its limit. A file the store wrote starts with "has_checksum -1"
// and ends with "checksum N", N its count of lines; the last has_checksum
// line of a file counts, so a file changed line by line (copied without
// some keys, lines appended) ends with "has_checksum 0" and is read
// without the count. A file is replaced through a temporary file renamed
// over it, with the retries below.
#pragma once

#include "lib/line_file.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Renames of the written file over user.dat, and removes of the file read, before the writer gives up.
inline constexpr int k_user_rename_tries = 5;
inline constexpr int k_user_remove_tries = 9;
// The pauses after a failed rename and a failed remove.
inline constexpr int k_user_rename_pause_ms = 100;
inline constexpr int k_user_remove_pause_ms = 200;

// The keys of the two checksum lines.
inline constexpr std::string_view k_user_has_checksum_key = "has_checksum";
inline constexpr std::string_view k_user_checksum_key = "checksum";
// The value of has_checksum that turns the line count off.
inline constexpr std::string_view k_user_no_check = "0";

// The characters a line of this key keeps (k_user_long_line_max for the
// signature and the address, k_user_line_max for every other key).
std::size_t user_dat_line_limit(std::string_view key);

// One line split into its key and value as every reader of the file takes
// it: the line cut to its key's limit, the key to k_str_max and at a NUL,
// the value at CR, LF or NUL.
kv_line user_dat_split(std::string_view line);

// The lines of a settings file, up to and with the first line of stop_key
// (every line when stop_key is empty); nullopt when it cannot be read.
std::optional<std::vector<kv_line>> user_dat_read(const std::string& path, std::string_view stop_key = {});

// The file's text without the lines of these keys, the other lines byte for
// byte; nullopt when it cannot be read.
std::optional<std::string> user_dat_copy_without(const std::string& path, const std::vector<std::string>& keys);

// The lines as text (values cleaned of CR, LF and NUL) followed by
// "has_checksum 0": what ends a file changed line by line.
std::string user_dat_appendix(const std::vector<kv_line>& lines);

// Appends user_dat_appendix(lines) to the file (made 0600 when new); false when it cannot be written.
bool user_dat_append(const std::string& path, const std::vector<kv_line>& lines);

// The writer's retries, its pauses through sleep_ms (unset: usleep).
replace_retries user_dat_retries(std::function<void(int ms)> sleep_ms = {});

// Replaces the file at path by the text: written to tmp (0600), then renamed
// over path with the writer's retries. false when it was not replaced.
bool user_dat_replace(const std::string& path, const std::string& tmp, std::string_view text,
                      std::function<void(int ms)> sleep_ms = {});
