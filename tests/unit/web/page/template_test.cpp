/*
 * Exercises the template engine from its variable store up to whole pages and started programs.
 * Where an engine is needed, tpl_fixture usually builds it, and its host collects the output,
 * errors and header counts that the expectations read. Variables go in through setters that differ
 * in what they escape, are looked up during substitution, and reach the output when tpl_show
 * renders a file. The escape hooks are shared by the whole process, so tests that install them
 * depend on the engine's end or a reset to take them away again.
 */
#include "web/page/template.h"

#include <gtest/gtest.h>

#include "lib/lang.h"
#include "lib/report.h"
#include "tests/unit/web/page/tpl_fixture.h"

namespace {

class Store : public ::testing::Test {
protected:
    tpl_fixture f;
    // Refers to f.log, so f has to be declared first; messages logged later show up here without a
    // copy.
    std::vector<std::string>& errors = f.log;  // "error: " + message
    void SetUp() override { f.make(); }
    void TearDown() override { escape_reset(); }
};

TEST_F(Store, OriginsAndEscaping) {
    tpl_engine& e = *f.engine;
    e.var_set("p", "<b>kept</b>");
    e.var_set_request("r", "<i>\"x\" & y</i>");
    // The user setter takes text that is already escaped; escaping it again would turn "&lt;" into
    // "&amp;lt;".
    e.var_set_user("u", "&lt;already&gt;");
    EXPECT_EQ(e.var_get("p"), "<b>kept</b>");
    EXPECT_EQ(e.var_get("r"), "&lt;i&gt;&quot;x&quot; &amp; y&lt;/i&gt;");
    EXPECT_EQ(e.var_get("u"), "&lt;already&gt;");
    EXPECT_EQ(e.var_origin_of("p"), var_origin::program);
    EXPECT_EQ(e.var_origin_of("r"), var_origin::request);
    EXPECT_EQ(e.var_origin_of("u"), var_origin::user_file);
    // An unknown name has no origin, which tells it apart from an empty variable; var_get answers
    // an empty string for both.
    EXPECT_EQ(e.var_origin_of("none"), std::nullopt);
    // A later setter takes the entry over, origin included.
    e.var_set("r", "prog");
    EXPECT_EQ(e.var_origin_of("r"), var_origin::program);
    EXPECT_EQ(e.var_get("never"), "");
    // The request setter escapes the whole value, however long.
    std::string big(20000, '<');
    e.var_set_request("big", big);
    EXPECT_EQ(e.var_get("big").size(), 80000u);
}

TEST_F(Store, FullStoreRefusesNewNames) {
    tpl_engine& e = *f.engine;
    // Counting starts at what the new engine already holds, so the store ends exactly full. The
    // start must not be above 10, because v10 is changed further down as an existing name.
    for (std::size_t i = e.var_count(); i < tpl_max_vars; ++i) e.var_set("v" + std::to_string(i), "x");
    ASSERT_EQ(e.var_count(), tpl_max_vars);
    e.var_set("extra<", "a<b");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "error: Too many var_sets 500 extra&lt;=a&lt;b \n");
    EXPECT_EQ(e.var_get("extra<"), "");
    // Secrets never show.
    e.var_set_request("password", "hunter2");
    e.var_set("utoken", "jo_abcdef");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[1], "error: Too many var_sets 500 password=**** \n");
    EXPECT_EQ(errors[2], "error: Too many var_sets 500 utoken=**** \n");
    e.var_set_list("list", std::vector<std::string>{"a"});
    EXPECT_EQ(errors.back(), "error: Too many var_sets 500 list\n");
    // Existing names can still change.
    e.var_set("v10", "changed");
    EXPECT_EQ(e.var_get("v10"), "changed");
    // The store is still full here, so this message shows that an empty name is refused before the
    // room is checked.
    e.var_set("", "x");
    EXPECT_EQ(errors.back(), "error: Attempt to set NULL variable \n");
}

