/*
 * Checks how a login name becomes a directory below the work area, and the name escaping used on
 * the way. The name may first be mapped from a new host to the old one, is then cleaned or escaped
 * according to the hash method, and is placed under a bucket level. path_is_under is tested on its
 * own and also serves the other tests as their measure that no name leads out of the base. All of
 * this works on path text, so no directory is made.
 */
#include "web/user/user_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The default layout: "u_" and the first characters of the name, then the name itself.
user_dir_settings method1(std::string workarea = "/srv/work") {
    user_dir_settings s;
    s.workarea = std::move(workarea);
    return s;
}

// The same settings with the hashed layout, in which the name is escaped instead of cleaned.
user_dir_settings method2(std::string workarea = "/srv/work") {
    user_dir_settings s = method1(std::move(workarea));
    s.hash_method = "nhash";
    return s;
}

}  // namespace

TEST(UserDir, LayoutsAndTheirExamples) {
    // The escaped name stays readable at the end: '.' turns into "_I" and '@' into "_P".
    EXPECT_EQ(user_dir_relative(method2(), "Jo.Smith@mail"), "n_x4/u6/Jo_ISmith_Pmail");
    EXPECT_EQ(user_dir(method2(), "Jo.Smith@mail"), "/srv/work/n_x4/u6/Jo_ISmith_Pmail");
    EXPECT_EQ(user_dir(method1(), "jo@mail"), "/srv/work/u_jo/jo@mail");
    // A one-letter name is used up by the bucket level, so no second level follows.
    EXPECT_EQ(user_dir(method1(), "x"), "/srv/work/u_x");
    user_dir_settings three = method1();
    three.hash_num = "3";
    // Three characters are now taken from "jo@mail", so the '@' becomes part of the bucket.
    EXPECT_EQ(user_dir(three, "jo@mail"), "/srv/work/u_jo@/jo@mail");
    // The work area ending in '/' gets no second one; an empty one leaves the path relative.
    EXPECT_EQ(user_dir(method1("/srv/work/"), "jo@mail"), "/srv/work/u_jo/jo@mail");
    EXPECT_EQ(user_dir(method1(""), "jo@mail"), "u_jo/jo@mail");
    EXPECT_EQ(user_dir(method1("C:\\w"), "jo@mail"), "C:/w/u_jo/jo@mail");
    EXPECT_EQ(user_dir(method1(), ""), "");
}

TEST(UserDir, HashMethodAndHashNumRules) {
    struct row {
        const char* text;
        int method;
    };
    // Any letter case of "nhash" or the text "2" selects method 2; everything else, an unknown
    // word included, falls back to method 1.
    for (const row& r : std::vector<row>{{"nhash", 2}, {"NHash", 2}, {"2", 2}, {"1", 1}, {"", 1}, {"hash", 1}})
        EXPECT_EQ(user_hash_method(r.text), r.method) << r.text;
    struct num {
        const char* text;
        int value;
    };
    // Empty, zero and negative texts give the default of 2, and large ones are held at 64.
    for (const num& r : std::vector<num>{{"", 2}, {"0", 2}, {"-5", 2}, {"1", 1}, {"7", 7}, {"64", 64}, {"500", 64}})
        EXPECT_EQ(user_hash_num(r.text), r.value) << r.text;
    user_dir_settings big = method1();
    big.hash_num = "100000";
    std::string long_name(600, 'a');
    std::string d = user_dir(big, long_name);
    EXPECT_FALSE(d.empty());
    // Even with an oversized bucket setting and a name of 600 characters the path stays within its
    // limit and is not refused.
    EXPECT_LE(d.size(), k_user_path_max);
}

TEST(UserDir, Method1SanitiserAndAllowFlags) {
    user_dir_settings s = method1();
    // Dot, dash, slash and blank each become '_', while '@' and '%' stay. The bucket is cut from
    // the cleaned name, hence "a_" and not "a.".
    EXPECT_EQ(user_dir_relative(s, "a.b-c/d e@h%x"), "u_a_/a_b_c_d_e@h%x");
    s.allow = {true, true, false};
    // The third flag is off, so the slash is still replaced although dot and dash now pass.
    EXPECT_EQ(user_dir_relative(s, "a.b-c/d@h"), "u_a./a.b-c_d@h");
}

TEST(UserDir, TraversalNeverLeavesTheBase) {
    user_dir_settings s = method1();
    s.allow = {true, true, true};  // every allow flag, `allow../` included, still allows no traversal
    const std::vector<std::string> attacks = {
        "a/../../x", "../../etc/passwd", "..", ".", "./../x", "a/./b", "../", "a/..", "/../../root",
        "...", "a/.../b", "..@host", "x/../../../../tmp/evil",
    };
    for (const std::string& name : attacks) {
        for (user_dir_settings layout : {s, method2()}) {
            // method2() starts with no flags set, so they are copied to give both layouts the same
            // permissions.
            layout.allow = s.allow;
            std::string d = user_dir(layout, name);
            ASSERT_FALSE(d.empty()) << name;
            EXPECT_TRUE(path_is_under("/srv/work", d)) << name << " -> " << d;
            EXPECT_EQ(d.find("/../"), std::string::npos) << d;
            EXPECT_EQ(d.find("/./"), std::string::npos) << d;
            // A closing ".." has no slash after it and would slip past the search for "/../".
            EXPECT_NE(d.substr(d.size() - 3), "/..") << d;
        }
    }
    // With slashes allowed the first two characters "a/" form the bucket, which explains the
    // double slash. Each ".." component turns into "__", so it no longer climbs.
    EXPECT_EQ(user_dir_relative(s, "a/../../x"), "u_a//a/__/__/x");
}

