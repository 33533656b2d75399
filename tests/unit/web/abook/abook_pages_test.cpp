// The address-book page commands, the pick lists, the key ring and the PGP
// pages against a logged-in request with its user directory on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/abook/abook.h"
#include "web/abook/abook_handlers.h"
#include "web/abook/abook_request.h"
#include "web/abook/pick_lists.h"
#include "web/core/request.h"
#include "web/user/user_context.h"
#include "web/user/user_dir.h"
#include "web/user/user_glue.h"
#include "tests/unit/web/user/logged_in.h"
#include "tests/unit/web/web_fixture.h"

namespace fs = std::filesystem;

namespace {

// The request most tests here start from. Members are set up in declaration order, so log_in has
// run before udir is made; keep s above udir.
struct logged_in : web_fixture {
    user_settings& s;
    fs::path udir;
    logged_in() : s(log_in(*this)), udir(user_dir_made(*this)) {
        // Code that calls through ctx.calls reaches the real book loader and the real pick page,
        // so these tests cover the way from form to file and back to the page.
        ctx.calls.abk_load = [](request_context& c, std::string_view book) { return abk_load(c, book); };
        ctx.calls.r_pick_edit = r_pick_edit;
    }
    void form(const std::vector<std::pair<std::string, std::string>>& items) {
        for (const auto& [n, v] : items) form_put(ctx, n, v);
    }
    // The stream is a temporary and closes at the end of the statement, so the book is complete on
    // disk before a handler reads it.
    void book(const std::string& name, const std::string& text) { std::ofstream(udir / (name + ".abk")) << text; }
    // A book that does not exist reads as empty text, so a comparison with the expected content
    // also fails when nothing was saved.
    std::string book_text(const std::string& name) {
        std::ifstream in(udir / (name + ".abk"));
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    // Gives a reference, not a copy, so the tests ask again after building a list anew.
    const std::string& var(const char* name) { return ctx.tpl.var_get(name); }
};

}  // namespace

// Both ways to a book name must give the same result, or one typed name could mean two books.
// "(none)" passes as a name here, so the pages have to treat it as "no choice" themselves.
TEST(BookNames, TheCheckAgreesWithTheUserDirectorySanitizer) {
    for (std::string name : {"main", "my book", "a_b-c", "t\tx", "\xc3\xa9", "(none)", "x~y"}) {
        const book_name b = abook_name_check(name);
        ASSERT_TRUE(b.ok()) << name;
        std::string copy = name;
        EXPECT_EQ(b.name, abook_name_sanitize(copy)) << name;
    }
}

TEST(OptionList, WholeEntriesOnly) {
    option_list l(20, 0);
    EXPECT_TRUE(l.add("0123456789"));
    // 10 + 11 bytes would pass the 20 allowed. The entry is refused whole and the list closes,
    // which is why the single "a" is refused too although it would fit.
    EXPECT_FALSE(l.add("0123456789X"));
    EXPECT_FALSE(l.add("a"));  // closed at the first entry that did not fit
    EXPECT_EQ(l.text(), "0123456789");
    option_list low(20, 10);
    // Here the second argument is 10: the 11 bytes are taken but leave only 9 of 20, so the list
    // closes right after a successful add.
    EXPECT_TRUE(low.add("01234567890"));
    EXPECT_TRUE(low.closed());
    // Two characters of two bytes each: a cut at 3 would split the second, so only the first
    // stays.
    EXPECT_EQ(text_cut("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9");
}

TEST(PickLists, ToListFromBooksAndGroups) {
    logged_in f;
    // Four kinds of line: a group of two, offered under its name; a group of one, whose option
    // value is the text after "=" with both blanks kept; a plain address; and a group without a
    // name, which must not appear.
    f.book("main", "team = a@x, b@x\nsolo =  s@x\nAnn <ann@x>\n = nobody\n");
    f.book("work", "boss@x\n");
    fs::create_directories(f.dir / "p" / "bob@pop_example");
    f.s.addr_books = "main,work";
    f.s.recent[3] = "Zed <z@x>";
    struct row {
        std::string abo, gaddr, max;
        std::vector<std::string> in, out;
    } rows[] = {
        {"", "", "",
         {"(none)</option>\n<option value=\"Zed &lt;z@x&gt;\">Zed",
          "<option value=\"team\">team", "<option value=\"  s@x\">solo",
          "<option value=\"Ann &lt;ann@x&gt;\">Ann &lt;ann@x&gt;", "<option value=\"boss@x\">boss@x"},
         {"nobody", "--public--"}},
        {"work", "", "", {"boss@x"}, {"team"}},
        {"", "", "2", {"team", "solo"}, {"ann@x", "boss@x"}},
    };
    // The rows share one fixture, so both settings are written each time, empty ones included, to
    // undo the row before. With abo "work" the groups of main vanish; with a maximum of 2 the
    // first two book entries, team and solo, stay and the later ones drop out.
    for (const row& r : rows) {
        f.s.abo = r.abo;
        ini_set(f.ctx.ini, setting::pick_abook_max, r.max);
        pick_tolist(f.ctx);
        const std::string& list = f.var("tolist");
        for (const std::string& n : r.in) EXPECT_NE(list.find(n), std::string::npos) << n << "\n" << list;
        for (const std::string& n : r.out) EXPECT_EQ(list.find(n), std::string::npos) << n << "\n" << list;
    }
}

TEST(PickLists, EmptyListsAndTheSeparator) {
    logged_in f;
    pick_tolist(f.ctx);
    EXPECT_EQ(f.var("tolist"), "(none)");  // the separator is set
    ini_set(f.ctx.ini, setting::separator, "");
    pick_topick(f.ctx);
    EXPECT_EQ(f.var("topick"), "<option>(none)");
}

TEST(PickLists, BoundedListsNeverCutAnEntryOrAnEntity) {
    logged_in f;
    std::string text;
    for (int i = 0; i < 400; ++i) text += "person" + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>\n";
    // This last entry grows fivefold when escaped, since each & becomes &amp;, so a cut made after
    // escaping could fall inside an entity.
    text += std::string(60, '&') + "\n";
    f.book("big", text);
    f.s.addr_books = "big";
    ini_set(f.ctx.ini, setting::pick_abook_max, "1000");
    pick_tolist(f.ctx);
    const std::string& list = f.var("tolist");
    // The bound is 80 bytes per allowed entry less one: 79999 here, and 3 * 80 - 1 = 239 for the
    // small list below.
    EXPECT_LE(list.size(), 1000u * 80u - 1u);
    EXPECT_TRUE(list.ends_with("&amp;&amp;")) << list.substr(list.size() - 60);
    // The leading ">" ties the match to the start of the label, which must go on with at least 40
    // whole entities, 200 bytes.
    EXPECT_NE(list.find(">" + std::string() + [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "&amp;";
        return s;
    }()), std::string::npos);
    // A small bound: the list ends after a whole entry.
    ini_set(f.ctx.ini, setting::pick_abook_max, "3");
    pick_tolist(f.ctx);
    const std::string& small = f.var("tolist");
    EXPECT_LE(small.size(), 239u);
    // If the list were cut inside a value, the last opening tag would come after the last "\">",
    // and the comparison would be true.
    EXPECT_EQ(small.rfind("<option value=\"") > small.rfind("\">"), false) << small;
}

TEST(PickLists, ToEditEscapesEachRecentAddress) {
    logged_in f;
    f.s.recent[0] = "Ann <ann@x>";
    f.s.recent[5] = "=?utf-8?q?B=C3=A9a?= <bea@x>";
    f.s.autoadd = 1;
    pick_toedit(f.ctx);
    // Empty slots between 0 and 5 give no line, and the encoded name is decoded to UTF-8 before it
    // is escaped. The literal is split because "\xa9a" would be read as one hex escape.
    EXPECT_EQ(f.var("toedit"), "Ann &lt;ann@x&gt;\nB\xc3\xa9" "a &lt;bea@x&gt;\n");
    EXPECT_EQ(f.var("autoadd"), "checked");
    EXPECT_EQ(f.var("autoadda"), "");
}

TEST(PickLists, RecentSortKeepsEmptySlotsAsSeparators) {
    user_settings s;
    s.recent[0] = "c";
    s.recent[1] = "a";
    s.recent[3] = "z";
    s.recent[4] = "b";
    // Slot 2 is empty and stays so. The runs on either side are sorted on their own: c, a becomes
    // a, c and z, b becomes b, z, with nothing moved across the gap.
    recent_sort(s);
    EXPECT_EQ(s.recent[0], "a");
    EXPECT_EQ(s.recent[1], "c");
    EXPECT_EQ(s.recent[3], "b");
    EXPECT_EQ(s.recent[4], "z");
    // With nosortpick set the sort leaves the slots alone, so "q" stays ahead of "c".
    s.nosortpick = 1;
    s.recent[0] = "q";
    recent_sort(s);
    EXPECT_EQ(s.recent[0], "q");
}

TEST(KeyRing, PairsOddLinesAndPgpTo) {
    logged_in f;
    // The ring holds two lines per key, first the id and then the name. The first id ends in CRLF,
    // and the 700 x have no partner line.
    std::ofstream(f.udir / "ring.txt") << "id1\r\nkey one\nid2\nkey <two>\n" << std::string(700, 'x') << "\n";
    pick_pgpto(f.ctx, "");
    const std::string& l = f.var("pgpto");
    EXPECT_TRUE(l.starts_with("<option selected value=\"(no encryption)\">")) << l;
    // The two blanks enclose the place where "selected" stands in the chosen option.
    EXPECT_NE(l.find("<option  value=\"id1\">key one</option>\n"), std::string::npos) << l;
    EXPECT_NE(l.find("key &lt;two&gt;"), std::string::npos);
    EXPECT_EQ(l.find("xxx"), std::string::npos);  // the lone last line
    // A line end inside an id or name would shift every later pair by a line, so CR and LF are
    // turned into blanks.
    ring_add(f.ctx, "bad\nid", "t\rx");
    ring_write(f.ctx);
    std::ifstream in(f.udir / "ring.txt");
    std::ostringstream o;
    o << in.rdbuf();
    // The pairs come back with plain LF ends, the new one last, and the lone line is gone.
    EXPECT_EQ(o.str(), "id1\nkey one\nid2\nkey <two>\nbad id\nt x\n");
}

// The row with "ab,c" and "a" shows that whole names are compared: "a" is not found in "ab" and is
// added as a new book.
TEST(PickSet, SavesTheBookAndMovesItToTheFront) {
    struct row {
        std::string list, name, result;
    } rows[] = {
        {"a,b,c", "b", "b,a,c"},
        {"a,b,c", "a", "a,b,c"},
        {"a,b,c", "new", "new,a,b,c"},
        {"ab,c", "a", "a,ab,c"},
        {"", "solo", "solo"},
    };
    for (const row& r : rows) {
        logged_in f;
        f.s.addr_books = r.list;
        f.form({{"cmd", "pick_set"}, {"abook_edit", r.name}, {"abook", "z@x\r\nA@x\r\n"}, {"page", "pick"}});
        EXPECT_EQ(r_pick_set(f.ctx, 0), 1);
        EXPECT_EQ(f.s.addr_books, r.result) << r.name;
        // The text sent with CRLF is stored sorted and with LF ends.
        EXPECT_EQ(f.book_text(r.name), "A@x\nz@x\n");
    }
}

TEST(PickSet, ListCutBeforeANameThatWouldPass511) {
    logged_in f;
    std::string list;
    // 60 names of 8 bytes and 59 commas make 539 bytes, past 511 even before "fresh" goes in
    // front.
    for (int i = 0; i < 60; ++i) list += (list.empty() ? "" : ",") + std::string("book") + std::to_string(1000 + i);
    f.s.addr_books = list;
    f.form({{"cmd", "pick_set"}, {"abook_edit", "fresh"}, {"abook", "x@y"}, {"page", "pick"}});
    r_pick_set(f.ctx, 0);
    const std::string got = *f.s.addr_books;
    EXPECT_LE(got.size(), 511u);
    EXPECT_TRUE(got.starts_with("fresh,book1000,"));
    EXPECT_TRUE(got.substr(got.rfind(',') + 1).starts_with("book10")) << got;
    // "fresh" and 56 further names with their commas take 5 + 56 * 9 = 509 bytes; one more would
    // make 518. The last name must have all its 8 bytes.
    EXPECT_EQ(got.substr(got.rfind(',') + 1).size(), 8u) << got;
}

TEST(PickSet, NamesThatAreRefusedSaveNothing) {
    struct row {
        std::string name;
        std::string error;
    } rows[] = {
        {"../main", "Invalid address book name ../main"},
        {"a<b>.c", "Invalid address book name a&lt;b&gt;.c"},
        {std::string(101, 'n'), "Address book name too long " + std::string(101, 'n')},
    };
    // The book main exists beforehand, so a refused "../main" that still reached it would show as
    // changed text. The name appears escaped in the error, as in a&lt;b&gt;.c.
    for (const row& r : rows) {
        logged_in f;
        f.book("main", "keep@x\n");
        f.s.addr_books = "main";
        f.form({{"cmd", "pick_set"}, {"abook_edit", r.name}, {"abook", "over@x"}, {"page", "pick"}});
        r_pick_set(f.ctx, 0);
        EXPECT_NE(f.ctx.page.error_text.find(r.error), std::string::npos) << f.ctx.page.error_text;
        EXPECT_EQ(f.book_text("main"), "keep@x\n");
        EXPECT_EQ(f.s.addr_books, "main");
    }
}

TEST(PickSet, TextWithoutANameGoesToMain) {
    logged_in f;
    f.form({{"cmd", "pick_set"}, {"abook", "m@x"}, {"page", "pick"}});
    r_pick_set(f.ctx, 0);
    EXPECT_EQ(f.book_text("main"), "m@x\n");
    EXPECT_EQ(f.s.addr_books, "main");
    EXPECT_EQ(f.s.add_book, "main");  // a single book takes the sent addresses
    // The message may still be held in memory or already be in the log file, so both are searched
    // together.
    EXPECT_NE((f.ctx.log.mem_log + f.read_file("test.log")).find("No address book name specified using main"),
              std::string::npos);
}

TEST(PickSet, CheckBoxesAddBookAndRecentList) {
    logged_in f;
    f.s.addr_books = "a,b";
    f.s.add_book = "a";
    f.form({{"cmd", "pick_set"}, {"autoadd", "on"}, {"autoadda", "on"}, {"add_book", "(none)"},
            {"toedit", "Ann <ann@x>\nbob@x, cat@x\nnot an address\n"}, {"page", "pick"}});
    r_pick_set(f.ctx, 0);
    EXPECT_EQ(f.s.autoadd, 1);
    // Both boxes were sent as on, but autoadd wins and autoadda ends as 0.
    EXPECT_EQ(f.s.autoadda, 0);
    // "(none)" is not stored as a name; the earlier book stays.
    EXPECT_EQ(f.s.add_book, "a");
    int set = 0;
    for (const auto& r : f.s.recent) set += r ? 1 : 0;
    // Ann makes one, the comma line two, and the line without an address none. Only filled slots
    // are counted, so their order is left open.
    EXPECT_EQ(set, 3);
    logged_in g;
    g.form({{"cmd", "pick_set"}, {"autoadda", "ON"}, {"add_book", "x.y"}, {"page", "pick"}});
    g.s.add_book = "old";
    r_pick_set(g.ctx, 0);
    EXPECT_EQ(g.s.add_book, "old");
    EXPECT_NE(g.ctx.page.error_text.find("Invalid address book name x.y"), std::string::npos);
}

// The new value replaces the old one only when the named book can be opened; on failure the
// earlier setting stays and an error is shown.
TEST(PickSet, GroupBooksOnlyWhenTheyOpen) {
    logged_in f;
    f.s.gaddr_books = "old/one";
    f.form({{"cmd", "pick_set"}, {"gaddr_books", "bob@pop.example/team,"}, {"page", "pick"}});
    r_pick_set(f.ctx, 0);
    EXPECT_EQ(f.s.gaddr_books, "old/one");
    EXPECT_NE(f.ctx.page.error_text.find("Can't open global address book"), std::string::npos);
    logged_in g;
    // The path comes from user_dir itself, so the file lies where the lookup goes. The setting
    // says owner/team, while the file on disk is public_team.abk.
    const std::string owner = user_dir(user_dir_settings_of(g.ctx.ini), "bob@pop.example");
    fs::create_directories(owner);
    std::ofstream(fs::path(owner) / "public_team.abk") << "t = a@x\n";
    g.form({{"cmd", "pick_set"}, {"gaddr_books", "bob@pop.example/team"}, {"page", "pick"}});
    r_pick_set(g.ctx, 0);
    EXPECT_EQ(g.s.gaddr_books, "bob@pop.example/team");
    EXPECT_EQ(g.ctx.page.error_text, "");
}

// The name and the file must go together: a name left in the list would point at a book that is no
// longer there.
TEST(DelAbook, TheOnlyBookLeavesAnEmptyList) {
    logged_in f;
    f.book("main", "x@y\n");
    f.s.addr_books = "main";
    f.form({{"del_abook", "on"}, {"abook_edit", "main"}});
    EXPECT_EQ(r_del_abook(f.ctx, 0), 1);
    EXPECT_EQ(f.s.addr_books, "");
    EXPECT_FALSE(fs::exists(f.udir / "main.abk"));
}

TEST(EditAbook, ShowsTheBookEscapedOnThePickPage) {
    logged_in f;
    f.book("friends", "Ann <ann@x>\n");
    f.s.addr_books = "main,friends";
    f.form({{"edit_abook", "on"}, {"abook_edit", "friends"}});
    EXPECT_EQ(r_edit_abook(f.ctx, 0), 1);
    // The book text must appear escaped and, as the last check shows, nowhere raw, since it stands
    // inside the HTML of the page.
    EXPECT_NE(f.output.find("Ann &lt;ann@x&gt;"), std::string::npos) << f.output;
    EXPECT_NE(f.output.find("value=\"friends\""), std::string::npos);
    EXPECT_EQ(f.output.find("<ann@x>"), std::string::npos);
}

TEST(PickEdit, AbookOnlyIsCheckedAndNoneClearsIt) {
    logged_in f;
    f.s.addr_books = "a,b";
    f.form({{"abook_only", "b"}});
    r_pick_edit(f.ctx, 0);
    EXPECT_EQ(f.s.abo, "b");
    EXPECT_NE(f.var("addr_books").find("<option selected value=\"b\">b"), std::string::npos);
    logged_in g;
    g.s.abo = "a";
    g.form({{"abook_only", "../x"}});
    // A name that fails the check changes nothing, unlike "(none)" below, which clears the choice.
    r_pick_edit(g.ctx, 0);
    EXPECT_EQ(g.s.abo, "a");
    logged_in h;
    h.s.abo = "a";
    h.form({{"abook_only", "(none)"}});
    r_pick_edit(h.ctx, 0);
    // Cleared may mean unset or empty; both are accepted.
    EXPECT_FALSE(h.s.abo && !h.s.abo->empty());
}

TEST(PgpPages, EachEndsInItsMessage) {
    struct row {
        std::vector<std::pair<std::string, std::string>> form;
        int (*fn)(request_context&, int);
        std::string message;
    } rows[] = {
        {{}, f_keylist, "Could not get list from pgp"},
        {{{"key_name", "Ann"}, {"key_email", "no-at"}}, r_keymake, "EMAIL address must be defined"},
        {{{"key_email", "a@x"}}, r_keymake, "W3: Your full name must be specified"},
        {{{"key_name", "Ann"}, {"key_email", "a@x"}, {"key_pass", "pw"}}, r_keymake, "W4: PGP key creation failed"},
        {{{"cmd_keysig_2", "Use"}, {"cmd_keydel_3", "Delete"}, {"cmd_keyuid_2", "Ann <a@x>"}}, r_keysig,
         "Unable to extract key"},
        {{{"cmd_keydel_3", "Delete"}}, r_keydel, "Unable to delete key"},
    };
    // The handlers' return values are not looked at here; the error text tells how each one ended.
    for (const row& r : rows) {
        logged_in f;
        f.form(r.form);
        r.fn(f.ctx, 0);
        EXPECT_NE(f.ctx.page.error_text.find(r.message), std::string::npos) << r.message << ": " << f.ctx.page.error_text;
        // Only the r_keysig row may set the default key, and it does so although the key could not
        // be extracted. The 2 in cmd_keysig_2 picks cmd_keyuid_2, and the delete button for 3 in
        // the same form is not acted on.
        EXPECT_EQ(f.s.dflt_key.empty(), r.fn != r_keysig);
    }
    logged_in none;
    EXPECT_EQ(r_keysig(none.ctx, 0), 0);  // no export button: the next numbered row is tried
    EXPECT_EQ(r_keylist(none.ctx, 0), 0);
}

TEST(PgpPages, ItemPgpTakesNumbersOnly) {
    logged_in f;
    query_put(f.ctx, "item", "12<script>");
    query_put(f.ctx, "sec", "x");
    f_item_pgp(f.ctx, 0);
    // The leading digits are kept and the rest dropped; text without a digit in front gives 0.
    EXPECT_EQ(f.var("item"), "12");
    EXPECT_EQ(f.var("sec"), "0");
    EXPECT_NE(f.output.find("name=\"keypass\""), std::string::npos);
    // The page asks for a key password, and a form sent with GET would put it in the URL.
    EXPECT_NE(f.output.find("method=\"post\""), std::string::npos);
}
