/*
 * Tests the full reader and writer of a user's settings file, along with the passwords, login
 * marks and directories that hang on them. A fixture supplies a work area and captures errors,
 * pauses and variables; each store taken from it stands for a new request. The usual route is to
 * read, change the settings, mark them changed, write, and read again through a fresh store, since
 * a store reads its file only once. Damaged, missing and foreign files are put down by hand, and
 * the tests then look at both the result and what was left on disk.
 */
#include "tests/unit/web/user/user_file_fixture.h"

#include "lib/charset.h"
#include "lib/checks.h"
#include "lib/report.h"
#include "lib/pop_secret.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// full_in.dat is the input for reading; full_out.dat is the expected output of the writer after
// normalized() has been applied.
const fs::path k_golden = fs::path(QB_SOURCE_DIR) / "tests/unit/web/user/golden_userdat";

// The writer's text with the parts that change from run to run replaced: the save time and the sealed passwords.
std::string normalized(const std::string& text) {
    // A pophost line is cut at its tabs and only the third field, the sealed password, becomes a
    // star. An empty field is left empty, so the golden file still shows whether a password was
    // written at all.
    std::string out;
    for (std::string line : text_lines(text)) {
        if (line.rfind("log_time ", 0) == 0) line = "log_time *";
        if (line.rfind("pophost ", 0) == 0) {
            std::vector<std::string> f;
            std::size_t start = 0;
            // The last field has no tab behind it and is stored before the loop ends. Empty fields
            // are kept, so joining them again gives the same number of tabs.
            for (;;) {
                std::size_t tab = line.find('\t', start);
                f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            if (f.size() > 2 && !f[2].empty()) f[2] = "*";
            line = f[0];
            for (std::size_t i = 1; i < f.size(); ++i) line += "\t" + f[i];
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

TEST(UserRead, FullFileGivesEveryValue) {
    user_file_env env;
    env.put(env.dat(), user_file_env::get(k_golden / "full_in.dat"));
    user_store st = env.store();
    st.cfg.save_v_asis = true;
    // The file carries the login token 4242; without the matching cookie the read would be
    // refused.
    st.req.utokc_cookie = "4242";
    ASSERT_EQ(user_store_read(st, false, false), 1) << (env.errors.empty() ? "" : env.errors[0]);
    const user_settings& s = *st.s;
    EXPECT_EQ(*s.recent[0], "Jo Smith <jo@example.org>");
    EXPECT_EQ(*s.recent[1], "ann@example.org");
    EXPECT_EQ(*s.recent[2], "Bob <bob@example.org>");
    EXPECT_EQ(s.folders.count, 4);
    EXPECT_EQ(*s.folders.names[3], "Work Stuff");
    // Trash and copies are positions in the folder list, not counts.
    EXPECT_EQ(s.folders.trash, 1);
    EXPECT_EQ(s.folders.copies, 2);
    // Line breaks and backslashes are stored encoded to keep a value on one line, and are decoded
    // on reading.
    EXPECT_EQ(s.sig, "Best,\nJo \\ co");
    EXPECT_EQ(*s.uaddress, "Jo\nStreet 1");
    EXPECT_EQ(*s.usex, " leading blank kept");
    EXPECT_EQ(s.accept, (std::vector<std::string>{"friend@example.org", "pal@example.org"}));  // the file's order
    EXPECT_EQ(s.children, std::vector<std::string>{"kid@example.org"});
    EXPECT_EQ(*s.ni, "5");
    // An entry that the file does not mention stays unset, which is different from set to an empty
    // text.
    EXPECT_FALSE(s.uvar[0]);
    EXPECT_EQ(*s.uvar[1], "second");
    EXPECT_EQ(s.gutokc, 4242);
    EXPECT_EQ(s.dflt_reply, "jo@example.org");
    EXPECT_EQ(s.v_asis, 1);
    EXPECT_EQ(s.tcode, 654321);
    EXPECT_EQ(s.tcode_prev, 654321);
    EXPECT_TRUE(s.sw);
    EXPECT_EQ(*s.pop[0].host, "mail.example.org");
    EXPECT_EQ(*s.pop[0].user, "jo");
    EXPECT_EQ(user_pop_password(st, 0), "");
    EXPECT_EQ(s.pop[0].del, 1);
    EXPECT_EQ(*s.pop[1].port, "995");
    EXPECT_EQ(*s.pop[1].reply, "jo2@other.org");
    EXPECT_EQ(s.pop_cur, 1);
    // Gaps are counted too: rule 2 has no field set but lies below the count. The write in the
    // next test closes the gaps and 2 rules remain.
    EXPECT_EQ(s.rules.count, 6);
    EXPECT_EQ(*s.rules.rules[0].folder, "Work Stuff");
    // An empty field on a complete rule line reads as present and empty, unlike the missing field
    // of rule 2.
    EXPECT_EQ(*s.rules.rules[0].forward, "");
    EXPECT_EQ(s.rules.rules[1].case_flag, 1);
    EXPECT_FALSE(s.rules.rules[2].field);
    EXPECT_EQ(s.eight_bit, 1);
    EXPECT_EQ(env.var("u_colour"), "blue");
}

TEST(UserWrite, GoldenLineOrderAndReadBack) {
    user_file_env env;
    env.put(env.dat(), user_file_env::get(k_golden / "full_in.dat"));
    user_store st = env.store();
    st.cfg.save_v_asis = true;
    st.req.utokc_cookie = "4242";
    st.req.login_pophost = "";
    ASSERT_EQ(user_store_read(st, false, false), 1);
    // A byte above 127 and a control byte show that sealing carries a password unchanged, where an
    // ordinary line value would be cleaned.
    st.s->pop[0].password.set("p\xe4ss w\x01rd");
    st.s->session_key = "00112233445566778899aabbccddeeff";
    // The mark is computed from the site key, the login, the password and the time of the check. A
    // fixed time keeps the golden file stable.
    st.s->pass_checked = pass_checked_mac(st.cfg.site_key, "jo@mail", "p\xe4ss w\x01rd", 1'700'000'000);
    st.s->login_sig = 123456;
    st.compose = true;
    user_changed(st);
    user_store_write(st);
    ASSERT_TRUE(env.errors.empty()) << env.errors[0];
    EXPECT_FALSE(st.changed);
    const std::string written = user_file_env::get(env.dat());
    const fs::path golden = k_golden / "full_out.dat";
    // With QB_UPDATE_GOLDEN set, the golden file is overwritten with the present output and the
    // comparison below then passes by itself, so the changed file has to be read through by hand.
    if (std::getenv("QB_UPDATE_GOLDEN")) std::ofstream(golden) << normalized(written);
    EXPECT_EQ(normalized(written), user_file_env::get(golden));
    struct stat sb {};
    ASSERT_EQ(::stat(env.dat().c_str(), &sb), 0);
    // Readable by its owner alone, since the file holds the sealed passwords and the session key.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(env.udir()), fs::directory_iterator()), 1);  // no temporary left

    // A fresh request reads back what was written, the sealed password included.
    user_store again = env.store();
    again.cfg.save_v_asis = true;
    again.req.utokc_cookie = "4242";
    ASSERT_EQ(user_store_read(again, false, false), 1) << env.errors[0];
    EXPECT_EQ(user_pop_password(again, 0), "p\xe4ss w\x01rd");
    EXPECT_EQ(again.s->sig, st.s->sig);
    EXPECT_EQ(*again.s->uaddress, *st.s->uaddress);
    EXPECT_EQ(again.s->login_sig, 123456);
    EXPECT_EQ(*again.s->session_key, *st.s->session_key);
    EXPECT_EQ(*again.s->pass_checked, *st.s->pass_checked);
    EXPECT_TRUE(again.s->sw);
    EXPECT_EQ(again.s->rules.count, 2);  // renumbered; the "(No Rule)" rule is gone
    EXPECT_EQ(again.s->folders.count, 4);
    EXPECT_EQ(again.s->remote_addr, "192.0.2.7");
    // Another user's key or login does not open the password.
    user_store other = env.store();
    other.cfg.site_key = *site_key_load("another site", "");
    other.req.utokc_cookie = "4242";
    // The read succeeds even with the wrong key, as passwords are opened only when asked for.
    ASSERT_EQ(user_store_read(other, false, false), 1);
    EXPECT_EQ(user_pop_password(other, 0), "");
}

// Puts a text full of separators into the text fields and checks that the file still has the lines
// and fields it should.
TEST(UserWrite, NoValueAddsOrChangesALine) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    // Contains LF, CR, NUL and tab, and pieces that look like real settings lines. The s suffix
    // matters: without it the string would end at the NUL.
    const std::string evil = "x\nlast_login 1\r\nchecksum 3\0pophost 0 evil\t"s;
    user_settings& s = *st.s;
    // If the line break came through, this host would add a rule line that deletes mail.
    s.pop[0].host = "mail\nrule 0 From\tx\tDelete\t\t\t0\t";
    s.pop[0].user = "jo\tevil";
    s.pop[0].password.set(evil);
    s.pop[0].reply = evil;
    s.pop[0].port = "110\tx";
    for (opt_text* t : {&s.usex, &s.child_edit, &s.ni, &s.pi, &s.abo, &s.add_book, &s.sort_on, &s.addr_books,
                        &s.gaddr_books, &s.domain, &s.uaddress, &s.parent})
        *t = evil;
    s.uvar[0] = evil;
    s.sig = evil;
    s.real_name = s.dflt_reply = s.dflt_key = s.nm_sound = evil;
    s.folders.names[4] = evil;
    s.folders.count = 5;
    s.accept = {evil + "a@b"};
    s.recent[0] = evil + "c@d";
    s.rules.put(0) = {"From\tx", evil, "Move\n", "f\tx", evil, 0};
    s.rules.count = 1;
    env.set_var("u_note", evil);
    st.req.remote_addr = evil;
    user_changed(st);
    user_store_write(st);
    const std::string text = user_file_env::get(env.dat());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> lines = text_lines(text);
    std::map<std::string, int> seen;
    // Counts lines by their first word. A key that never appears counts as 0, so the checks for
    // exactly 1 also catch a missing line.
    for (const std::string& l : lines) ++seen[l.substr(0, l.find(' '))];
    for (const char* once : {"last_login", "checksum", "has_checksum", "pop_cur", "remote_addr", "real_name"})
        EXPECT_EQ(seen[once], 1) << once;
    EXPECT_EQ(seen["pophost"], 1);
    EXPECT_EQ(seen["rule"], 1);
    for (const std::string& l : lines) {
        if (l.rfind("pophost ", 0) == 0) {
            // Five tabs make six fields. A tab taken over from a value would shift the fields
            // behind it, and the reader would put them in the wrong places.
            EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 5) << l;
        }
        if (l.rfind("rule ", 0) == 0) {
            // A rule line has seven fields and therefore six tabs.
            EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 6) << l;
        }
    }
    // It reads back with a valid checksum and the fields in their places.
    user_store again = env.store();
    ASSERT_EQ(user_store_read(again, false, false), 1) << (env.errors.empty() ? "" : env.errors.back());
    // A tab inside a value is written as a blank.
    EXPECT_EQ(*again.s->pop[0].user, "jo evil");
    EXPECT_EQ(*again.s->pop[0].port, "110 x");
    EXPECT_EQ(user_pop_password(again, 0), evil);  // the sealed field carries any byte
    // The "last_login 1" inside the value was not taken for a line of its own.
    EXPECT_EQ(again.s->last_login, 0);
    EXPECT_EQ(again.s->sig, "x\nlast_login 1\nchecksum 3 pophost 0 evil\t");  // line breaks encoded, CR dropped, NUL blanked
}

TEST(UserRead, ChecksumRules) {
    struct row {
        std::string text;
        bool ok;
    };
    const std::string body = "folder 0 Inbox\nreal_name Jo\npophost 0 h\tjo\t\t0\t\t110\n";
    // The checksum is the number of lines, with the has_checksum and checksum lines counted. Three
    // body lines make 5, so "checksum 4" fails; with the extra line the total is 6. A later
    // "has_checksum 0" turns the check off even when the number is wrong.
    const std::vector<row> rows = {
        {with_checksum(body), true},
        {body, true},                                        // no has_checksum line: no check
        {"has_checksum 0\n" + body + "checksum 99\n", true}, // has_checksum 0: no check
        {"has_checksum 00\n" + body, true},
        {"has_checksum -1\n" + body + "checksum 4\n", false},  // one line short
        {"has_checksum -1\n" + body + "extra 1\nchecksum 6\n", true},
        {"has_checksum -1\n" + body + "extra 1\nchecksum 5\nhas_checksum 0\n", true},  // the last line wins
        {with_checksum(body) + "one more line\n", false},
    };
    for (const row& r : rows) {
        // A fresh work area for each row, because a failed read may move or rename the file.
        user_file_env env;
        env.put(env.dat(), r.text);
        user_store st = env.store();
        EXPECT_EQ(user_store_read(st, false, false), r.ok ? 1 : 0) << r.text;
        if (r.ok) {
            EXPECT_EQ(*st.s->folders.names[0], "Inbox");
        }
    }
}

TEST(UserRead, DamagedFileWithoutBackupIsMovedToLost) {
    user_file_env env;
    // One line after the checksum is enough to make the count wrong.
    const std::string damaged = with_checksum("real_name Jo\n") + "x 1\n";
    env.put(env.dat(), damaged);
    user_store st = env.store();
    EXPECT_EQ(user_store_read(st, false, false), 0);
    ASSERT_EQ(env.errors.size(), 1u);
    EXPECT_NE(env.errors[0].find("User settings lost please let system administrator know."), std::string::npos);
    EXPECT_NE(env.errors[0].find("target=\"_top\" href=\"/cgi-bin/quorbane\""), std::string::npos);
    EXPECT_FALSE(fs::exists(env.dat()));
    // The moved file gets a line that turns the check off, so an administrator can rename it back
    // and have it read.
    EXPECT_EQ(user_file_env::get(env.udir() / "user.lost"), damaged + "has_checksum 00\n");
    EXPECT_EQ(env.sleeps, 3);  // three checks, a second apart
    // The empty settings must not be marked changed, or a later write could put them in the place
    // of the lost ones.
    EXPECT_FALSE(st.changed);
    // user.lost renamed back reads without a check.
    fs::rename(env.udir() / "user.lost", env.dat());
    user_store again = env.store();
    EXPECT_EQ(user_store_read(again, false, false), 1);
    EXPECT_EQ(again.s->real_name, "Jo");
}

TEST(UserRead, DamagedFileOfAnExistingUserIsRecreated) {
    user_file_env env;
    env.put(env.dat(), with_checksum("real_name Jo\n") + "x 1\n");
    // Folder directories with an index are what make this an existing user. The directories 0 to 3
    // follow on from each other; 5 stands behind a gap and is not counted, which gives 4 folders.
    env.put(env.udir() / "0" / "index.dat", "");
    env.put(env.udir() / "1" / "index.dat", "");
    env.put(env.udir() / "2" / "index.dat", "");
    env.put(env.udir() / "3" / "index.dat", "");
    env.put(env.udir() / "5" / "index.dat", "");
    // %%user%% is replaced by the part of the login before the @, here jo.
    env.put(env.work / "default.dat", "real_name %%user%% Default\nsig Regards\n");
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    ASSERT_EQ(env.errors.size(), 1u);
    EXPECT_NE(env.errors[0].find("User settings corrupt, {"), std::string::npos);
    EXPECT_NE(env.errors[0].find("} renamed user.lost, creating new settings."), std::string::npos);
    EXPECT_TRUE(st.new_user);
    EXPECT_EQ(st.s->real_name, "jo Default");
    // default.dat names only two values; these four come from the built-in defaults.
    EXPECT_EQ(st.s->page_size, 10);
    EXPECT_EQ(st.s->wml_page_size, 5);
    EXPECT_EQ(st.s->v_inline, 1);
    EXPECT_EQ(st.s->autoadd, 1);
    EXPECT_EQ(st.s->folders.count, 4);  // New Mail, Trash Can, Copies to self, folder 4
    // Folder 3 has no name left, so it is called after its position counted from one.
    EXPECT_EQ(*st.s->folders.names[3], "folder 4");
    EXPECT_NE(user_file_env::get(env.udir() / "user.lost").find("has_checksum 0\n"), std::string::npos);
}

TEST(UserRead, LostFileOfAnExistingUser) {
    user_file_env env;
    // The index file alone shows that the user had mail here. Without it the same read would make
    // a new user and report no error, as the NewUsers test shows.
    env.put(env.udir() / "0" / "index.dat", "");
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    ASSERT_EQ(env.errors.size(), 1u);
    EXPECT_NE(env.errors[0].find("renamed user_lost, creating new settings."), std::string::npos);
    EXPECT_FALSE(fs::exists(env.udir() / "user.lost"));  // nothing existed to move
    EXPECT_EQ(*st.s->folders.names[0], "New Mail");
    EXPECT_EQ(*st.s->folders.names[1], "Trash Can");
}

TEST(UserRead, DamagedFileWithDamagedBackupFailsAfterFiveChecks) {
    user_file_env env;
    const std::string damaged = with_checksum("real_name Jo\n") + "x 1\n";
    env.put(env.dat(), damaged);
    // A file named user_*.tmp is what an interrupted write leaves, and the reader takes it as a
    // backup.
    env.put(env.udir() / "user_77.tmp", damaged);
    user_store st = env.store();
    EXPECT_EQ(user_store_read(st, false, false), 0);
    ASSERT_EQ(env.errors.size(), 1u);
    EXPECT_NE(env.errors[0].find("user_77.tmp 4 fails aborting"), std::string::npos) << env.errors[0];
    // Five checks with a pause between them make four pauses.
    EXPECT_EQ(env.sleeps, 4);
    // With the backup damaged as well, the reader gives up and leaves both files where they are,
    // so nothing is lost by the attempt.
    EXPECT_TRUE(fs::exists(env.dat()));
}

TEST(UserRead, MissingFileFallsBackToTheNewestNonEmptyBackup) {
    user_file_env env;
    env.put(env.udir() / "user_1.tmp", with_checksum("real_name Old\n"));
    env.put(env.udir() / "user_2.tmp", "");
    env.put(env.udir() / "user_3.tmp", with_checksum("real_name New\n"));
    // The times are set relative to user_3.tmp, because files written in quick succession may
    // carry the same time. user_2.tmp is the newest but empty, so user_3.tmp has to be chosen.
    const auto t = fs::last_write_time(env.udir() / "user_3.tmp");
    fs::last_write_time(env.udir() / "user_1.tmp", t - std::chrono::seconds(10));
    fs::last_write_time(env.udir() / "user_2.tmp", t + std::chrono::seconds(10));
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, false, false), 1);
    EXPECT_EQ(st.s->real_name, "New");
    EXPECT_EQ(env.sleeps, 3);  // the short retries for user.dat came first
    // The writer puts user.dat in place and removes the backup it read.
    st.s->pop[0].host = "h";
    user_changed(st);
    user_store_write(st);
    EXPECT_TRUE(fs::exists(env.dat()));
    EXPECT_FALSE(fs::exists(env.udir() / "user_3.tmp"));
}

