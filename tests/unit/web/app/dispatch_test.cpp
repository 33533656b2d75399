/*
 * Checks how a request finds its command. Posted forms go through an ordered table in which the
 * first matching row wins, while GET requests are looked up by the cmd value alone; each row names
 * a handler, an argument and whether a session is needed. The tests compare both tables with
 * written-out expectations, then run dispatch_get, the user-field update and the die command on a
 * fixture. A row added to the GET table without a case here fails the run, and a changed order
 * shows up in the forms that match several rows.
 */
#include "web/app/dispatch.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "tests/unit/web/web_fixture.h"

namespace {

// Decodes `form` as a posted URL-encoded body and sets cmd as the POST path does.
void posted(web_fixture& f, const std::string& form) {
    // The extra byte is the string's own terminator. It keeps the buffer size above zero for the
    // empty form, which some fmemopen implementations refuse, while the length passed to
    // form_read_body stays the true one.
    std::FILE* in = ::fmemopen(const_cast<char*>(form.data()), form.size() + 1, "rb");
    form_read_body(f.ctx, in, "application/x-www-form-urlencoded", static_cast<long>(form.size()));
    std::fclose(in);
    f.ctx.env.cmd = form_find(f.ctx, "cmd");
}

// One posted form and the row it must select. The form may hold several buttons at once, to show
// which of them wins.
struct route {
    const char* form;
    const char* handler;  // nullptr: no row matches (W2 after the session check)
    // Passed on to the handler, which lets several rows share one: r_set_pass gets the slot
    // number, r_login gets 1 for the automatic login.
    int arg;
    // Whether the session has to be checked before the handler may run.
    bool session;
};

}  // namespace

