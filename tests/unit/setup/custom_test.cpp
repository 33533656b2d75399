/*
 * Runs the customisation dialogue on a throwaway site and compares the console text and the files
 * it leaves. A site object lays out the directories and the configuration; its run() feeds typed
 * lines to a new wizard and keeps what was printed, so only the files carry over from one run to
 * the next. The remaining tests call the helpers directly: wrapping and rewriting configuration
 * text, parsing the scroll box and judging single answers.
 */
#include "setup/custom.h"

#include "tests/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A missing file reads as empty text, so exists() is needed where the difference matters.
    s << f.rdbuf();
    return s.str();
}
bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// An installed site (the CGI and its configuration, an images directory)
// and the dialogue run over it with typed answers.
struct site {
    // Must stay the first member: the paths below are initialised from it in order of declaration,
    // and the directory is removed only after they are destroyed.
    temp_dir dir{"qb_custom"};
    std::string cgi = dir.path.string() + "/cgi", img = dir.path.string() + "/img";
    std::string ini = cgi + "/quorbane.ini";
    std::string console;

    explicit site(const std::string& config) {
        ::mkdir(cgi.c_str(), 0755);
        ::mkdir(img.c_str(), 0755);
        put(cgi + "/quorbane.cgi", "program");
        put(ini, config);
        ::chmod(ini.c_str(), 0640);
    }
    int run(const std::string& typed) {
        wizard w;
        w.log.open(dir.path.string(), "klsetup");
        w.start_values();
        w.set(kv_prod_name, "quorbane");
        w.set(kv_cgi_name, "quorbane");
        w.set(kv_cgi_path, cgi);
        w.set(kv_tqimg_dir, img);
        // fmemopen wants a writable buffer that outlives the stream, hence the local copy. Its
        // size leaves out the terminator, so the wizard meets end of file right after the last
        // typed line.
        std::string input = typed;
        w.in = ::fmemopen(input.data(), input.size(), "r");
        char* buf = nullptr;
        std::size_t len = 0;
        w.out = ::open_memstream(&buf, &len);
        const int r = klcustom_main(w);
        std::fclose(w.in);
        // Closing the memory stream flushes it and brings buf and len up to date, so the text may
        // be taken only afterwards. The buffer then belongs to the caller and has to be freed.
        std::fclose(w.out);
        console.assign(buf, len);
        std::free(buf);
        return r;
    }
};

// set_charset and set_status only begin like "set" entries. They check that a rewrite goes by the
// whole name.
const std::string base_config =
    "# site\nset_charset utf-8\nset background old.jpg\nset_status on\nbody_add first line\n"
    "body_add second line\nbody_add third line\npophost mail.example\n";

}  // namespace