TEST(UserRead, ReadOnlyRequestNeverMovesAFile) {
    user_file_env env;
    // Without the lock the request may only look: another request might be writing the file at
    // this moment.
    env.held = false;
    const std::string damaged = with_checksum("real_name Jo\n") + "x 1\n";
    env.put(env.dat(), damaged);
    user_store st = env.store();
    EXPECT_EQ(user_store_read(st, false, false), 0);
    EXPECT_EQ(user_file_env::get(env.dat()), damaged);
    EXPECT_FALSE(fs::exists(env.udir() / "user.lost"));
    // Nor does it leave a junk user.lost for a name that never had a file.
    env.held = true;
    // Even a request that holds the lock must not create a directory for a name that has none.
    user_store nobody = env.store("nobody@mail");
    EXPECT_EQ(user_store_read(nobody, false, false), 0);
    EXPECT_FALSE(fs::exists(env.udir("nobody@mail")));
}

TEST(UserRead, NewUsers) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);  // no default.dat: built-in defaults
    EXPECT_TRUE(st.new_user);
    EXPECT_TRUE(env.errors.empty());
    EXPECT_EQ(st.s->page_size, 10);
    // The three folders that a user starts with: New Mail, Trash Can and Copies to self.
    EXPECT_EQ(st.s->folders.count, 3);
    EXPECT_EQ(st.s->disk_quota, 0);
    // An empty path_read tells that the settings came from defaults and not from a user's file.
    EXPECT_TRUE(st.path_read.empty());

    env.put(env.work / "default.dat", "page_size 20\nautoadd 0\nfrom %%user%%@example.org\n");
    user_store d = env.store("ann@mail");
    d.cfg.default_quota = 900;
    ASSERT_EQ(user_store_read(d, true, false), 1);
    EXPECT_EQ(d.s->page_size, 20);
    EXPECT_EQ(d.s->autoadd, 0);
    // The from line fills the list of recent addresses, after %%user%% has been replaced.
    EXPECT_EQ(*d.s->recent[0], "ann@example.org");
    // The quota comes from the site's configuration; the first user above got 0 because none was
    // set.
    EXPECT_EQ(d.s->disk_quota, 900);

    user_store refused = env.store("bob@mail");
    // This setting outranks the caller's wish to create a user.
    refused.cfg.no_new_users = true;
    EXPECT_EQ(user_store_read(refused, true, false), 0);
    EXPECT_EQ(env.errors.back(), "Sorry, new account creation has been disabled (no_new_users true set).");
}

