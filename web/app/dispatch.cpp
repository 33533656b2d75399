#include "web/app/dispatch.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "lib/lock.h"
#include "web/core/cleanup.h"
#include "web/core/request_context.h"
#include "web/session/forgery.h"
#include "web/folders/newmail_handlers.h"
#include "web/message/message_handlers.h"
#include "web/session/session.h"
#include "web/user/user_glue.h"

namespace {

// The POST path, in the order of its tests. Rows before the first row with
// `session` set run without a session.
const command_entry post_rows[] = {
    {test_kind::cmd, "manager", "f_manager", f_manager, 0, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "domanager", "r_domanager", r_domanager, 0, false, end_rule::normal, lock_kind::none, row_effect::change},
    {test_kind::cmd, "nflogin", "r_login", r_login, 0, false, end_rule::login, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "login", "r_login", r_login, 0, false, end_rule::login, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "auto_login", "r_login", r_login, 1, false, end_rule::login, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "loginframe", "r_loginframe", r_loginframe, 0, false, end_rule::login, lock_kind::rule, row_effect::view},
    {test_kind::numbered, "cmd_keysig_", "r_keysig", r_keysig, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::numbered, "cmd_keydel_", "r_keydel", r_keydel, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::numbered, "item_del_", "r_item_del_button", r_item_del_button, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::xcmd_fswitch, "xcmd", "r_fld_switch", r_fld_switch, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::xcmd_other, "xcmd", nullptr, nullptr, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "new", "r_new", r_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "new.x", "r_new", r_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "forward", "r_forward_page", r_forward_page, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "logout", "r_logout", r_logout, 0, true, end_rule::error_if_zero, lock_kind::rule, row_effect::change},
    {test_kind::field, "show", "f_show_page", f_show_page, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list", "r_list", r_list, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list_new", "r_list_new", r_list_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list_waste", "r_list_waste", r_list_waste, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list_copy", "r_list_copy", r_list_copy, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list_held", "r_list_held", r_list_held, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list_new.x", "r_list_new", r_list_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "forward.x", "r_forward_page", r_forward_page, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "list.x", "r_list", r_list, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "set_pass0", "r_set_pass", r_set_pass, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "set_pass1", "r_set_pass", r_set_pass, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "set_pass2", "r_set_pass", r_set_pass, 2, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "set_pass3", "r_set_pass", r_set_pass, 3, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "pass0", "r_set_pass", r_set_pass, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "pass1", "r_set_pass", r_set_pass, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "pass2", "r_set_pass", r_set_pass, 2, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "pass3", "r_set_pass", r_set_pass, 3, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "spell_fix", "r_spell_fix", r_spell_fix, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "spell_set", "r_spell_set", r_spell_set, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "spell_add", "r_spell_add", r_spell_add, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "spell_alt", "r_spell_alt", r_spell_alt, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "spell_done", "r_spell_done", r_spell_done, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "spell_save", "r_spell_save", r_spell_save, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "spell_back", "r_spell_back", r_spell_back, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "spell_edit", "r_spell_edit", r_spell_edit, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "addfrom", "r_addfrom", r_addfrom, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "addfroma", "r_addfroma", r_addfroma, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "help", "f_help", f_help, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "khelp", "f_khelp", f_khelp, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "rules_save", "r_rules_save", r_rules_save, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "setview", "r_setview", r_setview, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "movesel", "r_movesel", r_movesel, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "moveto", "r_moveto", r_moveto, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "moveton", "r_moveto", r_moveto, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "copysel", "r_copysel", r_copysel, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "delsel", "r_delsel", r_delsel, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "rejsel", "r_delsel", r_delsel, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "delitem", "r_delitem", r_delitem, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "delitemn", "r_delitem", r_delitem, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "empty", "r_empty", r_empty, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "config", "r_config", r_config, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "kconf", "r_kconf", r_kconf, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "saveconfig", "r_saveconfig", r_saveconfig, 0, true, end_rule::normal, lock_kind::must, row_effect::change},
    {test_kind::button, "reset_rejected", "r_reset_rejected", r_reset_rejected, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "child_show", "r_child_show", r_child_show, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "child_release", "r_child_load_save", r_child_load_save, child_release, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "child_save", "r_child_load_save", r_child_load_save, child_save, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "child_load", "r_child_load_save", r_child_load_save, child_load, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "child_accept", "r_child_ar", r_child_ar, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "child_reject", "r_child_ar", r_child_ar, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "reject", "r_reject", r_reject, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "do_ch_pass", "r_do_ch_pass", r_do_ch_pass, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "savekconf", "r_savekconf", r_savekconf, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "dfltkconf", "r_kconf", r_kconf, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "rebuild_indexes", "r_rebuild_indexes", r_rebuild_indexes, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "keyadd", "r_keyadd", r_keyadd, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "f_keymake", "f_keymake", f_keymake, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "r_keymake", "r_keymake", r_keymake, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "r_keyread", "r_keyread", r_keyread, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "r_keysave", "r_keysave", r_keysave, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "f_keylist", "f_keylist", f_keylist, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "r_keylist", "r_keylist", r_keylist, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "edit_abook", "r_edit_abook", r_edit_abook, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "del_abook", "r_del_abook", r_del_abook, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "switch", "r_fld_switch", r_fld_switch, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "fswitch", "r_fld_switch", r_fld_switch, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "spell_check", "r_spell_check", r_spell_check, 0, true, end_rule::normal, lock_kind::must, row_effect::change},
    {test_kind::button, "fld_manage", "f_fld_manage", f_fld_manage, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::button, "fld_create", "r_fld_create", r_fld_create, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "fld_delete", "r_fld_delete", r_fld_delete, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::name_prefix, "fld_rename", "r_fld_rename", r_fld_rename, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "pick_edit", "r_pick_edit", r_pick_edit, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::button, "pick_del", "r_pick_del", r_pick_del, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "send_auto_login", "send_auto_login", send_auto_login, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "pick_edit", "r_pick_edit", r_pick_edit, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "addfrom", "r_addfrom", r_addfrom, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "addfroma", "r_addfroma", r_addfroma, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "edit_abook", "r_edit_abook", r_edit_abook, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "list", "r_list", r_list, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "list_held", "r_list_held", r_list_held, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "send", "r_send", r_send, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "dosend", "r_send", r_send, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "help", "f_help", f_help, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "khelp", "f_khelp", f_khelp, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "empty_trash", "r_empty_trash_page", r_empty_trash_page, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "empty", "r_empty", r_empty, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "pick_set", "r_pick_set", r_pick_set, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "pick_del", "r_pick_del", r_pick_del, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "child_load", "r_child_load_save", r_child_load_save, child_load, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "doforward", "r_doforward", r_doforward, 0, true, end_rule::normal, lock_kind::must, row_effect::change},
    {test_kind::cmd, "checknew", "r_list_new", r_list_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "new", "r_new", r_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "delsel", "r_delsel", r_delsel, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "logout", "r_logout", r_logout, 0, true, end_rule::error_if_zero, lock_kind::rule, row_effect::change},
    {test_kind::field, "checknew", "r_list_new", r_list_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::field, "stub", "r_stub", r_stub, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "saveconfig", "r_saveconfig", r_saveconfig, 0, true, end_rule::normal, lock_kind::must, row_effect::change},};

// The GET path after the login page for an empty command.
const command_entry get_rows[] = {
    {test_kind::cmd, "show_tpl", "tpl_show_source", tpl_show_source, 0, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "flogin", "f_login", f_login, 1, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "logout", "r_logout", r_logout, 0, false, end_rule::logout_exit, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "lg", "r_logout", r_logout, 1, false, end_rule::logout_exit, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "login", "r_login", r_login, 0, false, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "auto_login", "r_login", r_login, 1, false, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "die", "r_die", r_die, 0, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "manager", "f_manager", f_manager, 0, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "domanage", "r_domanager", r_domanager, 0, false, end_rule::normal, lock_kind::none, row_effect::change},
    {test_kind::cmd, "showini", "r_showini", r_showini, 0, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "check", "r_check", r_check, 0, false, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "test", "r_selftest", r_selftest, 0, false, end_rule::normal, lock_kind::none, row_effect::view},
    {test_kind::cmd, "list", "r_list", r_list, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "fld_delete", "r_fld_delete", r_fld_delete, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "addfrom", "r_addfrom", r_addfrom, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "send_auto_login", "send_auto_login", send_auto_login, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "addfroma", "r_addfroma", r_addfroma, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "show", "r_show", r_show, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "list_copy", "r_list_copy", r_list_copy, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "list_waste", "r_list_waste", r_list_waste, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "delitem", "r_delitem", r_delitem, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "delitemn", "r_delitem", r_delitem, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "item", "f_item", f_item, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "raw", "r_raw", r_raw, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "list_new", "r_list_new", r_list_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "checknew", "r_list_new", r_list_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "stub", "r_stub", r_stub, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "send", "r_new", r_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "dosend", "r_send", r_send, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "pick_edit", "r_pick_edit", r_pick_edit, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "pick_del", "r_pick_del", r_pick_del, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "keylist", "f_keylist", f_keylist, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "menubar", "f_menubar", f_menubar, 0, true, end_rule::normal, lock_kind::read_only, row_effect::view},
    {test_kind::cmd, "item_pgp", "f_item_pgp", f_item_pgp, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "spell_fix", "r_spell_fix", r_spell_fix, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "spell_done", "r_spell_done", r_spell_done, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "reply", "r_reply", r_reply, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "forward_edit", "r_forward_edit", r_forward_edit, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "replyall", "r_replyall", r_replyall, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "config", "r_config", r_config, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "rebuild_indexes", "r_rebuild_indexes", r_rebuild_indexes, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "saveconfig", "r_saveconfig", r_saveconfig, 0, true, end_rule::normal, lock_kind::must, row_effect::change},
    {test_kind::cmd, "reset_rejected", "r_reset_rejected", r_reset_rejected, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "child_show", "r_child_show", r_child_show, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "child_save", "r_child_load_save", r_child_load_save, child_save, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "child_release", "r_child_load_save", r_child_load_save, child_release, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "child_load", "r_child_load_save", r_child_load_save, child_load, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "child_accept", "r_child_ar", r_child_ar, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "child_reject", "r_child_ar", r_child_ar, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "delsel", "r_delsel", r_delsel, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "reject", "r_reject", r_reject, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "kconf", "r_kconf", r_kconf, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "dfltkconf", "r_kconf", r_kconf, 1, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "empty", "r_empty", r_empty, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "new", "r_new", r_new, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "help", "f_help", f_help, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "khelp", "f_khelp", f_khelp, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "edit_abook", "r_edit_abook", r_edit_abook, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},
    {test_kind::cmd, "fld_create", "r_fld_create", r_fld_create, 0, true, end_rule::normal, lock_kind::rule, row_effect::change},
    {test_kind::cmd, "forward", "r_forward_page", r_forward_page, 0, true, end_rule::normal, lock_kind::rule, row_effect::view},};

// Looks for an item whose name begins with the prefix, for names that carry more after a fixed
// start, such as item_del_ followed by the rest. The value of the item plays no part in the test.
bool has_item_prefix(const request_context& ctx, std::string_view prefix) {
    return form_find_prefix(ctx, prefix) != nullptr;
}

// The button test without its debug line.
bool pressed_quiet(const request_context& ctx, std::string_view name) {
    // Browsers send an image button as name.x and name.y with the click position and may leave out
    // the plain name, so either form counts as pressed. An item that is present but empty does not
    // count.
    return !form_find(ctx, name).empty() || !form_find(ctx, std::string(name) + ".x").empty();
}

// True when the first byte of the value is ASCII. An empty value, or one that starts with a byte
// of 128 or more, does not match, and the search goes on with the later rows. The cast matters
// because a plain char may be signed, and such a byte would then be negative and pass the
// comparison.
bool xcmd_seven_bit(const std::string& x) {
    return !x.empty() && static_cast<unsigned char>(x[0]) < 128;
}

// Tests one row without side effects, so that a scan over the table leaves no trace in the log;
// run_row writes the debug line for the row that was chosen. The cmd test reads env.cmd, and the
// other tests read the form items directly, so a button can match whatever the command is.
bool matches(request_context& ctx, const command_entry& e) {
    switch (e.test) {
    case test_kind::cmd: return ctx.env.cmd == e.name;
    // A field row tests just the one name it gives. This is why "new", "list", "list_new" and
    // "forward" each have a second row with ".x", which a button row does not need.
    case test_kind::field: return !form_find(ctx, e.name).empty();
    case test_kind::button: return pressed_quiet(ctx, e.name);
    case test_kind::numbered:
    // The two prefix kinds match in the same way and differ afterwards: a numbered row whose
    // handler returns 0 lets dispatch_post go on searching, while a name_prefix row always ends
    // the search.
    case test_kind::name_prefix: return has_item_prefix(ctx, e.name);
    case test_kind::xcmd_fswitch: return form_find(ctx, "xcmd") == "fswitch";
    // This would match "fswitch" as well; the xcmd_fswitch row stands before it in the table and
    // takes that value first, so the order of the two rows must be kept.
    case test_kind::xcmd_other: return xcmd_seven_bit(form_find(ctx, "xcmd"));
    }
    return false;
}

// Gives 1 for each page, so a handler that only shows a page can return this result directly and
// is never taken as failed by end_after.
int render_page(request_context& ctx, std::string_view page) {
    page_render(ctx, page);
    return 1;
}

// Translates the handler's result into the end that request_finish carries out. Under the normal
// and login rules the result is not looked at, so a handler there reports a failure through the
// error text and not through its return value.
request_end end_after(request_context& ctx, const command_entry& e, int result) {
    switch (e.end) {
    case end_rule::normal: return request_end::normal;
    case end_rule::login: return request_end::login;
    case end_rule::error_if_zero: return result ? request_end::normal : request_end::error;
    case end_rule::logout_exit:
        if (!result) return request_end::error;
        // exit_ok makes request_finish do no more than the final clean-up: it neither writes the
        // user's settings nor releases the lock. The release and the closing debug line therefore
        // have to happen here, before the end is returned.
        user_unlock(ctx);
        debug_log(ctx, "Finished cmd=%s\n\n", ctx.env.cmd.c_str());
        return request_end::exit_ok;
    // Ends like a logout but without the unlock and the debug line. The "die" row uses it, whose
    // handler ends the process itself.
    case end_rule::none: return request_end::exit_ok;
    }
    return request_end::normal;
}

// A changing row's guard, after the session check of a row that has one:
// false (and the refusal on the page) for a request from another origin,
// or, with a session, without the session's token as an item. A row
// without a session check (the logout) compares the token itself.
bool change_guard(request_context& ctx, const command_entry& e) {
    if (e.effect != row_effect::change) return true;
    const bool ok = e.session ? change_permitted(ctx) : request_origin_ok(ctx);
    if (!ok) change_refuse(ctx);
    return ok;
}

int run_row(request_context& ctx, const command_entry& e) {
    // Stored before the handler is called, so that it is in place for whatever the handler does.
    // The session check of the dispatchers has already run by then, and handlers called outside a
    // row, such as r_url or the login page in dispatch_get, do not pass through here.
    ctx.lock_kind = static_cast<int>(e.lock);
    switch (e.test) {
    case test_kind::field:
    case test_kind::name_prefix: debug_log(ctx, "fcmd=%s", e.name); break;
    // Called for its debug line; the result is not needed, since matches has already found the
    // button pressed.
    case test_kind::button: form_pressed(ctx, e.name); break;
    case test_kind::xcmd_fswitch:
    case test_kind::xcmd_other: debug_log(ctx, "Method post, xcmd=(%s) \n", form_find(ctx, "xcmd").c_str()); break;
    default: break;
    }
    // The xcmd_other row has no handler. The result 1 counts as success, so such a request ends
    // normally with no action and without trying the rows after it.
    if (!e.fn) return 1;
    return e.fn(ctx, e.arg);
}

}  // namespace

