// A work area in a temporary directory and a user_store wired to plain
// test hooks (collected errors, an in-memory template store, no sleeps).
#pragma once

#include "lib/lang.h"
#include "web/page/escape.h"
#include "lib/pop_secret.h"
#include "web/user/user_file.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Each store() stands for a separate request on the same work area, while errors, variables and
// sleeps are collected here across all of them. The hooks hold a pointer to this object, so it
// must outlive its stores and must not be moved.
struct user_file_env {
    std::filesystem::path work;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> vars;  // template store, in set order
    int sleeps = 0;
    // The answer of the lock_held hook, read at each call, so a test can change it after making a
    // store.
    bool held = true;
    bool ro = false;

    user_file_env() {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array.
        char tmpl[] = "/tmp/qb_user_XXXXXX";
        work = ::mkdtemp(tmpl);
        lang_off();
        escape_reset();  // no hooks left behind by other tests' fixtures
    }
    ~user_file_env() { std::filesystem::remove_all(work); }

    // A name already present keeps its place and takes the new value, so the order is that of
    // first setting.
    void set_var(const std::string& name, const std::string& value) {
        for (auto& [n, v] : vars)
            if (n == name) {
                v = value;
                return;
            }
        vars.emplace_back(name, value);
    }
    std::string var(const std::string& name) const {
        for (const auto& [n, v] : vars)
            if (n == name) return v;
        // An unset variable and an empty one look the same here.
        return "";
    }

    user_store store(const std::string& login = "jo@mail") {
        user_store st;
        st.cfg.dirs.workarea = work.string();
        st.cfg.user_prefix = "u_";
        st.cfg.program_url = "/cgi-bin/quorbane";
        // The key is derived from the same text each time, so one store can open what another has
        // sealed.
        st.cfg.site_key = *site_key_load("unit test key", "");
        st.req.login = login;
        st.req.remote_addr = "192.0.2.7";
        st.hooks.pending_error = [this](const std::string& t) { errors.push_back(t); };
        st.hooks.lock = [](bool) { return 1; };
        st.hooks.lock_held = [this]() { return held; };
        st.hooks.read_only = [this]() { return ro; };
        st.hooks.tpl_set = [this](const std::string& n, const std::string& v, var_origin) { set_var(n, v); };
        st.hooks.tpl_prefixed = [this](const std::string& prefix) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& [n, v] : vars)
                if (n.compare(0, prefix.size(), prefix) == 0 && !v.empty()) out.emplace_back(n, v);
            return out;
        };
        st.hooks.sleep_ms = [this](int) { ++sleeps; };
        return st;
    }

    std::filesystem::path udir(const std::string& login = "jo@mail") {
        user_store st = store(login);
        return user_store_dir(st);
    }
    std::filesystem::path dat(const std::string& login = "jo@mail") { return udir(login) / "user.dat"; }

    void put(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when put() returns.
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file that cannot be opened gives "".
    static std::string get(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// The lines of a text.
inline std::vector<std::string> text_lines(const std::string& text) {
    // A closing line break adds no empty line at the end.
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// A file's text with a valid checksum line made for its own line count.
inline std::string with_checksum(const std::string& body) {
    // The body must end in a line break. The count covers the two added lines as well, so a body
    // of three lines gets "checksum 5".
    int lines = 0;
    for (char c : body) lines += c == '\n';
    return "has_checksum -1\n" + body + "checksum " + std::to_string(lines + 2) + "\n";
}
