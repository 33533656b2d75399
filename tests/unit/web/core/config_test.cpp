#include "web/core/config.h"
#include "lib/decimal.h"

#include <gtest/gtest.h>

#include "tests/unit/web/web_fixture.h"

TEST(Config, TableHoldsEveryNameInOrder) {
    // A new setting changes this count, and also the index of hide_key below if it is put in front
    // of it.
    EXPECT_EQ(setting_count, 176);
    EXPECT_EQ(ini_name(setting::templates), "templates");
    EXPECT_EQ(ini_name(setting::old_on_read), "old_on_read");
    EXPECT_EQ(ini_name(setting::testweb2_password), "testweb2_password");
    EXPECT_EQ(ini_name_index("templates"), 0);
    EXPECT_EQ(ini_name_index("hide_key"), 173);
    // "@pop" and "allow../" can't be C++ names, so their enum constants are spelled differently
    // and the table has to tie the two together.
    EXPECT_EQ(ini_name_index("@pop"), static_cast<int>(setting::at_pop));
    EXPECT_EQ(ini_name_index("allow../"), static_cast<int>(setting::allow_dotdot_slash));
    // The lookup compares letter case exactly and answers -1 for a name it doesn't know.
    EXPECT_EQ(ini_name_index("Templates"), -1);
    // Going from number to name and back finds two kinds of slip: a name that stands twice, and a
    // table that is out of step with the enum.
    for (int i = 0; i < setting_count; ++i)
        EXPECT_EQ(ini_name_index(ini_name(static_cast<setting>(i))), i) << ini_name(static_cast<setting>(i));
}

// Only "true", in capitals too, and "1" count as true; "yes" does not. For numbers, leading blanks
// are skipped and reading stops at the first character that is no digit, so " 42x" is 42 and a
// text without digits is 0.
TEST(Config, BooleanAndNumberRules) {
    struct {
        const char* v;
        bool b;
        long n;
    } cases[] = {{"true", true, 0}, {"TRUE", true, 0}, {"1", true, 1},     {"yes", false, 0},
                 {"", false, 0},    {" 42x", false, 42}, {"-5", false, -5}, {"+7", false, 7}};
    for (auto& c : cases) {
        EXPECT_EQ(text_true(c.v), c.b) << c.v;
        EXPECT_EQ(dec_long(c.v), c.n) << c.v;
    }
}

// Directories, the extension and any path behind the script are dropped: "/cgi-bin/q.cgi/a/b"
// gives "q". Backslashes separate directories too. If no name is left, the result is "brisel".
TEST(Config, BaseNameFromScriptName) {
    struct {
        const char* script;
        const char* base;
    } cases[] = {
        {"/cgi-bin/quorbane", "quorbane"},  {"/cgi-bin/quorbane.cgi", "quorbane"},
        {"/cgi-bin/q.cgi/a/b", "q"},        {"/cgi-bin/quorbane.cgi/x", "quorbane"},
        {"/cgi-bin/", "brisel"},            {"", "brisel"},
        {"C:\\web\\mail.exe", "mail"},      {"plain", "plain"},
    };
    for (auto& c : cases) EXPECT_EQ(base_name_of(c.script), c.base) << c.script;
}

TEST(Config, MissingFileWritesHeaderAndLogsBothMessages) {
    web_fixture f;
    EXPECT_EQ(ini_read(f.ctx, f.path("nothing")), 0);
    EXPECT_TRUE(f.ctx.page.header_sent);
    EXPECT_EQ(f.output, "Content-type: text/html\n" + std::string(page_policy_lines) + "\n");  // nothing shown before the read
    // The path kept after the failure is the one under /etc, not the one passed in.
    EXPECT_EQ(f.ctx.ini.ini_path, "/etc/quorbane.ini");
    EXPECT_FALSE(f.ctx.ini.ini_loaded);
}