TEST_F(Store, ListsAndLines) {
    tpl_engine& e = *f.engine;
    e.var_set_list("l", std::vector<std::string>{"a<b", "c"});
    EXPECT_EQ(e.var_get("l"), "a&lt;b\nc\n");
    e.var_set_list("none", std::vector<std::string>{});
    EXPECT_EQ(e.var_get("none"), "");
    list_rec list;
    list_init(&list);
    char one[] = "x&y";
    list_add(&list, one);
    e.var_set_list("rec", &list);
    EXPECT_EQ(e.var_get("rec"), "x&amp;y\n");
    e.var_set_list("rec", static_cast<list_rec*>(nullptr));
    EXPECT_EQ(errors.back(), "error: Attempt to use NULL link list \n");
    // Every entry survives, however many there are.
    std::vector<std::string> entries(2000, "someone@example.org");
    e.var_set_lines("accept", entries);
    // The address has 19 characters and each entry gains a newline, hence 20 per entry.
    EXPECT_EQ(e.var_get("accept").size(), 2000u * 20u);
    e.var_set_lines("amp", {"a&b"});
    EXPECT_EQ(e.var_get("amp"), "a&amp;b\n");
}

TEST(TemplateSplit, Segments) {
    // A plain reference stays inside its segment, while a directive such as set is cut out
    // together with its operands. "%%setter" is not taken for "%%set".
    const struct {
        std::string line;
        std::vector<std::string> segments;
    } cases[] = {
        {"plain text", {"plain text"}},
        {"a %%x%% b", {"a %%x%% b"}},
        {"A %%ifequal%%x%%", {"A %%ifequal%%x%%"}},
        {"%%ifdef%%a%%yes%%else%%no%%endif%%", {"%%ifdef%%a%%", "yes", "%%else%%", "no", "%%endif%%"}},
        {"t %%set%%n%%v%%%%x%%", {"t ", "%%set%%n%%v%%", "%%x%%"}},
        {"%%setter%%n%%v%%", {"%%setter%%n%%v%%"}},
        {"x%%do(/bin/echo a)%%y", {"x", "%%do(/bin/echo a)%%", "y"}},
        {"%%begin_list%%row %%a%%", {"%%begin_list%%", "row %%a%%"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        std::string rest = c.line, pending;
        // Each call returns the first segment and leaves the remainder in pending, until nothing
        // remains. "x%%do(/bin/echo a)%%y" gives "x", then the do directive, then "y", which
        // empties pending.
        for (;;) {
            got.push_back(tpl_split_directive(rest, pending));
            if (pending.empty()) break;
            rest = pending;
        }
        EXPECT_EQ(got, c.segments) << c.line;
    }
}

TEST(TemplateSeparator, Rewrite) {
    EXPECT_EQ(tpl_apply_separator("||a||", "||"), "%%a%%");
    // A mark with a blank on both sides counts as text. A neighbour that is not a blank, or the
    // start or end of the line, makes it a separator.
    EXPECT_EQ(tpl_apply_separator("x || y", "||"), "x || y");
    EXPECT_EQ(tpl_apply_separator("|| y", "||"), "%% y");
    EXPECT_EQ(tpl_apply_separator("x ||y", "||"), "x %%y");
    // Two characters make the separator: the x after "##" is ignored, and a shorter setting
    // changes nothing.
    EXPECT_EQ(tpl_apply_separator("##a##", "##x"), "%%a%%");
    EXPECT_EQ(tpl_apply_separator("||a||", "|"), "||a||");
    EXPECT_EQ(tpl_apply_separator("||a||", ""), "||a||");
    // Pairs are taken from the left; a third mark stays as it is.
    EXPECT_EQ(tpl_apply_separator("a ||| b", "||"), "a %%| b");
    EXPECT_EQ(tpl_apply_separator("||||", "||"), "%%%%");
    EXPECT_EQ(tpl_apply_separator("x||", "||"), "x%%");
    EXPECT_EQ(tpl_apply_separator("", "||"), "");
}

TEST(TemplateSubst, References) {
    tpl_fixture f;
    tpl_engine& e = f.make();
    e.var_set("a", "A B&");
    EXPECT_EQ(e.tpl_subst_vars("%%a%%|%%a%%esc%%|%%a%%left%%2%%|%%b%%"), "A B&|A%20B%26|A |");
    std::string longname(600, 'n');
    // A name of 600 characters is not taken as a reference. Its opening marks go out as text, and
    // the marks after it then open "%%a%%".
    EXPECT_EQ(e.tpl_subst_vars("%%" + longname + "%%a%%"), "%%" + longname + "A B&");
    // Without its closing marks the left form stays as written, and the a in it is not filled in
    // either.
    EXPECT_EQ(e.tpl_subst_vars("%%a%%left%%3"), "%%a%%left%%3");
    f.settings["allow_script_var"] = "true";
    e.var_set("s", "<script>x</script>");
    EXPECT_EQ(e.tpl_subst_vars("%%s%%"), "<script>x</script>");
}

TEST(TemplatePages, ProcessSuppressesOnePage) {
    tpl_fixture f;
    // followup stays true throughout, so the engine has to remember by itself that one page was
    // held back. The error page does not use up that one suppression.
    f.followup = true;
    tpl_engine& e = f.make();
    f.settings["templates"] = "/nonexistent";
    e.tpl_show("error");  // never suppressed
    EXPECT_EQ(f.headers, 1);
    e.tpl_show("list");  // suppressed
    EXPECT_EQ(f.headers, 1);
    e.tpl_show("list");  // shown
    EXPECT_EQ(f.headers, 2);
}

TEST(TemplatePages, PageItemNames) {
    const struct {
        std::string item;
        bool accepted;
    } cases[] = {
        {"help", true}, {"my-page_2.x", true}, {"../etc", false}, {"a/b", false},
        {"a\\b", false}, {"a b", false}, {"a%2e", false}, {"x\n", false},
    };
    for (const auto& c : cases) {
        tpl_fixture f;
        f.items["page"] = c.item;
        tpl_engine& e = f.make();
        e.tpl_show("list");
        EXPECT_EQ(f.headers, c.accepted ? 1 : 0) << c.item;
        if (!c.accepted) {
            ASSERT_EQ(f.log.size(), 1u) << c.item;
            EXPECT_TRUE(f.log[0].starts_with("pending: Invalid template file name ")) << c.item;
            EXPECT_EQ(f.log[0].find('<'), std::string::npos);
        }
    }
    // The frame page and the error page keep their own names.
    tpl_fixture f;
    f.items["page"] = "../x";
    tpl_engine& e = f.make();
    e.tpl_show("frame");
    e.tpl_show("error");
    EXPECT_EQ(f.headers, 2);
    EXPECT_TRUE(f.log.empty());
}

TEST(TemplatePages, PageShownOnlyWhenRendered) {
    tpl_fixture f;
    f.settings["templates"] = "/nonexistent";
    tpl_engine& e = f.make();
    std::string debug;
    report_sinks sinks;
    sinks.debug = [&debug](const std::string& t) { debug += t + "\n"; };
    report_install(sinks);
    e.tpl_show("list");
    report_reset();
    // The error text reaches the page, but page_shown is left uncalled when the template cannot be
    // opened.
    EXPECT_EQ(f.shown, 0);
    // The page names the template within its set; the full path goes to the log only.
    EXPECT_NE(f.out.find("Cannot open {list.tpl}"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("/nonexistent"), std::string::npos) << f.out;
    EXPECT_NE(debug.find("/nonexistent/list.tpl"), std::string::npos) << debug;
}

TEST(TemplateDo, HostileValuesArriveAsOneArgument) {
    // The runner really starts the program; a shell would split and run these.
    tpl_do_result r = run_argv({"/usr/bin/printf", "[%s]\\n", "a b; touch /tmp/qb_pwned $(id) `id` \"q\" 'q'"});
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "[a b; touch /tmp/qb_pwned $(id) `id` \"q\" 'q']\n");

    tpl_fixture f;
    f.make();
    std::vector<std::vector<std::string>> seen;
    // Replaces the engine from make with one whose spawn records the arguments before running
    // them. The fixture's host callbacks look up f.engine when called, so they reach the new
    // engine.
    f.engine = std::make_unique<tpl_engine>([&] {
        tpl_host h = f.host();
        h.spawn = [&](const std::vector<std::string>& argv) {
            seen.push_back(argv);
            return run_argv(argv);
        };
        return h;
    }());
    f.engine->var_set("v", "1 2;3");
    // A command line is split before substitution.
    const std::string dir = ::testing::TempDir() + "/qb_do";
    std::string cmd = "mkdir -p " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    {
        std::FILE* t = std::fopen((dir + "/page.tpl").c_str(), "w");
        // The runs of two and three blanks must not produce empty arguments.
        std::fputs("%%do(/usr/bin/printf <%s>  %%v%%   %%v%%esc%%)%%\n", t);
        std::fclose(t);
    }
    f.settings["templates"] = dir;
    f.engine->tpl_show("page");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"/usr/bin/printf", "<%s>", "1 2;3", "1%202%3B3"}));
    // printf repeats its format for the second value and prints no newline; the one at the end
    // belongs to the template line.
    EXPECT_EQ(f.out, "<1 2;3><1%202%3B3>\n");
}

}  // namespace

