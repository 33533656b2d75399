/*
 * Follows a user's settings from the configuration through a request to the file on disk and back.
 * A session is begun for a login, read, changed, written and then unlocked, in that order, with
 * the request context supplying the configuration, form items and environment and receiving
 * template variables, error text and the changed flag. A second fixture with the same
 * configuration plays the next request, so whatever it sees must have come from the file. The last
 * test opens another user's store beside the session and checks that the request's own state does
 * not move.
 */
#include "tests/unit/web/web_fixture.h"

#include "web/core/config.h"
#include "web/page/escape.h"
#include "web/core/output.h"
#include "web/user/user_context.h"
#include "tests/unit/web/user/user_file_fixture.h"
#include "web/core/var_store.h"

#include "lib/lang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

// One configuration text feeds both the directory and the lock settings. "allow." switches on the
// dot alone, so dash stays off, and "work a m /srv/am" becomes a directory range.
TEST(UserContext, SettingsComeFromTheConfiguration) {
    web_fixture f;
    fs::create_directories(f.dir / "work");
    ASSERT_EQ(f.read_ini("workarea " + f.dir.string() + "/work\nhash_method nhash\nallow. true\nwork a m /srv/am\n"
                         "lock_wait 9\nno_rename 1\nuser_prefix u_\n"),
              1);
    const user_dir_settings d = user_dir_settings_of(f.ctx.ini);
    EXPECT_EQ(d.workarea, f.dir.string() + "/work");
    EXPECT_EQ(user_hash_method(d.hash_method), 2);
    EXPECT_TRUE(d.allow.dot);
    EXPECT_FALSE(d.allow.dash);
    EXPECT_TRUE(d.no_rename);
    ASSERT_EQ(d.ranges.size(), 1u);
    EXPECT_EQ(d.ranges[0].dir, "/srv/am");
    const user_lock_settings l = user_lock_settings_of(f.ctx.ini);
    EXPECT_EQ(l.lock_wait, 9);
    // The text above does not set lock_old, so 300 is its default.
    EXPECT_EQ(l.lock_old, 300);
    EXPECT_EQ(l.user_prefix, "u_");
    // The site key is had at its first use only: then the key file is made.
    user_store st;
    st.cfg = user_file_settings_of(f.ctx);
    EXPECT_FALSE(fs::exists(f.dir / "work" / "hide.key"));
    // This call makes the key and its file, and leaves the key in st.cfg.site_key, where it is
    // picked up below.
    EXPECT_EQ(user_site_key(st).size(), 32u);
    EXPECT_TRUE(fs::exists(f.dir / "work" / "hide.key"));
    const std::string key = st.cfg.site_key;
    user_store next;
    next.cfg = user_file_settings_of(f.ctx);
    // A second store over the same work area must get the same key from the file; with a different
    // one, passwords sealed by one request could not be opened by the next.
    EXPECT_EQ(user_site_key(next), key);
}

