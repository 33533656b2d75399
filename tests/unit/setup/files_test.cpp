// The wizard's file operations on real directories: a target that is the
// source, user directories and the site key kept, the work area excluded,
// owner changes that fail, sorted and cut listings; the product
// configuration's original_pophost; the action loop; the shipped help file.
#include "setup/wizard.h"

#include "tests/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A wizard whose console goes nowhere and whose debug log is kept in the
// directory given; run with the working directory changed to `cwd`.
struct wizard_at {
    fs::path old_cwd = fs::current_path();
    std::FILE* sink = std::tmpfile();
    wizard w;
    fs::path log_dir;
    wizard_at(const fs::path& cwd, const fs::path& logs) : log_dir(logs) {
        fs::current_path(cwd);
        w.out = sink;
        w.log.set_level(2);
        w.log.open(logs.string(), "klsetup");
        w.start_values();
    }
    ~wizard_at() {
        w.log.close();
        std::fclose(sink);
        fs::current_path(old_cwd);
    }
    std::string log() {
        std::fflush(nullptr);
        return get(log_dir / "klsetup.log");
    }
};

}  // namespace

// A target that is the source itself, by device and inode, is never
// written; a tree is not copied into a directory inside itself.
TEST(WizardFiles, TargetEqualToSource) {
    const struct {
        const char* name;
        // op: 'f' copy_plain_file ./f -> <cwd>/f; 'd' do_copy tpl -> <cwd>;
        // 'i' do_copy spool -> <cwd>/spool/inst; 'w' copy_wild * -> <cwd>
        char op;
        bool result;
        std::vector<std::string> top;  // the working directory afterwards
    } cases[] = {
        {"file onto itself by another name", 'f', true, {"f", "logs", "spool", "tpl"}},
        {"directory into its own parent", 'd', true, {"f", "logs", "spool", "tpl"}},
        {"tree into a directory below it", 'i', true, {"f", "logs", "spool", "tpl"}},
        {"working directory into itself", 'w', true, {"f", "logs", "spool", "tpl"}},
    };
    for (const auto& c : cases) {
        temp_dir d;
        const fs::path cwd = d.path;
        fs::create_directories(cwd / "logs");
        fs::create_directories(cwd / "tpl");
        fs::create_directories(cwd / "spool" / "inst");
        put(cwd / "f", "source text\n");
        put(cwd / "tpl" / "a.tpl", "page\n");
        bool r = false;
        {
            wizard_at at(cwd, cwd / "logs");
            switch (c.op) {
            case 'f': r = copy_plain_file(at.w, "./f", cwd.string() + "/f", true); break;
            case 'd': r = do_copy(at.w, "tpl", cwd.string(), true); break;
            case 'i': r = do_copy(at.w, "spool", (cwd / "spool" / "inst").string(), true); break;
            case 'w': r = copy_wild(at.w, "*", cwd.string() + "/", true); break;
            }
            if (c.op == 'i') {
                EXPECT_NE(at.log().find("is within"), std::string::npos) << c.name;
            }
        }
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(get(cwd / "f"), "source text\n") << c.name;
        EXPECT_EQ(get(cwd / "tpl" / "a.tpl"), "page\n") << c.name;
        EXPECT_EQ(names(cwd), c.top) << c.name;
        EXPECT_EQ(names(cwd / "spool" / "inst"), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(names(cwd / "tpl"), std::vector<std::string>{"a.tpl"}) << c.name;
    }
}

// The cleaning routines keep "u_" and "n_" user directories, the site key
// and the work area (a trailing '/' on either side ignored).
TEST(WizardFiles, CleaningKeepsUsersKeyAndWorkArea) {
    const struct {
        const char* name;
        bool work_files;        // remove_work_files in the directory, else remove_matching on it
        const char* work_suffix;  // the workarea value: <dir>/work plus this
        std::vector<std::string> left;
    } cases[] = {
        {"remove_matching, work area with a slash", false, "/", {"hide.key", "n_b", "u_a", "work"}},
        {"remove_matching, work area without", false, "", {"hide.key", "n_b", "u_a", "work"}},
        {"remove_matching, work area with two slashes", false, "//", {"hide.key", "n_b", "u_a"}},
        {"remove_work_files", true, "/", {"hide.key", "klsetup", "n_b", "u_a"}},
    };
    for (const auto& c : cases) {
        temp_dir d;
        const fs::path dir = d.path / "dir";
        for (const char* sub : {"u_a", "n_b", "x_c", "work"}) {
            fs::create_directories(dir / sub);
            put(dir / sub / "mail.dat", "m\n");
        }
        put(dir / "hide.key", "k\n");
        put(dir / "a.tpl", "t\n");
        put(dir / "klsetup", "w\n");
        fs::create_directories(d.path / "logs");
        {
            wizard_at at(c.work_files ? dir : d.path, d.path / "logs");
            at.w.values.add("workarea", dir.string() + "/work" + c.work_suffix);
            at.w.values.add("templates", "/nowhere");
            if (c.work_files)
                EXPECT_TRUE(remove_work_files(at.w, "*")) << c.name;
            else
                EXPECT_TRUE(remove_matching(at.w, "*", dir.string(), true)) << c.name;
        }
        EXPECT_EQ(names(dir), c.left) << c.name;
        EXPECT_EQ(get(dir / "u_a" / "mail.dat"), "m\n") << c.name;
        EXPECT_EQ(get(dir / "n_b" / "mail.dat"), "m\n") << c.name;
        EXPECT_EQ(get(dir / "hide.key"), "k\n") << c.name;
    }
}

// Not root: the owner change fails, is logged at debug level and the
// copies still succeed.
TEST(WizardFiles, FailedOwnerChangeDoesNotFailTheCopy) {
    temp_dir d;
    fs::permissions(d.path, fs::perms::all);
    const fs::path src = d.path / "src", dst = d.path / "dst";
    fs::create_directories(src / "set");
    put(src / "a.tpl", "a\n");
    put(src / "set" / "b.tpl", "b\n");
    fs::create_directories(dst);
    for (const fs::path& p : {src, src / "set", dst}) fs::permissions(p, fs::perms::all);
    for (const fs::path& p : {src / "a.tpl", src / "set" / "b.tpl"})
        fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const uid_t nobody = 65534;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) ::_exit(10);
        int status = 0;
        {
            wizard_at at(src, dst);
            at.w.owner = owner_ids{0, 0};
            if (!copy_plain_file(at.w, "a.tpl", (dst / "a.tpl").string(), true)) status |= 1;
            if (!do_copy(at.w, "set", dst.string(), true)) status |= 2;
            if (!copy_file_into(at.w, "a.tpl", (dst / "set").string(), true)) status |= 4;
            if (at.log().find("owner not changed, Operation not permitted") == std::string::npos) status |= 8;
        }
        ::_exit(status);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "1 file, 2 tree, 4 program, 8 no debug line, 10 no user change";
    EXPECT_EQ(get(dst / "a.tpl"), "a\n");
    EXPECT_EQ(get(dst / "set" / "b.tpl"), "b\n");
    struct stat s {};
    ASSERT_EQ(::stat((dst / "set" / "a.tpl").c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, nobody);
    EXPECT_EQ(s.st_mode & 07777, mode_program);
}

// Listings come sorted bytewise; one cut at the limit fails its copy or
// removal, having handled the first names in that order.
TEST(WizardFiles, ListingsSortedAndCut) {
    const struct {
        const char* name;
        std::size_t files;
        char op;  // 'l' listing, 'c' copy_dir_wild, 'r' remove_matching, 'd' do_copy of the directory
        bool result;
    } cases[] = {
        {"listing in byte order", 4, 'l', true},
        {"copy within the limit", wizard_wild_max, 'c', true},
        {"copy over the limit", wizard_wild_max + 1, 'c', false},
        {"tree over the limit", wizard_wild_max + 1, 'd', false},
        {"removal over the limit", wizard_wild_max + 1, 'r', false},
    };
    for (const auto& c : cases) {
        temp_dir d;
        const fs::path src = d.path / "src", dst = d.path / "dst", logs = d.path / "logs";
        fs::create_directories(src);
        fs::create_directories(dst);
        fs::create_directories(logs);
        std::vector<std::string> made;
        if (c.op == 'l') {
            made = {"b", "a", "B", "_"};
        } else {
            for (std::size_t i = 0; i < c.files; ++i) made.push_back("f" + std::to_string(i));
        }
        for (const std::string& n : made) put(src / n, n);
        std::sort(made.begin(), made.end());
        wizard_at at(d.path, logs);
        switch (c.op) {
        case 'l': {
            bool cut = true;
            EXPECT_EQ(wild_find_dir(at.w, src.string(), "*", &cut), (std::vector<std::string>{"B", "_", "a", "b"}));
            EXPECT_FALSE(cut);
            break;
        }
        case 'c': EXPECT_EQ(copy_dir_wild(at.w, src.string(), "*", dst.string(), true), c.result) << c.name; break;
        case 'd': EXPECT_EQ(do_copy(at.w, src.string(), dst.string(), true), c.result) << c.name; break;
        case 'r': EXPECT_EQ(remove_matching(at.w, "*", src.string(), false), c.result) << c.name; break;
        }
        if (c.op == 'l') continue;
        const std::vector<std::string> handled(made.begin(), made.begin() + std::min(made.size(), wizard_wild_max));
        if (c.op == 'r') {
            const std::vector<std::string> rest(made.begin() + static_cast<std::ptrdiff_t>(handled.size()), made.end());
            EXPECT_EQ(names(src), rest) << c.name;
        } else {
            EXPECT_EQ(names(c.op == 'd' ? dst / "src" : dst), handled) << c.name;
        }
        if (!c.result) {
            EXPECT_NE(at.log().find("MAXWILD exceeded"), std::string::npos) << c.name;
        }
    }
}

// original_pophost: the value an old configuration gave stays, else the
// host answered; the configuration and its copy are 0660.
TEST(WizardProductIni, OriginalPophost) {
    const struct {
        const char* name;
        const char* loaded;  // original_pophost held from an old configuration ("" none)
        const char* pophost;
        const char* written;
    } cases[] = {
        {"fresh install", "", "new.example:1110", "original_pophost new.example\n"},
        {"host changed since", "old.example", "new.example", "original_pophost old.example\n"},
    };
    for (const auto& c : cases) {
        temp_dir d;
        fs::create_directories(d.path / "cgi");
        fs::create_directories(d.path / "tpl");
        put(d.path / "quorbane.cgi", "");
        put(d.path / "quorbane.ini", "notest true\n");
        {
            wizard_at at(d.path, d.path);
            at.w.set(kv_templates, (d.path / "tpl").string());
            at.w.set(kv_pophost, c.pophost);
            if (*c.loaded) at.w.values.add("original_pophost", c.loaded);
            ASSERT_TRUE(ini_file_write(at.w, "quorbane", (d.path / "cgi" / "quorbane.ini").string())) << c.name;
        }
        const std::string ini = get(d.path / "cgi" / "quorbane.ini");
        EXPECT_TRUE(ini.ends_with("# Never change the next line, even if you change pophost\n" + std::string(c.written)))
            << c.name << ini;
        for (const fs::path& p : {d.path / "cgi" / "quorbane.ini", d.path / "tpl" / "quorbane.ini"}) {
            struct stat s {};
            ASSERT_EQ(::stat(p.c_str(), &s), 0) << p;
            EXPECT_EQ(s.st_mode & 07777, mode_file) << p;
        }
    }
}

// The action loop: install giving -1 starts the upgrade, upgrade giving
// -2 the install, for as long as the user switches.
TEST(WizardActions, SwitchingLoop) {
    const struct {
        const char* name;
        int action;
        std::vector<int> install, upgrade;  // the results each call gives, in turn
        std::string calls;
        int result;
    } cases[] = {
        {"install done", 1, {1}, {}, "i", 1},
        {"install to upgrade", 1, {-1}, {1}, "iu", 1},
        {"back and forth", 1, {-1, -1, 0}, {-2, -2}, "iuiui", 0},
        {"upgrade to install", 2, {1}, {-2}, "ui", 1},
        {"upgrade's -1 ends", 2, {}, {-1}, "u", -1},
        {"install's -2 ends", 1, {-2}, {}, "i", -2},
        {"remove", 3, {}, {}, "r", 1},
        {"customisation", 4, {}, {}, "c", 1},
    };
    for (const auto& c : cases) {
        wizard w;
        std::string calls;
        std::size_t ni = 0, nu = 0;
        action_calls a;
        a.install = [&](wizard&) { calls += 'i'; return c.install.at(ni++); };
        a.upgrade = [&](wizard&) { calls += 'u'; return c.upgrade.at(nu++); };
        a.remove = [&](wizard&) { calls += 'r'; return 1; };
        a.custom = [&](wizard&) { calls += 'c'; return 1; };
        EXPECT_EQ(run_action(w, c.action, a), c.result) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// The help file the distribution ships: a section for the usage and for
// every help id of the questions, its text right after the header line,
// and no id a prefix of an earlier one (the lookup takes the first header
// that begins with the id).
TEST(WizardHelp, ShippedFileCoversEveryQuestion) {
    const std::string path = std::string(QB_SOURCE_DIR) + "/setup/qsetup.hlp";
    std::ifstream f(path);
    ASSERT_TRUE(f) << path;
    std::vector<std::string> headers;
    std::vector<std::string> after;
    std::string line, prev;
    while (std::getline(f, line)) {
        if (!prev.empty() && prev.front() == '[') after.push_back(line);
        if (!line.empty() && line.front() == '[') headers.push_back(line.substr(1, line.find(']') - 1));
        prev = line;
    }
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_FALSE(after.at(i).empty() || after[i].front() == '[') << headers[i];
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(headers[j].starts_with(headers[i])) << headers[i];
    }
    std::vector<std::string> ids = {"ARG_HELP"};
    for (const question& q : question_table)
        if (std::strcmp(q.help_id, "NO_HELP") != 0 && *q.help_id) ids.emplace_back(q.help_id);
    std::FILE* h = std::fopen(path.c_str(), "r");
    ASSERT_NE(h, nullptr);
    wizard w;
    for (const std::string& id : ids) {
        EXPECT_NE(std::find(headers.begin(), headers.end(), id), headers.end()) << id;
        EXPECT_NE(help_find(w, h, id), "No specific help is available for this question.") << id;
    }
    std::fclose(h);
}

// Registration: the sets in listing order, "marble" (or "wml") the default
// and first; "common" and plain files are no sets; ./wap sets go to the
// WML list.
TEST(WizardSets, RegisterPutsTheDefaultFirst) {
    const struct {
        const char* name;
        std::vector<std::string> sets;  // directories made in the source
        const char* source;             // below the temporary directory
        const char* list;
        std::vector<std::string> lines;
        const char* result;             // "" none
        const char* url;
    } cases[] = {
        {"marble among others", {"red", "marble", "blue", "common"}, "tpl", "tpl_set",
         {"2 /t/marble /i/marble marble Set", "1 /t/blue /i/blue blue Set", "3 /t/red /i/red red Set"}, "/t/marble",
         "/i/marble"},
        {"no default named: the first", {"b", "a"}, "tpl", "tpl_set",
         {"1 /t/a /i/a a Set", "2 /t/b /i/b b Set"}, "/t/a", "/i/a"},
        {"WML sets", {"WML", "plain"}, "wap", "wap_tpl_set",
         {"1 /t/WML /i/WML WML Set", "2 /t/plain /i/plain plain Set"}, "/t/WML", "/i/WML"},
        {"no sets", {"common"}, "tpl", "tpl_set", {}, "", "kept"},
    };
    for (const auto& c : cases) {
        temp_dir d;
        const fs::path src = d.path / c.source;
        for (const std::string& s : c.sets) fs::create_directories(src / s);
        put(src / "words.dat", "w\n");
        wizard_at at(d.path, d.path);
        at.w.set(kv_templates, "/t");
        at.w.set(kv_tqimg, "/i");
        std::string url = "kept";
        const std::optional<std::string> r = tplset_register(at.w, src.string(), url);
        EXPECT_EQ(r.value_or(""), c.result) << c.name;
        EXPECT_EQ(url, c.url) << c.name;
        EXPECT_EQ(at.w.values.get_all(c.list), c.lines) << c.name;
        EXPECT_EQ(at.w.str(kv_install_dir), "/t") << c.name;
        EXPECT_TRUE(ini_take_all(at.w, c.list) == c.lines && at.w.values.get_all(c.list).empty()) << c.name;
    }
}