TEST(WizardCustom, BackgroundThenLogoBackUpOnceAndRewriteEachTime) {
    site s(base_config);
    put(s.dir.path.string() + "/bg.jpg", "JPEG");
    put(s.dir.path.string() + "/lg.gif", "GIF");
    const std::string d = s.dir.path.string();
    // The answers are the two directories, 1 for the background with a missing file that is
    // refused and asked for again, 2 for the logo, and 5 to leave.
    ASSERT_EQ(s.run(s.cgi + "\n" + s.img + "\n1\n" + d + "/missing.jpg\n" + d + "/bg.jpg\n2\n" + d + "/lg.gif\n5\n"), 1);
    // Two rewrites took place, but the copy still holds the very first text; a second backup would
    // have stored the already changed file.
    EXPECT_EQ(get(s.cgi + "/quor_old.ini"), base_config);
    const std::string::size_type first = s.console.find("Backing up origionals");
    // Has to stop the test on failure, because the next search starts at first + 1, which would
    // wrap round to 0.
    ASSERT_NE(first, std::string::npos) << s.console;
    EXPECT_EQ(s.console.find("Backing up origionals", first + 1), std::string::npos);
    EXPECT_NE(s.console.find("A copy of your quorbane.ini file has been saved as " + s.cgi + "/quor_old.ini\n"),
              std::string::npos);
    EXPECT_NE(s.console.find("Error: cannot find " + d + "/missing.jpg\n"), std::string::npos) << s.console;
    // The default offered is the configured picture's name in the images directory.
    EXPECT_NE(s.console.find("[" + s.img + "/old.jpg]? "), std::string::npos) << s.console;
    // Other lines keep their order and come first, then the set entries, then the body_add lines,
    // wherever they stood before.
    EXPECT_EQ(get(s.ini), "# site\nset_charset utf-8\nset_status on\npophost mail.example\nset background bg.jpg\n"
                          "set logo lg.gif\nbody_add first line\nbody_add second line\nbody_add third line\n");
    EXPECT_EQ(get(s.img + "/bg.jpg"), "JPEG");
    EXPECT_EQ(get(s.img + "/lg.gif"), "GIF");
    struct stat st;
    ASSERT_EQ(::stat(s.ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the configuration keeps its mode
}

TEST(WizardCustom, DialogueCases) {
    // In the first footer case Enter keeps the first line, [del] drops the second and [save] ends
    // the list before the third is reached, so only "first line" is left. In the scroll box case
    // both messages are deleted, which takes the whole set entry out of the file.
    const struct {
        const char* name;
        std::string config;
        std::string typed;  // after the two directory answers
        const char* ini_after;  // nullptr: unchanged
        bool backup;
    } cases[] = {
        {"quit at once: nothing written", base_config, "5\n", nullptr, false},
        {"invalid choice, then quit", base_config, "9\n5\n", nullptr, false},
        {"footer: Enter keeps, [del] drops, [save] ends", base_config, "4\n\n[del]\n[save]\nNO\n5\n",
         "# site\nset_charset utf-8\nset_status on\npophost mail.example\nset background old.jpg\n"
         "body_add first line\n",
         true},
        {"footer removed", base_config, "4\n[remove]\nYES\n5\n",
         "# site\nset_charset utf-8\nset_status on\npophost mail.example\nset background old.jpg\n",
         true},
        {"scroll box emptied and removed",
         "set scrollmessage <applet code=\"Scrolltext.class\" width = 50% height = 30><param name=\"scrollmessage0\" "
         "value=\"Hi\"><param name=\"scrollmessage1\" value=\"Two\"></applet>\nset_status on\n",
         "3\n[del]\n[del]\n\nNO\nYES\n5\n", "set_status on\n", true},
    };
    for (const auto& c : cases) {
        site s(c.config);
        ASSERT_EQ(s.run(s.cgi + "\n" + s.img + "\n" + c.typed), 1) << c.name << s.console;
        EXPECT_EQ(get(s.ini), c.ini_after ? std::string(c.ini_after) : c.config) << c.name;
        // The backup appears only with the first write, so leaving without a change must not
        // create one.
        EXPECT_EQ(exists(s.cgi + "/quor_old.ini"), c.backup) << c.name;
    }
}

TEST(WizardCustom, ScrollBoxAskedAndStored) {
    site s("set_status on\n");
    // Two messages (one with a quote), a URL for the first, a refused height.
    ASSERT_EQ(s.run(s.cgi + "\n" + s.img + "\n3\nSay \"hi\"\nSecond\n\nNO\nhttp://a.test/\n[del]\nNO\n120px\n120\n50%\n"
                                           "YES\nNO\nsideways\nup\n3\n2\n5\n"),
              1);
    // "sideways" is refused with this message and asked again; the "up" after it is accepted.
    EXPECT_NE(s.console.find("\nMust be either \"left\" or \"up\""), std::string::npos);
    const std::string ini = get(s.ini);
    // The quotes are stored as entities, and the second message gets no scrollurl1 because its URL
    // was dropped. The answers YES, NO and up become 3DFrame 1, Shadow 0 and Scrolldirection 1.
    const std::string applet =
        "<applet code=\"Scrolltext.class\" width = 50% height = 120><param name=\"scrollmessage0\" "
        "value=\"Say &quot;hi&quot;\"><param name=\"scrollurl0\" value=\"http://a.test/\"><param "
        "name=\"scrollmessage1\" value=\"Second\"><param name=\"3DFrame\" value=\"1\"><param name=\"Shadow\" "
        "value=\"0\"><param name=\"Scrolldirection\" value=\"1\"><param name=\"ScrollDelay\" value=\"3\"><param "
        "name=\"ScrollDelta\" value=\"2\"></applet>";
    EXPECT_EQ(ini, "set_status on\n" + ini_write_wrapped("set scrollmessage " + applet));

    // Read back, the box is what was asked.
    custom_ctx c;
    // Entries in sets are held without the leading "set ", which is added when the file is
    // written.
    c.sets = {"scrollmessage " + applet};
    scroller back;
    scroller_parse(back, c);
    EXPECT_EQ(back.messages, (std::vector<std::string>{"Say \"hi\"", "Second"}));
    // The missing URL is read back as an empty string, so messages and urls stay equally long and
    // match by index.
    EXPECT_EQ(back.urls, (std::vector<std::string>{"http://a.test/", ""}));
    EXPECT_EQ(back.width, "50%");
    EXPECT_EQ(back.height, "120");
    EXPECT_EQ(back.direction, 1);
    EXPECT_EQ(back.delay, 3);
    // Writing the parsed box again must give the same text byte for byte, or each pass through the
    // dialogue would alter the configuration.
    EXPECT_EQ(scroller_text(back), applet);
}

TEST(WizardCustom, LongLinesWrapAndReloadUnchanged) {
    temp_dir dir("qb_wrap");
    std::string value;
    for (int i = 0; i < 40; ++i) value += "width = 80% item" + std::to_string(i) + " ";
    value += "end";
    const std::string text = ini_write_wrapped("set " + value);
    std::istringstream lines(text);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) {
        // The two extra characters are the " /" that marks a line as continued.
        EXPECT_LE(l.size(), custom_piece_max + 2) << l;
        // Looking one character ahead finds the last line, the only one that may lack the mark.
        if (lines.peek() != EOF) {
            EXPECT_TRUE(l.ends_with(" /")) << l;
        }
        // The blank at a break is not carried over to the start of the next line.
        EXPECT_NE(l.front(), ' ') << l;
    }
    // More than two lines are needed so that a middle piece, continued on both sides, is covered
    // too.
    EXPECT_GT(count, 2);
    put(dir.path.string() + "/x.ini", text);
    ini_ctx ctx{{}, {}};
    ASSERT_GT(ctx.load(dir.path.string() + "/x.ini"), 1);
    // Joining the pieces must restore the value exactly, including the blanks at the breaks and
    // the " = " inside it.
    EXPECT_EQ(ctx.str("set"), value);
    EXPECT_EQ(ini_write_wrapped("short"), "short\n");

    // A rewrite drops continued set lines whole and keeps names that only begin with set.
    custom_ctx c;
    // The context holds one set entry and no footer, so the continued body_add goes together with
    // its second line and only the logo is appended.
    c.sets = {"logo a.gif"};
    EXPECT_EQ(ini_rewrite_text("set_charset x\nset long /\n  rest\nbody_add a /\nb\nkeep 1\n", c),
              "set_charset x\nkeep 1\nset logo a.gif\n");
}

TEST(WizardCustom, SmallRules) {
    // A size is digits with at most one percent sign. As an answer, pure digits give their number,
    // TRUE and up give 1, and other words such as left or x7 give 0; an empty text or digits with
    // something after them give -1.
    const struct {
        const char* text;
        bool size;
        int value;
    } cases[] = {
        {"120", true, 120}, {"50%", true, -1}, {"120px", false, -1}, {"", false, -1}, {"%", false, -1},
        {"5%%", false, -1}, {"TRUE", false, 1}, {"up", false, 1}, {"FALSE", false, 0}, {"left", false, 0},
        {"x7", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_size_value(c.text), c.size) << c.text;
        EXPECT_EQ(answer_value(c.text), c.value) << c.text;
    }
    std::vector<std::string> v = {"background a.jpg", "logo b.gif", "backgroundx c"};
    // The name is compared as a whole word, so "backgroundx" stays. The old entry is removed and
    // the new one goes to the end, not into the old place.
    EXPECT_TRUE(set_replace(v, "background", {"n.jpg"}));
    EXPECT_EQ(v, (std::vector<std::string>{"logo b.gif", "backgroundx c", "background n.jpg"}));
    EXPECT_FALSE(set_replace(v, "logo", {}));
    // Blanks at the end are ignored and the word is returned unchanged, path and all; judging the
    // name is left to the caller.
    EXPECT_EQ(last_word("background  ../../etc/shadow "), "../../etc/shadow");
}

TEST(WizardCustom, ConfiguredPictureNameMustBePlain) {
    site s("set background ../../etc/shadow\n");
    // The fallback picture has to exist, because the dialogue refuses a file it cannot find.
    put(s.img + "/brback.jpg", "JPEG");
    // The empty line after 1 accepts the default offered, which is brback.jpg in the images
    // directory and not the configured path. That plain name then replaces the path in the
    // configuration.
    ASSERT_EQ(s.run(s.cgi + "\n" + s.img + "\n1\n\n5\n"), 1);
    EXPECT_NE(s.console.find("[" + s.img + "/brback.jpg]? "), std::string::npos) << s.console;
    EXPECT_EQ(get(s.ini), "set background brback.jpg\n");
}
