/*
 * Gets a file's byte count from the status of an open stream, opening one for the purpose when
 * given a path.
 */
#include "mail/store/file_sizes.h"

#include <sys/stat.h>

long long file_size_fp(std::FILE* fp) {
    struct stat st;
    if (!fp || ::fstat(fileno(fp), &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

long long file_size(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return 0;
    long long n = file_size_fp(fp);
    std::fclose(fp);
    return n;
}
