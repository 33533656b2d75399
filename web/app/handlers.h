// The request handlers that the dispatcher calls, and the call points the
// request cycle uses. Every handler takes the request and the small number
// its table row gives (a slot, a mode, a flag) and answers non-zero when it
// acted. Each is defined in its feature folder.
#pragma once

#include "web/children/child_handlers.h"
#include "web/core/handler.h"

#define QB_HANDLERS(X)                                                       \
    /* login, session, manager, settings pages */                            \
    X(f_login)            /* arg 1: forced */                                \
    X(r_login)            /* arg 1: auto-login */                            \
    X(r_logout)           /* arg 0: logout, 1: lg */                         \
    X(r_url)                                                                 \
    X(r_show)                                                                \
    X(send_auto_login)                                                       \
    X(f_manager)                                                             \
    X(r_domanager)                                                           \
    X(r_showini)                                                             \
    X(r_selftest)                                                            \
    X(r_set_pass)         /* arg: POP slot 0..3 */                           \
    X(r_do_ch_pass)                                                          \
    X(r_config)                                                              \
    X(r_saveconfig)                                                          \
    X(r_reset_rejected)                                                      \
    X(tpl_show_source)                                                       \
    /* folders and messages */                                               \
    X(r_list)                                                                \
    X(r_list_new)                                                            \
    X(r_list_waste)                                                          \
    X(r_list_copy)                                                           \
    X(r_list_held)                                                           \
    X(r_fld_switch)                                                          \
    X(r_fld_create)                                                          \
    X(r_fld_delete)                                                          \
    X(r_fld_rename)                                                          \
    X(f_fld_manage)                                                          \
    X(r_item_del_button)                                                     \
    X(r_movesel)                                                             \
    X(r_moveto)           /* arg 1: then the next message */                 \
    X(r_copysel)                                                             \
    X(r_delsel)           /* arg 1: also reject the senders */               \
    X(r_delitem)          /* arg 1: then the next message */                 \
    X(r_reject)                                                              \
    X(r_stub)                                                                \
    X(r_empty)                                                               \
    X(r_empty_trash_page)                                                    \
    X(r_rebuild_indexes)                                                     \
    X(r_addfrom)                                                             \
    X(r_addfroma)                                                            \
    X(f_item)                                                                \
    X(r_raw)                                                                 \
    X(r_setview)                                                             \
    X(r_keyread)                                                             \
    X(r_keysave)                                                             \
    /* compose, send, forward, spelling */                                   \
    X(r_new)                                                                 \
    X(r_send)                                                                \
    X(r_reply)                                                               \
    X(r_replyall)                                                            \
    X(r_forward_edit)                                                        \
    X(r_forward_page)                                                        \
    X(r_doforward)                                                           \
    X(r_rules_save)                                                          \
    X(r_spell_check)                                                         \
    X(r_spell_fix)                                                           \
    X(r_spell_set)                                                           \
    X(r_spell_add)                                                           \
    X(r_spell_alt)                                                           \
    X(r_spell_done)                                                          \
    X(r_spell_save)                                                          \
    X(r_spell_back)                                                          \
    X(r_spell_edit)                                                          \
    /* PGP */                                                                \
    X(r_keysig)                                                              \
    X(r_keydel)                                                              \
    X(r_keyadd)                                                              \
    X(f_keymake)                                                             \
    X(r_keymake)                                                             \
    X(f_keylist)                                                             \
    X(r_keylist)                                                             \
    X(f_item_pgp)                                                            \
    /* child accounts, assistant, address books, pick lists */               \
    X(r_child_show)                                                          \
    X(r_child_load_save)  /* arg: child_save, child_load or child_release */ \
    X(r_child_ar)         /* arg 1: accept, 0: reject */                     \
    X(r_kconf)            /* arg 1: the default settings */                  \
    X(r_savekconf)                                                           \
    X(r_edit_abook)                                                          \
    X(r_del_abook)                                                           \
    X(r_pick_edit)                                                           \
    X(r_pick_del)                                                            \
    X(r_pick_set)

#define QB_DECLARE_HANDLER(name) int name(request_context& ctx, int arg);
QB_HANDLERS(QB_DECLARE_HANDLER)
#undef QB_DECLARE_HANDLER


// ---- call points of the request cycle not built yet (they answer as stated)

// The periodic purge after a login (web/admin).
void auto_purge(request_context& ctx);
// Command-line self-tests. Pending: nothing.
void spell_test(request_context& ctx);