TEST(Config, ValuesTrimmedDefaultsAndUnset) {
    web_fixture f;
    // The text mixes both kinds of line end, extra blanks and a name in capitals. Such a name is
    // accepted in the file, although ini_name_index itself insists on the exact case.
    ASSERT_EQ(f.read_ini("# comment\n"
                         "  POPHOST   mail.example.org  \r\n"
                         "pagesize\r\n"
                         "fetch_min 0\n"
                         "ipcheck    \n"
                         "reply_prefix FALSE\n"
                         "debug TRUE\n"
                         "nfs TRUE\n"
                         "send_wrap -1\n"),
              1);
    const ini_settings& ini = f.ctx.ini;
    EXPECT_EQ(ini_get(ini, setting::pophost), "mail.example.org");
    // A name without a value also counts as set, and reads as an empty string.
    EXPECT_EQ(ini_get(ini, setting::pagesize), "");
    // The text "0" is a value like any other and must not be replaced by the default, which is
    // 200.
    EXPECT_EQ(ini_get(ini, setting::fetch_min), "0");
    EXPECT_EQ(ini_get(ini, setting::ipcheck), "");  // blanks set "", no default
    EXPECT_EQ(ini_get(ini, setting::cookie_ipcheck), "3");
    // "FALSE" is stored as an empty string, which is how a setting with a default such as ">" can
    // be switched off.
    EXPECT_EQ(ini_get(ini, setting::reply_prefix), "");
    EXPECT_TRUE(ini_true(ini, setting::nfs));
    EXPECT_EQ(ini_number(ini, setting::send_wrap), -1);
    // This default is the script's own path, so it isn't a fixed text. ini_is_default tells it
    // from a value given in the file.
    EXPECT_EQ(ini_get(ini, setting::tqimg), "/cgi-bin/quorbane");
    EXPECT_TRUE(ini_is_default(ini, setting::tqimg));
    EXPECT_EQ(ini_get(ini, setting::user_prefix), "u_");
    EXPECT_EQ(ini_get(ini, setting::pop_busy), "try again");
    EXPECT_TRUE(ini.ini_loaded);
    EXPECT_EQ(ini_get(ini, setting::hide_key), "");
}

TEST(Config, EveryDefault) {
    web_fixture f;
    // An empty file still counts as read, and each setting then shows its default. The last two
    // rows have none and stay empty.
    ASSERT_EQ(f.read_ini(""), 1);
    struct {
        setting s;
        const char* v;
    } cases[] = {
        {setting::cookie_ipcheck, "3"},      {setting::user_prefix, "u_"},         {setting::ipcheck, "3"},
        {setting::url_newpage, "true"},      {setting::default_quota, "100000"},   {setting::default_max_dkbytes, "4000"},
        {setting::pop_timeout, "30"},        {setting::max_sends, "500"},          {setting::read_flag, "O"},
        {setting::mcache_kbytes, "10"},      {setting::default_max_dmsgs, "100"},  {setting::fetch_min, "200"},
        {setting::top, "_top"},              {setting::cache_posts, "true"},       {setting::auto_logout_mins, "60"},
        {setting::reply_prefix, ">"},        {setting::force_primary, "true"},     {setting::utok_cookie, "true"},
        {setting::lock_old, "300"},          {setting::lock_wait, "5"},            {setting::pop_retry, "1"},
        {setting::pop_busy, "try again"},    {setting::set_charset, "true"},       {setting::quote_attached, "true"},
        {setting::lock_id, ""},              {setting::manager_password, ""},
    };
    for (auto& c : cases) EXPECT_EQ(ini_get(f.ctx.ini, c.s), c.v) << ini_name(c.s);
}

TEST(Config, VirtualHostSections) {
    web_fixture f;
    // Has to be set before the read, as the sections are chosen while the lines are gone through.
    f.ctx.env.server = "mail.example.org";
    ASSERT_EQ(f.read_ini("pophost base\n"
                         "vhost Mail.Example.Org\n"
                         "pophost capitals\n"
                         "vend\n"
                         "vhost mail.example.org\n"
                         "smtphost mine\n"
                         "vhost other.example.org\n"
                         "smtphost other\n"
                         "unknown_name x\n"
                         "vhost\n"
                         "domain never\n"
                         "vend\n"
                         "helpemail after\n"),
              1);
    const ini_settings& ini = f.ctx.ini;
    // The section for "Mail.Example.Org" doesn't apply, since section names are compared with
    // their capitals, so the value from the top stays.
    EXPECT_EQ(ini_get(ini, setting::pophost), "base");
    // A new vhost line ends the section before it even without a vend, so "smtphost other" doesn't
    // overwrite this value.
    EXPECT_EQ(ini_get(ini, setting::smtphost), "mine");
    // A vhost line without a name fits no server, so its lines are skipped as well.
    EXPECT_EQ(ini_get(ini, setting::domain), "");
    EXPECT_EQ(ini_get(ini, setting::helpemail), "after");
    // The unknown name lay in a section that does not apply: no message.
    EXPECT_TRUE(f.output.empty());
}

