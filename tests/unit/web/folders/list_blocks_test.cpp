/*
 * Renders the list, folder and rule blocks of a page from records in memory and compares the
 * produced text. A test fills the current folder or the user settings, passes a block with
 * %%name%% variables to a tpl_render function, and finds the result in out, one copy of the block
 * per row with a line end after it. The list_env ties these together: it carries the session, the
 * template engine that holds the variables, and the write callback. trunc_display and
 * is_blank_text are checked on their own with plain strings.
 */
#include "web/folders/list_blocks.h"

#include <gtest/gtest.h>

#include "tests/unit/mail/folder_fixture.h"
#include "tests/unit/web/page/tpl_fixture.h"
#include "web/page/escape.h"

#include "mail/newmail/rule_names.h"

#include <cctype>
#include <sstream>

namespace {

class ListBlocks : public folder_fixture {
protected:
    tpl_fixture t;
    user_settings u;
    std::string out;
    int changes = 0;
    std::map<std::string, std::string> items;
    list_env le;

    void SetUp() override {
        folder_fixture::SetUp();
        t.make();
        ms.user = &u;
        req.on_item = [this](std::string_view n) -> std::optional<std::string> {
            auto it = items.find(std::string(n));
            if (it == items.end()) return std::nullopt;
            return it->second;
        };
        // A setting that a test does not put into t.settings reads as the empty string, so
        // switches such as use_page_size are off by default.
        ms.settings = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = t.settings.find(n);
            return it == t.settings.end() ? std::string() : it->second;
        };
        req.on_changed = [this] { ++changes; };
        le.ms = &ms;
        le.tpl = t.engine.get();
        le.write = [this](std::string_view s) { out += s; };
        // Reports the size of out, and the body limit is measured against it. Clearing out
        // therefore starts the count again too.
        le.output_count = [this] { return static_cast<long>(out.size()); };
        le.program_url = "/cgi/q";
        // The token holds an @ so that the links show its encoding as %40.
        le.token = "ann@pop_1f";
        le.folder = 0;
        u.page_size = 10;
        u.wml_page_size = 5;
    }
    void TearDown() override {
        escape_reset();
        folder_fixture::TearDown();
    }
    // Appends records numbered from 0, so the highest number is the newest. Lists are rendered
    // from the newest down, which puts Subject 24 in the first row of 25.
    void add(int n) {
        ASSERT_EQ(fld_readxov(ms, 0, false), 1);
        for (int i = 0; i < n; ++i) {
            index_rec r;
            r[fi_uidl] = "u" + std::to_string(i);
            r[fi_flags] = "unseen,";
            r[fi_subject] = "Subject " + std::to_string(i);
            r[fi_from] = "Sender <s" + std::to_string(i) + "@example.org>";
            r[fi_date] = "Tue, 12 Jan 1999 13:04:05 +0000";
            r[fi_bytes] = "1536";
            ASSERT_GE(fld_append(ms, r), 0);
        }
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
};

TEST_F(ListBlocks, PagingFromUpto) {
    add(25);
    const std::string block = "%%list_i%% %%list_m%% %%h_subject%%";
    // The column use switches use_page_size. upto is the zero-based index of the record at the top
    // of the page, and %%list_m%% numbers rows across pages: of 25 records, upto 4 starts at row
    // 21 and has five rows left. Values outside the folder are pulled in, 100 to 24 and -7 to 0.
    // With paging off, upto is ignored.
    struct row {
        bool use;
        const char* upto;  // nullptr: none
        std::size_t count;
        const char* first;
        const char* last;
    } cases[] = {
        {true, "24", 10, "1 1 Subject 24", "10 10 Subject 15"},
        {true, "100", 10, "1 1 Subject 24", "10 10 Subject 15"},
        {true, "4", 5, "1 21 Subject 4", "5 25 Subject 0"},
        {true, "-7", 1, "1 25 Subject 0", "1 25 Subject 0"},
        {true, nullptr, 10, "1 1 Subject 24", "10 10 Subject 15"},
        {false, "4", 25, "1 1 Subject 24", "25 25 Subject 0"},
    };
    for (const auto& c : cases) {
        out.clear();
        items.clear();
        t.settings["use_page_size"] = c.use ? "true" : "";
        if (c.upto) items["upto"] = c.upto;
        tpl_render_list(le, block);
        auto r = rows();
        ASSERT_EQ(r.size(), c.count) << (c.upto ? c.upto : "-");
        EXPECT_EQ(r.front(), c.first);
        EXPECT_EQ(r.back(), c.last);
    }
    // A page size of 0 (or below) shows every row.
    t.settings["use_page_size"] = "1";
    items["upto"] = "24";
    for (int z : {0, -3}) {
        out.clear();
        // Both calls ask for the same top row as a full page does, so only the page size can
        // explain the 25 rows.
        u.page_size = z;
        tpl_render_list(le, block);
        EXPECT_EQ(rows().size(), 25u);
    }
    // WML mode takes the WML page size.
    out.clear();
    u.page_size = 10;
    le.wml = true;
    tpl_render_list(le, block);
    EXPECT_EQ(rows().size(), 5u);
}

TEST_F(ListBlocks, EmptyFolderRendersNothing) {
    // Here the newest index would be -1, and the block must not be rendered even once.
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    t.settings["use_page_size"] = "true";
    tpl_render_list(le, "%%list_i%%");
    EXPECT_EQ(out, "");
}

TEST_F(ListBlocks, LimitListStopsNearTheBodyLimit) {
    add(25);
    t.settings["limit_list"] = "true";
    const std::string block(99, 'x');  // 100 bytes a row with its "\n"
    // 25 rows make 2500 bytes, and with the 40 added they stay below 3000, so the limit does not
    // cut this list.
    u.body_limit = 3000;
    tpl_render_list(le, block);
    // Rows stop once the output plus 40 reaches 3000: 29 rows would pass 2960.
    EXPECT_EQ(rows().size(), 25u);
    out.clear();
    // After 9 rows the sum is 900 + 40 and another row is written; after 10 it is 1040 and the
    // list ends. The limit is tested between rows, so a row is never cut in half.
    u.body_limit = 1000;
    tpl_render_list(le, block);
    EXPECT_EQ(rows().size(), 10u);
    out.clear();
    u.body_limit = 0;  // no limit
    tpl_render_list(le, block);
    EXPECT_EQ(rows().size(), 25u);
}

TEST_F(ListBlocks, RowVariablesEscapedDecodedAndReset) {
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    // The account number in %%h_popn%% is the slot whose host and user both equal those of the
    // record. Record a matches slot 1, and b matches none.
    u.pop[1].host = "pop.example";
    u.pop[1].user = "ann";
    index_rec a;
    a[fi_uidl] = "a";
    a[fi_flags] = "read,replied,file,";
    // The subject is decoded first and escaped afterwards. In the other order the brackets coming
    // out of the encoded word would reach the page as markup.
    a[fi_subject] = "=?utf-8?q?caf=C3=A9_<script>?=";
    a[fi_from] = "\"Ann <b>\" <ann@example.org>";
    a[fi_date] = "Tue, 12 Jan 1999 13:04:05 +0000";
    a[fi_bytes] = "1536";
    a[fi_lines] = "<9>";
    a[fi_pophost] = "pop.example";
    a[fi_popuser] = "ann";
    a[fi_remote] = "1";
    a[fi_priority] = "1";
    index_rec b;  // newest: no account, no date, blank subject
    b[fi_uidl] = "b";
    b[fi_subject] = "   ";
    b[fi_pophost] = "other";
    b[fi_popuser] = "x@y";
    ASSERT_GE(fld_append(ms, a), 0);
    ASSERT_GE(fld_append(ms, b), 0);
    // Puts the day first, so 12 January reads 12/1/99.
    t.settings["date_format"] = "dmy";
    tpl_render_list(le, 
        "%%list_m%%|%%h_subject%%|%%h_popn%%|%%h_date_day%%|%%h_date_d%%|%%h_date_m%%|%%h_date_time%%|%%h_date_t24%%|"
        "%%h_from_trim%%|%%h_kbytes%%|%%h_isread%%%%h_isunseen%%%%h_isreplied%%%%h_isattached%%%%h_isremote%%|"
        "%%h_pri%%|%%h_lines%%|%%h_pophost%%|%%b_item%%");
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    // Record b has no flags, so even the unseen digit is 0: a record counts as unseen by its flag
    // and not by lacking the read flag.
    EXPECT_EQ(r[0], "1|(no subject)||||||||0|00000|Normal|||/cgi/q?cmd=item&amp;utoken=ann%40pop_1f&amp;item=2&amp;fld=0");
    // 1536 bytes are 1.5 KB and show as 2. The digits 10111 stand for read, not unseen, replied,
    // attached and remote.
    EXPECT_EQ(r[1],
              "2|caf\xC3\xA9 &lt;script&gt;|1|12/1/99|12|jan|1:04:05 pm|13:04:05|Ann &lt;b&gt;|2|10111|High|&lt;9&gt;|"
              "pop.example|/cgi/q?cmd=item&amp;utoken=ann%40pop_1f&amp;item=1&amp;fld=0");
    // Rows are rendered oldest last, so the reset shows on a later row: render again reversed.
    out.clear();
    std::swap(fld_cur(ms).recs[0], fld_cur(ms).recs[1]);
    tpl_render_list(le, "%%h_popn%%/%%h_date_d%%");
    r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "1/12");
    // Values left over from the row above would show here as 1/12 again.
    EXPECT_EQ(r[1], "/");
}