TEST(UserRead, LineRules) {
    user_file_env env;
    // "child_edit" has 10 characters and the blank 1, so 2035 letters fill the limit of 2046
    // exactly and nothing is cut. The usex line below is longer and keeps 2046 - 5 = 2041.
    const std::string exact = " " + std::string(2046 - 11, 'a');
    const std::string longer(3000, 'b');
    // A signature line may be far longer than 2046, but the decoded text is cut to 3999.
    const std::string long_sig(5000, 's');
    std::string body;
    body += "child_edit" + exact + "\n";  // exactly 2046 characters with its key
    body += "usex " + longer + "\n";
    body += "sig " + long_sig + "\n";
    // One blank separates key and value; the second belongs to the value.
    body += "ni  lead\n";
    // A key without a value leaves its setting unset.
    body += "pi\n";
    body += "folder 150 Far\n";
    // Folder numbers outside the list are passed over, while the valid 150 above stretches the
    // list to 151 entries.
    body += "folder 200 Too far\n";
    body += "folder -1 Negative\n";
    body += "pophost 6 h\tu\t\t0\t\t110\n";
    // Too few fields: the host is taken, the user stays empty.
    body += "pophost 2 only\tthree\tfields\n";
    body += "rule 1000 From\tx\tMove\tf\t\t0\t\n";
    // Rule 3 lacks its last fields and rule 1000 is past the end, so no rule is kept.
    body += "rule 3 From\tx\tMove\tf\t\n";
    // There is room for 30 addresses. Numbers 0 to 29 fill it, number 30 wraps round to slot 0,
    // and the two addresses of the next line go to slots 1 and 2.
    for (int i = 0; i < 31; ++i) body += "from user" + std::to_string(i) + "@example.org\n";
    body += "from a@example.org, b@example.org\n";
    // An ordinary line at the end proves that none of the odd lines stopped the reader.
    body += "nm_sound after\n";
    env.put(env.dat(), with_checksum(body));
    report_reset();
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, false, false), 1) << env.errors.back();
    const user_settings& s = *st.s;
    EXPECT_EQ(*s.child_edit, std::string(2046 - 11, 'a'));
    EXPECT_EQ(*s.usex, std::string(2046 - 5, 'b'));
    EXPECT_EQ(s.sig, std::string(3999, 's'));
    EXPECT_EQ(*s.ni, " lead");
    EXPECT_FALSE(s.pi);
    EXPECT_EQ(*s.folders.names[150], "Far");
    EXPECT_EQ(s.folders.count, 153);  // 151, then the trash and copies folders behind it
    EXPECT_FALSE(s.pop[2].user->size());
    EXPECT_EQ(*s.pop[2].host, "only");
    EXPECT_EQ(s.rules.count, 0);
    EXPECT_EQ(*s.recent[0], "user30@example.org");  // the 31st address replaced slot 0
    EXPECT_EQ(*s.recent[1], "a@example.org");
    EXPECT_EQ(*s.recent[2], "b@example.org");
    EXPECT_EQ(s.nm_sound, "after");
}