TEST(UserContext, ReadWriteAndUnlockThroughTheRequest) {
    lang_off();
    escape_reset();
    web_fixture f;
    fs::create_directories(f.dir / "work");
    ASSERT_EQ(f.read_ini("workarea " + f.dir.string() + "/work\nuser_prefix u_\nhide_key site secret\n"), 1);
    f.ctx.env.cmd = "login";
    f.ctx.env.remote_addr = "198.51.100.4";
    f.ctx.items.form.add("u_colour", "<i>blue</i>");
    user_session u;
    user_session_begin(f.ctx, u, "jo@mail");
    // The first true lets a login without a file start with new settings. With false the same
    // situation ends in the "User settings lost" error tested below.
    ASSERT_EQ(user_session_read(f.ctx, u, true, true), 1) << f.ctx.page.error_text;
    EXPECT_EQ(u.lock.must_lock, 1);
    EXPECT_GT(u.lock.held, 0);
    // The form value is escaped on its way into the variables, and taking it over marks the
    // settings as changed.
    EXPECT_EQ(var_get(f.ctx, "u_colour"), "&lt;i&gt;blue&lt;/i&gt;");
    EXPECT_TRUE(f.ctx.login.settings_changed);
    // The writer refuses settings whose slot 0 has no host, so one is needed before the write.
    u.store.s->pop[0].host = "mail";
    u.store.s->pop[0].user = "jo";
    u.store.s->pop[0].password.set("pw");
    user_session_write(f.ctx, u);
    EXPECT_FALSE(f.ctx.login.settings_changed);
    const fs::path dir = user_store_dir(u.store);
    EXPECT_TRUE(fs::exists(dir / "user.dat"));
    // Writing does not give up the lock; the lock file stays until user_session_unlock.
    EXPECT_TRUE(fs::exists(dir / "user_lock"));
    user_session_unlock(u);
    EXPECT_FALSE(fs::exists(dir / "user_lock"));

    // The next request reads what this one wrote.
    web_fixture g;
    // The configuration is all the two requests share. It brings along the work area and the
    // hide_key, without which the password could not be opened.
    g.ctx.ini = f.ctx.ini;
    g.ctx.env.cmd = "list";
    user_session v;
    user_session_begin(g.ctx, v, "jo@mail");
    ASSERT_EQ(user_session_read(g.ctx, v, false, true), 1) << g.ctx.page.error_text;
    EXPECT_EQ(user_pop_password(v.store, 0), "pw");
    EXPECT_EQ(v.store.s->remote_addr, "198.51.100.4");
    // Escaped once only: the file holds the escaped text, and reading it back must not escape it
    // again.
    EXPECT_EQ(var_get(g.ctx, "u_colour"), "&lt;i&gt;blue&lt;/i&gt;");
    user_session_unlock(v);
}

// The user has no file and may not be created, so the read returns 0 and its message lands in the
// request's page error. Asking about an unknown login must not leave a directory behind.
TEST(UserContext, LostSettingsReachThePendingError) {
    escape_reset();
    web_fixture f;
    fs::create_directories(f.dir / "work");
    ASSERT_EQ(f.read_ini("workarea " + f.dir.string() + "/work\n"), 1);
    f.ctx.env.cmd = "list";
    user_session u;
    user_session_begin(f.ctx, u, "nobody@mail");
    EXPECT_EQ(user_session_read(f.ctx, u, false, false), 0);
    EXPECT_NE(f.ctx.page.error_text.find("User settings lost"), std::string::npos);
    EXPECT_FALSE(fs::exists(user_store_dir(u.store)));
}

