// Folder operations: copying, moving and deleting messages between
// folders with disk-use accounting, filing sent mail, the selection of
// list items, the folder option list and the folder table changes
// (create, rename, delete), and the repair of a move that was interrupted.
// Works on the folder store of folder_index.h and the user's settings,
// both reached through the store's engine (store_engine.h).
#pragma once

#include "mail/store/folder_index.h"
#include "mail/core/folder_names.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int fld_selection_max = 5000;         // items taken from one selection
inline constexpr int fld_name_default_max = 24;        // folder name length when fld_maxlength is 0
inline constexpr std::size_t fld_option_text_max = 3900;  // the option list ends past this
inline constexpr std::size_t fld_option_cut = 90;      // characters of a number or name in the list
inline constexpr std::size_t file_copy_block = 7000;   // bytes copied at a time

struct store_engine;

// The folder operations' part of a request (a member of its mail_session).
struct fld_ops_state {
    int copy_dest = -1;          // the destination of the copy in progress
    std::vector<int> selection;  // the items of the last selection
    int last_errno = 0;          // the error of the last failed file operation
    std::FILE* move_list = nullptr;  // the list of the move in progress (owned by the move; fld_move_journal_path)
};

// The destination of the copy in progress (-1 before any copy).
int fld_copy_dest(store_engine& ms);

// Copies one item of the loaded folder src (record and file) into dst; 1 or 0.
int fld_item_copy(store_engine& ms, int src, int item, int dst);
// Copies several items of the loaded folder src into dst, loading dst once;
// ok[i] tells whether items[i] is now in dst (copied, or there already).
int fld_items_copy(store_engine& ms, int src, std::span<const int> items, int dst, std::vector<char>* ok = nullptr);
// Loads the folder and deletes the item (file with disk use, record); 1 or 0.
int fld_item_del(store_engine& ms, int folder, int item);
// The same for several items with one load and one rewrite; the number deleted.
int fld_items_del(store_engine& ms, int folder, std::span<const int> items);
// Deletes the item at the position of the loaded folder; 1.
int fld_item_del_at(store_engine& ms, int folder, int pos);
// Moves an item: copy, then (for folder 0) the server delete and the local
// delete; equal folders give "Source=Destination  Select a different
// destination folder" and 0. 1 also when the copy failed (nothing deleted).
int fld_item_move_to(store_engine& ms, int src, int item, int dst, int* moved = nullptr);
// Moves several items (one load of each folder); the number moved.
int fld_items_move(store_engine& ms, int src, std::span<const int> items, int dst);
// Copies the items to the trash when deletions go there (trash exists,
// enabled, and the folder is not the trash itself); does nothing else.
void fld_items_to_trash(store_engine& ms, int folder, std::span<const int> items);

// Deletes the message at the position of the loaded folder 0 on its POP3
// server when a copy is kept there (the session's call point when set).
void fld_pop_delete(store_engine& ms, int pos);

// Files a sent message into the copies-to-self folder; 1 or 0.
int fld_add_file(store_engine& ms, const std::string& path, int lines, bool attachments);

// Copies a file and then adds its size to the disk use; 1 or 0 (a partial
// copy is removed). An existing destination is never overwritten.
int file_copy_diskuse(store_engine& ms, const std::string& src, const std::string& dst);
// Removes a file and subtracts its size from the disk use; 0 when removed, -1 when not.
int file_remove_diskuse(store_engine& ms, const std::string& path);
// Recounts the disk use from the message files of the named folders.
void recalc_diskuse(store_engine& ms);

// Adds to the selection every item of the loaded folder whose "sel_<id>"
// is "on" (at most 5000); the selection count.
int get_selected_items(store_engine& ms);
std::vector<int>& fld_selection(store_engine& ms);

// The option list of a folder select box ("separator" empty: starts with
// the option of folder 0).
std::string fld_option_list(store_engine& ms, int selected, bool separator_empty, bool show_trash);
// The folder's name: "held" (translated) for -1, none outside -1..199 or for an empty slot.
std::optional<std::string> fld_name(store_engine& ms, int folder);

// Folder table changes. Each refusal leaves a pending error and changes nothing.
// A new folder named newname (cut to maxlength, 24 when 0): its slot, or -1.
int fld_create_named(store_engine& ms, std::string_view newname, int maxlength);
// Renames slot n: 1, or 0.
int fld_rename_slot(store_engine& ms, int n, std::string_view newname);
// Deletes the empty folder n with its index and directory: 1 deleted,
// 0 refused, -1 an unnamed slot (no page follows).
int fld_delete_slot(store_engine& ms, int n, std::string_view fixed_folders);

// A move in progress is listed in "<user dir>/move.dat": "<src> <dst> <mover pid>", then one "<src id> <dst id>" line
// (dst id 0: the message was there already) written before each message file is copied. The move removes
// it at its end; when a move was interrupted, the next load of a folder by a request that holds the user
// lock finishes or undoes it (see fld_move_repair) and removes the list. The rule moves of a new-mail check
// append one section each: "0 <dst> <mover pid> 1" and its line; the fourth number says the server copy may
// be there whatever the record says (the check's QUIT had not committed its delete).
inline constexpr int fld_move_check_server = 1;
std::string fld_move_journal_path(store_engine& ms);
void fld_move_repair(store_engine& ms);

// Back to the start of a request: no selection, no copy in progress.
void fld_ops_reset(store_engine& ms);
