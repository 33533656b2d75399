// Header lines of a stored message: a field taken by its name, a
// continuation line added to the field it continues (the caller keeps which
// field that is), and the reading of a message file's header up to its
// first empty line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// Characters of a header line read by a scan, and of a captured field.
inline constexpr std::size_t hdr_line_max = 510;
inline constexpr std::size_t hdr_field_max = 511;

// Header capture. prefix is lower case; the value starts one character
// after the prefix.
int hdr_capture(std::string_view prefix, std::string& out, std::string_view line);
int hdr_capture_dup(std::string_view prefix, std::string& field, std::string_view line);
// Appends when the field stays within hdr_field_max; 1 appended.
int hdr_field_append(std::string& field, std::string_view text);

// Reads the header of a message file line by line up to its first empty
// line, each line without its line end and cut to hdr_line_max characters;
// each(line) returns false to stop early.
void read_header_lines(std::FILE* fp, const std::function<bool(std::string_view)>& each);
