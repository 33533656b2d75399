// Shared by the fuzz targets: reports are dropped, so a long run neither
// floods standard error nor collects debug lines in memory.
#pragma once

#include "lib/report.h"

#include <cstdlib>

inline void fuzz_quiet_reports() {
    static bool done = false;
    if (done) return;
    done = true;
    report_sinks s;
    s.error = [](const std::string&) {};
    s.debug = [](const std::string&) {};
    s.log_word = [](std::string_view) { return false; };
    s.pending_error = [](const std::string&) {};
    report_install(s);
}

#define FUZZ_CHECK(cond) \
    do {                 \
        if (!(cond)) std::abort(); \
    } while (0)
