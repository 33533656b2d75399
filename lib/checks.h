// Shared checks for outside values: line-file and protocol values, user
// variable names, host names, path names, secret compares and OS randomness.
// Every module that takes such a value calls these; none has its own copy.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

// The value with CR, LF and NUL (and TAB when tab_too) turned into blanks, for writing into a line file.
std::string line_value_clean(std::string_view value, bool tab_too = false);

// true when the value holds no CR, LF or NUL and may go into a protocol command; refuse it otherwise.
bool protocol_value_ok(std::string_view value);

// true for a non-empty user-variable name made only of A-Z a-z 0-9 and '_'.
bool user_var_name_ok(std::string_view name);

// true for a host name of [a-z0-9.-] (no "..") with an optional ":port" of 1-5 digits up to 65535; lower-case first.
bool host_name_ok(std::string_view host);

// true for a name usable in a path: only letters, digits, '_', '-', '.'; not empty, not ".", no "..".
bool name_ok(std::string_view name);

// true when a and b are equal; the time taken depends only on a's length, never on where they differ.
bool const_time_equal(std::string_view a, std::string_view b);

// Fills out[0..n) from the OS random source (getrandom, retried on EINTR); false after an error report.
bool os_random_bytes(unsigned char* out, std::size_t n);

// For tests: the getrandom-like call os_random_bytes uses; nullptr restores the real one.
using os_random_source = ssize_t (*)(void* buf, std::size_t len, unsigned flags);
void os_random_set_source(os_random_source source);

// fopen for a file only this user may read: one it creates gets mode 0600 whatever the umask.
// Modes "w", "wb", "a" and "ab"; nullptr (errno set) on failure.
std::FILE* fopen_private(const std::string& path, const char* mode);
