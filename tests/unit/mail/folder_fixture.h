// A user directory in a fresh temporary tree with the folder store's
// environment installed; pending errors and error-level reports collected.
#pragma once

#include "lib/lang.h"
#include "lib/report.h"
#include "mail/folder_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class folder_fixture : public ::testing::Test {
protected:
    std::filesystem::path root;
    std::string user;
    int nextid = 1;
    int changed = 0;
    std::vector<std::string> pending;
    std::vector<std::string> errors;

    void SetUp() override {
        char tmpl[] = "/tmp/qb_fld_XXXXXX";
        root = mkdtemp(tmpl);
        user = (root / "u").string();
        std::filesystem::create_directories(user);
        report_reset();
        report_sinks s;
        s.error = [this](const std::string& t) { errors.push_back(t); };
        report_install(s);
        lang_off();
        install();
    }
    void TearDown() override {
        fld_store_reset();
        report_reset();
        std::filesystem::remove_all(root);
    }
    void install(bool extended = false) {
        fld_env env;
        env.user_dir = user;
        env.nextid = &nextid;
        env.extended_index = extended;
        env.pop_host = "pop.example";
        env.pop_user = "ann";
        env.pop_port = "110";
        env.pending_error = [this](const std::string& t) { pending.push_back(t); };
        env.settings_changed = [this] { ++changed; };
        fld_env_install(env);
    }
    std::string dir(int folder) const { return user + "/" + (folder == -1 ? std::string("held") : std::to_string(folder)); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void spit(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    static index_rec rec(const std::string& mid, const std::string& subject = "s", const std::string& bytes = "10",
                         const std::string& date = "") {
        index_rec r;
        r[fi_message_id] = mid;
        r[fi_subject] = subject;
        r[fi_bytes] = bytes;
        r[fi_date] = date;
        r[fi_flags] = "new,";
        return r;
    }
    // The message ids of a folder's items, in index order.
    std::vector<std::string> mids(int folder) {
        EXPECT_EQ(fld_readxov(folder, false), 1);
        std::vector<std::string> m;
        for (const index_rec& r : fld_cur().recs) m.push_back(r[fi_message_id]);
        return m;
    }
    bool debug_has(const std::string& text) const {
        for (const std::string& d : report_captured_debug())
            if (d.find(text) != std::string::npos) return true;
        return false;
    }
    int debug_count(const std::string& text) const {
        int n = 0;
        for (const std::string& d : report_captured_debug())
            if (d.find(text) != std::string::npos) ++n;
        return n;
    }
};
