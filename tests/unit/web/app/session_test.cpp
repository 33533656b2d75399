#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "web/user/account.h"
#include "web/user/sender.h"
#include "web/login/login.h"
#include "web/user/login_codec.h"
#include "web/app/page_vars.h"
#include "web/session/session.h"
#include "web/user/user_context.h"
#include "web/user/user_glue.h"
#include "tests/unit/web/user/logged_in.h"
#include "tests/unit/web/web_fixture.h"

namespace {

// A fixture whose user settings count as read for the login name.
struct logged_in : web_fixture {
    // Refers to the settings that log_in returns, so what a test writes through s is what the code
    // under test reads for this request. The fixture base is built before s, which is why it can
    // be handed to log_in here.
    user_settings& s;
    explicit logged_in(const std::string& login = "ann@pop.example") : s(log_in(*this, login, false)) {}
};

}  // namespace

TEST(SessionToken, FreshKeysAreDistinctLowerHex) {
    std::string a = session_key_new(), b = session_key_new();
    EXPECT_TRUE(session_key_form_ok(a));
    EXPECT_TRUE(session_key_form_ok(b));
    EXPECT_NE(a, b);
    // The three long keys are each spoilt in one way: a capital F at the end, a 33rd character,
    // and the letter g, which is no hex digit.
    for (const char* bad : {"", "00", "0123456789abcdef0123456789abcdeF", "0123456789abcdef0123456789abcdef0",
                            "0123456789abcdef0123456789abcdeg"})
        EXPECT_FALSE(session_key_form_ok(bad)) << bad;
}

// The split is at the last underscore because a login name may hold some itself: "a_b@h_c1" is the
// user "a_b@h" with the code "c1". Without an underscore the whole token is the user and the code
// is empty.
TEST(SessionToken, SplitAtTheLastUnderscore) {
    struct {
        const char* token;
        const char* user;
        const char* code;
    } cases[] = {
        {"ann@pop.example_abc", "ann@pop.example", "abc"},
        {"a_b@h_c1", "a_b@h", "c1"},
        {"nounderscore", "nounderscore", ""},
        {"_x", "", "x"},
    };
    for (auto& c : cases) {
        std::string user;
        EXPECT_EQ(utoken_decode(c.token, user), c.code) << c.token;
        EXPECT_EQ(user, c.user) << c.token;
    }
    EXPECT_EQ(make_token("ann@h", "k1"), "ann@h_k1");
    // A name of 600 characters with "_k" would make 602, so the token is cut to login_name_max.
    EXPECT_EQ(make_token(std::string(600, 'a'), "k").size(), login_name_max);
}

TEST(SessionToken, LoginNamesFromOutsideAreChecked) {
    web_fixture f;
    for (const char* good : {"ann@pop.example", "a.b@c"}) EXPECT_TRUE(login_name_acceptable(f.ctx, good)) << good;
    // The explicit length 5 keeps the zero byte inside the string; built from the plain literal it
    // would end after the "a".
    for (std::string bad : {std::string(""), std::string("../x@h"), std::string("..\\x@h"), std::string("a\r@h"),
                            std::string("a\n@h"), std::string("a\0b@h", 5)})
        EXPECT_FALSE(login_name_acceptable(f.ctx, bad)) << bad;
    // The setting lifts just the rule against "../". A carriage return in the name is still
    // refused.
    ini_set(f.ctx.ini, setting::allow_dotdot_slash, "true");
    EXPECT_TRUE(login_name_acceptable(f.ctx, "../x@h"));
    EXPECT_FALSE(login_name_acceptable(f.ctx, "a\r@h"));
}

TEST(SessionCheck, AddressPrefixes) {
    web_fixture f;
    struct {
        const char* stored;
        const char* current;
        long parts;
        int ok;
    } cases[] = {
        {"10.1.2.3", "10.1.2.99", 3, 1},
        {"10.1.2.3", "10.1.3.3", 3, 0},
        {"10.1.2.3", "10.1.2.3", 4, 1},
        {"10.1.2.3", "10.1.2.4", 4, 0},
        {"10.1.2.3", "10.9.2.3", 1, 1},
        {"10.1.2.3", "11.1.2.3", 1, 0},
    };
    for (auto& c : cases) EXPECT_EQ(ip_parts_match(f.ctx, c.stored, c.current, c.parts), c.ok) << c.current;
}

