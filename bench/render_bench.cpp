// Rendering a list-sized page: 1,000 rows through the engine, set against
// copying the same number of output bytes. Read the result as the ratio
// of the two times in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/report.h"
#include "web/page/escape.h"
#include "web/page/template.h"

namespace fs = std::filesystem;

namespace {

constexpr int rows = 1000;

// Holds the template files, the output buffer and the host callbacks for one benchmark. Two of the
// callbacks capture this, so a site has to stay where it was built: a copied or moved one would
// still write into the old object's out.
struct bench_site {
    fs::path dir;
    std::string out;
    tpl_host host;

    bench_site() {
        dir = fs::temp_directory_path() / "qb_render_bench";
        fs::create_directories(dir);
        // One template with a row block, rendered once per row by a list
        // renderer that substitutes each row as the message list does.
        write("list.tpl",
              "<!DOCTYPE html>\n<html><head><title>%%folder%%</title></head><body>\n"
              "%%ifdef%%error%%<p>%%error%%</p>%%endif%%\n<table>\n%%begin_list%%\n"
              "<tr><td><a href=\"%%action%%?cmd=item&amp;utoken=%%utoken%%&amp;item=%%item%%\">"
              "%%subject%%left+%%40%%</a></td><td>%%from%%</td><td>%%date%%</td><td>%%size%%</td></tr>\n"
              "%%end_list%%\n</table>\n%%include%%foot.inc%%\n</body></html>\n");
        write("foot.inc", "<p>%%copyright%%</p>\n");
        // The same rows written out as a page of 1,000 lines.
        std::string lines = "<table>\n";
        // Each row ends in a newline here, so the repeated markup is part of the template text
        // itself instead of one block handed to a callback.
        for (int i = 0; i < rows; ++i)
            lines += "<tr><td>%%subject%%</td><td>%%from%%esc%%</td><td>%%date%%</td><td>%%size%%</td></tr>\n";
        write("lines.tpl", lines + "</table>\n");
        host.write = [this](std::string_view t) { out += t; };
        // Answers only the templates setting, with the directory just written; every other key
        // reads as empty.
        host.setting = [this](setting k) { return k == setting::templates ? dir.string() : std::string(); };
    }
    void write(const char* name, const std::string& text) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The values are already in their page form, such as &lt; in the sender and %40 in the token.
    // The item variable is left out because the list callback sets it for each row.
    void fill(tpl_engine& e) {
        e.var_set("folder", "Inbox");
        e.var_set("action", "/cgi-bin/quorbane");
        e.var_set("utoken", "jo%40example.org_0123456789abcdef");
        e.var_set("subject", "Re: the quarterly figures and what they mean for the plan");
        e.var_set("from", "Jo Smith &lt;jo@example.org&gt;");
        e.var_set("date", "21 Dec 2026");
        e.var_set("size", "12k");
        e.var_set("copyright", "quorbane");
    }
};

void quiet() {
    report_sinks s;
    s.debug = [](const std::string&) {};
    report_install(s);
}

void BM_render_list_1000_rows(benchmark::State& state) {
    quiet();
    bench_site site;
    // The callback needs the engine, but the engine is built from the host that holds the
    // callback. The pointer breaks that circle: it is null until the engine exists and has to be
    // set before the first tpl_show.
    tpl_engine* self = nullptr;
    site.host.render_list = [&](const std::string& block) {
        for (int i = 0; i < rows; ++i) {
            self->var_set("item", std::to_string(i));
            // Rows go straight into the buffer that host.write also fills, so one string collects
            // the whole page.
            site.out += self->tpl_subst_vars(block);
        }
    };
    tpl_engine e(site.host);
    self = &e;
    e.install_escape_hooks();
    site.fill(e);
    for (auto _ : state) {
        // Both writers append, so without this the page would grow on every pass and the byte
        // count below would be wrong.
        site.out.clear();
        e.tpl_show("list");
        benchmark::DoNotOptimize(site.out.data());
    }
    // Takes the size of the last pass for all of them, which holds because each pass renders the
    // same variables.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * site.out.size()));
}
BENCHMARK(BM_render_list_1000_rows);

// No list callback is needed here: lines.tpl has no list block, and the page arrives through
// host.write alone.
void BM_render_1000_lines(benchmark::State& state) {
    quiet();
    bench_site site;
    tpl_engine e(site.host);
    e.install_escape_hooks();
    site.fill(e);
    for (auto _ : state) {
        site.out.clear();
        e.tpl_show("lines");
        benchmark::DoNotOptimize(site.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * site.out.size()));
}
BENCHMARK(BM_render_1000_lines);

// The floor: appending the bytes of a rendered 1,000-row page.
void BM_copy_same_bytes(benchmark::State& state) {
    // A fixed row of 159 bytes, so one pass appends 159,000.
    std::string row = "<tr><td><a href=\"/cgi-bin/quorbane?cmd=item&amp;utoken=x&amp;item=1\">Re: the "
                      "quarterly figures and...</a></td><td>Jo</td><td>21 Dec 2026</td><td>12k</td></tr>\n";
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (int i = 0; i < rows; ++i) out += row;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_copy_same_bytes);

}  // namespace

BENCHMARK_MAIN();