// POST step 6: the user fields of the form or query; stored only from a
// request that may change the user's settings.
void post_user_fields(request_context& ctx) {
    if (!change_permitted(ctx)) return;
    for (int i = 0; i < 4; ++i) {
        const std::string* v = nform_find(ctx, "uvar" + std::to_string(i + 1));
        if (!v) continue;
        ctx.user.uvar[static_cast<size_t>(i)] = *v == "-" ? "" : *v;
        ctx.login.settings_changed = true;
    }
    const std::string& a = form_find(ctx, "uaddress");
    if (a == "-") {
        ctx.user.address.clear();
    } else if (!a.empty()) {
        ctx.user.address = a;
        ctx.login.settings_changed = true;
    }
}

// The order of the rows decides, since the first match wins. The rows that need no session come
// first, then the numbered items and xcmd, then fields and buttons, and most cmd rows last. A form
// that carries cmd=send and a pressed spell_check button therefore runs the spelling check and not
// the send. Moving a cmd row above the buttons would change what such forms do.
std::span<const command_entry> post_table() { return post_rows; }
std::span<const command_entry> get_table() { return get_rows; }

// Returns a pointer into the static table, so it stays valid, and the caller can work out the
// row's index from it to resume the search one row further on. A start at or past the end of the
// table gives null.
const command_entry* post_route(request_context& ctx, size_t from) {
    for (size_t i = from; i < std::size(post_rows); ++i)
        if (matches(ctx, post_rows[i])) return &post_rows[i];
    return nullptr;
}

