// Settings file reader: any file content reads without a crash, and what
// the writer then makes of it reads back whole, with a valid checksum.
#include "fuzz/fuzz_quiet.h"
#include "lib/lang.h"
#include "lib/pop_secret.h"
#include "web/user/user_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

char g_work_area[] = "/tmp/qb_fuzz_userdat_XXXXXX";

const std::string& work_area() {
    static const std::string dir = [] {
        std::string made = ::mkdtemp(g_work_area);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_work_area, ec);
        });
        return made;
    }();
    return dir;
}

user_store make_store() {
    static const std::string key = *site_key_load("fuzz key", "");
    user_store st;
    st.cfg.dirs.workarea = work_area();
    st.cfg.user_prefix = "u_";
    st.cfg.site_key = key;
    st.req.login = "jo@mail";
    st.req.utokc_cookie = "1";
    st.hooks.lock = [](bool) { return 1; };
    st.hooks.lock_held = [] { return false; };  // never move the file aside
    st.hooks.read_only = [] { return false; };
    st.hooks.sleep_ms = [](int) {};
    return st;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    lang_off();
    // Each input starts from an empty work area: a file an earlier input
    // left behind may record another owner for this login's directory.
    for (const auto& entry : std::filesystem::directory_iterator(work_area()))
        std::filesystem::remove_all(entry.path());
    user_store st = make_store();
    const std::string udir = user_store_dir(st);
    FUZZ_CHECK(!udir.empty());
    const std::string dat = udir + "/user.dat";
    std::filesystem::create_directories(udir);
    {
        std::ofstream out(dat, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (user_store_read(st, false, true) != 1) return 0;
    if (!st.s->pop[0].host || st.s->pop[0].host->empty()) st.s->pop[0].host = "h";
    st.hooks.lock_held = [] { return true; };
    user_changed(st);
    user_store_write(st);
    FUZZ_CHECK(!st.changed);
    const std::string written = slurp(dat);
    FUZZ_CHECK(written.find('\r') == std::string::npos && written.find('\0') == std::string::npos);
    user_store again = make_store();
    FUZZ_CHECK(user_store_read(again, false, true) == 1);
    FUZZ_CHECK(again.s->folders.count == st.s->folders.count);
    FUZZ_CHECK(again.s->rules.count <= st.s->rules.count);
    return 0;
}
