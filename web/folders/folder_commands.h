// The folder commands of a request: listing and switching folders,
// creating, renaming and deleting them, and moving, copying, deleting and
// rejecting messages singly or by selection. They read the request's items
// and reach the folders through the request's mail_session, and the pages
// through fld_cmd_env, which the program fills from its request; each
// answers like a request handler (non-zero when it acted).
#pragma once

#include "mail/session/mail_session.h"
#include "mail/store/folder_ops.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct fld_cmd_env {
    // The request's mail session (never null): the folders, the request's items.
    mail_session* ms = nullptr;
    // The first form item whose name begins with the prefix: its name and value.
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view prefix)> form_prefix;
    // The session check (its stored outcome).
    std::function<bool()> session_ok;
    int* fld = nullptr;            // the user's current folder (never null: the user settings' `fld`)
    bool frames = false;           // the user works in frames
    int fld_maxlength = 0;         // setting: folder name length (24 when 0)
    std::string fixed_folders;     // setting: folders that cannot be deleted
    std::string copy_name;         // setting: name of the copies-to-self folder
    std::string waste_name;        // setting: name of the trash folder
    // Pages and call points of other parts of the program.
    std::function<void(const char* page)> page;        // render a named template page
    std::function<int()> do_list;                      // the folder list page
    std::function<int(int pos)> f_nitem;               // the item page of a position
    std::function<void()> pop_close;                   // end the POP3 connection (none: pop_quit)
    std::function<void()> user_write;                  // write the user's settings now
    std::function<void(const std::string& html)> info;  // the page's line of what was done (markup)
    std::function<void(bool stub, bool check)> new_mail_flags;  // stub and check flags of the new-mail check
    // The reject list: add unless the bare address is there (1 when added); push at the head.
    std::function<int(std::string_view)> reject_add;
    std::function<void(std::string_view)> reject_push;
};

// The sender address of the record at the position as a reject-list entry:
// the bare address of sender:, else reply-to:, else from:, with '*', '?',
// '[' and '\' escaped so that it matches only itself; none when there is
// no address or it holds ',', a blank or a leading '!'.
std::optional<std::string> reject_entry(mail_session& ms, int pos);

int fcmd_list(fld_cmd_env& env, int arg);
int fcmd_list_held(fld_cmd_env& env, int arg);
int fcmd_list_copy(fld_cmd_env& env, int arg);
int fcmd_list_waste(fld_cmd_env& env, int arg);
int fcmd_stub(fld_cmd_env& env, int arg);
int fcmd_list_new(fld_cmd_env& env, int arg);
int fcmd_fld_switch(fld_cmd_env& env, int arg);
int fcmd_fld_manage(fld_cmd_env& env, int arg);
int fcmd_fld_create(fld_cmd_env& env, int arg);
int fcmd_fld_rename(fld_cmd_env& env, int arg);
int fcmd_fld_delete(fld_cmd_env& env, int arg);
int fcmd_item_del_button(fld_cmd_env& env, int arg);
int fcmd_delitem(fld_cmd_env& env, int next);
int fcmd_delsel(fld_cmd_env& env, int reject);
int fcmd_movesel(fld_cmd_env& env, int arg);
int fcmd_moveto(fld_cmd_env& env, int next);
int fcmd_copysel(fld_cmd_env& env, int arg);
int fcmd_reject(fld_cmd_env& env, int arg);
// Moves the request's item (fld, item, dstfld); dst gets the destination.
int fld_item_move(fld_cmd_env& env, int& dst);