// The rows of this table are all of the cmd kind, so comparing names is enough and matches is not
// needed. The comparison is exact and case-sensitive. Null means that the command is not known,
// which dispatch_get answers with the login page.
const command_entry* get_route(std::string_view cmd) {
    for (const command_entry& e : get_rows)
        if (cmd == e.name) return &e;
    return nullptr;
}

// Tells for which requests dispatch_post must not send the standard header before the handler
// runs. Once it has been written, nothing can be added to it. A new handler that adds header lines
// of its own has to be listed here, and in get_writes_own_header too if it has a GET row.
bool post_writes_own_header(request_context& ctx) {
    static const std::string_view own[] = {"nflogin", "login", "raw", "loginframe", "saveconfig",
                                           "send_auto_login", "auto_login", "logout"};
    for (std::string_view c : own)
        if (ctx.env.cmd == c) return true;
    // saveconfig and logout can also arrive as buttons while cmd holds something else or nothing,
    // so the command name alone would miss them.
    return pressed_quiet(ctx, "saveconfig") || pressed_quiet(ctx, "logout");
}

// The GET counterpart differs from the POST list: "lg" and "item" are added, and "nflogin" and
// "loginframe" are left out, as the GET table has no row for them. There are no buttons to test,
// because a GET is routed by its command alone.
bool get_writes_own_header(std::string_view cmd) {
    // saveconfig: the login cookie it may set goes into the header.
    static const std::string_view own[] = {"lg",    "item",       "logout",    "send_auto_login",
                                           "raw",   "login",      "auto_login", "saveconfig"};
    for (std::string_view c : own)
        if (cmd == c) return true;
    return false;
}