// Starts from a state that passes, then spoils one condition at a time and puts it right again
// before the next. Without that, a later 0 could come from an earlier change.
TEST(SessionCheck, TokenCodeDayAndAddress) {
    logged_in f;
    const std::string key = session_key_new();
    f.s.session_key = key;
    f.s.last_login = static_cast<int>(std::time(nullptr));
    f.s.remote_addr = "10.1.2.3";
    f.ctx.env.remote_addr = "10.1.2.77";
    ini_set(f.ctx.ini, setting::ipcheck, "3");
    f.ctx.session.code = key;
    EXPECT_EQ(session_token_check(f.ctx), 1);
    // Another client network.
    f.ctx.env.remote_addr = "10.1.3.3";
    EXPECT_EQ(session_token_check(f.ctx), 0);
    EXPECT_NE(f.ctx.page.error_text.find("E45 Already connected from another machine"), std::string::npos);
    f.ctx.env.remote_addr = "10.1.2.77";
    // A login of an earlier day.
    f.s.last_login -= 2 * 86400;
    // Emptied so that the text found below comes from this check and not from the address failure
    // before it.
    f.ctx.page.error_text.clear();
    EXPECT_EQ(session_token_check(f.ctx), 0);
    EXPECT_NE(f.ctx.page.error_text.find("Invalid token for ann@pop.example"), std::string::npos);
    f.s.last_login += 2 * 86400;
    // No stored key, or a code of another form, fails the same way.
    for (std::string code : {std::string(key.size(), '0'), key.substr(1), std::string()}) {
        f.ctx.session.code = code;
        EXPECT_EQ(session_token_check(f.ctx), 0) << code;
    }
    f.ctx.session.code = key;
    // With the right code but no stored key the check has to fail too; a missing key must not
    // count as a match.
    f.s.session_key.reset();
    EXPECT_EQ(session_token_check(f.ctx), 0);
    // valid_from_ip.
    f.s.session_key = key;
    ini_set(f.ctx.ini, setting::valid_from_ip, "192.168.*");
    EXPECT_EQ(session_token_check(f.ctx), 0);
    ini_set(f.ctx.ini, setting::valid_from_ip, "10.1.*");
    EXPECT_EQ(session_token_check(f.ctx), 1);
}

// A failed check must leave neither a login name nor loaded user settings behind, or later code in
// the request would take the user for logged in.
TEST(SessionCheck, OutcomeIsKeptForTheRequest) {
    web_fixture f;
    query_read(f.ctx, "cmd=list&utoken=ann@pop.example_00");
    ini_set(f.ctx.ini, setting::workarea, f.dir.string());
    EXPECT_EQ(session_validate(f.ctx, 0), 0);
    EXPECT_TRUE(f.ctx.session.login.empty());
    EXPECT_FALSE(user_loaded(f.ctx));
    // A repeated call, also as the password check, stays failed and leaves an error for the page.
    f.ctx.page.error_text.clear();
    EXPECT_EQ(session_validate(f.ctx, 0), 0);
    EXPECT_FALSE(f.ctx.page.error_text.empty());
    EXPECT_EQ(session_validate(f.ctx, 1), 0);
}

TEST(Cookies, AttributesAndExpiry) {
    web_fixture f;
    f.ctx.env.cookie_domain = "domain=mail.example; ";
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 stand for January 2026. The weekday
    // is given by hand, as nothing here works it out from the date; 5 is Friday.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    t.tm_wday = 5;
    EXPECT_EQ(cookie_date(t), "Fri, 02-Jan-2026 03:04:05 GMT;\n");
    // An expiry of 0 is the start of 1970, a date long past, which makes a browser drop the
    // cookie.
    EXPECT_EQ(cookie_line(f.ctx, "utok", "a@b_k", 0),
              "Set-cookie: utok=a@b_k; domain=mail.example; HttpOnly; SameSite=Strict; expires=Thu, 01-Jan-1970 00:00:00 GMT;\n");
    // The attributes depend on the cookie's name: brsid stays readable for scripts, brssig gets
    // HttpOnly, and the utok cookies also get SameSite=Strict in place of Lax.
    EXPECT_EQ(cookie_attributes(f.ctx, "brsid"), "domain=mail.example; SameSite=Lax; ");
    EXPECT_EQ(cookie_attributes(f.ctx, "brssig"), "domain=mail.example; HttpOnly; SameSite=Lax; ");
    // With an https scheme the Secure attribute is added, which keeps the cookie off plain
    // connections.
    f.ctx.env.scheme = "https://";
    EXPECT_EQ(cookie_attributes(f.ctx, "utokc"), "domain=mail.example; HttpOnly; Secure; SameSite=Strict; ");
    // A value never ends the line early.
    EXPECT_EQ(cookie_line(f.ctx, "brsid", "a\r\nSet-cookie: x=1", 0).find('\r'), std::string::npos);
    // "Set-cookie: " is 12 characters long, so position 12 means that the emptied cookie follows
    // the header name directly.
    EXPECT_EQ(cookie_clear_token(f.ctx).find("utok=; domain=mail.example; HttpOnly; Secure; SameSite=Strict; expires=Thu, 01-Jan-1970"), 12u);
}

