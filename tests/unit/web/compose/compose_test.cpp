// The compose pages against a logged-in request with its user directory
// on disk: the new-message page and the SMTP target of the send.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/folder_index.h"
#include "mail/mail_session.h"
#include "web/compose/compose_handlers.h"
#include "web/compose/compose_page.h"
#include "web/core/request.h"
#include "web/user/user_context.h"
#include "web/user/user_glue.h"
#include "tests/unit/web/web_fixture.h"

namespace fs = std::filesystem;

namespace {

struct logged_in : web_fixture {
    user_settings& s;
    fs::path udir;
    logged_in() : s(prepare(*this)) {
        udir = user_store_dir(users_of(ctx));
        fs::create_directories(udir);
    }
    static user_settings& prepare(logged_in& f) {
        ini_set(f.ctx.ini, setting::workarea, f.dir.string());
        f.ctx.session.login = "ann@pop.example";
        f.ctx.session.outcome = session_outcome::passed;
        f.ctx.login.session_passed = true;
        user_store& st = users_of(f.ctx);
        st.read_done = true;
        st.s->pop[0].host = "pop.example";
        st.s->pop[0].user = "ann";
        Add_folder(st.s->folders, "0 Inbox");
        return *st.s;
    }
    std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    // A folder index of records with the given flags (ids 1, 2, ...).
    fs::path folder_with(int n, const std::vector<std::string>& flags) {
        fs::path d = udir / std::to_string(n);
        fs::create_directories(d);
        std::ofstream out(d / "index.dat", std::ios::binary);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            std::vector<std::string> f(index_field_count);
            f[fi_id] = std::to_string(i + 1);
            f[fi_flags] = flags[i];
            f[fi_subject] = "s" + std::to_string(i + 1);
            f[fi_remote] = "0";
            for (const std::string& v : f) out << v << '\t';
            out << '\n';
        }
        return d / "index.dat";
    }
    const std::string& var(const char* name) { return ctx.tpl.var_get(name); }
};

}  // namespace

TEST(NewMessage, PageVariablesComposingMarkAndSpellingFilesGone) {
    logged_in f;
    f.s.sig = "<b>Ann</b> & co";
    std::ofstream(f.udir / "spell.dat") << "x";
    std::ofstream(f.udir / "spell.msg") << "y";
    form_put(f.ctx, "to", "=?iso-8859-1?q?J=F6rg?= <joerg@x.example>");
    EXPECT_EQ(r_new(f.ctx, 0), 1);
    EXPECT_EQ(f.var("sig"), "&lt;b&gt;Ann&lt;/b&gt; &amp; co");
    EXPECT_EQ(f.var("h_from"), "J\xf6rg &lt;joerg@x.example&gt;");
    EXPECT_EQ(f.var("a_from"), "joerg@x.example");
    EXPECT_FALSE(fs::exists(f.udir / "spell.dat"));
    EXPECT_FALSE(fs::exists(f.udir / "spell.msg"));
    const std::string dat = f.slurp(f.udir / "user.dat");
    EXPECT_NE(dat.find("\nsw 1\n"), std::string::npos) << dat;
}

TEST(SendTarget, AuthAnswersWithTheAccountWhoseHostIsUsed) {
    logged_in f;
    f.s.pop[0].password.set("pw-zero");
    f.s.pop[1].host = "pop.other.example";
    f.s.pop[1].user = "ann2";
    f.s.pop[1].password.set("pw-one");
    f.s.pop_cur = 1;
    ini_set(f.ctx.ini, setting::smtp_auth, "plain");
    struct row {
        const char* smtphost;
        const char* host;
        const char* user;
        const char* password;
    } rows[] = {
        {"$pophost", "pop.other.example", "ann2", "pw-one"},
        {"smtp.site.example", "smtp.site.example", "ann", "pw-zero"},
    };
    for (const row& r : rows) {
        ini_set(f.ctx.ini, setting::smtphost, r.smtphost);
        const smtp_target t = send_target(f.ctx, mail_of(f.ctx));
        EXPECT_TRUE(t.auth);
        EXPECT_EQ(t.host, r.host) << r.smtphost;
        EXPECT_EQ(t.auth_user, r.user) << r.smtphost;
        EXPECT_EQ(t.auth_password, r.password) << r.smtphost;
    }
    ini_set(f.ctx.ini, setting::smtp_auth, "false");
    const smtp_target off = send_target(f.ctx, mail_of(f.ctx));
    EXPECT_FALSE(off.auth);
    EXPECT_TRUE(off.auth_password.empty());
}