namespace {

TEST(TemplatePages, RefusalsAreTranslated) {
    const std::string path = ::testing::TempDir() + "/qb_tpl_lang.txt";
    {
        std::FILE* t = std::fopen(path.c_str(), "w");
        std::fputs("Invalid template file name %s\nUngültiger Seitenname %s\n", t);
        std::fclose(t);
    }
    tpl_fixture f;
    f.items["page"] = "../<x>";
    tpl_engine& e = f.make();
    // The translation is loaded after make, because make switches translations off.
    lang_reset();
    ASSERT_EQ(lang_read(path), 1);
    e.tpl_show("list");
    // Reset before the checks, since a failed ASSERT returns from the test and would leave the
    // translation loaded for later tests.
    lang_reset();
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.log[0], "pending: Ungültiger Seitenname ../&lt;x&gt;");
}

}  // namespace

namespace {

// The escapers' hooks copied from an engine's host call into what the host
// captured (in the program, the request context): they end with the engine
// that installed them, the program's link hooks with them, and an engine
// that did not install the current ones leaves them alone.
TEST(EscapeHooks, EndWithTheEngineThatInstalledThem) {
    escape_reset();
    int calls = 0;
    auto host_with = [&calls](std::string iso) {
        tpl_host h;
        h.setting = [&calls, iso](setting key) {
            const std::string_view n = setting_name(key);
            ++calls;
            return n == "iso" ? iso : std::string();
        };
        h.wml_mode = [] { return true; };
        return h;
    };
    {
        tpl_engine request(host_with("1"));
        request.install_escape_hooks();
        escape_hooks links;
        links.program_url = [] { return std::string("/cgi-bin/q"); };
        // links sets program_url alone, and the engine's hooks still answer below, so installing
        // adds to the hooks in place.
        escape_install(links);
        EXPECT_EQ(escape_setting(setting::iso), "1");
        EXPECT_TRUE(escape_wml_mode());
        EXPECT_EQ(escape_program_url(), "/cgi-bin/q");
        { tpl_engine bystander(tpl_host{}); }
        EXPECT_EQ(escape_setting(setting::iso), "1");
    }
    const int seen = calls;
    EXPECT_EQ(escape_setting(setting::iso), "");
    EXPECT_FALSE(escape_wml_mode());
    EXPECT_EQ(escape_program_url(), "");
    EXPECT_EQ(calls, seen);  // nothing called into the ended engine's host

    // Held by pointer so that it can be ended before second, although it was created earlier; two
    // locals would end in the reverse order.
    auto first = std::make_unique<tpl_engine>(host_with("first"));
    first->install_escape_hooks();
    tpl_engine second(host_with("second"));
    second.install_escape_hooks();
    first.reset();  // an earlier owner: the current hooks are not its
    EXPECT_EQ(escape_setting(setting::iso), "second");
    escape_reset();
}

}  // namespace