TEST_F(ListBlocks, MatchRulesSetTheirVariables) {
    ASSERT_EQ(fld_readxov(ms, 0, false), 1);
    index_rec a;
    a[fi_uidl] = "a";
    a[fi_subject] = "Invoice 42";
    ASSERT_GE(fld_append(ms, a), 0);
    // SUBJ and subject both reach the subject field, so neither case nor a shortened name matters.
    // The two rules match the same text; with the flag true that match leaves the variable empty.
    le.match = {{"SUBJ", "Invoice", false, "is_inv", "yes"}, {"subject", "Invoice", true, "not_inv", "1"}};
    tpl_render_list(le, "[%%is_inv%%][%%not_inv%%]");
    EXPECT_EQ(out, "[yes][]\n");
}

TEST(TruncDisplay, Cases) {
    // The count covers visible characters. An entity is copied whole and costs nothing, so
    // abc&amp;def cut at 4 keeps abc, the entity and d. Text between the shift bytes 0e and 0f, or
    // after the escape to two-byte Japanese, is not counted either; an open run is closed, and a
    // lone half of a pair is dropped. An ampersand without a semicolon lets the rest through.
    // Whatever the count, the text stops at 508 bytes before the dots.
    struct row {
        std::string in;
        std::size_t n;
        std::string out;
    } rows[] = {
        {std::string(61, 'a'), 60, std::string(60, 'a') + "..."},
        {std::string(60, 'a'), 60, std::string(60, 'a')},
        {"abc&amp;def", 4, "abc&amp;d..."},
        {"ab&amp;cdef", 3, "ab&amp;c..."}, {"abc&amp;def", 3, "abc..."},
        {"a&nosemicolon", 2, "a&nosemicolon"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9..."},
        {"\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"\xE2\x9C\x93\xE2\x9C\x93\xE2\x9C\x93", 2, "\xE2\x9C\x93\xE2\x9C\x93..."},  // a character counts once, whole
        {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80..."},
        {"a\x0e" "xyz", 2, "a\x0exyz\x0f"},
        {"a\x0e" "xy\x0f" "bc", 2, "a\x0exy\x0f" "b..."},
        {"\x1b$Babc", 5, "\x1b$Bab\x1b(B"},
        {"\x1b$Babcd\x1b(Bxy", 1, "\x1b$Babcd\x1b(Bx..."},
        {"", 5, ""},
        {std::string(600, 'b'), 600, std::string(508, 'b') + "..."},
    };
    for (const auto& r : rows) EXPECT_EQ(trunc_display(r.in, r.n), r.out) << r.in;
}

TEST(IsBlankText, Cases) {
    // The empty text counts as blank.
    EXPECT_EQ(is_blank_text(""), 1);
    EXPECT_EQ(is_blank_text(" \t\r\n"), 1);
    EXPECT_EQ(is_blank_text(" x "), 0);
}

TEST_F(ListBlocks, FolderListRowsTotalsAndDiskUse) {
    add(3);  // folder 0: 3 records of 1536 bytes, all unseen
    // Slot 4 stays unnamed as a gap in the table, and count is one past the highest slot. With the
    // trash in slot 1 hidden, rows remain for 0, 2, 3 and 5.
    for (int s : {0, 1, 2, 3, 5}) u.folders.names[static_cast<std::size_t>(s)] = "F" + std::to_string(s) + "<";
    u.folders.count = 6;
    u.folders.trash = 1;
    t.settings["no_trash"] = "true";
    mkdirs(dir(3) + "/");
    std::ofstream(dir(3) + "/m_1.dat") << "x";  // message file without an index: counted 0, still a row
    const std::string block = "%%f_id%% %%f_name%% %%f_msgs%% %%f_new%% %%f_size%% [%%f_delete%%]";
    tpl_render_folders(le, block);
    auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    // 3 times 1536 is 4608 bytes, shown as 4 KB: folder sizes are rounded down, unlike the size of
    // a single message in a list row.
    EXPECT_EQ(r[0], "0 F0&lt; 3 3 4 []");
    EXPECT_EQ(r[1], "2 F2&lt; 0 0 0 []");
    // The comparison stops before the size column, and the delete link is looked for separately.
    EXPECT_EQ(r[2].substr(0, 13), "3 F3&lt; 0 0 ");
    EXPECT_NE(r[2].find("dstfld=3&amp;\"> Delete</a>"), std::string::npos);
    EXPECT_EQ(t.engine->var_get("f_tmsgs"), "3");
    EXPECT_EQ(t.engine->var_get("f_tsize"), "4");
    // The stored usage is built from the whole kilobytes, 4 times 1024, and not from the 4608
    // bytes.
    EXPECT_EQ(u.diskuse, 4096);
    EXPECT_GE(changes, 1);
    // The trash is listed when it is in use, or with show_trash.
    out.clear();
    t.settings["no_trash"] = "false";
    tpl_render_folders(le, block);
    EXPECT_EQ(rows().size(), 5u);
    out.clear();
    t.settings["no_trash"] = "true";
    t.settings["show_trash"] = "true";
    tpl_render_folders(le, block);
    EXPECT_EQ(rows().size(), 5u);
    EXPECT_NE(t.engine->var_get("f_newname").find("maxlength=\"24\""), std::string::npos);
}

TEST_F(ListBlocks, RuleRowsWithSelection) {
    // An identity translation keeps field and action names as written, so the option lists can be
    // searched for them.
    rule_names_set([](std::string_view s) { return std::string(s); });
    u.folders.names[0] = "Inbox";
    u.folders.names[3] = "Work";
    u.folders.count = 4;
    // The rules must exist before rr[0] to rr[2] are filled; count is then set by hand to the
    // number in use.
    u.rules.put(2);
    auto& rr = u.rules.rules;
    rr[0].field = "Subject";
    rr[0].action = "Move";
    rr[0].folder = "Work";
    rr[0].match = "<urgent>";
    rr[0].case_flag = 1;
    rr[1].field = "From";
    rr[1].action = "Delete";
    rr[2].field = "To";
    rr[2].action = "Forward";
    rr[2].forward = "a@b";
    u.rules.count = 3;
    tpl_render_rules(le, "%%n%%|%%r_iscase%%|%%r_contains%%|%%Move_sel%%%%Delete_sel%%|%%r_headers%%|%%r_folders%%");
    auto r = rows();
    // Rows hold embedded newlines of the option lists; count the row numbers instead.
    int n_rows = 0;
    for (const auto& l : r)
        if (!l.empty() && std::isdigit(static_cast<unsigned char>(l[0])) && l.find('|') != std::string::npos) ++n_rows;
    // Three rules and four blank rows, numbered 0 to 6, so the user has room to add more.
    EXPECT_EQ(n_rows, 7);
    EXPECT_NE(out.find("0|checked|&lt;urgent&gt;|selected|<option>(No Rule)</option>\n<option  value=\"From\">From"),
              std::string::npos);
    EXPECT_NE(out.find("<option selected value=\"Subject\">Subject"), std::string::npos);
    EXPECT_NE(out.find("<option selected value=\"Work\">Work"), std::string::npos);
    // Move_sel and Delete_sel stand side by side in the block. One single "selected" shows that
    // Delete is chosen here and that the Move of row 0 was not carried over.
    EXPECT_NE(out.find("1|||selected|"), std::string::npos);
    EXPECT_NE(out.find("6|||"), std::string::npos);
    // A blank row must not inherit the action of a rule above it.
    EXPECT_EQ(out.find("6|||selected"), std::string::npos);
    EXPECT_NE(out.find("<option value=\"(none)\">(none)"), std::string::npos);
}

}  // namespace
