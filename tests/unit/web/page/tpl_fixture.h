// A host for the template engine in tests: settings, request items and user
// options in maps and flags, page output and error texts collected. `do`
// commands run through the spawn library, or with test_runner through a
// small fork-and-execve runner of the test's own (never a shell either).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web/page/escape.h"
#include "web/page/template.h"

tpl_do_result run_argv(const std::vector<std::string>& argv);

struct tpl_fixture {
    std::map<std::string, std::string, std::less<>> settings;
    std::map<std::string, std::string, std::less<>> items;  // request items
    std::map<int, std::string> dirs;                        // template directory per set
    bool wml = false, frames = false, followup = false, session = false, test_runner = false;
    int set = 0;
    int rows = 0;  // rows the list stand-in renders
    std::string out;
    std::vector<std::string> log;  // "error: ..." and "pending: ..." lines
    std::string pending;
    int headers = 0, shown = 0;
    std::unique_ptr<tpl_engine> engine;

    tpl_host host();
    tpl_engine& make();  // a fresh engine with this host, escaper hooks installed
};
