// A fresh directory under /tmp for one test, removed with all it holds
// when the value goes.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

struct temp_dir {
    std::filesystem::path path;

    explicit temp_dir(const std::string& prefix = "qb_test") {
        std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};