request_end dispatch_post(request_context& ctx) {
    if (!form_read(ctx)) return request_end::error;
    if (pressed_quiet(ctx, "r_keyread") || pressed_quiet(ctx, "r_keysave")) {
        ctx.env.cmd.clear();
    } else {
        ctx.env.cmd = form_find(ctx, "cmd").substr(0, env_text_max);
        if (!post_writes_own_header(ctx)) http_header(ctx);
    }
    debug_log(ctx, "Method is post, cmd=(%s) \n", ctx.env.cmd.c_str());
    bool session_done = false;
    auto check_session = [&]() {
        session_done = true;
        if (!session_check(ctx)) return false;
        post_user_fields(ctx);
        return true;
    };
    size_t from = 0;
    while (const command_entry* e = post_route(ctx, from)) {
        if (e->session && !session_done && !check_session()) return request_end::normal;
        if (!change_guard(ctx, *e)) return request_end::normal;
        int r = run_row(ctx, *e);
        if (e->test == test_kind::numbered && r == 0) {
            from = static_cast<size_t>(e - post_rows) + 1;
            continue;
        }
        return end_after(ctx, *e, r);
    }
    if (!session_done && !check_session()) return request_end::normal;
    f_error_text(ctx, translate(ctx, "W2: No action specified\n"));
    return request_end::normal;
}

