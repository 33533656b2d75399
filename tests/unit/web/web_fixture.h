// A request context for tests: page output captured, the log in a
// temporary directory, the configuration from a text.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib/lang.h"
#include "web/core/request_context.h"
#ifdef QB_TEST_APP
#include "web/app/app_calls.h"
#endif

// The page writer set in the constructor keeps this object's address, so a fixture must stay where
// it was built. The unique_ptr member and the declared destructor rule out copying and moving.
struct web_fixture {
    std::filesystem::path dir;
    std::unique_ptr<request_context> ctx_ptr = std::make_unique<request_context>();
    // Bound to the object behind ctx_ptr, so ctx_ptr has to be declared first: members are
    // initialised in the order of their declaration.
    request_context& ctx = *ctx_ptr;
    std::string output;

    web_fixture() {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/qbwebXXXXXX";
        dir = ::mkdtemp(tmpl);
#ifdef QB_TEST_APP
        app_calls_set(ctx);  // the whole program's calls between its folders
#endif
        ctx.page.write = [this](std::string_view t) { output += t; };
        ctx.log.log_path = (dir / "test.log").string();
        // A fixed 31,536,000 seconds, so that log times are the same in every run.
        ctx.log.clock = [] { return 86400L * 365; };
        ctx.env.pid = 42;
        ctx.env.base_name = "quorbane";
        ctx.env.prog_url = "/cgi-bin/quorbane";
        // The shipped template set.
        ini_set(ctx.ini, setting::templates, std::string(QB_SOURCE_DIR) + "/templates/default");
        ini_set(ctx.ini, setting::separator, "||");
        lang_off();
        ctx.tpl.install_escape_hooks();
    }
    ~web_fixture() {
        escape_reset();
        // With the error_code form a failed clean-up does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    void write_file(const std::string& name, const std::string& text) const {
        // Binary mode keeps line ends as the test wrote them.
        std::ofstream f(path(name), std::ios::binary);
        f << text;
    }

    std::string read_file(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // Writes quorbane.ini and reads it.
    int read_ini(const std::string& text) {
        write_file("quorbane.ini", text);
        // The path goes in without its ".ini" ending, unlike the name written just above.
        return ini_read(ctx, path("quorbane"));
    }
};
