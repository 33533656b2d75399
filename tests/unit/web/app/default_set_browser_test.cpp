// The default set's pages in a real browser: each page is rendered through
// the engine, loaded by headless Chromium, and its DOM and console read.
// Skipped where no Chromium is installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/web/page/tpl_fixture.h"

namespace {

// The skip check and execve both use this one path, so the binary that is probed is the binary
// that runs.
const char* const chromium = "/usr/bin/chromium";

// A file that cannot be opened gives an empty string, so a run that left no output shows up in the
// caller's checks, not here.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs Chromium on the file; its DOM into dom, its log into log.
bool browse(const std::string& file, std::string& dom, std::string& log) {
    // mkdtemp writes the chosen name over the six X characters in place, so the string must be
    // modifiable.
    std::string tmpl = ::testing::TempDir() + "/qb_browser_XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    const std::string dir = tmpl;  // a fresh profile and output per run
    const std::string out = dir + "/qb_browser.out", err = dir + "/qb_browser.err";
    const std::string profile = dir + "/qb_browser_profile";
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--window-size=390,844",
                                     "--dump-dom",
                                     "file://" + file};
    // The sandbox cannot start as root; everyone else keeps it.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    // execve wants a null-terminated array of pointers into args. Take them only after the last
    // insert: growing the vector moves its strings and would leave the pointers dangling.
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    // The browser gets only these two variables, not the tester's environment; HOME points into
    // the scratch directory, which is removed afterwards.
    std::string home = "HOME=" + dir;
    char path_env[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path_env, home.data(), nullptr};
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Standard output carries the DOM and standard error the log. Plain files let the parent
        // wait first and read later, where a full pipe would block the child.
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // execve returns only on failure. _exit then skips the buffers inherited from the test
        // process, and 127 makes browse() return false.
        execve(chromium, av.data(), envp);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Both files are read before the exit status is judged, so a failed run still has a log to
    // print.
    dom = slurp(out);
    log = slurp(err);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DefaultSetBrowser, PagesLoadWithoutConsoleErrors) {
    if (access(chromium, X_OK) != 0) GTEST_SKIP() << "no Chromium here";
    for (const char* page : {"login", "logout", "error", "help"}) {
        tpl_fixture f;
        f.settings["templates"] = std::string(QB_SOURCE_DIR) + "/templates/default";
        f.settings["separator"] = "||";
        tpl_engine& e = f.make();
        e.var_set("action", "/cgi-bin/quorbane");
        e.var_set("product", "quorbane");
        e.var_set("tcode", "424242");
        e.var_set("pre_error", "Sorry you are not currently logged in, please login again");
        e.tpl_show(page);
        const std::string file = ::testing::TempDir() + "/qb_" + page + ".html";
        // The unnamed stream is destroyed at the semicolon, which flushes and closes the page
        // before Chromium opens it.
        std::ofstream(file, std::ios::binary) << f.out;

        std::string dom, log;
        ASSERT_TRUE(browse(file, dom, log)) << page << "\n" << log;
        // Chromium tags console messages this way in its log, so a mere warning fails the page
        // too.
        EXPECT_EQ(log.find(":CONSOLE"), std::string::npos) << page << "\n" << log;
        EXPECT_NE(dom.find("<main id=\"main\">"), std::string::npos) << page;
        if (std::string(page) == "login") {
            for (const char* field : {"<form class=\"box\" method=\"post\" action=\"/cgi-bin/quorbane\"",
                                      "name=\"user\"", "name=\"pass\"", "name=\"tcode\" value=\"424242\"",
                                      "name=\"cmd\" value=\"login\"", "type=\"submit\""})
                EXPECT_NE(dom.find(field), std::string::npos) << field;
        }
    }
}

}  // namespace