request_end dispatch_get(request_context& ctx, get_entry entry) {
    if (entry == get_entry::first && ctx.first_dispatch && !query_find(ctx, "newframe").empty()) {
        ctx.first_dispatch = false;
        debug_log(ctx, "fcmd=newframe");
        utoken_load(ctx);
        if (!user_read(ctx)) return request_end::error;
        if (ctx.user.frames) {
            if (!session_check(ctx)) return request_end::normal;
            render_page(ctx, "frame");
        } else {
            do_list(ctx);
        }
        return request_end::normal;
    }
    ctx.first_dispatch = false;
    if (entry != get_entry::after_process) ctx.env.cmd = query_find(ctx, "cmd").substr(0, env_text_max);
    const std::string& cmd = ctx.env.cmd;
    if (cmd.empty() && image_serve(ctx)) return request_end::exit_ok;
    debug_log(ctx, "Query cmd = %s", cmd.c_str());
    if (cmd == "url") {
        r_url(ctx, 0);
        return request_end::normal;
    }
    if (!get_writes_own_header(cmd)) http_header(ctx);
    if (cmd.empty()) {
        f_login(ctx, 0);
        return request_end::normal;
    }
    const command_entry* e = get_route(cmd);
    if (!e) {
        if (!session_check(ctx)) return request_end::normal;
        f_login(ctx, 0);
        return request_end::normal;
    }
    if (e->session && !session_check(ctx)) return request_end::normal;
    if (!change_guard(ctx, *e)) return request_end::normal;
    int r = run_row(ctx, *e);
    return end_after(ctx, *e, r);
}