TEST(Dispatch, PostRoutesInTheirFixedOrder) {
    // Pairs of items fix the order. "saveconfig=1&list=1" goes to r_list because the list row
    // stands earlier, and "pass3=1&pass2=1" gives slot 2 although pass3 comes first in the form. A
    // button also beats cmd, as "fld_rename_3=x&cmd=list" shows. An image button arrives as
    // "new.x" and counts like "new", but a button with an empty value, "list=", does not count.
    const route cases[] = {
        {"cmd=manager", "f_manager", 0, false},
        {"cmd=domanager", "r_domanager", 0, false},
        {"cmd=nflogin", "r_login", 0, false},
        {"cmd=login&new=1", "r_login", 0, false},
        {"cmd=auto_login", "r_login", 1, false},
        {"cmd=loginframe", "r_loginframe", 0, false},
        {"cmd_keysig_3=x&new=1", "r_keysig", 0, true},
        {"cmd_keydel_1=x", "r_keydel", 0, true},
        {"item_del_17=x", "r_item_del_button", 0, true},
        {"xcmd=fswitch&new=1", "r_fld_switch", 0, true},
        {"xcmd=other&new=1", nullptr, 0, true},
        {"new=1&delsel=1", "r_new", 0, true},
        {"new.x=4", "r_new", 0, true},
        {"forward=1", "r_forward_page", 0, true},
        {"logout.x=1&show=1", "r_logout", 0, true},
        {"show=1&list=1", "f_show_page", 0, true},
        {"list=1&list_new=1", "r_list", 0, true},
        {"list_new=1", "r_list_new", 0, true},
        {"list_waste=1", "r_list_waste", 0, true},
        {"list_copy=1", "r_list_copy", 0, true},
        {"list_held=1", "r_list_held", 0, true},
        {"list_new.x=1", "r_list_new", 0, true},
        {"forward.x=1", "r_forward_page", 0, true},
        {"list.x=1", "r_list", 0, true},
        {"saveconfig=1&list=1", "r_list", 0, true},
        {"pass3=1&pass2=1", "r_set_pass", 2, true},
        {"set_pass1=1", "r_set_pass", 1, true},  // arrives as pass1
        {"pass3.x=1", "r_set_pass", 3, true},
        {"spell_fix=1", "r_spell_fix", 0, true},
        {"spell_set=1", "r_spell_set", 0, true},
        {"spell_add=1", "r_spell_add", 0, true},
        {"spell_alt=1", "r_spell_alt", 0, true},
        {"spell_done=1", "r_spell_done", 0, true},
        {"spell_save=1", "r_spell_save", 0, true},
        {"spell_back=1", "r_spell_back", 0, true},
        {"spell_edit=1", "r_spell_edit", 0, true},
        {"addfrom=1", "r_addfrom", 0, true},
        {"addfroma=1", "r_addfroma", 0, true},
        {"help=1", "f_help", 0, true},
        {"khelp=1", "f_khelp", 0, true},
        {"setview=1", "r_setview", 0, true},
        {"movesel=1", "r_movesel", 0, true},
        {"moveto=1", "r_moveto", 0, true},
        {"moveton=1", "r_moveto", 1, true},
        {"copysel=1", "r_copysel", 0, true},
        {"delsel=1&delitem=1", "r_delsel", 0, true},
        {"rejsel=1", "r_delsel", 1, true},
        {"delitem=1", "r_delitem", 0, true},
        {"delitemn=1", "r_delitem", 1, true},
        {"empty=1", "r_empty", 0, true},
        {"config=1", "r_config", 0, true},
        {"kconf=1", "r_kconf", 0, true},
        {"saveconfig=1", "r_saveconfig", 0, true},
        {"reset_rejected=1", "r_reset_rejected", 0, true},
        {"child_show=1", "r_child_show", 0, true},
        {"child_release=1", "r_child_load_save", child_release, true},
        {"child_save=1", "r_child_load_save", child_save, true},
        {"child_load=1", "r_child_load_save", child_load, true},
        {"child_accept=1", "r_child_ar", 1, true},
        {"child_reject=1", "r_child_ar", 0, true},
        {"reject=1", "r_reject", 0, true},
        {"do_ch_pass=1", "r_do_ch_pass", 0, true},
        {"savekconf=1", "r_savekconf", 0, true},
        {"dfltkconf=1", "r_kconf", 1, true},
        {"rebuild_indexes=1", "r_rebuild_indexes", 0, true},
        {"keyadd=1", "r_keyadd", 0, true},
        {"f_keymake=1", "f_keymake", 0, true},
        {"r_keymake=1", "r_keymake", 0, true},
        {"r_keyread=1", "r_keyread", 0, true},
        {"r_keysave=1", "r_keysave", 0, true},
        {"f_keylist=1", "f_keylist", 0, true},
        {"r_keylist=1", "r_keylist", 0, true},
        {"edit_abook=1", "r_edit_abook", 0, true},
        {"del_abook=1", "r_del_abook", 0, true},
        {"switch=1", "r_fld_switch", 0, true},
        {"fswitch=1", "r_fld_switch", 0, true},
        {"spell_check=1", "r_spell_check", 0, true},
        {"fld_manage=1", "f_fld_manage", 0, true},
        {"fld_create=1", "r_fld_create", 0, true},
        {"fld_delete=1", "r_fld_delete", 0, true},
        {"fld_rename_3=x&cmd=list", "r_fld_rename", 0, true},
        {"pick_edit=1", "r_pick_edit", 0, true},
        {"pick_del=1", "r_pick_del", 0, true},
        {"cmd=send_auto_login", "send_auto_login", 0, true},
        {"cmd=pick_edit", "r_pick_edit", 0, true},
        {"cmd=addfrom", "r_addfrom", 0, true},
        {"cmd=addfroma", "r_addfroma", 0, true},
        {"cmd=edit_abook", "r_edit_abook", 0, true},
        {"cmd=list", "r_list", 0, true},
        {"cmd=list_held", "r_list_held", 0, true},
        {"cmd=send", "r_send", 0, true},
        {"cmd=dosend", "r_send", 0, true},
        {"cmd=help", "f_help", 0, true},
        {"cmd=khelp", "f_khelp", 0, true},
        {"cmd=empty_trash", "r_empty_trash_page", 0, true},
        {"cmd=empty", "r_empty", 0, true},
        {"cmd=pick_set", "r_pick_set", 0, true},
        {"cmd=pick_del", "r_pick_del", 0, true},
        {"cmd=child_load", "r_child_load_save", child_load, true},
        {"cmd=doforward", "r_doforward", 0, true},
        {"cmd=checknew", "r_list_new", 0, true},
        {"cmd=new", "r_new", 0, true},
        {"cmd=delsel", "r_delsel", 0, true},
        {"cmd=logout", "r_logout", 0, true},
        {"checknew=1&stub=1", "r_list_new", 0, true},
        {"stub=1&cmd=saveconfig", "r_stub", 0, true},
        {"cmd=saveconfig", "r_saveconfig", 0, true},
        {"cmd=CHECK", nullptr, 0, true},
        {"cmd=manage", nullptr, 0, true},
        {"list=", nullptr, 0, true},
        {"", nullptr, 0, true},
    };
    for (const route& c : cases) {
        // Each form gets its own fixture, because items decoded from an earlier one would still be
        // found and could match first.
        web_fixture f;
        posted(f, c.form);
        const command_entry* e = post_route(f.ctx);
        if (!c.handler) {
            // Two outcomes count as no handler: no row matched, or the matching row has a null
            // function. The second is how "xcmd=other&new=1" stops at the xcmd row instead of
            // falling through to new.
            EXPECT_TRUE(e == nullptr || e->fn == nullptr) << c.form;
            continue;
        }
        // Has to be an assertion that ends the test, since the next lines read through the
        // pointer.
        ASSERT_NE(e, nullptr) << c.form;
        EXPECT_STREQ(e->handler_name, c.handler) << c.form;
        EXPECT_EQ(e->arg, c.arg) << c.form;
        EXPECT_EQ(e->session, c.session) << c.form;
    }
}