TEST(Config, UnknownNameWritesHeaderAndShowsFromSecondRead) {
    web_fixture f;
    f.write_file("quorbane.ini", "pophost a\nbogus_name 1\n");
    ASSERT_EQ(ini_read(f.ctx, f.path("quorbane")), 1);
    EXPECT_EQ(f.output, "Content-type: text/html\n" + std::string(page_policy_lines) + "\n");  // written during the read
    f.output.clear();
    // Put back together with the output, so that the second read starts like a fresh page that has
    // no header yet.
    f.ctx.page.header_sent = false;
    ASSERT_EQ(ini_read(f.ctx, f.path("quorbane")), 1);
    EXPECT_NE(f.output.find("<br> Error: Unknown ini file setting line 1 {bogus_name} \n <br>"), std::string::npos)
        << f.output;
}

TEST(Config, SpecialLines) {
    web_fixture f;
    ::setenv("QB_TEST_HOST", "Virtual.Example.Org", 1);
    ::setenv("QB_TEST_BAD", "evil host/<x>", 1);
    ASSERT_EQ(f.read_ini("tpl_set 3 /srv/t3 \n"
                         "tpl_set 0 /zero\n"
                         "tpl_set 30 /thirty\n"
                         "tpl_set x /word\n"
                         "tpl_set 5 /crlf\r\n"
                         "tpl_set 7 $templates/seven\n"
                         "work a-m /srv/am\n"
                         "work n z /srv/nz\n"
                         "work incomplete\n"
                         "match subject \"!urgent\" u_flag yes please\r\n"
                         "match from \"boss\" u_boss 1\n"
                         "match from \"x\"\n"
                         "body_add  first  \n"
                         "body_add second\n"
                         "auto_login 1 http://other/ x\n"
                         "vhost_match QB_TEST_BAD\n"
                         "templates /srv/main\n"
                         "vhost_match QB_TEST_HOST\n"
                         "vhost virtual.example.org\n"
                         "domain virtual\n"
                         "vend\n"),
              1);
    ini_settings& ini = f.ctx.ini;
    // Set n is kept at index n - 1, so set 3 is found at 2. The directory is taken as written,
    // including a trailing blank or carriage return.
    EXPECT_EQ(ini.tpl_set_dirs[2], "/srv/t3 ");
    EXPECT_EQ(ini.tpl_set_dirs[4], "/crlf\r");
    // Index 0 belongs to set 1, so a line for set 0 must not end up here.
    EXPECT_EQ(ini.tpl_set_dirs[0], "");
    // A range is written as "a-m" or as two words. The line without a directory adds no entry.
    ASSERT_EQ(ini.work_ranges.size(), 2u);
    EXPECT_EQ(ini.work_ranges[0].from, "a");
    EXPECT_EQ(ini.work_ranges[0].to, "m");
    EXPECT_EQ(ini.work_ranges[1].from, "n");
    EXPECT_EQ(ini.work_ranges[1].dir, "/srv/nz");
    // The rule for "x" names no variable to set and is dropped, which leaves two.
    ASSERT_EQ(ini.match_rules.size(), 2u);
    EXPECT_EQ(ini.match_rules[0].name, "from");  // newest first
    // The "!" is taken off the pattern and kept as the negate flag.
    EXPECT_EQ(ini.match_rules[1].pattern, "urgent");
    EXPECT_EQ(ini.match_rules[1].negate, 1);
    EXPECT_EQ(ini.match_rules[1].var, "u_flag");
    EXPECT_EQ(ini.match_rules[1].value, "yes please");
    EXPECT_EQ(ini_get(ini, setting::body_add), "first\r\nsecond");
    ASSERT_EQ(ini.auto_login_lines.size(), 1u);
    EXPECT_EQ(ini.auto_login_lines[0], "1 http://other/ x");
    // vhost_match names an environment variable that holds the server name. The first value has a
    // blank and a slash and is refused; the second is put into lower case. That line has to stand
    // above the vhost line, or the section with the domain would not apply.
    EXPECT_EQ(f.ctx.env.server, "virtual.example.org");
    EXPECT_EQ(ini_get(ini, setting::domain), "virtual");

    f.ctx.user.tpl_set = 7;
    // The templates line stands well below the one for set 7, so "$templates" can't be resolved
    // while that line is being read. The directory with the name filled in is then kept in the
    // table.
    EXPECT_EQ(tpl_dir(f.ctx), "/srv/main/seven");
    EXPECT_EQ(ini.tpl_set_dirs[6], "/srv/main/seven");
    f.ctx.user.tpl_set = 1;
    // Set 1 has no directory of its own, so the main one is used.
    EXPECT_EQ(tpl_dir(f.ctx), "/srv/main");

    // The second read starts body_add afresh.
    ASSERT_EQ(ini_read(f.ctx, f.path("quorbane")), 1);
    EXPECT_EQ(ini_get(ini, setting::body_add), "first\r\nsecond");
}

