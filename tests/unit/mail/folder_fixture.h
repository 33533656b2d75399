// A user directory in a fresh temporary tree with a mail session over it;
// pending errors and error-level reports collected.
#pragma once

#include "lib/lang.h"
#include "lib/report.h"
#include "mail/store/folder_index.h"
#include "mail/session/mail_session.h"
#include "tests/unit/mail/test_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class folder_fixture : public ::testing::Test {
protected:
    std::filesystem::path root;
    std::string user;
    user_settings us;  // the session's user unless a test binds another
    // Bound to the user above for the fixture's whole life, so us must be declared first. A test
    // that points ms.user at another user still reads and sets the number of this one through
    // nextid.
    int& nextid = us.nextid;
    int changed = 0;
    std::map<std::string, std::string> session_settings;  // the session's settings lookup
    test_request req;
    mail_session ms;
    std::vector<std::string> pending;
    std::vector<std::string> errors;

    void SetUp() override {
        char tmpl[] = "/tmp/qb_fld_XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so the template must be writable
        // and not a string literal.
        root = mkdtemp(tmpl);
        user = (root / "u").string();
        std::filesystem::create_directories(user);
        report_reset();
        report_sinks s;
        // The sink captures the fixture, so TearDown has to reset the reports before the fixture
        // is destroyed.
        s.error = [this](const std::string& t) { errors.push_back(t); };
        report_install(s);
        lang_off();
        nextid = 1;
        install();
    }
    void TearDown() override {
        ms.reset();
        report_reset();
        std::filesystem::remove_all(root);
    }
    // Tests may call this again, for instance with extended set. The store is reset each time,
    // while a user already bound to the session is kept.
    void install(bool extended = false) {
        fld_store_reset(ms);
        ms.request = &req;
        if (!ms.user) ms.user = &us;
        // An entry in session_settings wins, even an empty one; a key without an entry falls
        // through to report_setting.
        ms.settings = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = session_settings.find(std::string(n));
            return it == session_settings.end() ? report_setting(key) : it->second;
        };
        ms.folder_cfg = fld_config{user, extended, "pop.example", "ann", "110"};
        req.on_pending = [this](const std::string& t) { pending.push_back(t); };
        req.on_changed = [this] { ++changed; };
    }
    // Folder 3 is the subdirectory "3" of the user directory, and -1 is "held".
    std::string dir(int folder) const { return user + "/" + (folder == -1 ? std::string("held") : std::to_string(folder)); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void spit(const std::string& path, const std::string& text) {
        // Lets a test write into a folder directory that does not exist yet.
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
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one. After a failed read the list comes from whatever
        // fld_cur holds.
        EXPECT_EQ(fld_readxov(ms, folder, false), 1);
        std::vector<std::string> m;
        for (const index_rec& r : fld_cur(ms).recs) m.push_back(r[fi_message_id]);
        return m;
    }
    bool debug_has(const std::string& text) const {
        for (const std::string& d : report_captured_debug())
            if (d.find(text) != std::string::npos) return true;
        return false;
    }
    // Counts messages and not occurrences: one message holding the text twice adds 1.
    int debug_count(const std::string& text) const {
        int n = 0;
        for (const std::string& d : report_captured_debug())
            if (d.find(text) != std::string::npos) ++n;
        return n;
    }
};