// A file with a login token opens only to a request that brings the same number. A missing cookie
// and a wrong one give different messages.
TEST(UserRead, CookieCheck) {
    user_file_env env;
    env.put(env.dat(), with_checksum("gutokc 77\n"));
    user_store none = env.store();
    EXPECT_EQ(user_store_read(none, false, false), 0);
    EXPECT_EQ(env.errors.back(), "Cookie expired for jo@mail\n");
    user_store wrong = env.store();
    wrong.req.utokc_cookie = "78";
    EXPECT_EQ(user_store_read(wrong, false, false), 0);
    EXPECT_EQ(env.errors.back(), "Invalid utokc for jo@mail\n");
    user_store right = env.store();
    right.req.utokc_cookie = "77";
    EXPECT_EQ(user_store_read(right, false, false), 1);
    user_store ignored = env.store();
    // With the third argument true the check is skipped. The old token is also dropped, so gutokc
    // reads 0 and not 77.
    EXPECT_EQ(user_store_read(ignored, false, true), 1);
    EXPECT_EQ(ignored.s->gutokc, 0);
}

// Request items become variables only if they start with the user prefix and have a plain name.
// Their values are escaped, while those from the file are taken as they are.
TEST(UserRead, RequestVariablesAndDiscard) {
    user_file_env env;
    env.put(env.dat(), with_checksum("u_fromfile kept\nu_gone x\n"));
    user_store st = env.store();
    st.req.items = {{"u_colour", "<b>red</b>"}, {"u_bad-name", "x"}, {"other", "y"}, {"u_x\ny", "z"}};
    st.req.clear_uvars = "u_gone";
    ASSERT_EQ(user_store_read(st, false, false), 1);
    // Both taking over an item and clearing a variable alter what the file should hold, so the
    // store must be written.
    EXPECT_TRUE(st.changed);
    EXPECT_EQ(env.var("u_colour"), "&lt;b&gt;red&lt;/b&gt;");
    EXPECT_EQ(env.var("u_bad-name"), "");
    EXPECT_EQ(env.var("other"), "");
    EXPECT_EQ(env.var("u_gone"), "");
    EXPECT_EQ(env.var("u_fromfile"), "kept");
    EXPECT_EQ(user_store_read(st, false, false), 1);  // once per request
    user_settings_discard(st);
    // Clearing read_done lets the same request read the file again. The variables have to go as
    // well, or those of the discarded settings would stay in the template.
    EXPECT_FALSE(st.read_done);
    EXPECT_EQ(env.var("u_fromfile"), "");
    EXPECT_EQ(st.s->real_name, "");
}

