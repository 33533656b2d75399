// A text file read line by line through stdio (the configuration, res.dat
// and the replayed environment are read this way; it starts faster than a
// stream, which matters for a program started once per request).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class line_file {
public:
    explicit line_file(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
    ~line_file() {
        if (f_) std::fclose(f_);
        std::free(buf_);
    }
    line_file(const line_file&) = delete;
    line_file& operator=(const line_file&) = delete;

    explicit operator bool() const { return f_ != nullptr; }

    // The next line without its LF (a CR stays); false at the end.
    bool next(std::string& line) {
        if (!f_) return false;
        ssize_t n = ::getline(&buf_, &cap_, f_);
        if (n < 0) return false;
        line.assign(buf_, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }

private:
    std::FILE* f_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};