TEST(Config, LongLineIsCutNotSplit) {
    web_fixture f;
    std::string longv(700, 'a');
    // The replacement is as long as what it replaces, so the value stays at 700 characters, with
    // the word "domain" from position 601. If the rest of a long line were read as a line of its
    // own, that word could be taken for a setting.
    longv.replace(600, 8, " domain ");
    ASSERT_EQ(f.read_ini("valid_user " + longv + "\nhelpemail h\n"), 1);
    EXPECT_EQ(ini_get(f.ctx.ini, setting::valid_user).size(), ini_value_max);
    EXPECT_EQ(ini_get(f.ctx.ini, setting::domain), "");
    EXPECT_TRUE(f.output.empty());  // no "Unknown ini file setting" for the tail
}

TEST(Config, PophostKeptAsideAndRequireCookies) {
    web_fixture f;
    // Set before the read, to show that require_cookies also takes away a token that is already
    // there.
    f.ctx.login.page_token = "user_00";
    ASSERT_EQ(f.read_ini("pophost p\noriginal_pophost p\nrequire_cookies true\n"), 1);
    EXPECT_EQ(f.ctx.ini.pophost, "p");
    // The value given is the same as pophost, so nothing is kept aside.
    EXPECT_EQ(f.ctx.ini.original_pophost, "");
    EXPECT_TRUE(f.ctx.ini.page_token_off);
    EXPECT_EQ(f.ctx.login.page_token, "");
}

// A host must be in lower case and free of blanks, slashes and line ends. A port is optional, but
// the colon needs digits behind it and a name in front: "x:", ":80" and "x:8a" all fail.
TEST(Config, ServerNameCheck) {
    struct {
        const char* h;
        bool ok;
    } cases[] = {{"mail.example.org", true}, {"a-b.c:8080", true}, {"", false},        {"Mail.org", false},
                 {"a b", false},             {"x/y", false},        {"x:", false},      {":80", false},
                 {"x:8a", false},            {"x\r\n", false}};
    for (auto& c : cases) EXPECT_EQ(server_name_acceptable(c.h), c.ok) << c.h;
}

TEST(Config, ShippedSampleHoldsOnlyKnownNamesAndNoSecrets) {
    web_fixture f;
    std::ifstream in(std::string(QB_SOURCE_DIR) + "/scripts/quorbane-demo.ini");
    ASSERT_TRUE(in);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    f.ctx.ini.ini_loaded = true;  // show any unknown-name message on the page
    ASSERT_EQ(f.read_ini(text), 1);
    EXPECT_TRUE(f.output.empty()) << f.output;
    const ini_settings& ini = f.ctx.ini;
    for (setting s : {setting::manager_password, setting::hide_key, setting::testweb_password,
                      setting::testweb2_password})
        EXPECT_EQ(ini_get(ini, s), "") << ini_name(s);
    EXPECT_TRUE(ini_true(ini, setting::notest));
    for (setting s : {setting::dump, setting::outlog, setting::enable_die}) EXPECT_FALSE(ini_true(ini, s));
    EXPECT_NE(ini_get(ini, setting::debug), "true");
    EXPECT_TRUE(ini_true(ini, setting::set_charset));
    EXPECT_EQ(ini_get(ini, setting::copy_name), "Sent");
    EXPECT_EQ(ini_get(ini, setting::waste_name), "Trash");
}