TEST(UserWrite, RefusalsAndReadOnly) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    user_changed(st);
    EXPECT_FALSE(user_store_write(st));  // slot 0 has no host
    EXPECT_FALSE(fs::exists(env.dat()));
    // A refused write keeps the mark, so that a later attempt still has something to write.
    EXPECT_TRUE(st.changed);
    st.s->pop[0].host = "h";
    // A read-only state blocks the write even though the settings are now complete.
    env.ro = true;
    EXPECT_FALSE(user_store_write(st));
    EXPECT_FALSE(fs::exists(env.dat()));
    EXPECT_TRUE(st.changed);
    env.ro = false;
    EXPECT_TRUE(user_store_write(st));
    EXPECT_TRUE(fs::exists(env.dat()));
    EXPECT_FALSE(st.changed);
    EXPECT_TRUE(user_store_write(st));  // nothing changed: nothing to do
}

// A replacement that cannot be renamed over the old file leaves the
// settings marked changed and says so, so the caller can tell the user.
TEST(UserWrite, FailedRenameKeepsTheChange) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    st.s->pop[0].host = "h";
    st.s->pop[0].user = "jo";
    fs::create_directories(env.dat() / "in_the_way");  // rename() cannot replace a full directory
    user_changed(st);
    EXPECT_FALSE(user_store_write(st));
    EXPECT_TRUE(st.changed);
    fs::remove_all(env.dat());
    // The same store can simply be written again once the obstacle is gone, because the change was
    // kept.
    EXPECT_TRUE(user_store_write(st));
    EXPECT_TRUE(fs::is_regular_file(env.dat()));
    EXPECT_FALSE(st.changed);
}

