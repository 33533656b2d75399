// Golden corpus of the template engine: every folder under golden/ holds a
// case.txt (what to set up and which pages to render), the template folders
// (tpl/ is the main directory, tplN/ template set N) and the expected page
// output byte for byte (expected.out), and, when present, the expected
// error texts (expected.log). The case folder's path reads as $CASE, the
// work area's as $WORK.
// QB_GOLDEN_BLESS=1 rewrites the expected files from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/unit/web/page/tpl_fixture.h"

namespace fs = std::filesystem;

namespace {

// The corpus sits in the source tree named by QB_SOURCE_DIR, so a test run reads the same folders
// from any working directory, and blessing writes straight back into them.
const fs::path golden_dir = fs::path(QB_SOURCE_DIR) / "tests/unit/web/app/golden";

// Binary mode keeps line ends as they are, which the byte for byte comparison needs. A file that
// can't be opened reads as an empty string, without an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A backslash before any other character, or at the end of the text, stays as it is. Stepping over
// both characters of a pair matters: backslash, backslash, n gives a backslash and the letter n,
// not a line end.
std::string unescape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char c = v[i + 1];
            if (c == 'n') { out += '\n'; ++i; continue; }
            if (c == 't') { out += '\t'; ++i; continue; }
            if (c == '\\') { out += '\\'; ++i; continue; }
        }
        out += v[i];
    }
    return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // isn't replaced again. The search text must not be empty, as an empty one is found at each
    // position and the loop would not end.
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

struct golden_result {
    std::string out, log;
};

// Reads the whole case.txt first, then makes the engine, sets the variables and renders the pages
// in file order. Paths that differ between machines are put back to $CASE and $WORK at the end, so
// that the result can be compared with stored files.
golden_result run_case(const fs::path& dir) {
    tpl_fixture f;
    f.settings["templates"] = (dir / "tpl").string();
    for (int s = 1; s <= tpl_set_max; ++s)
        if (fs::is_directory(dir / ("tpl" + std::to_string(s)))) f.dirs[s] = (dir / ("tpl" + std::to_string(s))).string();
    const fs::path work = fs::temp_directory_path() / ("qb_golden_" + dir.filename().string());
    // Files left by an earlier run that broke off would otherwise show up in this one.
    fs::remove_all(work);
    fs::create_directories(work);
    f.settings["workarea"] = work.string();

    std::ifstream in(dir / "case.txt");
    std::string line;
    std::vector<std::pair<std::string, std::string>> actions;
    struct setter { std::string kind, name, value; };
    // Variables need the engine, which is made after the last line is read, so they wait here. A
    // var line may therefore stand above the setting lines in case.txt.
    std::vector<setter> setters;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string word, name;
        ls >> word;
        std::string rest;
        std::getline(ls >> std::ws, rest);
        std::string value;
        // The name ends at the first blank and the value keeps later ones: "item to a b" gives the
        // name "to" and the value "a b". A name alone gets an empty value.
        std::size_t sp = rest.find(' ');
        name = rest.substr(0, sp);
        value = sp == std::string::npos ? "" : unescape(rest.substr(sp + 1));
        // A page name is taken as the whole rest of the line, blanks included and without
        // unescaping.
        if (word == "page" || word == "source") actions.emplace_back(word, rest);
        else if (word == "setting") f.settings[name] = value;
        else if (word == "item") f.items[name] = value;
        else if (word == "var" || word == "reqvar" || word == "uservar") setters.push_back({word, name, value});
        else if (word == "pending") f.pending = unescape(rest);
        else if (word == "wml") f.wml = true;
        else if (word == "frames") f.frames = true;
        else if (word == "followup") f.followup = true;
        else if (word == "session") f.session = true;
        else if (word == "test_runner") f.test_runner = true;
        else if (word == "set") f.set = std::stoi(rest);
        else if (word == "rows") f.rows = std::stoi(rest);
        else ADD_FAILURE() << dir << ": unknown line " << line;
    }
    tpl_engine& e = f.make();
    for (const auto& s : setters) {
        if (s.kind == "var") e.var_set(s.name, s.value);
        else if (s.kind == "reqvar") e.var_set_request(s.name, s.value);
        else e.var_set_user(s.name, s.value);
    }
    for (const auto& [what, page] : actions) {
        if (what == "page") e.tpl_show(page);
        else e.tpl_show_source(page);
    }
    golden_result r;
    r.out = f.out;
    for (const auto& l : f.log) r.log += l + (l.ends_with("\n") ? "" : "\n");
    for (auto* s : {&r.out, &r.log}) {
        replace_all(*s, dir.string(), "$CASE");
        replace_all(*s, work.string(), "$WORK");
    }
    // The presence of expected.stats is just a switch. The work area's files are added to the log
    // text and so compared with expected.log. This has to come before the work area is removed.
    if (fs::exists(dir / "expected.stats")) {
        std::string stats;
        for (const auto& entry : fs::directory_iterator(work))
            stats += entry.path().filename().string() + " " + slurp(entry.path()) + "\n";
        r.log += "stats: " + stats;
    }
    fs::remove_all(work);
    return r;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, OutputMatches) {
    const fs::path dir = golden_dir / GetParam();
    golden_result r = run_case(dir);
    // The variable counts as soon as it is set, whatever its value, and the comparison is then
    // skipped.
    if (std::getenv("QB_GOLDEN_BLESS")) {
        std::ofstream(dir / "expected.out", std::ios::binary) << r.out;
        if (!r.log.empty()) std::ofstream(dir / "expected.log", std::ios::binary) << r.log;
        return;
    }
    EXPECT_EQ(r.out, slurp(dir / "expected.out"));
    // Without an expected.log the case must log nothing, so an unexpected error text fails it.
    const std::string expected_log = fs::exists(dir / "expected.log") ? slurp(dir / "expected.log") : "";
    EXPECT_EQ(r.log, expected_log);
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(golden_dir))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting keeps the order of the tests the same on
    // each machine.
    std::sort(names.begin(), names.end());
    return names;
}

// The folder name becomes the test name, so it may hold only letters, digits and underscores, as
// GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Corpus, Golden, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
