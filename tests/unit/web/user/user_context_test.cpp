/*
 * Runs the user settings code through a whole request context instead of hand-made hooks. Settings
 * come from a configuration text, then a session is begun, read, written and unlocked in that
 * order, and a second context reads the result back. Both contexts work in the directory of the
 * first fixture.
 */
#include "tests/unit/web/web_fixture.h"

#include "web/core/config.h"
#include "web/page/escape.h"
#include "web/core/output.h"
#include "web/user/user_context.h"
#include "web/core/var_store.h"

#include "lib/lang.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(UserContext, SettingsComeFromTheConfiguration) {
    web_fixture f;
    fs::create_directories(f.dir / "work");
    ASSERT_EQ(f.read_ini("workarea " + f.dir.string() + "/work\nhash_method nhash\nallow. true\nwork a m /srv/am\n"
                         "lock_wait 9\nno_rename 1\nuser_prefix u_\n"),
              1);
    const user_dir_settings d = user_dir_settings_of(f.ctx.ini);
    EXPECT_EQ(d.workarea, f.dir.string() + "/work");
    EXPECT_EQ(user_hash_method(d.hash_method), 2);
    // The line "allow. true" turns on the dot alone; each allowed character has a flag of its own.
    EXPECT_TRUE(d.allow.dot);
    EXPECT_FALSE(d.allow.dash);
    EXPECT_TRUE(d.no_rename);
    ASSERT_EQ(d.ranges.size(), 1u);
    EXPECT_EQ(d.ranges[0].dir, "/srv/am");
    const user_lock_settings l = user_lock_settings_of(f.ctx.ini);
    EXPECT_EQ(l.lock_wait, 9);
    // The configuration text has no line for this value, so 300 is the default.
    EXPECT_EQ(l.lock_old, 300);
    EXPECT_EQ(l.user_prefix, "u_");
    // The site key is had at its first use only: then the key file is made.
    user_store st;
    st.cfg = user_file_settings_of(f.ctx);
    EXPECT_FALSE(fs::exists(f.dir / "work" / "hide.key"));
    EXPECT_EQ(user_site_key(st).size(), 32u);
    EXPECT_TRUE(fs::exists(f.dir / "work" / "hide.key"));
    const std::string key = st.cfg.site_key;
    // The second store starts without the key in memory and must find it in the key file. A key
    // made anew would leave every password sealed earlier unreadable.
    user_store next;
    next.cfg = user_file_settings_of(f.ctx);
    EXPECT_EQ(user_site_key(next), key);
}

TEST(UserContext, ReadWriteAndUnlockThroughTheRequest) {
    // Language and escaping state is shared by the whole process, so it is reset before the
    // fixture is built.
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
    ASSERT_EQ(user_session_read(f.ctx, u, true, true), 1) << f.ctx.page.error_text;
    EXPECT_EQ(u.lock.must_lock, 1);
    EXPECT_GT(u.lock.held, 0);
    // The form value is escaped on its way into the variable store. The second request below
    // expects the same text, so reading it from the file must not escape it again.
    EXPECT_EQ(var_get(f.ctx, "u_colour"), "&lt;i&gt;blue&lt;/i&gt;");
    EXPECT_TRUE(f.ctx.login.settings_changed);
    // Slot 0 needs a host, or the writer refuses to write the file.
    u.store.s->pop[0].host = "mail";
    u.store.s->pop[0].user = "jo";
    u.store.s->pop[0].password.set("pw");
    user_session_write(f.ctx, u);
    EXPECT_FALSE(f.ctx.login.settings_changed);
    const fs::path dir = user_store_dir(u.store);
    EXPECT_TRUE(fs::exists(dir / "user.dat"));
    // Writing does not give up the lock; only the unlock call removes the lock file.
    EXPECT_TRUE(fs::exists(dir / "user_lock"));
    user_session_unlock(u);
    EXPECT_FALSE(fs::exists(dir / "user_lock"));

    // The next request reads what this one wrote.
    web_fixture g;
    // Sharing the configuration gives the second request the same work area and key, which it
    // needs to find the file and open the password.
    g.ctx.ini = f.ctx.ini;
    g.ctx.env.cmd = "list";
    user_session v;
    user_session_begin(g.ctx, v, "jo@mail");
    ASSERT_EQ(user_session_read(g.ctx, v, false, true), 1) << g.ctx.page.error_text;
    EXPECT_EQ(user_pop_password(v.store, 0), "pw");
    EXPECT_EQ(v.store.s->remote_addr, "198.51.100.4");
    EXPECT_EQ(var_get(g.ctx, "u_colour"), "&lt;i&gt;blue&lt;/i&gt;");
    user_session_unlock(v);
}

TEST(UserContext, LostSettingsReachThePendingError) {
    escape_reset();
    web_fixture f;
    fs::create_directories(f.dir / "work");
    ASSERT_EQ(f.read_ini("workarea " + f.dir.string() + "/work\n"), 1);
    f.ctx.env.cmd = "list";
    user_session u;
    user_session_begin(f.ctx, u, "nobody@mail");
    // The login is not announced as new, so a user without a file is an error, and the failed read
    // must not create a directory for that name.
    EXPECT_EQ(user_session_read(f.ctx, u, false, false), 0);
    EXPECT_NE(f.ctx.page.error_text.find("User settings lost"), std::string::npos);
    EXPECT_FALSE(fs::exists(user_store_dir(u.store)));
}