TEST(UserWrite, NoRenameKeepsTheLiveFileUnderItsProcessName) {
    user_file_env env;
    user_store st = env.store();
    // In this mode the file in use carries the writer's process number. A writer makes a file
    // under its own number and removes the one it read: 11 writes user_11.dat, then 12 reads that,
    // writes user_12.dat and deletes user_11.dat.
    st.cfg.dirs.no_rename = true;
    st.req.pid = 11;
    ASSERT_EQ(user_store_read(st, true, false), 1);
    st.s->pop[0].host = "h";
    st.s->pop[0].user = "jo";
    st.s->real_name = "First";
    user_changed(st);
    user_store_write(st);
    EXPECT_TRUE(fs::exists(env.udir() / "user_11.dat"));
    user_store next = env.store();
    next.cfg.dirs.no_rename = true;
    next.req.pid = 12;
    // The reader has to find the live file under another process's number, since no user.dat
    // exists.
    ASSERT_EQ(user_store_read(next, false, false), 1);
    EXPECT_EQ(next.s->real_name, "First");
    user_changed(next);
    user_store_write(next);
    EXPECT_FALSE(fs::exists(env.udir() / "user_11.dat"));
    EXPECT_TRUE(fs::exists(env.udir() / "user_12.dat"));
}

TEST(CrCodec, RoundTripAndBounds) {
    for (const std::string t : {"", "plain", "a\nb", "back\\slash\\n", "\\", "\n\n"})
        EXPECT_EQ(cr_decode(cr_encode(t)), t) << t;
    EXPECT_EQ(cr_encode("a\r\nb"), "a\\nb");
    // An unknown pair such as \x is dropped whole, and so is a lone backslash at the end.
    EXPECT_EQ(cr_decode("a\\xb\\"), "ab");
    std::string many(5000, '\n');
    // Each line break becomes two characters, so 5000 of them would need 10000; the encoder stops
    // at 8000.
    EXPECT_EQ(cr_encode(many).size(), 8000u);
    // 3999 breaks encode to 7998 characters and come back complete.
    EXPECT_EQ(cr_decode(cr_encode(std::string(3999, '\n'))).size(), 3999u);
    EXPECT_EQ(lf_to_crlf("a\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(trim_copy("  a b \t\n"), "a b");
}

namespace {

// The pophost lines of a settings file, in file order.
std::vector<std::string> pophost_lines(const std::string& text) {
    std::vector<std::string> out;
    // The blank in the prefix keeps out longer keys that merely begin with pophost.
    for (const std::string& l : text_lines(text))
        if (l.rfind("pophost ", 0) == 0) out.push_back(l);
    return out;
}

// The sealed field of a pophost line.
std::string sealed_field(const std::string& line) {
    // The sealed password lies between the second and the third tab. In "pophost 0 mail, jo, X, 0"
    // with tabs for the commas, the result is X. The line must have three tabs.
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    return line.substr(b + 1, c - b - 1);
}

}  // namespace

TEST(UserWrite, UntouchedPasswordsKeepTheirSealedFields) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    st.s->pop[0].host = "mail";
    st.s->pop[0].user = "jo";
    st.s->pop[0].password.set("pw zero");
    st.s->pop[2].host = "other";
    st.s->pop[2].user = "jo2";
    st.s->pop[2].password.set("pw two");
    user_changed(st);
    user_store_write(st);
    const std::vector<std::string> first = pophost_lines(user_file_env::get(env.dat()));
    // Slot 1 is unused and gets no line, so first[1] belongs to slot 2.
    ASSERT_EQ(first.size(), 2u);
    ASSERT_FALSE(sealed_field(first[0]).empty());

    // A later request changes something else: the sealed fields go back byte for byte (a new seal would
    // carry a new nonce), whether or not the password was opened in between.
    user_store again = env.store();
    ASSERT_EQ(user_store_read(again, false, false), 1);
    EXPECT_EQ(again.s->pop[2].password.sealed(), sealed_field(first[1]));
    // Opening the password must not cause a new seal, which the comparison of the lines below
    // would show.
    EXPECT_EQ(user_pop_password(again, 2), "pw two");
    again.s->sig = "another signature";
    user_changed(again);
    user_store_write(again);
    EXPECT_EQ(pophost_lines(user_file_env::get(env.dat())), first);

    // The clear passwords are still had on demand, and a changed one is sealed anew.
    user_store third = env.store();
    ASSERT_EQ(user_store_read(third, false, false), 1);
    EXPECT_EQ(user_pop_password(third, 0), "pw zero");
    EXPECT_EQ(user_pop_password(third, 2), "pw two");
    third.s->pop[0].password.set("new pw");
    user_changed(third);
    user_store_write(third);
    const std::vector<std::string> changed = pophost_lines(user_file_env::get(env.dat()));
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_NE(sealed_field(changed[0]), sealed_field(first[0]));
    // Only the changed password was sealed again; the one in slot 2 keeps its field.
    EXPECT_EQ(changed[1], first[1]);
    user_store fourth = env.store();
    ASSERT_EQ(user_store_read(fourth, false, false), 1);
    EXPECT_EQ(user_pop_password(fourth, 0), "new pw");

    // An account moved to another slot is sealed for its new slot.
    fourth.s->pop[3] = fourth.s->pop[2];
    // Emptying the old slot makes this a move and not a copy. The field was sealed for slot 2, so
    // the writer has to seal it anew for slot 3, although nobody asked for the password in this
    // request.
    fourth.s->pop[2] = pophost_slot{};
    user_changed(fourth);
    user_store_write(fourth);
    user_store fifth = env.store();
    ASSERT_EQ(user_store_read(fifth, false, false), 1);
    EXPECT_EQ(user_pop_password(fifth, 3), "pw two");
}

TEST(UserRead, PasswordThatDoesNotOpenIsReportedWhenAskedFor) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    st.s->pop[0].host = "mail";
    st.s->pop[0].user = "jo";
    st.s->pop[0].password.set("pw");
    user_changed(st);
    user_store_write(st);

    report_reset();
    user_store other = env.store();
    // A key other than the one used for sealing makes the password impossible to open.
    other.cfg.site_key = *site_key_load("another site", "");
    ASSERT_EQ(user_store_read(other, false, false), 1);
    // Searches the captured debug lines, so report_reset has to come first or a line from an
    // earlier test could match.
    const auto opened_line = [] {
        for (const std::string& l : report_captured_debug())
            if (l.find("does not open") != std::string::npos) return true;
        return false;
    };
    EXPECT_FALSE(opened_line());  // reading alone opens nothing
    EXPECT_EQ(user_pop_password(other, 0), "");
    EXPECT_TRUE(opened_line());
    // Once found not to open, the field is written empty, as an empty password is.
    user_changed(other);
    user_store_write(other);
    const std::vector<std::string> lines = pophost_lines(user_file_env::get(env.dat()));
    // The account line itself stays; only its password field is emptied.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(sealed_field(lines[0]), "");
    // Leaves no captured lines behind for the tests that follow.
    report_reset();
}