TEST(UserDir, PathIsUnder) {
    struct row {
        const char* base;
        const char* path;
        bool under;
    };
    // The path must lie strictly below the base, so the base itself does not count. Both sides are
    // resolved first: "/w/a/../.." ends at the root and fails, while ".." above the root goes
    // nowhere and "/../w/a" passes. Whole components are compared, so "/wx/a" is not under "/w". A
    // backslash counts as a slash.
    const std::vector<row> rows = {
        {"/w", "/w/a", true},       {"/w/", "/w/a/b", true},    {"/w", "/w", false},
        {"/w", "/w/", false},       {"/w", "/w/a/../..", false}, {"/w", "/wx/a", false},
        {"/w", "/w/../w/a", true},  {"", "a/b", true},          {"", "../a", false},
        {"", "/abs", false},        {"rel", "rel/x", true},     {"/w", "/w/a/../../x", false},
        {"/w", "/../w/a", true},    {"/w/..", "/x", true},      {"/w", "/w//./a", true},
        {"../a", "../a/b", true},   {"a", "a/../b", false},     {"\\w", "/w\\a", true},
        {"/w", "w/a", false},       {"/", "/a", true},          {"a/./b", "a/b/c/..", false},
    };
    for (const row& r : rows) EXPECT_EQ(path_is_under(r.base, r.path), r.under) << r.base << " " << r.path;
}

TEST(UserDir, HostMappingByEquality) {
    user_dir_settings s = method1();
    s.pophost = "new.example";
    s.original_pophost = "old.example";
    const std::string old_dir = user_dir(s, "jo@old.example");
    // Users who log in with the new host must find the directory made under the old one. The host
    // is matched in any letter case and may carry a port.
    EXPECT_EQ(user_dir(s, "jo@new.example"), old_dir);
    EXPECT_EQ(user_dir(s, "jo@NEW.Example"), old_dir);
    EXPECT_EQ(user_dir(s, "jo@new.example:110"), old_dir);
    EXPECT_EQ(user_login_mapped(s, "a@b@new.example"), "a@b@old.example");
    // A longer host that merely begins with pophost keeps its own directory.
    EXPECT_EQ(user_login_mapped(s, "jo@new.example.attacker.test"), "jo@new.example.attacker.test");
    // Only digits after the colon make a port. An empty or mixed one is part of the host text,
    // which then does not match.
    EXPECT_EQ(user_login_mapped(s, "jo@new.example:"), "jo@new.example:");
    EXPECT_EQ(user_login_mapped(s, "jo@new.example:1x"), "jo@new.example:1x");
    EXPECT_EQ(user_login_mapped(s, "jo"), "jo");
    // Without an old host there is nothing to map to, so the name stays as it is.
    s.original_pophost = "";
    EXPECT_EQ(user_login_mapped(s, "jo@new.example"), "jo@new.example");
}

TEST(UserDir, WorkRangesUseTheUnmappedName) {
    user_dir_settings s = method1();
    // The first range that fits wins and both ends belong to it. "f" is still in the first range,
    // "fz" sorts after "f" and goes to the second, and "Zed@h" fits neither because capitals sort
    // before small letters.
    s.ranges = {{"a", "f", "/disk1"}, {"a", "z", "/disk2"}};
    EXPECT_EQ(user_dir(s, "bob@h"), "/disk1/u_bo/bob@h");
    EXPECT_EQ(user_dir(s, "f"), "/disk1/u_f");
    EXPECT_EQ(user_dir(s, "fz@h"), "/disk2/u_fz/fz@h");
    EXPECT_EQ(user_dir(s, "Zed@h"), "/srv/work/u_Ze/Zed@h");
    s.pophost = "new";
    s.original_pophost = "old";
    // The range is chosen by "jo@new" while the directory is named "jo@old". Choosing by the
    // mapped name would miss this range, as "jo@old" sorts after its end.
    s.ranges = {{"jo@new", "jo@new", "/disk3"}};
    EXPECT_EQ(user_dir(s, "jo@new"), "/disk3/u_jo/jo@old");
}

