// Folder store figures; read them as ratios within one run:
//  - BM_folder_load over 1,249 .. 9,997 records with its complexity fit
//    (the load is linear in the size of the index);
//  - BM_folder_load_sort_page against BM_folder_load/9997: loading,
//    sorting by date and listing one page of a full folder;
//  - BM_delete_selection_batch against BM_delete_selection_one_by_one:
//    deleting 50 of 9,997 messages with one load and one rewrite, or one
//    of each per message (both leave the same index and files).
#include <benchmark/benchmark.h>

#include "lib/lang.h"
#include "lib/report.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/session/mail_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int picked = 50;

std::string index_text(int n) {
    std::string out;
    unsigned seed = 12345;
    for (int i = 1; i <= n; ++i) {
        seed = seed * 1103515245u + 12345u;
        index_rec r;
        r[fi_id] = std::to_string(i);
        r[fi_uidl] = "UID" + std::to_string(seed);
        r[fi_flags] = i % 3 ? "read," : "unseen,";
        r[fi_message_id] = "<" + std::to_string(seed) + "." + std::to_string(i) + "@mail.example>";
        r[fi_subject] = "Subject line number " + std::to_string(seed % 1000) + " about the quarterly figures";
        r[fi_from] = "Sender " + std::to_string(i % 50) + " <sender" + std::to_string(i % 50) + "@example.org>";
        r[fi_to] = "user@example.com";
        char date[64];
        std::snprintf(date, sizeof date, "Mon, %u %s %d %02u:%02u:%02u +0100", 1 + seed % 28, months[seed % 12],
                      2000 + static_cast<int>(seed % 25), seed % 24, seed % 60, (seed >> 8) % 60);
        r[fi_date] = date;
        r[fi_pophost] = "pop.example.com";
        r[fi_remote] = "0";
        r[fi_popuser] = "user";
        r[fi_bytes] = std::to_string(1000 + seed % 50000);
        r[fi_content_type] = "text/plain; charset=us-ascii";
        for (int f = 0; f < index_field_count - 1; ++f) {
            out += r[f];
            out += '\t';
        }
        out += '\n';
    }
    return out;
}

// A user directory with one folder per size, made once.
struct bench_user {
    std::string dir;
    user_settings settings;
    mail_session ms;

    bench_user() {
        setenv("TZ", "UTC", 1);
        report_sinks quiet;
        quiet.error = [](const std::string&) {};
        quiet.debug = [](const std::string&) {};
        report_install(quiet);
        lang_off();
        dir = (fs::temp_directory_path() / ("qb_folder_bench_" + std::to_string(::getpid()))).string();
        fs::remove_all(dir);
        settings.nextid = 20000;
        settings.diskuse = 1 << 30;
        ms.user = &settings;
        ms.folder_cfg.user_dir = dir;
    }
    ~bench_user() { fs::remove_all(dir); }
    // Folder f holds an index of n records (and, for the delete runs, the files of the picked ones).
    void make(int f, int n, bool files) {
        std::string d = fld_dir(ms, f);
        fs::remove_all(d);
        fs::create_directories(d);
        std::ofstream(d + "/index.dat") << index_text(n);
        if (files)
            for (int id : picks()) std::ofstream(item_path(ms, f, id)) << "x\n";
    }
    static std::vector<int> picks() {
        std::vector<int> v;
        for (int i = 1; i <= picked * 4; i += 4) v.push_back(i);
        return v;
    }
};

bench_user& user() {
    static bench_user u;
    return u;
}

void BM_folder_load(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    user().make(1, n, false);
    for (auto _ : state) {
        fld_readxov(user().ms, 1, true);
        benchmark::DoNotOptimize(fld_cur(user().ms).count());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_folder_load)->Arg(1249)->Arg(2499)->Arg(4999)->Arg(9997)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_folder_load_sort_page(benchmark::State& state) {
    user().make(1, fld_records_max, false);
    for (auto _ : state) {
        fld_readxov(user().ms, 1, true);
        fld_sort(fld_cur(user().ms), "datetime");
        std::size_t listed = 0;
        for (int i = 0; i < 20 && i < fld_cur(user().ms).count(); ++i) listed += fld_rec_at(user().ms, i)[fi_subject].size();
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_folder_load_sort_page)->Unit(benchmark::kMillisecond);

void BM_delete_selection_batch(benchmark::State& state) {
    std::vector<int> items = bench_user::picks();
    for (auto _ : state) {
        state.PauseTiming();
        user().make(2, fld_records_max, true);
        state.ResumeTiming();
        fld_items_del(user().ms, 2, items);
    }
}
BENCHMARK(BM_delete_selection_batch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_delete_selection_one_by_one(benchmark::State& state) {
    std::vector<int> items = bench_user::picks();
    for (auto _ : state) {
        state.PauseTiming();
        user().make(3, fld_records_max, true);
        state.ResumeTiming();
        for (int id : items) fld_item_del(user().ms, 3, id);
    }
}
BENCHMARK(BM_delete_selection_one_by_one)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