TEST(UserWrite, WithoutASiteKeyNothingIsWritten) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    st.s->pop[0].host = "h";
    st.s->pop[0].user = "jo";
    st.s->pop[0].password.set("pw");
    // Without the key the password cannot be sealed. The whole write is then refused, so the
    // password is neither lost nor written in clear, and the change mark stays.
    st.cfg.site_key.clear();
    user_changed(st);
    user_store_write(st);
    EXPECT_FALSE(fs::exists(env.dat()));
    EXPECT_TRUE(st.changed);
}

TEST(UserSecrets, SessionKeyAndCheckedPassword) {
    user_file_env env;
    user_store st = env.store();
    ASSERT_EQ(user_store_read(st, true, false), 1);
    // Each call makes a different key and stores it, so only the last one made is the session's.
    const std::string k1 = user_session_key_new(st), k2 = user_session_key_new(st);
    EXPECT_EQ(k1.size(), 32u);
    EXPECT_NE(k1, k2);
    EXPECT_EQ(*st.s->session_key, k2);
    st.s->pop[0].password.set("secret");
    EXPECT_FALSE(user_pass_checked_ok(st, "secret"));  // never checked with the POP server
    user_pass_checked_set(st);
    EXPECT_TRUE(user_pass_checked_ok(st, "secret"));
    EXPECT_FALSE(user_pass_checked_ok(st, "Secret"));
    EXPECT_FALSE(user_pass_checked_ok(st, ""));
    // The mark holds only within pass_checked_age of the POP login that made it.
    st.cfg.pass_checked_age = 3600;
    const long now = static_cast<long>(std::time(nullptr));
    st.s->pass_checked = pass_checked_mac(st.cfg.site_key, "jo@mail", "secret", now - 3500);
    EXPECT_TRUE(user_pass_checked_ok(st, "secret"));
    st.s->pass_checked = pass_checked_mac(st.cfg.site_key, "jo@mail", "secret", now - 3700);
    EXPECT_FALSE(user_pass_checked_ok(st, "secret"));
    // A refusal by the server drops the password, its mark and the session.
    user_pass_checked_set(st);
    // Reset here so that the next check shows the revocation itself marking the settings.
    st.changed = false;
    user_pass_revoked(st);
    EXPECT_TRUE(st.changed);
    EXPECT_EQ(user_pop_password(st, 0), "");
    EXPECT_FALSE(st.s->pass_checked);
    // Dropping the session key and the last login time along with the password means that a
    // refused password ends the running session too.
    EXPECT_FALSE(st.s->session_key);
    EXPECT_EQ(st.s->last_login, 0);
    EXPECT_FALSE(user_pass_checked_ok(st, "secret"));
    st.s->pop[0].password.set("changed elsewhere");  // a password set any other way fails to match
    EXPECT_FALSE(user_pass_checked_ok(st, "changed elsewhere"));
    st.s->pop[0].password.set("");
    user_pass_checked_set(st);
    // An empty password gets no mark, so it cannot pass as checked.
    EXPECT_FALSE(st.s->pass_checked);
    EXPECT_FALSE(user_pass_checked_ok(st, ""));
}

namespace {

// A login's first visit: settings made and written, as a login does.
fs::path first_visit(user_file_env& env, const std::string& login, bool method2) {
    user_store st = env.store(login);
    if (method2) st.cfg.dirs.hash_method = "nhash";
    // The two flags allow a new user and skip the cookie check, as at a login. EXPECT is used
    // because ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(user_store_read(st, true, true), 1) << login;
    // Without a host nothing would be written, and the directory would have no file to name its
    // owner.
    st.s->pop[0].host = "mail";
    user_changed(st);
    user_store_write(st);
    return user_store_dir(st);
}

}  // namespace

