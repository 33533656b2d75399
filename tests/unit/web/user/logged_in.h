// A test request whose user is logged in: the work area in the fixture's
// directory, the login name set, the user's settings marked read (empty),
// and with `passed` the session check's outcome stored as passed.
#pragma once

#include <filesystem>
#include <string>

#include "mail/core/user_settings.h"
#include "tests/unit/web/web_fixture.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

inline user_settings& log_in(web_fixture& f, const std::string& login = "ann@pop.example", bool passed = true) {
    ini_set(f.ctx.ini, setting::workarea, f.dir.string());
    f.ctx.session.login = login;
    if (passed) {
        f.ctx.session.outcome = session_outcome::passed;
        f.ctx.login.session_passed = true;
    }
    user_store& st = users_of(f.ctx);
    st.read_done = true;
    return *st.s;
}

// The logged-in user's directory, made.
inline std::filesystem::path user_dir_made(web_fixture& f) {
    std::filesystem::path d = user_store_dir(users_of(f.ctx));
    std::filesystem::create_directories(d);
    return d;
}
