// Folder store figures, as ratios within one run:
//  - loading a folder is linear in its size (time per record at 9,997
//    records against 4,999; against 999, whose folder stays in the
//    processor caches, the ratio shows the memory cost);
//  - loading, sorting by date and listing one page of a full folder,
//    against loading alone;
//  - deleting a selection of many messages in one batch against one by one.
//   build/bench/folder_bench [repeats]
#include "lib/lang.h"
#include "lib/report.h"
#include "mail/folder_index.h"
#include "mail/folder_ops.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
        std::snprintf(date, sizeof date, "Mon, %d %s %d %02d:%02d:%02d +0100", 1 + seed % 28, months[seed % 12],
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

template <class F>
double seconds(int repeats, F f) {
    auto t0 = clk::now();
    for (int i = 0; i < repeats; ++i) f();
    return std::chrono::duration<double>(clk::now() - t0).count() / repeats;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::atoi(argv[1]) : 20;
    if (repeats < 1) repeats = 1;
    setenv("TZ", "UTC", 1);
    report_sinks quiet;
    quiet.error = [](const std::string&) {};
    quiet.debug = [](const std::string&) {};
    report_install(quiet);
    lang_off();
    char tmpl[] = "/tmp/qb_bench_XXXXXX";
    std::string user = std::string(mkdtemp(tmpl)) + "/u";
    fs::create_directories(user + "/1");
    fs::create_directories(user + "/2");
    int nextid = 20000;
    fld_env env;
    env.user_dir = user;
    env.nextid = &nextid;
    fld_env_install(env);

    const int small = 999, half = 4999, full = fld_records_max;
    std::ofstream(user + "/1/index.dat") << index_text(small);
    fs::create_directories(user + "/5");
    std::ofstream(user + "/5/index.dat") << index_text(half);
    std::ofstream(user + "/2/index.dat") << index_text(full);

    double t_small = seconds(repeats * 5, [] { fld_readxov(1, true); });
    double t_half = seconds(repeats * 2, [] { fld_readxov(5, true); });
    double t_full = seconds(repeats, [] { fld_readxov(2, true); });
    double t_page = seconds(repeats, [] {
        fld_readxov(2, true);
        fld_sort(fld_cur(), "datetime");
        std::size_t listed = 0;
        for (int i = 0; i < 20 && i < fld_cur().count(); ++i) listed += fld_rec_at(i)[fi_subject].size();
        if (listed == 0) std::abort();
    });
    double per_small = t_small / small, per_full = t_full / full;
    std::printf("load %d records: %.3f ms; %d records: %.3f ms\n", small, t_small * 1e3, full, t_full * 1e3);
    std::printf("load time per record, %d against %d records: %.2f; %d against %d: %.2f (1.00 is linear)\n", full,
                small, per_full / per_small, full, half, per_full / (t_half / half));
    std::printf("load + sort by date + one page of %d records, against the load alone: %.2f\n", full,
                t_page / t_full);

    // Deleting 200 of 9,997 messages: one batch against one by one.
    const int picked = 200;
    auto prepare = [&](const std::string& d) {
        fs::remove_all(d);
        fs::create_directories(d);
        std::ofstream(d + "/index.dat") << index_text(full);
        for (int i = 1; i <= picked * 4; i += 4) std::ofstream(d + "/m_" + std::to_string(i) + ".dat") << "x\n";
    };
    std::vector<int> items;
    for (int i = 1; i <= picked * 4; i += 4) items.push_back(i);
    int du = 1 << 30;
    fld_ops_env ops;
    ops.diskuse = &du;
    fld_ops_install(ops);
    prepare(user + "/3");
    auto t0 = clk::now();
    fld_items_del(3, items);
    double t_batch = std::chrono::duration<double>(clk::now() - t0).count();
    prepare(user + "/4");
    t0 = clk::now();
    for (int id : items) fld_item_del(4, id);
    double t_single = std::chrono::duration<double>(clk::now() - t0).count();
    bool same = std::ifstream(user + "/3/index.dat").rdbuf() && [&] {
        std::ifstream a(user + "/3/index.dat"), b(user + "/4/index.dat");
        return std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {});
    }();
    std::printf("delete %d of %d messages: batch %.1f ms, one by one %.1f ms, ratio %.1f; same index: %s\n", picked,
                full, t_batch * 1e3, t_single * 1e3, t_single / t_batch, same ? "yes" : "NO");
    fs::remove_all(fs::path(user).parent_path());
    return same ? 0 : 1;
}