TEST(UserDirOwner, LookAlikeLoginsKeepApartAndExistingDirectoriesStay) {
    struct pair_case {
        std::string first, second;
        bool method2;
    };
    // Each pair differs only in characters that the directory layout replaces or drops, so both
    // logins lead to the same name.
    const pair_case cases[] = {
        {"ann.lee@mail", "ann_lee@mail", false},
        {"a;b@mail", "a\tb@mail", false},
        {"jo@mail.example.com", "jo@mail-example.com", false},
        {"ab@mail", "a\tb@mail", true},  // control bytes are dropped by the escape
    };
    for (const pair_case& c : cases) {
        user_file_env env;
        user_dir_settings layout;
        layout.workarea = env.work.string();
        if (c.method2) layout.hash_method = "nhash";
        // A condition for the rest: if the two logins had different directories anyway, the row
        // would prove nothing.
        ASSERT_EQ(user_dir(layout, c.first), user_dir(layout, c.second)) << c.second;  // one layout directory

        const fs::path a = first_visit(env, c.first, c.method2);
        const fs::path b = first_visit(env, c.second, c.method2);
        EXPECT_EQ(a, fs::path(user_dir(layout, c.first))) << "the first login stays in the layout's directory";
        EXPECT_EQ(b, fs::path(user_dir_alternate(layout, c.second))) << c.second;
        EXPECT_NE(a, b);
        EXPECT_TRUE(path_is_under(env.work.string(), b.string()));
        // The name was written as a line value, so it is compared in cleaned form; a login with a
        // tab is not recorded byte for byte.
        EXPECT_EQ(user_dir_recorded_login(a), line_value_clean(c.first));
        EXPECT_EQ(user_dir_recorded_login(b), line_value_clean(c.second));
        // Each comes back to its own directory.
        EXPECT_EQ(first_visit(env, c.first, c.method2), a);
        // Coming back in either order must not swap the owners, now that both directories exist.
        EXPECT_EQ(first_visit(env, c.second, c.method2), b);
    }
}

TEST(UserDirOwner, FilesWithoutTheNameAndStandIns) {
    user_file_env env;
    // Settings written before the name was kept: the first login to use the directory owns it.
    env.put(env.dat("ann.lee@mail"), with_checksum("folder 0 New Mail\npophost 0 mail\tann.lee\t\t0\t\t110\n"));
    const fs::path a = first_visit(env, "ann.lee@mail", false);
    EXPECT_EQ(a, env.udir("ann.lee@mail"));
    // The first write adds the login name to the old file, and from then on the directory has a
    // recorded owner.
    EXPECT_EQ(user_dir_recorded_login(a), "ann.lee@mail");
    EXPECT_NE(env.udir("ann_lee@mail"), a);

    // With user.dat gone, an interrupted write's file or user.lost still names the owner.
    for (const char* stand_in : {"user_77.tmp", "user.lost"}) {
        fs::rename(a / "user.dat", a / stand_in);
        EXPECT_NE(env.udir("ann_lee@mail"), a) << stand_in;
        EXPECT_EQ(env.udir("ann.lee@mail"), a) << stand_in;
        // Put back so that the second round starts from the same state.
        fs::rename(a / stand_in, a / "user.dat");
    }

    // A directory taken under both names (a tag collision) is refused rather than shared.
    user_dir_settings layout;
    layout.workarea = env.work.string();
    env.put(fs::path(user_dir_alternate(layout, "ann_lee@mail")) / "user.dat", with_checksum("login_name other@mail\n"));
    // An empty path is the refusal: both possible directories belong to someone else.
    EXPECT_EQ(env.udir("ann_lee@mail"), fs::path());
}

TEST(UserRead, TextsFromOlderFormsAreReadAsWindows1252AndSavedInUtf8) {
    user_file_env env;
    env.put(env.dat(), user_file_env::get(k_golden / "full_in.dat"));
    user_store st = env.store();
    st.req.utokc_cookie = "4242";
    st.req.login_pophost = "";
    ASSERT_EQ(user_store_read(st, false, false), 1) << (env.errors.empty() ? "" : env.errors[0]);
    // What an ISO-8859-1 form stored: the bytes as posted.
    st.s->sig = "Gr\xfc\xdf" "e \x96 J\xf6rg";
    // The single bytes f6 and fc do not form valid UTF-8 here, which marks the text as coming from
    // an older form.
    st.s->real_name = "J\xf6rg M\xfcller";
    st.s->recent[0] = "J\xf6rg <j@example.org>";
    st.compose = true;
    user_changed(st);
    user_store_write(st);
    ASSERT_TRUE(env.errors.empty()) << env.errors[0];

    user_store again = env.store();
    again.req.utokc_cookie = "4242";
    ASSERT_EQ(user_store_read(again, false, false), 1) << (env.errors.empty() ? "" : env.errors[0]);
    // Byte 96 is a dash in Windows-1252 but a control character in ISO-8859-1, so this result
    // shows which of the two was used.
    EXPECT_EQ(again.s->sig, "Grüße – Jörg");
    EXPECT_EQ(again.s->real_name, "Jörg Müller");
    EXPECT_EQ(*again.s->recent[0], "Jörg <j@example.org>");
    // UTF-8 texts are read as they are, and the next save writes UTF-8.
    again.s->sig += " ✓";
    again.compose = true;
    user_changed(again);
    user_store_write(again);
    const std::string written = user_file_env::get(env.dat());
    EXPECT_NE(written.find("Grüße – Jörg ✓"), std::string::npos);
    // Checks the whole file, so a text left in the old encoding in some other line would be found
    // as well.
    EXPECT_TRUE(utf8_valid(written)) << written;
}