namespace {

// HTTP_COOKIE for one test.
struct cookie_env {
    // The environment belongs to the whole process. Removing the variable in the destructor also
    // covers a test that returns early from a failed ASSERT.
    explicit cookie_env(const char* value) { ::setenv("HTTP_COOKIE", value, 1); }
    ~cookie_env() { ::unsetenv("HTTP_COOKIE"); }
};

// Binary mode, so that files can be compared byte for byte. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A request bound to one user reads and rewrites a second user's settings
// file: that file keeps its own user variables and login token and takes
// none of the request's items; the request's template variables, settings,
// page error and file stay as they were.
TEST(UserContext, AnotherUsersFileLeavesTheRequestAlone) {
    lang_off();
    escape_reset();
    web_fixture f;
    fs::create_directories(f.dir / "work");
    ASSERT_EQ(f.read_ini("workarea " + f.dir.string() + "/work\nuser_prefix u_\nhide_key site secret\n"), 1);
    f.ctx.env.cmd = "list";
    f.ctx.env.remote_addr = "198.51.100.4";
    f.ctx.items.form.add("u_colour", "<i>blue</i>");
    // This names a variable that only the second user's file holds. If the request's items reached
    // her store, u_theme would disappear from it.
    f.ctx.items.form.add("clear_uvars", "u_theme");
    // Jo's new settings take this as their login token, as the gutokc line checked below shows.
    // Ann's file holds 55, so checking her token against this cookie would fail her read.
    const cookie_env cookie("utokc=4242");

    user_session u;
    user_session_begin(f.ctx, u, "jo@mail");
    ASSERT_EQ(user_session_read(f.ctx, u, true, false), 1) << f.ctx.page.error_text;
    u.store.s->real_name = "Jo";
    u.store.s->pop[0].host = "mail";
    u.store.s->pop[0].user = "jo";
    user_session_write(f.ctx, u);
    const fs::path jo_dat = fs::path(user_store_dir(u.store)) / "user.dat";
    const std::string jo_file = slurp(jo_dat);
    // The line breaks on both sides make this match the whole line, not a longer number or key.
    ASSERT_NE(jo_file.find("\ngutokc 4242\n"), std::string::npos);
    // An empty prefix selects every template variable, giving a full picture to compare with after
    // the other user's file has been handled.
    const auto vars_before = f.ctx.tpl.var_prefixed("");
    const std::size_t count_before = f.ctx.tpl.var_count();
    const std::string error_before = f.ctx.page.error_text;
    const bool changed_before = f.ctx.login.settings_changed;
    const std::string read_before = u.store.path_read;
    const std::string cfg_prefix_before = u.store.cfg.user_prefix;

    // The second user's file as her own request left it.
    user_store ann = user_store_other(f.ctx, "ann@mail");
    const fs::path ann_dat = fs::path(user_store_dir(ann)) / "user.dat";
    fs::create_directories(ann_dat.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. Slot 0 has a host, which the later write needs, and an empty password field.
    std::ofstream(ann_dat) << with_checksum("real_name Ann\ngutokc 55\npophost 0 mail\tann\t\t0\t\t110\nu_theme dark\n");

    ASSERT_EQ(user_store_read(ann, false, false), 1) << (ann.errors.empty() ? "" : ann.errors[0]);
    EXPECT_EQ(ann.s->real_name, "Ann");
    EXPECT_EQ(ann.s->gutokc, 55);  // not checked against this request's cookie
    // Her variables stay in her own store and do not go to the template, where the request's page
    // would show them.
    EXPECT_EQ(ann.vars, (std::vector<std::pair<std::string, std::string>>{{"u_theme", "dark"}}));
    ann.s->real_name = "Ann Lee";
    // Without this mark user_store_write has nothing to do and leaves the file as it is.
    user_changed(ann);
    user_store_write(ann);
    EXPECT_TRUE(ann.errors.empty()) << ann.errors[0];
    const std::vector<std::string> ann_lines = text_lines(slurp(ann_dat));
    // login_name and remote_addr were not in the file as put down above; the writer adds them, the
    // first from her login and the second from the current request.
    for (const char* line : {"real_name Ann Lee", "gutokc 55", "u_theme dark", "login_name ann@mail", "remote_addr 198.51.100.4"})
        EXPECT_NE(std::find(ann_lines.begin(), ann_lines.end(), line), ann_lines.end()) << line;
    for (const std::string& line : ann_lines) EXPECT_EQ(line.find("u_colour"), std::string::npos) << line;

    // The request saw nothing of it.
    EXPECT_EQ(f.ctx.tpl.var_prefixed(""), vars_before);
    EXPECT_EQ(f.ctx.tpl.var_count(), count_before);
    EXPECT_EQ(var_get(f.ctx, "u_theme"), "");
    EXPECT_EQ(var_get(f.ctx, "u_colour"), "&lt;i&gt;blue&lt;/i&gt;");
    EXPECT_EQ(f.ctx.page.error_text, error_before);
    EXPECT_EQ(f.ctx.login.settings_changed, changed_before);
    EXPECT_EQ(u.store.s->real_name, "Jo");
    EXPECT_EQ(u.store.s->gutokc, 4242);
    EXPECT_EQ(u.store.req.login, "jo@mail");
    EXPECT_EQ(u.store.path_read, read_before);
    EXPECT_EQ(u.store.cfg.user_prefix, cfg_prefix_before);
    // Jo's session is still open and locked here, yet his file must not have changed by a single
    // byte.
    EXPECT_EQ(slurp(jo_dat), jo_file);
    user_session_unlock(u);
}