TEST(UserDir, FilePaths) {
    user_dir_settings s = method1();
    EXPECT_EQ(user_dat_path(s, "jo@mail"), "/srv/work/u_jo/jo@mail/user.dat");
    EXPECT_EQ(user_tmp_path(s, "jo@mail", 42), "/srv/work/u_jo/jo@mail/user_42.tmp");
    s.no_rename = true;
    // In this mode the file is not renamed afterwards, so it carries the ending of a live file
    // from the start.
    EXPECT_EQ(user_tmp_path(s, "jo@mail", 42), "/srv/work/u_jo/jo@mail/user_42.dat");
    EXPECT_EQ(fld_file_path("/u", 3, "index.dat"), "/u/3/index.dat");
    // Folder number -1 is the "held" directory.
    EXPECT_EQ(fld_file_path("/u", -1, "m_1.dat"), "/u/held/m_1.dat");
    EXPECT_EQ(fld_index_tmp_path("/u", 0, 7), "/u/0/index7.tmp");
    EXPECT_EQ(fld_index_tmp_path("/u", -1, 7), "/u/held/index7.tmp");
    EXPECT_EQ(user_file_path("/u\\x", "a.abk"), "/u/x/a.abk");
    // An empty directory or login gives an empty path, not one that starts at the root.
    EXPECT_EQ(user_file_path("", "a.abk"), "");
    EXPECT_EQ(default_dat_path(s), "/srv/work/default.dat");
    EXPECT_EQ(user_dat_path(s, ""), "");
}

TEST(NameEscape, KnownCodes) {
    struct row {
        std::string in;
        std::string out;
    };
    // Control characters and bytes above 0x7f are dropped, so "a\x01\xe9z" becomes "az", but 0x7f
    // has a code of its own. The underscore is doubled because it introduces the codes.
    const std::vector<row> rows = {
        {" ", "_4"}, {".", "_I"}, {":", "_0"}, {"@", "_P"}, {"_", "__"}, {"/", "_J"}, {"\\", "_R"},
        {"~", "_Y"}, {"\x7f", "_Z"}, {"a\x01\xe9z", "az"}, {"Ab9", "Ab9"}, {"*", "_E"},
    };
    for (const row& r : rows) {
        std::string t = r.in;
        EXPECT_EQ(fname_escape(t, 512), r.out) << r.in;
    }
    std::string w = "jo*@m";
    // The wildcard form leaves '*' alone so that the result can still serve as a pattern.
    EXPECT_EQ(fname_escape_wild(w, 512), "jo*_Pm");
}

TEST(NameEscape, RoundTripOfEveryPrintableByte) {
    std::string all;
    for (int c = 0x20; c < 0x7f; ++c) all += static_cast<char>(c);
    std::string t = all;
    // The 95 printable bytes hold 62 letters and digits and 33 others that take two bytes each,
    // 128 in all, so the budget of 512 cuts nothing.
    fname_escape(t, 512);
    for (char c : t) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << t;
    EXPECT_EQ(fname_unescape(t), all);
    for (int c = 0x20; c < 0x7f; ++c) {
        std::string one(1, static_cast<char>(c)), e = one;
        fname_escape(e, 512);
        EXPECT_EQ(fname_unescape(e), one) << c;
    }
}

TEST(NameEscape, BudgetNeverSplitsAnEscape) {
    std::string t = "ab.cd";
    EXPECT_EQ(fname_escape(t, 4), "ab");  // 3 bytes of budget: "ab" then "_I" does not fit
    t = "ab.cd";
    EXPECT_EQ(fname_escape(t, 5), "ab_I");
    t = "abc";
    // A budget of 1 leaves no room for any character.
    EXPECT_EQ(fname_escape(t, 1), "");
}

TEST(NameEscape, UnescapeLeavesStrayUnderscores) {
    struct row {
        std::string in;
        std::string out;
    };
    // An underscore is taken as an escape only when a known code follows; "_a" and "_*" have none
    // and stay as written.
    for (const row& r : std::vector<row>{{"a_", "a_"}, {"a_a", "a_a"}, {"_P_I", "@."}, {"x__y", "x_y"}, {"_*", "_*"}}) {
        std::string t = r.in;
        EXPECT_EQ(fname_unescape(t), r.out) << r.in;
    }
}

TEST(NameEscape, AbookNameSanitize) {
    std::string t = "my.book/../x y@h%-";
    EXPECT_EQ(abook_name_sanitize(t), "my_book____x_y@h%-");
}

TEST(UserDir, EveryByteInANameStaysInsideTheBase) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    for (int method : {1, 2}) {
        user_dir_settings s = method == 1 ? method1() : method2();
        s.allow = {true, true, true};
        // Pieces of nine bytes start every seven, so they overlap by two and every byte value from
        // 1 to 255 turns up in some name.
        for (std::size_t start = 0; start < all.size(); start += 7) {
            const std::string name = all.substr(start, 9) + "@h";
            const std::string d = user_dir(s, name);
            ASSERT_FALSE(d.empty()) << method << " " << start;
            EXPECT_TRUE(path_is_under("/srv/work", d)) << d;
            // The first ten characters are "/srv/work/"; only what was made from the name is
            // examined.
            for (char c : d.substr(10)) {
                const unsigned char u = static_cast<unsigned char>(c);
                EXPECT_TRUE(std::isalnum(u) || c == '_' || c == '/' || c == '@' || c == '%' || c == '.' || c == '-')
                    << method << " byte " << int(u) << " in " << d;
            }
        }
    }
}
