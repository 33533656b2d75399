// File sizes for the disk-use accounting and the pages that show sizes.
#pragma once

#include <cstdio>
#include <string>

// The size of the open file in bytes, 0 when its status cannot be read.
long long file_size_fp(std::FILE* fp);
// The size of the named file, 0 when it cannot be opened.
long long file_size(const std::string& path);
