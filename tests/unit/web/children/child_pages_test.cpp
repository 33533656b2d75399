// The child's file as the parent reads and writes it, and the child commands
// against a logged-in parent with the child's user directory on disk: the
// settings they read, one row each.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/unit/web/user/logged_in.h"
#include "tests/unit/web/web_fixture.h"
#include "web/children/child_file.h"
#include "web/children/child_handlers.h"
#include "web/core/request.h"
#include "web/user/user_context.h"
#include "web/user/user_dat.h"
#include "web/user/user_glue.h"

namespace fs = std::filesystem;

TEST(ChildFile, ReadAsTheChildsReaderTakesIt) {
    struct {
        const char* name;
        std::vector<kv_line> lines;
        const char* own;
        bool parent;
        std::vector<std::string> accept, reject;
    } cases[] = {
        {"bare parent", {{"parent", "ann@pop.example"}}, "ann@pop.example", true, {}, {}},
        {"display names on both sides", {{"parent", "A. Sender <ann@pop.example>"}}, "Ann <ann@pop.example>", true, {}, {}},
        {"the last parent line counts", {{"parent", "eve@pop.example"}, {"parent", "ann@pop.example"}},
         "ann@pop.example", true, {}, {}},
        {"an earlier parent no longer counts", {{"parent", "ann@pop.example"}, {"parent", "eve@pop.example"}},
         "ann@pop.example", false, {}, {}},
        {"no parent line", {{"real_name", "Kid"}}, "ann@pop.example", false, {}, {}},
        {"a parent without an address", {{"parent", ""}}, "", false, {}, {}},
        {"lists take bare addresses once each, in file order",
         {{"af:", "A. Sender <a@x>"}, {"af:", "b@x"}, {"af:", "a@x"}, {"rf:", "s@y"}, {"rf:", "no address"}},
         "ann@pop.example", false, {"a@x", "b@x"}, {"s@y"}},
        {"a key is the whole first word", {{"parentx", "ann@pop.example"}, {"af:x", "a@x"}}, "ann@pop.example",
         false, {}, {}},
    };
    for (const auto& c : cases) {
        const child_file_view v = child_file_parse(c.lines);
        EXPECT_EQ(child_parent_is(v, c.own), c.parent) << c.name;
        EXPECT_EQ(v.accept, c.accept) << c.name;
        EXPECT_EQ(v.reject, c.reject) << c.name;
    }
}

TEST(ChildFile, NamesAndLines) {
    EXPECT_EQ(child_complete("kid", "pop.example"), "kid@pop.example");
    EXPECT_EQ(child_complete("kid@other", "pop.example"), "kid@other");
    EXPECT_EQ(child_complete("", "pop.example"), "");
    EXPECT_EQ(child_pop_login("kid@pop.example"), std::make_pair(std::string("kid"), std::string("pop.example")));
    EXPECT_EQ(child_pop_login("kid@dom@pop.example"),
              std::make_pair(std::string("kid@dom"), std::string("pop.example")));
    EXPECT_FALSE(child_pop_login("kid"));
    EXPECT_FALSE(child_pop_login("@pop"));
    EXPECT_FALSE(child_pop_login("kid@"));
    // A save writes the lists and the parent; a release writes nothing of them. The line layer cleans
    // CR and LF out of every value.
    const auto lines = child_save_lines({"a@x"}, {"s@y"}, "Ann <ann@pop.example>", false);
    EXPECT_EQ(user_dat_appendix(lines), "af: a@x\nrf: s@y\nparent Ann <ann@pop.example>\nhas_checksum 0\n");
    EXPECT_TRUE(child_save_lines({"a@x"}, {}, "ann", true).empty());
    EXPECT_EQ(user_dat_appendix(child_save_lines({"a@x\r\nparent eve@x"}, {}, "ann", false)),
              "af: a@x  parent eve@x\nparent ann\nhas_checksum 0\n");
}

