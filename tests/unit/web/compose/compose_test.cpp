// The compose pages against a logged-in request with its user directory
// on disk: the new-message page and the SMTP target of the send.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/store/folder_index.h"
#include "mail/session/mail_session.h"
#include "web/compose/compose_handlers.h"
#include "web/compose/compose_page.h"
#include "web/core/request.h"
#include "web/user/send_config.h"
#include "web/user/sender.h"
#include "web/user/user_context.h"
#include "web/user/user_glue.h"
#include "tests/unit/web/user/logged_in.h"
#include "tests/unit/web/web_fixture.h"

namespace fs = std::filesystem;

namespace {

struct logged_in : web_fixture {
    user_settings& s;
    fs::path udir;
    logged_in() : s(log_in(*this)), udir(user_dir_made(*this)) {
        s.pop[0].host = "pop.example";
        s.pop[0].user = "ann";
        add_folder(s.folders, "0 Inbox");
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
    EXPECT_EQ(f.var("h_from"), "J\xc3\xb6rg &lt;joerg@x.example&gt;");  // in UTF-8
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
        const smtp_target t = send_config_of(f.ctx, mail_of(f.ctx), "mail.example").target;
        EXPECT_TRUE(t.auth);
        EXPECT_EQ(t.host, r.host) << r.smtphost;
        EXPECT_EQ(t.auth_user, r.user) << r.smtphost;
        EXPECT_EQ(t.auth_password, r.password) << r.smtphost;
    }
    ini_set(f.ctx.ini, setting::smtp_auth, "false");
    const smtp_target off = send_config_of(f.ctx, mail_of(f.ctx), "mail.example").target;
    EXPECT_FALSE(off.auth);
    EXPECT_TRUE(off.auth_password.empty());
}

// The site's send settings reach the send by their names: each set in
// the configuration turns its switch on (the send table of the SMTP tests
// shows each switch's effect on the mail), and `noedit_reply_to` keeps a
// posted reply address out of the sender.
TEST(SendTarget, SendSettingsByTheirNames) {
    struct row {
        setting key;
        bool outgoing_settings::*field;
    } rows[] = {
        {setting::hide_x_mailer, &outgoing_settings::hide_x_mailer},
        {setting::hide_ip, &outgoing_settings::hide_ip},
        {setting::no_wrap_to, &outgoing_settings::no_wrap_to},
        {setting::no_quoted_printable, &outgoing_settings::no_quoted_printable},
    };
    for (const row& r : rows) {
        logged_in f;
        EXPECT_FALSE(send_config_of(f.ctx, mail_of(f.ctx), "mail.example").settings.*r.field) << setting_name(r.key);
        ini_set(f.ctx.ini, r.key, "true");
        EXPECT_TRUE(send_config_of(f.ctx, mail_of(f.ctx), "mail.example").settings.*r.field) << setting_name(r.key);
    }
    for (bool noedit : {false, true}) {
        logged_in f;
        f.s.dflt_reply = "ann@pop.example";
        form_put(f.ctx, "reply", "boss@evil.example");
        if (noedit) ini_set(f.ctx.ini, setting::noedit_reply_to, "true");
        EXPECT_EQ(user_from_address(f.ctx), noedit ? "ann@pop.example" : "boss@evil.example") << noedit;
    }
}

namespace {

// A logged-in user with one stored message (id 7) in folder 3.
struct with_message : logged_in {
    fs::path index;
    with_message() {
        add_folder(s.folders, "3 Kept");
        s.dflt_reply = "ann@pop.example";
        index = udir / "3" / "index.dat";
        fs::create_directories(udir / "3");
        std::ofstream(udir / "3" / "m_7.dat", std::ios::binary)
            << "From: Bob <bob@x.example>\nTo: Ann <ann@pop.example>, carl@y.example\nCc: dora@z.example\n"
               "Subject: Plans\nMessage-ID: <p@x.example>\n\nHello Ann,\nsee you.\n";
        std::vector<std::string> f(index_field_count);
        f[fi_id] = "7";
        f[fi_flags] = "read,";
        f[fi_subject] = "Plans";
        f[fi_from] = "Bob <bob@x.example>";
        f[fi_to] = "Ann <ann@pop.example>, carl@y.example";
        f[fi_cc] = "dora@z.example";
        f[fi_remote] = "0";
        std::ofstream out(index, std::ios::binary);
        for (const std::string& v : f) out << v << '\t';
        out << '\n';
        form_put(ctx, "fld", "3");
        form_put(ctx, "item", "7");
    }
};

}  // namespace

TEST(Reply, QuotesMarksAndPrefixesTheSubject) {
    with_message f;
    EXPECT_EQ(r_reply(f.ctx, 0), 1) << f.ctx.page.error_text;
    EXPECT_EQ(f.var("q_body"), "true");
    EXPECT_EQ(f.var("h_subject"), "Re: Plans");
    EXPECT_EQ(f.var("a_from"), "bob@x.example");  // the page's To without a Reply-to
    EXPECT_EQ(f.var("h_cc"), "");
    // The new mark is added behind the flags already there, so "read," has to survive the rewrite
    // of the index.
    EXPECT_NE(f.slurp(f.index).find("read,replied,"), std::string::npos) << f.slurp(f.index);
}

TEST(Reply, AnEmptyBodyIsNotQuotedAndAMissingMessageStops) {
    with_message f;
    // Opening with trunc empties the message file while its index record stays, so the message is
    // found but has no text to quote.
    std::ofstream(f.udir / "3" / "m_7.dat", std::ios::trunc);
    EXPECT_EQ(r_reply(f.ctx, 0), 1);
    EXPECT_EQ(f.var("q_body"), "");
    // A second fixture, so that nothing from the first reply can hide the failure. Id 99 has
    // neither a record nor a file.
    with_message g;
    form_put(g.ctx, "item", "99");
    EXPECT_EQ(r_reply(g.ctx, 0), 0);
    EXPECT_NE(g.ctx.page.error_text.find("Can't read item file"), std::string::npos);
}

TEST(ReplyAll, EveryoneButTheUser) {
    with_message f;
    EXPECT_EQ(r_replyall(f.ctx, 0), 1) << f.ctx.page.error_text;
    EXPECT_EQ(f.var("a_from"), "bob@x.example,carl@y.example,dora@z.example");
    EXPECT_EQ(f.var("a_reply"), f.var("a_from"));
    EXPECT_EQ(f.var("h_from"),
              "Bob &lt;bob@x.example&gt;, Ann &lt;ann@pop.example&gt;, carl@y.example, dora@z.example");
    EXPECT_EQ(f.var("q_body"), "true");  // quoted as a reply is
    EXPECT_NE(f.slurp(f.index).find("replied,"), std::string::npos);
    // Both replies thread on the original; the forward does not.
    EXPECT_EQ(f.var("h_in_reply_to"), "&lt;p@x.example&gt;");
    EXPECT_EQ(f.var("h_reply_references"), "&lt;p@x.example&gt;");
}

TEST(Reply, ThreadsOnTheOriginalAndAForwardDoesNot) {
    {
        with_message f;
        EXPECT_EQ(r_reply(f.ctx, 0), 1) << f.ctx.page.error_text;
        EXPECT_EQ(f.var("h_in_reply_to"), "&lt;p@x.example&gt;");
    }
    with_message f;
    EXPECT_EQ(r_forward_edit(f.ctx, 0), 1) << f.ctx.page.error_text;
    EXPECT_EQ(f.var("h_in_reply_to"), "");
}

TEST(ForwardEdit, MarksTheMessageAndKeepsTheStoredInlineView) {
    with_message f;
    // Set to a value that the handler could disturb; it is compared again after the call, as
    // forwarding must not change the user's stored choice.
    f.s.v_inline = 1;
    EXPECT_EQ(r_forward_edit(f.ctx, 0), 1) << f.ctx.page.error_text;
    EXPECT_EQ(f.var("fwdedit"), "checked");
    EXPECT_EQ(f.var("fwdedit_attachments"), "checked");
    EXPECT_EQ(f.var("h_from"), "");
    EXPECT_EQ(f.s.v_inline, 1);
    EXPECT_NE(f.slurp(f.index).find("read,forwarded,"), std::string::npos);
    // Looks at the finished page as well, since the variable alone doesn't prove that the template
    // ticks the box.
    EXPECT_NE(f.output.find("name=\"fwdedit_attachments\" value=\"on\" checked"), std::string::npos)
        << f.output.substr(0, 4000);
    with_message g;
    form_put(g.ctx, "item", "99");
    // Unlike a reply, a forward of a missing message still returns 1; the failure shows in the
    // error text alone.
    EXPECT_EQ(r_forward_edit(g.ctx, 0), 1);
    EXPECT_NE(g.ctx.page.error_text.find("Cannot get message to forward (edit)"), std::string::npos);
}
