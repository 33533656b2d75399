// The new-mail check: the header pass over the open POP3 account with the
// sender screening (pop_read), the body pass within the count, size, cache
// and quota limits (fetch_new_bodies), the download of one message
// (fetch_one), headers-only stubs and their later completion, the sync of
// folder 0 with the server, and the emptying of the new-mail cache and the
// trash.
//
// Works on the folder store (mail/store/folder_index.h), the folder operations
// (mail/store/folder_ops.h) and the POP3 session (mail/pop3/pop3.h), all reached through
// the request's mail_session with the user's settings and the request.
#pragma once

#include "mail/store/folder_index.h"
#include "mail/core/user_settings.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr int header_pass_max = 14999;      // messages the header pass looks at
inline constexpr int stream_max_limit = 100;       // TOP commands sent ahead at most
inline constexpr int mcache_kbytes_default = 10;   // cache limit when the setting is empty
inline constexpr std::size_t sender_addr_max = 502;
inline constexpr std::size_t fetch_scan_max = 511; // characters of a line examined for attachments
inline constexpr const char* no_uidl_id = "NO_UIDL_UPGRADE_POP_SERVER";

struct newmail_engine;

// The new-mail check's part of a request (a member of its mail_session).
struct newmail_state {
    int nnew = 0;                  // stored as new by the last check
    int nrej = 0;                  // rejected by the last check
    std::string last_file;         // the message or stub file written last
    int store_error = 0;           // errno of a message file that could not be stored (the check stopped)
    bool body_pass_over = false;   // the session could not be reopened after a failed download
    std::vector<std::string> deleted_ids;  // records whose DELE the open connection sent
    // Inbox records that rules moved during the check: their copies are in
    // their folders (listed in the move list), their server deletes sent;
    // the inbox forgets them once the check's QUIT has committed those.
    std::vector<int> rule_moved_ids;
    bool rule_move_list = false;  // the move list holds this check's rule moves
    bool rules_acted = false;     // a rule moved, copied, forwarded or deleted the message just filed
    // What the command asks of the list page: a forced check, the stub page.
    bool want_check = false;
    bool want_stub = false;
};
// Start of a request: the check's results cleared.
void newmail_reset(newmail_engine& ms);

// The check of the open slot into folder 0 (the slot is closed at its end).
void pop_read(newmail_engine& ms);
// Before a check opens its connection: finishes a move (also a rule's move
// of a killed check) that the move list shows interrupted, so that its
// server deletes are committed before the check lists the server.
void newmail_before_check(newmail_engine& ms);
// The body pass over the records marked "new,".
void fetch_new_bodies(newmail_engine& ms);
// Downloads message n into the item file of the record at pos; 1 or 0.
int fetch_one(newmail_engine& ms, int pos, int n, bool refetch);
// Writes the stub file of the record at pos.
void headers_only_stub(newmail_engine& ms, int pos, int n, const std::string& text, int size);
// Completes the stub at pos of the loaded folder from its server; 1 or 0.
int fetch_remote_body(newmail_engine& ms, int pos, int& quota_hit);
// Drops or unmarks folder 0 records after a check; 1 when anything changed.
int newmail_sync(newmail_engine& ms);
// Removes "unseen," from every loaded record; 1 when any had it.
int unseen_clear(newmail_engine& ms);
int empty_newmail(newmail_engine& ms, bool purge);
int empty_remote_newmail(newmail_engine& ms, bool all, bool purge);
int trash_empty(newmail_engine& ms, bool purge);
int forward_to_parent(newmail_engine& ms, int pos);

// Screening.
int from_parent_or_self(newmail_engine& ms, const index_rec& rec);
int sender_in_list(const std::vector<std::string>& list, const index_rec& rec);
void mark_fwd_to_parent(newmail_engine& ms, index_rec& rec);
// Deletes a rejected message on the server and counts it (sent once the
// header pass is over); 0 when the command could not be sent.
int pop_reject_dele(newmail_engine& ms, int n);

// The folder's sort key is one the store knows ("datetime" or a field name,
// with an optional leading '-').
bool sort_key_known(std::string_view key);
// Sorts the loaded folder when it is not in the user's order; rewrites the
// index unless the request is read-only. 1 when it was sorted.
int newmail_sort_folder(newmail_engine& ms, int folder);