namespace {

constexpr const char* k_parent = "ann@pop.example";
constexpr const char* k_child = "kid@pop.example";

struct parent_request : web_fixture {
    user_settings& s;
    fs::path own_dir, child_dir, child_dat;
    parent_request() : s(log_in(*this, k_parent)), own_dir(user_dir_made(*this)) {
        ini_set(ctx.ini, setting::pophost, "pop.example");
        s.dflt_reply = k_parent;
        s.children = {k_child};
        s.child_edit = k_child;
        const user_store other = user_store_other(ctx, k_child);
        child_dir = user_store_dir(other);
        fs::create_directories(child_dir);
        child_dat = child_dir / "user.dat";
        std::ofstream(child_dat) << "has_checksum -1\nreal_name Kid\nparent ann@pop.example\nchecksum 3\n";
    }
    void form(const std::vector<std::pair<std::string, std::string>>& items) {
        for (const auto& [n, v] : items) form_put(ctx, n, v);
    }
    std::string child_text() const {
        std::ifstream in(child_dat);
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    // A lock file on the child's directory as a living process (init) holds it.
    void child_lock_held() const {
        std::ofstream(child_dir / "user_lock") << "PID=1, DATA=x\n";
    }
};

}  // namespace

// Every setting the child commands read, one row each: what it changes in a save (or, for the name rule,
// the child page).
TEST(ChildSettings, EachSettingDoesWhatItSays) {
    struct row {
        std::optional<setting> key;
        const char* value;
        void (*prepare)(parent_request&);
        int mode;  // child_save, child_load, or -1 for the child page
        const char* error;       // a part of the error text, "" for none
        bool child_changed;
    };
    const row rows[] = {
        {std::nullopt, "", nullptr, child_save, "", true},
        // `pophost` completes a bare child name.
        {setting::pophost, "pop.example",
         [](parent_request& r) { r.form({{"child_edit", "kid"}}); }, child_save, "", true},
        // `no_rename`: the change is refused, the file stays.
        {setting::no_rename, "true", nullptr, child_save, "Save failed", false},
        // `lock_wait`: a busy child lock waits that long, then gives up without a change.
        {setting::lock_wait, "0", [](parent_request& r) { r.child_lock_held(); }, child_save,
         "Server busy, please try again.", false},
        // `no_locks`: no child lock is taken, so a held one does not stop the save.
        {setting::no_locks, "true", [](parent_request& r) { r.child_lock_held(); }, child_save, "", true},
        // `lock_old`: a lock older than that is broken.
        {setting::lock_old, "0",
         [](parent_request& r) {
             r.child_lock_held();
             ::sleep(2);
             ini_set(r.ctx.ini, setting::lock_wait, "0");
         },
         child_save, "", true},
        // `allow../`: a child name with "../" is refused unless it is set.
        {setting::allow_dotdot_slash, "",
         [](parent_request& r) {
             r.s.children = {"../kid@pop.example"};
             r.s.child_edit = "../kid@pop.example";
         },
         -1, "Invalid child", false},
        {setting::allow_dotdot_slash, "true",
         [](parent_request& r) {
             r.s.children = {"../kid@pop.example"};
             r.s.child_edit = "../kid@pop.example";
         },
         -1, "Can't open child's user.dat", false},
        // `valid_pop`: the registration's password check goes only to an allowed host.
        {setting::valid_pop, "other.example",
         [](parent_request& r) {
             r.s.children.clear();
             r.form({{"child_edit", k_child}, {"child_pass", "pw"}});
         },
         child_load, "Invalid POP host pop.example", false},
    };
    for (const row& w : rows) {
        parent_request r;
        const std::string what = w.key ? std::string(setting_name(*w.key)) + "=" + w.value : "defaults";
        if (w.key) ini_set(r.ctx.ini, *w.key, w.value);
        if (w.prepare) w.prepare(r);
        if (w.mode == child_save) r.form({{"child_save", "Save"}, {"ch_accept_from", "a@x\nb@x"}});
        const std::string before = r.child_text();
        if (w.mode < 0)
            r_child_show(r.ctx, 0);
        else
            r_child_load_save(r.ctx, w.mode);
        const std::string& err = error_text(r.ctx);
        if (*w.error)
            EXPECT_NE(err.find(w.error), std::string::npos) << what << ": " << err;
        else
            EXPECT_EQ(err, "") << what;
        EXPECT_EQ(r.child_text() != before, w.child_changed) << what << "\n" << r.child_text();
        if (w.child_changed) {
            EXPECT_NE(r.child_text().find("af: a@x\n"), std::string::npos) << what;
            EXPECT_TRUE(r.child_text().ends_with("has_checksum 0\n")) << what;
        }
    }
}

// The child's own directory is never the parent's, and a name the login refuses is refused.
TEST(ChildSettings, OwnDirectoryAndRefusedNames) {
    for (const char* child : {k_parent, "kid\r\n@pop.example"}) {
        parent_request r;
        r.s.children = {child};
        r.s.child_edit = child;
        r_child_show(r.ctx, 0);
        EXPECT_NE(error_text(r.ctx).find("Invalid child"), std::string::npos) << child;
    }
}
