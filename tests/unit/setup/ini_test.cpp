/*
 * Writes small settings files into a fresh directory, loads them through an ini context and
 * compares the stored pairs, the logged texts and the result of the load. That result is 0 when
 * the file is refused or missing, otherwise one more than the number of settings loaded, so an
 * empty file gives 1. Each context logs into lists held by its own store, so a test sees just its
 * own messages. The last test checks how a wizard turns an images directory into a URL.
 */
#include "setup/ini.h"
#include "setup/wizard.h"

#include "tests/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// Both callbacks capture this, so a store must stay where it was built: a copy would go on writing
// to the lists of the first one. The lists stand before ctx so that they exist before it and
// outlive it.
struct store {
    std::vector<std::string> errors, logs;
    ini_ctx ctx{[this](const std::string& t) { errors.push_back(t); }, [this](const std::string& t) { logs.push_back(t); }};
    store() { ctx.set_tables(klvalues_rows, klvalues_aliases); }
    std::string pairs() const {
        std::string out;
        for (const auto& p : ctx.pairs()) out += p.name + "=[" + p.value + "]\n";
        return out;
    }
    bool logged(const std::string& text) const {
        for (const auto& l : logs)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller loads it.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(WizardIni, LoadsLinesAsDescribed) {
    // The result counts loads, not pairs: three single-name lines leave two pairs but give 4. The
    // repeated tpl_set line is not counted, so five lines there give 5.
    const struct {
        const char* name;
        std::string text;
        const char* pairs;
        int result;
    } cases[] = {
        {"continuation", "templates /a /\n   b\n", "templates=[/ab]\n", 2},
        {"slash then blanks stays", "templates /a /  \n", "templates=[/a /  ]\n", 2},
        {"name alone, comment, short line", "templates\n# x y\na\ncgi_path /c\n", "cgi_path=[/c]\n", 2},
        {"extra blanks stay in the value", "domain   x.org\n", "domain=[  x.org]\n", 2},
        {"tab splits", "domain\tx.org\r\n", "domain=[x.org]\n", 2},
        {"a comment ends a continuation", "domain a /\n#c\ncgi_path /x\n", "domain=[a]\ncgi_path=[/x]\n", 3},
        {"single names replace in place", "domain a\ncgi_path /x\ndomain b\n", "domain=[b]\ncgi_path=[/x]\n", 4},
        {"multi names append, a repeat is not loaded",
         "tpl_set 1 a\ntpl_set 2 b\ntpl_set 1 a\nbody_add x\nbody_add x\n",
         "tpl_set=[1 a]\ntpl_set=[2 b]\nbody_add=[x]\nbody_add=[x]\n", 5},
        {"secrets never stored", "hide_key k\nmanager_password p\ndomain d\n", "domain=[d]\n", 2},
        {"empty file", "", "", 1},
        // Text past the line limit is dropped, never read as a line of its own.
        {"long line", "body_add " + std::string(600, 'x') + " valid_pop evil\n",
         "", 2},
    };
    for (const auto& c : cases) {
        temp_dir d;
        const std::string path = (d.path / "f.dat").string();
        put(path, c.text);
        store s;
        EXPECT_EQ(s.ctx.load(path), c.result) << c.name;
        // This row's pairs column is not compared; the length of the one stored value is checked
        // instead.
        if (std::string(c.name) == "long line") {
            ASSERT_EQ(s.ctx.pairs().size(), 1u);
            EXPECT_EQ(s.ctx.pairs()[0].value.size(), ini_line_max - std::string("body_add ").size()) << c.name;
        } else {
            EXPECT_EQ(s.pairs(), c.pairs) << c.name;
        }
    }
}

TEST(WizardIni, SecretsNeverShown) {
    temp_dir d;
    const std::string path = (d.path / "f.ini").string();
    put(path, "hide_key Hk-1\ntestweb_password Tw-2\n");
    store s;
    s.ctx.load(path);
    EXPECT_TRUE(s.logged("ini setting skipped {hide_key=xxxxx}"));
    for (const auto& l : s.logs) EXPECT_EQ(l.find("Hk-1"), std::string::npos) << l;
    // Set directly, the secret is logged as changed rather than skipped, and its value must still
    // be masked.
    s.ctx.add("manager_password", "Mp-3");
    EXPECT_TRUE(s.logged("ini settings changed {manager_password=xxxxx}"));
    s.ctx.remove("manager_password");
    // Goes through the whole log again, so the message of the removal is covered too.
    for (const auto& l : s.logs) EXPECT_EQ(l.find("Mp-3"), std::string::npos) << l;
}

TEST(WizardIni, AliasesRemoveAndSaveRoundTrip) {
    store s;
    s.ctx.add("templates", "/t");
    EXPECT_EQ(s.ctx.get_first("workarea").value_or("-"), "/t");
    // With false the alias is not followed, and the name itself holds nothing.
    EXPECT_FALSE(s.ctx.get_first("workarea", false));
    EXPECT_EQ(s.ctx.str_idx(kv_install_dir), "/t");
    s.ctx.add("tpl_set", "1 a");
    s.ctx.add("tpl_set", "2 b");
    s.ctx.add("domain", "");  // empty values are not stored
    EXPECT_FALSE(s.ctx.has("domain"));
    // One call removes just the first of several equal names, so "2 b" stays.
    EXPECT_TRUE(s.ctx.remove("tpl_set"));
    EXPECT_EQ(s.ctx.get_all("tpl_set"), std::vector<std::string>{"2 b"});
    // The line break has to come back as a blank; kept as it is, "with break" would load as a
    // setting of its own.
    s.ctx.add("body_add", "line\nwith break");
    temp_dir d;
    const std::string path = (d.path / "s.dat").string();
    const std::string text = s.ctx.save_text("writer 1");
    EXPECT_TRUE(text.starts_with("# file written by writer 1\n# library: INI v1.3c\n\n# Lines starting with # are comments\n\n"));
    put(path, text);
    store back;
    EXPECT_EQ(back.ctx.load(path), 4);
    EXPECT_EQ(back.pairs(), "templates=[/t]\ntpl_set=[2 b]\nbody_add=[line with break]\n");
}

TEST(WizardIni, TrustedOnlyRefusesFilesOthersCanWrite) {
    temp_dir d;
    const std::string path = (d.path / "klsetup.dat").string();
    put(path, "domain x\n");
    ini_load_options o;
    o.trusted_only = true;
    store s;
    ::chmod(path.c_str(), 0664);
    EXPECT_EQ(s.ctx.load(path, o), 0);
    EXPECT_EQ(s.ctx.why(), "owned or writable by another user");
    ::chmod(path.c_str(), 0600);
    // Giving a file to another user needs root, so other users skip this part.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(s.ctx.load(path, o), 0);
        // Without this the load below, which expects 2, would still be refused.
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(s.ctx.load(path, o), 2);
    EXPECT_EQ(s.ctx.load((d.path / "missing").string(), o), 0);
    EXPECT_EQ(s.ctx.why(), "No such file or directory");
}

TEST(WizardImages, UrlFromTheScriptDirectory) {
    wizard w;
    w.start_values();
    // A slash at the end of the script directory changes nothing. An images directory away from
    // the script directory's parent gives its last name, and one equal to that parent gives "/".
    const struct {
        const char *cgi, *images, *url;
    } cases[] = {
        {"/home/httpd/cgi-bin", "/home/httpd/html/tqimg", "/tqimg"},
        {"/home/httpd/cgi-bin/", "/home/httpd/html/tqimg", "/tqimg"},
        {"/var/www/cgi-bin", "/srv/img", "/img"},
        {"/a/b/c", "/a/b", "/"},
    };
    for (const auto& c : cases) {
        w.set(kv_cgi_path, c.cgi);
        EXPECT_EQ(images_url(w, c.images), c.url) << c.cgi << " " << c.images;
    }
}
