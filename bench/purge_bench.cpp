// The purge against a plain walk of the same tree, in one run: 10,000 user
// directories (the default layout, "u_<first two>/<name>/user.dat" with a
// settings file of a usual size, one user in ten logged in and idle).
//  - BM_plain_walk: lists the levels and opens and reads every user.dat;
//  - BM_plain_walk_locked: the same, taking and freeing each user's lock;
//  - BM_purge: purge_users over "*" (the walk with its owner checks, one
//    lock try per user, the reading of each file, the idle users' purge).
// Read BM_purge as a ratio against the two walks (target: at most 3x the plain walk).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/lang.h"
#include "web/admin/admin.h"
#include "web/core/config.h"
#include "web/core/request_context.h"
#include "web/user/user_context.h"
#include "web/user/user_lock.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_users = 10000;

const std::string& tree() {
    static std::string root;
    if (!root.empty()) return root;
    char tmpl[] = "/tmp/qbpurgeXXXXXX";
    root = ::mkdtemp(tmpl);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    const long now = static_cast<long>(std::time(nullptr));
    for (int i = 0; i < k_users; ++i) {
        const std::string name = "u" + std::to_string(100000 + i * 7919 % 900000);
        const fs::path dir = fs::path(root) / ("u_" + name.substr(0, 2)) / name;
        fs::create_directories(dir);
        std::ofstream f(dir / "user.dat");
        f << "has_checksum 0\nlogin_name " << name << "\nreal_name Bench User " << i << "\n"
          << "pophost 0 mail.example\t" << name << "\tSEALED\t0\t\t110\n"
          << "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Sent\nsig Regards,\n"
          << "page_size 20\nsort_on arrival\nrefresh 300\ndiskuse 12345\nmsgs 42\n"
          << "last_login " << (i % 10 == 0 ? now - 7200 : 0) << "\nlog_time " << (now - 7200) << "\n";
        for (int k = 0; k < 20; ++k) f << "recent" << k << " someone" << k << "@example.test\n";
    }
    return root;
}

long read_all(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char buf[8192];
    long n = 0;
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) n += static_cast<long>(got);
    std::fclose(f);
    return n;
}

template <class F>
void walk(F&& per_user) {
    const std::string& root = tree();
    for (const auto& first : fs::directory_iterator(root)) {
        if (!first.is_directory()) continue;
        for (const auto& user : fs::directory_iterator(first.path())) {
            if (!user.is_directory()) continue;
            per_user(user.path().string());
        }
    }
}

void BM_plain_walk(benchmark::State& state) {
    for (auto _ : state) {
        long bytes = 0;
        walk([&](const std::string& dir) { bytes += read_all(dir + "/user.dat"); });
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_plain_walk_locked(benchmark::State& state) {
    user_lock_settings cfg;
    cfg.lock_wait = 0;
    for (auto _ : state) {
        long bytes = 0;
        walk([&](const std::string& dir) {
            user_lock_other lock;
            lock.take_once(cfg, dir, "purge");
            bytes += read_all(dir + "/user.dat");
        });
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_purge(benchmark::State& state) {
    lang_off();
    for (auto _ : state) {
        request_context ctx;
        ctx.page.write = [](std::string_view) {};
        ctx.log.log_path = "/dev/null";
        ctx.env.pid = 4242;
        ini_set(ctx.ini, setting::workarea, tree());
        ini_set(ctx.ini, setting::templates, tree());
        ini_set(ctx.ini, setting::auto_logout_mins, "60");
        manager_rec m;
        manager_counts c;
        const int purged = purge_users(ctx, m, c, "*");
        benchmark::DoNotOptimize(purged);
    }
}

BENCHMARK(BM_plain_walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_plain_walk_locked)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_purge)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
