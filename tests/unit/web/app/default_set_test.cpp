// The default template set rendered through the engine as the program will
// render it: every page in HTML and WML, with the separator the set is
// written for, checked for leftovers of the template language, balanced
// markup and the fields the handlers need.
#include <gtest/gtest.h>

#include <set>

#include "tests/unit/web/page/tpl_fixture.h"

namespace {

// The real templates of the source tree, not copies made for the test, so an edit to a template is
// checked by the next run. QB_SOURCE_DIR has to be defined by the build.
const std::string set_dir = std::string(QB_SOURCE_DIR) + "/templates/default";

// Tags open and close in order (void elements and "/>" excepted).
std::string unbalanced(const std::string& page) {
    // Elements that never get a closing tag and so must not go on the stack; postfield is the WML
    // one.
    static const std::set<std::string> void_tags = {"meta", "input", "br", "link", "img", "hr", "postfield"};
    std::vector<std::string> stack;
    for (std::size_t i = page.find('<'); i != std::string::npos; i = page.find('<', i + 1)) {
        // Declarations and comments are not tags. The search goes on right after this "<", so
        // markup inside a comment is still read as tags.
        if (page.compare(i, 2, "<!") == 0 || page.compare(i, 2, "<?") == 0) continue;
        // The tag ends at the first ">", even one inside a quoted attribute value, so the
        // templates have to write that character as an entity there.
        std::size_t end = page.find('>', i);
        if (end == std::string::npos) return "unterminated tag";
        std::string tag = page.substr(i + 1, end - i - 1);
        const bool closing = !tag.empty() && tag[0] == '/';
        const bool self = !tag.empty() && tag.back() == '/';
        std::string name = tag.substr(closing ? 1 : 0);
        // Cuts the attributes and a trailing slash off: "/form" gives "form" with closing set, and
        // "option value=..." gives "option".
        name = name.substr(0, name.find_first_of(" \n/"));
        if (closing) {
            // A closing tag must match the innermost open one. For "<b><i></b>" the stack ends in
            // "i", so the result is "unexpected </b>".
            if (stack.empty() || stack.back() != name) return "unexpected </" + name + ">";
            stack.pop_back();
        } else if (!self && !void_tags.count(name)) {
            stack.push_back(name);
            // Style rules are not markup. Stopping one character short lets the loop's next
            // search, from i + 1, land on "</style>" itself. If that tag is missing, the search
            // starts at npos, the loop ends and the style element is reported as unclosed.
            if (name == "style") i = page.find("</style>", i) - 1;
        }
    }
    return stack.empty() ? "" : "unclosed <" + stack.back() + ">";
}

// Owns copies of the page text and the engine's log, because the fixture that held them is gone
// when render returns.
struct rendered {
    std::string out;
    std::vector<std::string> log;
};

// Renders one page with the full set of variables the tests expect. The engine belongs to the
// local fixture, and the settings are filled in before make() is called on it.
rendered render(const std::string& page, bool wml, bool logged_in) {
    tpl_fixture f;
    f.wml = wml;
    f.settings["templates"] = set_dir;
    f.settings["separator"] = "||";
    tpl_engine& e = f.make();
    e.var_set("action", "/cgi-bin/quorbane");
    e.var_set("product", "quorbane 2.8e");
    e.var_set("copyright", "quorbane web mail");
    e.var_set("tcode", "424242");
    // Already escaped for HTML: var_set values reach the page as they are, which is why the
    // "&amp;" forms are searched for unchanged later on.
    e.var_set("docmd", "cmd=show&amp;page=list&amp;utoken=jo%40x_ab&amp;vhost=");
    // The token is the sole difference between a logged-in and a logged-out rendering here; the
    // templates choose their branches by it.
    if (logged_in) e.var_set("utoken", "jo%40x_ab");
    // Text as a visitor might send it. Unlike var_set, this call has the value escaped on output,
    // so the quote and brackets appear as "&quot;&gt;&lt;b&gt;" and cannot end the attribute they
    // stand in.
    e.var_set_request("fuser", "jo\"><b>");
    e.var_set("pre_error", "Login timed out after 61 mins, please login again");
    e.tpl_show(page);
    return {f.out, f.log};
}

class DefaultSet : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(DefaultSet, RendersCleanly) {
    const auto& [page, wml] = GetParam();
    for (bool logged_in : {false, true}) {
        rendered r = render(page, wml, logged_in);
        // The engine logs what it could not process, so even a page that looks right fails if
        // anything was logged.
        EXPECT_TRUE(r.log.empty()) << page << ": " << (r.log.empty() ? "" : r.log[0]);
        EXPECT_EQ(r.out.find("||"), std::string::npos) << page;
        EXPECT_EQ(r.out.find("%%"), std::string::npos) << page;
        EXPECT_EQ(r.out.find("Include file missing"), std::string::npos) << page;
        EXPECT_EQ(r.out.find("Cannot open"), std::string::npos) << page;
        EXPECT_EQ(unbalanced(r.out), "") << page << (wml ? ".wml" : ".tpl");
        if (wml) {
            // An XML declaration is valid only at the very first byte, so no leading blank is
            // tolerated here, whereas the HTML branch skips spaces and line breaks first.
            EXPECT_TRUE(r.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << page;
        } else {
            std::size_t start = r.out.find_first_not_of(" \n");
            // The 15 is the length of "<!DOCTYPE html>". For a page of nothing but blanks, start
            // is npos and compare throws, which also fails the test.
            EXPECT_EQ(r.out.compare(start, 15, "<!DOCTYPE html>"), 0) << page;
            EXPECT_NE(r.out.find("<meta name=\"viewport\""), std::string::npos) << page;
            EXPECT_EQ(r.out.find("<script"), std::string::npos) << page;
            EXPECT_EQ(r.out.find("http://"), std::string::npos) << page;
            EXPECT_EQ(r.out.find("https://"), std::string::npos) << page;
        }
    }
}

// 18 pages times two formats gives 36 tests, each rendering its page logged out and logged in. A
// new page has to be added to this list to get these checks.
INSTANTIATE_TEST_SUITE_P(Pages, DefaultSet,
                         ::testing::Combine(::testing::Values("login", "logout", "error", "frame", "menubar", "help", "list",
                                                              "stub", "ok", "trash", "pick", "keylist", "keymake", "child",
                                                              "keyread", "ch_pass", "config", "rejsel"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // format is joined on with an underscore, as in "ch_pass_wml".
                             return std::get<0>(info.param) + (std::get<1>(info.param) ? "_wml" : "_html");
                         });

TEST(DefaultSetPages, LoginForm) {
    rendered r = render("login", false, false);
    for (const char* needle :
         {"<form class=\"box\" method=\"post\" action=\"/cgi-bin/quorbane\"", "name=\"cmd\" value=\"login\"",
          "name=\"tcode\" value=\"424242\"", "name=\"user\" value=\"jo&quot;&gt;&lt;b&gt;\"", "name=\"pass\"",
          "name=\"setcookie\"", "Login timed out after 61 mins"})
        EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
    // In WML the typed fields are variables of the deck, and $(user) and $(pass) carry them into
    // the post; a missing reference would send the form without that entry.
    rendered w = render("login", true, false);
    for (const char* needle : {"<go method=\"post\" href=\"/cgi-bin/quorbane\" accept-charset=\"UTF-8\">", "value=\"424242\"", "$(user)",
                               "$(pass)", "value=\"jo&quot;&gt;&lt;b&gt;\""})
        EXPECT_NE(w.out.find(needle), std::string::npos) << needle;
}

// The password form posts what the change needs, in HTML and WML alike,
// and the settings page offers it for the mailbox and each other account shown.
TEST(DefaultSetPages, PasswordFormAndItsButtons) {
    for (bool wml : {false, true}) {
        tpl_fixture f;
        f.wml = wml;
        f.settings["templates"] = set_dir;
        f.settings["separator"] = "||";
        tpl_engine& e = f.make();
        e.var_set("action", "/cgi-bin/quorbane");
        e.var_set("utoken", "jo%40x_ab");
        e.var_set("ctoken", "c7");
        e.var_set("pop_name", "mail.example.test");
        // Given already escaped and expected back exactly so; a second escaping would turn it into
        // "jo&amp;amp;co" and the posted account name would no longer match.
        e.var_set("pop_user", "jo&amp;co");
        e.tpl_show("ch_pass");
        const std::string& out = f.out;
        const char* post = wml ? "<go method=\"post\" href=\"/cgi-bin/quorbane\" accept-charset=\"UTF-8\">" : "<form class=\"box\" method=\"post\" action=\"/cgi-bin/quorbane\" accept-charset=\"UTF-8\">";
        const std::size_t form = out.find(post);
        ASSERT_NE(form, std::string::npos) << out;
        // The search starts at the form's opening tag, so a field placed before the form, which
        // would not be posted with it, does not count.
        for (const char* field : {"\"utoken\" value=\"jo%40x_ab\"", "\"ctok\" value=\"c7\"",
                                  "\"pop_name\" value=\"mail.example.test\"", "\"pop_user\" value=\"jo&amp;co\"",
                                  "\"old_pass\"", "\"new_pass1\"", "\"new_pass2\"", "\"do_ch_pass\""})
            EXPECT_NE(out.find(field, form), std::string::npos) << field << (wml ? " (wml)" : "");
        if (wml)
            for (const char* typed : {"$(old_pass)", "$(new_pass1)", "$(new_pass2)"})
                EXPECT_NE(out.find(typed), std::string::npos) << typed;

        tpl_fixture g;
        g.wml = wml;
        g.settings["templates"] = set_dir;
        g.settings["separator"] = "||";
        tpl_engine& ge = g.make();
        ge.var_set("utoken", "jo%40x_ab");
        // Slots 0 and 2 are filled and 1 and 3 left out, so the buttons must follow the slot
        // numbers rather than a running count of the accounts shown.
        ge.var_set("pop_name0", "mail.example.test");
        ge.var_set("pop_name2", "other.example.test");
        ge.tpl_show("config");
        for (const char* shown : {"\"pass0\"", "\"pass2\""}) EXPECT_NE(g.out.find(shown), std::string::npos) << shown;
        for (const char* hidden : {"\"pass1\"", "\"pass3\""}) EXPECT_EQ(g.out.find(hidden), std::string::npos) << hidden;
    }
}

TEST(DefaultSetPages, FrameLoadsTheCommand) {
    rendered r = render("frame", false, true);
    // The frame's address is built from the action and the docmd variable, joined by a question
    // mark.
    EXPECT_NE(r.out.find("src=\"/cgi-bin/quorbane?cmd=show&amp;page=list&amp;utoken=jo%40x_ab&amp;vhost=\""),
              std::string::npos);
    EXPECT_NE(r.out.find("src=\"/cgi-bin/quorbane?cmd=menubar&amp;utoken=jo%40x_ab\""), std::string::npos);
}

// The error page: logged in, the error as an alert and the way back; logged
// out, one sentence first, the details below and the login form again with
// the name as typed.
TEST(DefaultSetPages, ErrorShowsTheError) {
    for (bool logged_in : {false, true}) {
        tpl_fixture f;
        f.settings["templates"] = set_dir;
        f.settings["separator"] = "||";
        // The pending error is finished HTML, with its own entities and a line break tag, and has
        // to reach the page without another escaping.
        f.pending = "E21: Cannot open folder &lt;x&gt;<br>";
        tpl_engine& e = f.make();
        e.var_set("action", "/cgi-bin/quorbane");
        if (logged_in) {
            e.var_set("utoken", "jo%40x_ab");
        } else {
            e.var_set("tcode", "424242");
            e.var_set_request("fuser", "jo\"><b>");
        }
        e.tpl_show("error");
        EXPECT_NE(f.out.find("role=\"alert\""), std::string::npos);
        EXPECT_EQ(f.out.find("could not be completed"), std::string::npos);
        if (logged_in) {
            EXPECT_NE(f.out.find("<p>E21: Cannot open folder &lt;x&gt;<br></p>"), std::string::npos) << f.out;
            EXPECT_NE(f.out.find("cmd=list&amp;fld=0&amp;utoken=jo%40x_ab"), std::string::npos);
            EXPECT_EQ(f.out.find("name=\"pass\""), std::string::npos);
        } else {
            const std::size_t sentence = f.out.find("<p>You are not logged in: log in again to go on.</p>");
            const std::size_t details = f.out.find("<p>Details: E21: Cannot open folder &lt;x&gt;<br></p>");
            const std::size_t form = f.out.find("<form class=\"box\" method=\"post\"");
            ASSERT_NE(sentence, std::string::npos) << f.out;
            // A missing text gives npos, the largest value. Missing details pass this comparison
            // but fail the next one; a missing form passes both and is caught by the field
            // searches below, which then start at npos.
            EXPECT_LT(sentence, details);
            EXPECT_LT(details, form);
            for (const char* field : {"name=\"tcode\" value=\"424242\"", "name=\"user\" value=\"jo&quot;&gt;&lt;b&gt;\"",
                                      "name=\"pass\"", "name=\"checknew\" value=\"on\"", "name=\"nflogin\""})
                EXPECT_NE(f.out.find(field, form), std::string::npos) << field;
        }
    }
}

// What the pages offer are commands the dispatcher routes, by the method
// each is routed for: the list's buttons and its folder choice post to the
// program; navigation and paging are links.
TEST(DefaultSetPages, ListAndFoldersReachTheFolderCommands) {
    rendered list = render("list", false, true);
    // Filled by the list page for a folder of 12 messages.
    tpl_fixture f;
    f.settings["templates"] = set_dir;
    f.settings["separator"] = "||";
    tpl_engine& e = f.make();
    e.var_set("action", "/cgi-bin/quorbane");
    e.var_set("utoken", "jo%40x_ab");
    e.var_set("folder", "Inbox");
    e.var_set("fld", "0");
    e.var_set("nitems", "12");
    e.var_set("pages", "2");
    e.var_set("page_num", "1");
    e.var_set("upto", "11");
    e.var_set("b_list_next", "/cgi-bin/quorbane?cmd=list&amp;upto=1&amp;utoken=jo%40x_ab&amp;fld=0");
    // The value begins and ends inside an option element: the template has already opened the one
    // with value 0, and the text closes it and opens the next.
    e.var_set("fldlist", "Inbox</option>\n<option value=\"3\">Work");
    e.tpl_show("list");
    const std::string& out = f.out;
    EXPECT_NE(out.find("<h1>Inbox</h1>"), std::string::npos) << out;
    const std::size_t form = out.find("<form method=\"post\" action=\"/cgi-bin/quorbane\" accept-charset=\"UTF-8\">");
    ASSERT_NE(form, std::string::npos) << out;
    for (const char* needle : {"name=\"utoken\" value=\"jo%40x_ab\"", "name=\"fld\" value=\"0\"",
                               "<label for=\"dstfld\">", "<select id=\"dstfld\" name=\"dstfld\"><option value=\"0\">Inbox</option>",
                               "name=\"movesel\"", "name=\"copysel\"", "name=\"delsel\"", "name=\"rejsel\"",
                               "set_allsel=1"})
        EXPECT_NE(out.find(needle, form), std::string::npos) << needle;
    // Counts occurrences, since a plain find could not tell one row of buttons from the two the
    // page should have.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("name=\"movesel\""), 2u);  // above and below the list
    EXPECT_EQ(count(">Older</a>"), 2u);
    EXPECT_EQ(count("Page 1 of 2"), 2u);
    for (const char* link : {"?cmd=checknew&amp;utoken=jo%40x_ab", "?cmd=list&amp;page=folders&amp;utoken=jo%40x_ab",
                             "?cmd=config&amp;utoken=jo%40x_ab", "?cmd=send&amp;utoken=jo%40x_ab",
                             "?cmd=list&amp;fld=0&amp;utoken=jo%40x_ab", "?cmd=logout&amp;utoken=jo%40x_ab"})
        EXPECT_NE(out.find(link), std::string::npos) << link;
    // Nothing that is not built yet.
    for (const char* unbuilt : {"cmd=item"}) EXPECT_EQ(out.find(unbuilt), std::string::npos) << unbuilt;
    // An empty folder says so and offers no buttons.
    tpl_fixture g;
    g.settings["templates"] = set_dir;
    g.settings["separator"] = "||";
    tpl_engine& ge = g.make();
    // With the count at 0 the page has to take its other branch, without the move button.
    ge.var_set("nitems", "0");
    ge.tpl_show("list");
    EXPECT_NE(g.out.find("No messages in this folder."), std::string::npos);
    EXPECT_EQ(g.out.find("name=\"movesel\""), std::string::npos);

    rendered folders = render("folders", false, true);
    for (const char* needle : {"name=\"newname\"", "name=\"fld_create\"", "name=\"cmd\" value=\"empty_trash\"",
                               "<caption>Your folders</caption>", "<th scope=\"col\">Folder</th>"})
        EXPECT_NE(folders.out.find(needle), std::string::npos) << needle;
    rendered login = render("login", false, false);
    // The box for checking new mail is ticked from the start on a first login page.
    EXPECT_NE(login.out.find("<input type=\"checkbox\" name=\"checknew\" value=\"on\" checked>"), std::string::npos);
}

}  // namespace