TEST(Dispatch, GetRoutes) {
    // The same word can lead elsewhere than on the POST path: "send" opens r_new here but posts to
    // r_send, and "logout" needs no session here but does there.
    struct {
        const char* cmd;
        const char* handler;
        int arg;
        bool session;
    } cases[] = {
        {"show_tpl", "tpl_show_source", 0, false}, {"flogin", "f_login", 1, false},
        {"logout", "r_logout", 0, false},          {"lg", "r_logout", 1, false},
        {"login", "r_login", 0, false},            {"auto_login", "r_login", 1, false},
        {"die", "r_die", 0, false},                {"manager", "f_manager", 0, false},
        {"domanage", "r_domanager", 0, false},     {"showini", "r_showini", 0, false},
        {"check", "r_check", 0, false},            {"test", "r_selftest", 0, false},
        {"list", "r_list", 0, true},               {"fld_delete", "r_fld_delete", 0, true},
        {"addfrom", "r_addfrom", 0, true},         {"send_auto_login", "send_auto_login", 0, true},
        {"addfroma", "r_addfroma", 0, true},       {"show", "r_show", 0, true},
        {"list_copy", "r_list_copy", 0, true},     {"list_waste", "r_list_waste", 0, true},
        {"delitem", "r_delitem", 0, true},         {"delitemn", "r_delitem", 1, true},
        {"item", "f_item", 0, true},               {"raw", "r_raw", 0, true},
        {"list_new", "r_list_new", 0, true},       {"checknew", "r_list_new", 0, true},
        {"stub", "r_stub", 0, true},               {"send", "r_new", 0, true},
        {"dosend", "r_send", 0, true},             {"pick_edit", "r_pick_edit", 0, true},
        {"pick_del", "r_pick_del", 0, true},       {"keylist", "f_keylist", 0, true},
        {"menubar", "f_menubar", 0, true},         {"item_pgp", "f_item_pgp", 0, true},
        {"spell_fix", "r_spell_fix", 0, true},     {"spell_done", "r_spell_done", 0, true},
        {"reply", "r_reply", 0, true},             {"forward_edit", "r_forward_edit", 0, true},
        {"replyall", "r_replyall", 0, true},       {"config", "r_config", 0, true},
        {"rebuild_indexes", "r_rebuild_indexes", 0, true}, {"saveconfig", "r_saveconfig", 0, true},
        {"reset_rejected", "r_reset_rejected", 0, true},   {"child_show", "r_child_show", 0, true},
        {"child_save", "r_child_load_save", child_save, true},
        {"child_release", "r_child_load_save", child_release, true},
        {"child_load", "r_child_load_save", child_load, true},
        {"child_accept", "r_child_ar", 1, true},   {"child_reject", "r_child_ar", 0, true},
        {"delsel", "r_delsel", 0, true},           {"reject", "r_reject", 0, true},
        {"kconf", "r_kconf", 0, true},             {"dfltkconf", "r_kconf", 1, true},
        {"empty", "r_empty", 0, true},             {"new", "r_new", 0, true},
        {"help", "f_help", 0, true},               {"khelp", "f_khelp", 0, true},
        {"edit_abook", "r_edit_abook", 0, true},   {"fld_create", "r_fld_create", 0, true},
        {"forward", "r_forward_page", 0, true},
        {"CHECK", nullptr, 0, true},               {"domanager", nullptr, 0, true},
        {"url", nullptr, 0, false},
    };
    std::set<std::string> seen;
    for (auto& c : cases) {
        const command_entry* e = get_route(c.cmd);
        // Noted before the handler is looked at, so that the loop at the end can ask the opposite
        // question: does the table hold a row that no case names?
        seen.insert(c.cmd);
        if (!c.handler) {
            EXPECT_EQ(e, nullptr) << c.cmd;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.cmd;
        EXPECT_STREQ(e->handler_name, c.handler) << c.cmd;
        EXPECT_EQ(e->arg, c.arg) << c.cmd;
        EXPECT_EQ(e->session, c.session) << c.cmd;
    }
    // Keeps the case list complete: a new GET row fails here until it is given an expected
    // handler, argument and session flag.
    for (const command_entry& e : get_table()) EXPECT_TRUE(seen.count(e.name)) << "untested row " << e.name;
}

TEST(Dispatch, EveryRowHasAHandlerOrIsTheEmptyXcmd) {
    // The xcmd row alone may lack a function; it exists to end the search for an unknown xcmd
    // value.
    for (const command_entry& e : post_table())
        EXPECT_TRUE(e.fn != nullptr || e.test == test_kind::xcmd_other) << e.name;
    for (const command_entry& e : get_table()) EXPECT_NE(e.fn, nullptr) << e.name;
    // Rows without a session come first on the POST path.
    bool session = false;
    for (const command_entry& e : post_table()) {
        // Tested before the flag is updated, so the first session row passes and every row after
        // it is held to the rule. A sessionless row placed later could be hidden by a button:
        // "cmd=login&new=1" must reach the login, not new.
        if (session) {
            EXPECT_TRUE(e.session) << e.name;
        }
        session = session || e.session;
    }
}

// The rows of commands that change stored state or send are marked so on
// both paths (one unmarked row is a forged request's way in); pages that
// only show are not, so that the cookie alone keeps showing them.
TEST(Dispatch, ChangingRowsAreMarked) {
    const struct {
        const char* name;
        bool change;
    } post_rows[] = {
        {"dosend", true}, {"send", true}, {"saveconfig", true}, {"delitem", true}, {"delitemn", true},
        {"delsel", true}, {"rejsel", true}, {"doforward", true}, {"logout", true}, {"movesel", true},
        {"copysel", true}, {"moveto", true}, {"empty", true}, {"fld_create", true}, {"fld_delete", true},
        {"fld_rename", true}, {"pick_set", true}, {"pick_del", true}, {"del_abook", true}, {"setview", true},
        {"reset_rejected", true}, {"item_del_", true}, {"cmd_keydel_", true}, {"child_save", true},
        {"list", false}, {"show", false}, {"config", false}, {"login", false}, {"new", false},
        {"forward", false}, {"edit_abook", false}, {"checknew", false},
    };
    for (const auto& c : post_rows) {
        bool found = false;
        // Does not stop at the first hit, because a name may stand in more than one row and each
        // of them has to carry the same mark.
        for (const command_entry& e : post_table()) {
            if (std::string(e.name) != c.name) continue;
            found = true;
            EXPECT_EQ(e.effect == row_effect::change, c.change) << "POST " << c.name;
        }
        // Without this, a renamed row would match nothing and its expectation would pass
        // unnoticed.
        EXPECT_TRUE(found) << c.name;
    }
    const struct {
        const char* name;
        bool change;
    } get_rows[] = {
        {"dosend", true}, {"saveconfig", true}, {"delitem", true}, {"delitemn", true}, {"delsel", true},
        {"logout", true}, {"lg", true}, {"empty", true}, {"fld_create", true}, {"fld_delete", true},
        {"pick_del", true}, {"pick_edit", true}, {"reject", true}, {"addfrom", true}, {"reset_rejected", true},
        {"list", false}, {"item", false}, {"raw", false}, {"show", false}, {"config", false}, {"send", false},
        {"reply", false}, {"forward", false}, {"menubar", false}, {"login", false}, {"checknew", false},
    };
    // GET names are looked up through get_route, so one row is checked for each. "send" is
    // unmarked here though marked for POST, as by GET it just opens the compose page.
    for (const auto& c : get_rows) {
        const command_entry* e = get_route(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->effect == row_effect::change, c.change) << "GET " << c.name;
    }
}

// These commands send their header themselves, so the caller has to know beforehand not to write
// one. On the POST path the answer depends on the buttons as well as on cmd: "saveconfig=1",
// "saveconfig.x=1" and "cmd=saveconfig" all count.
TEST(Dispatch, OwnHeaderCommands) {
    struct {
        const char* form;
        bool own;
    } post_cases[] = {{"cmd=nflogin", true},    {"cmd=login", true},        {"cmd=raw", true},
                      {"cmd=loginframe", true}, {"cmd=saveconfig", true},   {"saveconfig=1", true},
                      {"saveconfig.x=1", true}, {"cmd=send_auto_login", true}, {"cmd=auto_login", true},
                      {"cmd=logout", true},     {"logout=1", true},         {"cmd=list", false},
                      {"new=1", false}};
    for (auto& c : post_cases) {
        web_fixture f;
        posted(f, c.form);
        EXPECT_EQ(post_writes_own_header(f.ctx), c.own) << c.form;
    }
    for (const char* c : {"lg", "item", "logout", "send_auto_login", "raw", "login", "auto_login", "saveconfig"})
        EXPECT_TRUE(get_writes_own_header(c)) << c;
    // An empty command counts as an ordinary one and gets the usual header.
    for (const char* c : {"list", "", "check", "show"}) EXPECT_FALSE(get_writes_own_header(c)) << c;
}

TEST(Dispatch, NotAvailableHandlersAnswerWithTheErrorPage) {
    // The skips below list the handlers that do real work. A handler on none of them is expected
    // to record the not-available text and to set ctx.unavailable, so one that gains a working
    // body has to be added to a list here.
    for (const command_entry& e : get_table()) {
        if (e.fn == r_die || e.fn == r_check || e.fn == f_help || e.fn == f_khelp || e.fn == f_menubar) continue;
        // Built: the login, the session and its commands.
        if (e.fn == f_login || e.fn == r_login || e.fn == r_logout || e.fn == r_show || e.fn == r_loginframe) continue;
        // Built: the sending side of the auto-login hand-over.
        if (e.fn == send_auto_login) continue;
        // Built: the template source page.
        if (e.fn == tpl_show_source) continue;
        // Built: the settings commands and the diagnostic pages.
        if (e.fn == r_config || e.fn == r_saveconfig || e.fn == r_reset_rejected || e.fn == r_showini ||
            e.fn == r_selftest)
            continue;
        // Built: the commands of the new-mail cache.
        if (e.fn == r_empty || e.fn == r_empty_trash_page || e.fn == r_rebuild_indexes || e.fn == r_addfrom ||
            e.fn == r_addfroma)
            continue;
        // Built: the folder commands.
        const handler_fn folder_commands[] = {r_list, r_list_new, r_list_waste, r_list_copy, r_list_held,
                                              r_fld_switch, r_fld_create, r_fld_delete, r_fld_rename, f_fld_manage,
                                              r_item_del_button, r_movesel, r_moveto, r_copysel, r_delsel,
                                              r_delitem, r_reject, r_stub};
        if (std::find(std::begin(folder_commands), std::end(folder_commands), e.fn) != std::end(folder_commands))
            continue;
        // Built: the message page's commands.
        if (e.fn == f_item || e.fn == r_raw || e.fn == r_setview || e.fn == r_keyread || e.fn == r_keysave) continue;
        // Built: the address-book page and the PGP pages.
        const handler_fn abook_commands[] = {r_pick_edit, r_pick_del, r_pick_set, r_edit_abook, r_del_abook,
                                             f_keylist, f_item_pgp};
        if (std::find(std::begin(abook_commands), std::end(abook_commands), e.fn) != std::end(abook_commands))
            continue;
        // Built: the forward page and command.
        if (e.fn == r_forward_page || e.fn == r_doforward) continue;
        // Built: the compose, reply and forward pages and the send.
        if (e.fn == r_new || e.fn == r_send || e.fn == r_reply || e.fn == r_replyall || e.fn == r_forward_edit) continue;
        // Built: the assistant's settings page and its save.
        if (e.fn == r_kconf || e.fn == r_savekconf) continue;
        // Built: the child accounts.
        if (e.fn == r_child_show || e.fn == r_child_load_save || e.fn == r_child_ar) continue;
        // Built: the administrator area.
        if (e.fn == f_manager || e.fn == r_domanager) continue;
        // Built: the spelling check.
        const handler_fn spell_commands[] = {r_spell_check, r_spell_fix, r_spell_set, r_spell_alt, r_spell_add,
                                             r_spell_back,  r_spell_edit, r_spell_save, r_spell_done};
        if (std::find(std::begin(spell_commands), std::end(spell_commands), e.fn) != std::end(spell_commands))
            continue;
        // The handler is called directly, past routing and the session check, so that its own
        // answer is what gets tested.
        web_fixture f;
        e.fn(f.ctx, e.arg);
        EXPECT_NE(error_text(f.ctx).find("This function is not available"), std::string::npos) << e.name;
        ASSERT_NE(f.ctx.unavailable, nullptr) << e.name;
    }
}

TEST(Dispatch, GetPathRunsSessionlessCommandsAndChecksTheRest) {
    // A query, the way the request must end, and the state it must leave behind. "cmd=logout" is
    // the one case that ends with exit_ok; the unknown and the empty command end normally, like
    // the page commands.
    struct {
        const char* query;
        request_end end;
        const char* unavailable;
        bool header;
    } cases[] = {
        // The session check without a token ends on the forced login page.
        {"cmd=list", request_end::normal, nullptr, true},
        {"cmd=CHECK", request_end::normal, nullptr, true},
        {"", request_end::normal, nullptr, true},
        {"cmd=flogin", request_end::normal, nullptr, true},
        {"cmd=manager", request_end::normal, nullptr, true},
        {"cmd=item", request_end::normal, nullptr, true},
        {"cmd=logout", request_end::exit_ok, nullptr, true},
    };
    for (auto& c : cases) {
        web_fixture f;
        // The manager page writes its state file in the work area: the fixture's own directory.
        ini_set(f.ctx.ini, setting::workarea, f.dir.string());
        query_read(f.ctx, c.query);
        // The entry value marks the first dispatch of a request, as opposed to a follow-up command
        // run at its end.
        EXPECT_EQ(dispatch_get(f.ctx, get_entry::first), c.end) << c.query;
        if (c.unavailable)
            EXPECT_STREQ(f.ctx.unavailable, c.unavailable) << c.query;
        else
            EXPECT_EQ(f.ctx.unavailable, nullptr) << c.query;
        // A header must have gone out by the time dispatch_get returns, whether a command ran or
        // the login page took its place.
        EXPECT_EQ(f.ctx.page.header_sent, c.header) << c.query;
    }
}

TEST(Dispatch, CheckAnswersOnStandardOutput) {
    web_fixture f;
    // The header counts as sent, so the test can concentrate on the answer line.
    f.ctx.page.header_sent = true;
    query_read(f.ctx, "cmd=check");
    EXPECT_EQ(dispatch_get(f.ctx, get_entry::first), request_end::normal);
    const std::string answer = "-ERR Error: User token not available.{}<br>\n";
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap, and
    // substr would throw instead of giving a readable failure.
    ASSERT_GE(f.output.size(), answer.size());
    EXPECT_EQ(f.output.substr(f.output.size() - answer.size()), answer);
}

// A follow-up command is pending while the request has a process item, the current command is not
// logout and none has run yet. The steps change one of these at a time.
TEST(Dispatch, ProcessPending) {
    web_fixture f;
    query_read(f.ctx, "cmd=list&process=list");
    f.ctx.env.cmd = "list";
    EXPECT_TRUE(process_pending(f.ctx));
    f.ctx.env.cmd = "logout";
    EXPECT_FALSE(process_pending(f.ctx));
    // Set back so that process_done alone accounts for the next refusal.
    f.ctx.env.cmd = "list";
    f.ctx.env.process_done = true;
    EXPECT_FALSE(process_pending(f.ctx));
}

TEST(Dispatch, PostUserFields) {
    // Taken only from a request that carries its session token as an item
    // (the session check compared it): the cookie alone changes nothing.
    web_fixture cookie_only;
    // token_from_item is left unset here, which is the whole difference to the fixtures below.
    cookie_only.ctx.user.address = "a@b";
    posted(cookie_only, "uvar1=one&uaddress=x@y");
    post_user_fields(cookie_only.ctx);
    EXPECT_EQ(cookie_only.ctx.user.uvar[0], "");
    EXPECT_EQ(cookie_only.ctx.user.address, "a@b");
    EXPECT_FALSE(cookie_only.ctx.login.settings_changed);

    web_fixture f;
    f.ctx.session.token_from_item = true;
    // The form counts from 1 and the array from 0, so uvar2 in the form is this element. It gets
    // an old value to show that "-" empties a field rather than storing the dash.
    f.ctx.user.uvar[1] = "old";
    f.ctx.user.address = "a@b";
    posted(f, "uvar1=one&uvar2=-&uaddress=-");
    post_user_fields(f.ctx);
    EXPECT_EQ(f.ctx.user.uvar[0], "one");
    EXPECT_EQ(f.ctx.user.uvar[1], "");
    EXPECT_EQ(f.ctx.user.address, "");
    // The mark comes from the uvar fields; the next block shows that "-" as an address does not
    // set it.
    EXPECT_TRUE(f.ctx.login.settings_changed);

    web_fixture g;
    g.ctx.session.token_from_item = true;
    g.ctx.user.address = "a@b";
    posted(g, "uaddress=-");
    post_user_fields(g.ctx);
    EXPECT_EQ(g.ctx.user.address, "");
    EXPECT_FALSE(g.ctx.login.settings_changed);  // "-" empties without marking

    web_fixture h;
    h.ctx.session.token_from_item = true;
    // Given an old value so that the empty uvar3 item below has something to clear; an item that
    // is present but empty is a change, unlike one that is absent.
    h.ctx.user.uvar[2] = "old";
    posted(h, "uaddress=c@d&uvar3=");
    post_user_fields(h.ctx);
    EXPECT_EQ(h.ctx.user.address, "c@d");
    EXPECT_EQ(h.ctx.user.uvar[2], "");  // present though empty
    EXPECT_TRUE(h.ctx.login.settings_changed);
}

// cmd=die with `enable_die` kills the process at once (nothing is
// flushed); without it the command is refused with the error text of a
// command that is not available, and the request ends normally.
TEST(DispatchDeathTest, DieKillsOnlyWhenEnabled) {
    web_fixture f;
    const std::string out_path = f.path("stdout");
    // Runs in the child process of the death test, so the settings and the redirected output stay
    // there and the parent's fixture is untouched.
    auto run = [&] {
        // Output goes to a file so that the parent can read what got out before the kill. Exit
        // code 3 tells a failed redirection apart from a command that returned.
        if (!std::freopen(out_path.c_str(), "w", stdout)) std::_Exit(3);
        // Takes the fixture's own writer away; text kept in the child's memory would be lost to
        // the parent.
        f.ctx.page.write = nullptr;
        ini_set(f.ctx.ini, setting::enable_die, "true");
        query_read(f.ctx, "cmd=die");
        dispatch_get(f.ctx, get_entry::first);
        // If the command returned, code 4 makes the death test fail, as it waits for a signal.
        // _Exit skips the stream flushing and exit handlers that a normal exit would run.
        std::_Exit(4);  // not reached
    };
    // SIGKILL cannot be caught, so no handler or buffered stream gets a chance to write anything.
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGKILL), "");
    // Empty proves that nothing had reached the file by then, not even a header.
    EXPECT_EQ(f.read_file("stdout"), "");

    // A separate fixture, run in the test process itself: if the command were not refused here,
    // the whole test program would be killed.
    web_fixture off;
    ini_set(off.ctx.ini, setting::enable_die, "false");
    query_read(off.ctx, "cmd=die");
    EXPECT_EQ(dispatch_get(off.ctx, get_entry::first), request_end::normal);
    // Searching backwards from position 0 can match just there, so the error has to begin with
    // this text.
    EXPECT_EQ(off.ctx.page.error_text.rfind("This function is not available", 0), 0u) << off.ctx.page.error_text;
}
