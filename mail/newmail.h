// The new-mail check: the header pass over the open POP3 account with the
// sender screening (pop_read), the body pass within the count, size, cache
// and quota limits (fetch_new_bodies), the download of one message
// (fetch_one), headers-only stubs and their later completion, the sync of
// folder 0 with the server, and the emptying of the new-mail cache and the
// trash.
//
// Works on the folder store (mail/folder_index.h), the folder operations
// (mail/folder_ops.h) and the POP3 session (mail/pop3.h). What it needs of
// the user's settings and of the request is installed with newmail_install.
#pragma once

#include "mail/folder_index.h"
#include "mail/user_settings.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int header_pass_max = 14999;      // messages the header pass looks at
inline constexpr int stream_max_limit = 100;       // TOP commands sent ahead at most
inline constexpr int mcache_kbytes_default = 10;   // cache limit when the setting is empty
inline constexpr std::size_t sender_addr_max = 502;
inline constexpr std::size_t fetch_scan_max = 511; // characters of a line examined for attachments
inline constexpr const char* no_uidl_id = "NO_UIDL_UPGRADE_POP_SERVER";

struct newmail_env {
    user_settings* user = nullptr;
    std::function<void()> settings_changed;
    // Replaces the request's one info text (shown as `info_msg`).
    std::function<void(const std::string&)> info;
    std::function<std::string(std::string_view)> setting;   // default report_setting
    std::function<std::string()> login_name;
    std::function<std::string(std::string_view)> html_escape;  // for server and message text in messages
    // Adds a From text to the recent-address list (autoadd).
    std::function<void(const std::string&)> recent_add_list;
    // Call points of later modules. Empty: nothing runs / 0.
    std::function<void(int pos)> do_rules;                   // the user's rules on a downloaded message
    // Resends the message in the buffer to the parent address; 1 when sent.
    std::function<int(const std::string& parent, const index_rec& rec)> r_forward;
    bool read_only = false;                                  // the request holds no user lock
};

void newmail_install(newmail_env env);
newmail_env& newmail_get();

// Per-request results.
struct newmail_state {
    int nnew = 0;                  // stored as new by the last check
    int nrej = 0;                  // rejected by the last check
    std::string last_file;         // the message or stub file written last
    int store_error = 0;           // errno of a message file that could not be stored (the check stopped)
};
newmail_state& newmail_result();
void newmail_reset();              // start of a request

// The check of the open slot into folder 0 (the slot is closed at its end).
void pop_read();
// The body pass over the records marked "new,".
void fetch_new_bodies();
// Downloads message n into the item file of the record at pos; 1 or 0.
int fetch_one(int pos, int n, bool refetch);
// Writes the stub file of the record at pos.
void headers_only_stub(int pos, int n, const std::string& text, int size);
// Completes the stub at pos of the loaded folder from its server; 1 or 0.
int fetch_remote_body(int pos, int& quota_hit);
// Drops or unmarks folder 0 records after a check; 1 when anything changed.
int newmail_sync();
// Removes "unseen," from every loaded record; 1 when any had it.
int unseen_clear();
int empty_newmail(bool purge);
int empty_remote_newmail(bool all, bool purge);
int trash_empty(bool purge);
int forward_to_parent(int pos);

// Screening.
int from_parent_or_self(const index_rec& rec);
int sender_in_list(const std::vector<std::string>& list, const index_rec& rec);
void mark_fwd_to_parent(index_rec& rec);
// Deletes a rejected message on the server and counts it (sent once the
// header pass is over); 0 when the command could not be sent.
int pop_reject_dele(int n);

// The folder's sort key is one the store knows ("datetime" or a field name,
// with an optional leading '-').
bool sort_key_known(std::string_view key);
// Sorts the loaded folder when it is not in the user's order; rewrites the
// index unless the request is read-only. 1 when it was sorted.
int newmail_sort_folder(int folder);