TEST(Login, CodesAndLineEnds) {
    // Codes differ from call to call, so a single try would prove little. Each has to be positive
    // and must not decode to 0.
    for (int i = 0; i < 50; ++i) {
        int code = tcode_fresh();
        EXPECT_GT(code, 0);
        EXPECT_NE(tdecode(std::to_string(code)), 0) << code;
    }
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc  ", "abc"}, {"ab\r\ncd", "ab"}, {"ab \ncd", "ab"}, {"\nx", ""}, {"a b", "a b"}};
    // The text is cut at the first line end and then loses its trailing blanks: "ab \ncd" gives
    // "ab". Blanks inside the line stay.
    for (auto& c : cases) {
        std::string t = c.in;
        trim_line_end(t);
        EXPECT_EQ(t, c.out) << c.in;
    }
}

// The mailbox name is what stands before the last "@", so a mailbox that is itself an address
// keeps its own domain. Prefix and suffix are taken off as well: "pr_jo-x" becomes "jo".
TEST(Account, MailboxNameAndSenderAddress) {
    logged_in f("jo@pop.example");
    EXPECT_EQ(user_mailbox_name(f.ctx, "jo@pop.example"), "jo");
    EXPECT_EQ(user_mailbox_name(f.ctx, "jo@corp.example@pop.example"), "jo@corp.example");
    ini_set(f.ctx.ini, setting::prefix, "pr_");
    ini_set(f.ctx.ini, setting::suffix, "-x");
    EXPECT_EQ(user_mailbox_name(f.ctx, "pr_jo-x@pop.example"), "jo");
    // Emptied again so that the sender checks below run without them.
    ini_set(f.ctx.ini, setting::prefix, "");
    ini_set(f.ctx.ini, setting::suffix, "");
    // Without a reply: the mailbox name at the mail domain.
    EXPECT_EQ(user_from_address(f.ctx), "jo@pop.example");
    // A reply item with two '@' outside quotes is cut at the second.
    form_put(f.ctx, "reply", "jo@a.example@b.example");
    EXPECT_EQ(user_from_address(f.ctx), "jo@a.example");
    form_put(f.ctx, "reply", "\"x@y\" <jo@a.example>");
    EXPECT_EQ(user_from_address(f.ctx), "\"x@y\" <jo@a.example>");
    // The reply item from the form is still set, but with this setting it no longer counts and the
    // address built from the account is used.
    ini_set(f.ctx.ini, setting::replyto_fixed, "true");
    EXPECT_EQ(user_from_address(f.ctx), "jo@pop.example");
}

TEST(Account, ValidUserFilter) {
    web_fixture f;
    // Without a valid_user setting everybody passes.
    EXPECT_EQ(valid_user_check(f.ctx, "ann", "Ann@h"), 1);
    // A name has to match a pattern and must not match one with "!": "admin" fits "a*" but is
    // refused by "!adm*", and "bob" fits nothing.
    ini_set(f.ctx.ini, setting::valid_user, "a*,!adm*");
    EXPECT_EQ(valid_user_check(f.ctx, "ann", "ann@h"), 1);
    EXPECT_EQ(valid_user_check(f.ctx, "admin", "admin@h"), 0);
    EXPECT_EQ(valid_user_check(f.ctx, "bob", "bob@h"), 0);
    // A file in the template directory: first words against the lower-cased login, which stays as given.
    ini_set(f.ctx.ini, setting::templates, f.dir.string());
    f.write_file("users.txt", "ann@h comment\n  bob@h\n");
    ini_set(f.ctx.ini, setting::valid_user, "@users.txt");
    std::string login = "ANN@H";
    EXPECT_EQ(valid_user_check(f.ctx, "ANN", login), 1);
    EXPECT_EQ(login, "ANN@H");
    EXPECT_EQ(valid_user_check(f.ctx, "bob", "bob@h"), 1);
    EXPECT_EQ(valid_user_check(f.ctx, "cy", "cy@h"), 0);
    // A missing file, an empty file name and a name with "../" all refuse ann@h, whom the list
    // above let in. A list that can't be used must not open the door to everybody.
    for (const char* v : {"@missing.txt", "@", "@../users.txt"}) {
        ini_set(f.ctx.ini, setting::valid_user, v);
        EXPECT_EQ(valid_user_check(f.ctx, "ann", "ann@h"), 0) << v;
    }
}