// Tells a handler that another command will follow in the same request through the "process" item.
// It must agree with request_finish, which runs that item once and only from the normal end;
// process_done is already true when the second command runs, so the answer is then false.
bool process_pending(request_context& ctx) {
    if (ctx.env.process_done || !nform_find(ctx, "process")) return false;
    const std::string& c = ctx.env.cmd;
    // POST logins finish through the login end, which does not look at the item. The GET rows for
    // login and auto_login have the normal rule, so for them the item does run and the answer
    // stays true; hence the test of is_post.
    if (ctx.env.is_post && (c == "nflogin" || c == "login" || c == "auto_login" || c == "loginframe")) return false;
    // A logout by GET ends with exit_ok, which returns before the "process" step.
    if (c == "logout" || c == "lg") return false;
    return true;
}

int f_help(request_context& ctx, int) { return render_page(ctx, "help"); }
int f_khelp(request_context& ctx, int) { return render_page(ctx, "khelp"); }
int f_menubar(request_context& ctx, int) { return render_page(ctx, "menubar"); }
int f_show_page(request_context& ctx, int) {
    // The template name comes from the page item; the "show" field that selected this row only has
    // to be set, and its value is not used.
    return render_page(ctx, form_find(ctx, "page"));
}

// The same login as the "login" row, with argument 0. Both flags are set before the call so that
// the frames choice is already known while r_login runs.
int r_loginframe(request_context& ctx, int) {
    ctx.frames_chosen = true;
    ctx.user.frames = true;
    return r_login(ctx, 0);
}

// Answers with one line for a program to read: "+OK " or "-ERR ", then the error text, which may
// be empty. A failed check still returns 1, as the line itself carries the outcome.
int r_check(request_context& ctx, int) {
    bool ok = session_check(ctx);
    std::string line = (ok ? "+OK " : "-ERR ") + ctx.page.error_text + "\n";
    // The line below goes straight to the writer or to stdout and not through the output buffer.
    // The buffer has to be emptied first, or the header waiting in it would arrive after the line.
    flush_output(ctx);
    if (ctx.page.write)
        ctx.page.write(line);
    else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return 1;
}

int r_die(request_context& ctx, int) {
    // Switched off, the command is refused like any other that is not
    // available: the error page says so.
    if (!ini_true(ctx.ini, setting::enable_die)) {
        f_error_text(ctx, translate(ctx, "This function is not available"));
        return 1;
    }
    lock_release_now();
    cleanup_in_signal();
    ::kill(::getpid(), SIGKILL);
    ::_exit(0);
}