TEST(Account, RemoveTreeKeepsDotFiles) {
    web_fixture f;
    namespace fs = std::filesystem;
    // The parent "n_a" is part of the test: it holds just this one user, so it is empty once the
    // user's directory is gone.
    const fs::path base = f.dir / "n_a" / "ann@h";
    fs::create_directories(base / "0");
    f.write_file("n_a/ann@h/user.dat", "x");
    f.write_file("n_a/ann@h/0/index.dat", "x");
    EXPECT_EQ(remove_tree(f.ctx, base.string()), 1);
    EXPECT_FALSE(fs::exists(base));
    EXPECT_FALSE(fs::exists(f.dir / "n_a"));  // the empty hash level goes too
    fs::create_directories(base);
    f.write_file("n_a/ann@h/.keep", "x");
    // The result 0 tells the caller that the directory is still there, because the file with the
    // leading dot was left in it.
    EXPECT_EQ(remove_tree(f.ctx, base.string()), 0);
    EXPECT_TRUE(fs::exists(base / ".keep"));
}

TEST(PageVars, LoggedOutRequireCookiesPortAndReply) {
    logged_in f;
    f.ctx.login.page_token = "ann@pop.example_k";
    f.ctx.env.server = "mail.example";
    f.ctx.env.port = 8080;
    // Both variables are set before the call to see which values tpl_set_standard_vars overwrites;
    // these two have to survive it.
    var_set(f.ctx, "reply", "set by a handler");
    var_set(f.ctx, "cookie_set", "earlier");
    // The minus sign isn't part of the field name; it sets the direction, here to "ascending".
    f.s.sort_on = "-date";
    tpl_set_standard_vars(f.ctx);
    EXPECT_EQ(var_get(f.ctx, "utoken"), "ann%40pop.example_k");
    EXPECT_EQ(var_get(f.ctx, "server"), "mail.example:8080");
    EXPECT_EQ(var_get(f.ctx, "vhost_port"), ":8080");
    EXPECT_EQ(var_get(f.ctx, "reply"), "set by a handler");
    EXPECT_EQ(var_get(f.ctx, "from"), "ann@pop.example");
    EXPECT_EQ(var_get(f.ctx, "cookie_set"), "earlier");  // no persistent cookie: left alone
    EXPECT_EQ(var_get(f.ctx, "sort_field"), "date");
    EXPECT_EQ(var_get(f.ctx, "sort_direction"), "ascending");
    EXPECT_EQ(var_get(f.ctx, "user"), "ann");
    EXPECT_EQ(var_get(f.ctx, "b_list"), "/cgi-bin/quorbane?cmd=list&amp;utoken=ann%40pop.example_k");
    // The page token is still in place, so the empty utoken below comes from this flag alone. The
    // second call also has to overwrite the value set by the first.
    f.ctx.session.page_logged_out = true;
    tpl_set_standard_vars(f.ctx);
    EXPECT_EQ(var_get(f.ctx, "utoken"), "");
    EXPECT_EQ(var_get(f.ctx, "logged_out"), "true");
}

// Each of these values can carry markup typed in by a user or sent by the browser, and has to
// reach the page variables escaped.
TEST(PageVars, RequestValuesAreEscaped) {
    logged_in f;
    f.ctx.env.user_agent = "<script>x</script>";
    f.s.real_name = "A & <B>";
    f.s.pop[0].host = "pop.example";
    // The quote and bracket would close an attribute and its tag if they reached the account list
    // unescaped.
    f.s.pop[0].user = "ann\"><x";
    f.s.pop[1].host = "other.example";
    f.s.pop[1].user = "<b>";
    form_put(f.ctx, "docmd", "cmd=show&page=<x>");
    ini_set(f.ctx.ini, setting::require_cookies, "true");
    var_set(f.ctx, "utoken", "");
    // A token is present, so an empty utoken at the end shows that the cookie setting held it
    // back.
    f.ctx.login.page_token = "t";
    tpl_set_standard_vars(f.ctx);
    EXPECT_EQ(var_get(f.ctx, "user_agent"), "&lt;script&gt;x&lt;/script&gt;");
    EXPECT_EQ(var_get(f.ctx, "real_name"), "A &amp; &lt;B&gt;");
    EXPECT_EQ(var_get(f.ctx, "docmd").find('<'), std::string::npos);
    EXPECT_EQ(var_get(f.ctx, "utoken"), "");  // require_cookies: not set here
    const std::string& pl = var_get(f.ctx, "poplist");
    EXPECT_EQ(pl.find("<b>"), std::string::npos);
    EXPECT_NE(pl.find("&lt;b&gt;@other.example"), std::string::npos);
    // Looks for the raw sequence, which must not be in the list in any place.
    EXPECT_EQ(pl.find("\"><x"), std::string::npos);
}
