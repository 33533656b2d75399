// The POP3 session: opening one of the user's six accounts (connect,
// greeting, USER and PASS with bounded retries), QUIT at the end, STAT and
// the unique-id table (UIDL, or ids built from TOP headers for servers
// without it), the look-up of a message by unique id, LIST sizes, deleting
// a stored message on its server, the child-account password check, and
// the POP3 host and port of each account.
//
// One POP3 connection at most per request: the reply-line reader (lib/tcp.h)
// of the pop_session in the request's mail_session, with what is known of it.
// Settings come through the session's settings lookup, messages through
// report_* and the session's request; the user's accounts and the current
// slot are the session's user settings. The directory-name sanitiser and
// the mail-domain override are in mail/pop3/pop3_names.h, the SMTP host and port
// and the mail domain in mail/core/smtp_config.h.
#pragma once

#include "lib/tcp.h"
#include "mail/core/pop_account.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int pop_uidl_max = 14999;        // highest message number the id table holds
inline constexpr int pop_port_standard = 110;     // POP3 port when none is set
inline constexpr int pop_check_port = 110;        // the child-account check always uses it
inline constexpr int pop_retry_pause_seconds = 2;  // between two login attempts
inline constexpr std::size_t pop_header_field_max = 511;      // captured Message-ID / Date text

struct pop3_engine;

// Message numbers 0..pop_uidl_max to unique ids. The entries are allocated
// at the first write (most requests never talk to a POP server); until then
// every entry reads as unset.
class pop_uidl_table {
public:
    std::size_t size() const { return static_cast<std::size_t>(pop_uidl_max) + 1; }
    pop_text& operator[](std::size_t n) {
        if (ids_.empty()) ids_.resize(size());
        return ids_[n];
    }
    const pop_text& operator[](std::size_t n) const {
        static const pop_text unset;
        return ids_.empty() ? unset : ids_[n];
    }

private:
    std::vector<pop_text> ids_;
};

struct pop_conn_record {
    int open_slot = -1;         // slot whose connection sock holds; -1 none
    bool logged_in = false;     // PASS was accepted on this connection
    bool listing_done = false;  // STAT and the id listing ran on this connection
    int count = 0;              // what STAT gave (0 after a failure)
    bool stat_empty = false;    // STAT answered "+OK" with no messages on this connection
    // Entry N is message N's unique id; absent entries stay unset. Entries
    // are replaced, not cleared, when another connection fills the table.
    pop_uidl_table uidl;
    int header_pass_pos = 0;    // messages the header pass has handled; 0 none
    bool dele_sent = false;
};

// The POP3 part of a request (a member of its mail_session).
struct pop_session {
    line_reader reader;  // the connection, its pending input and its last reply line
    pop_conn_record conn;
    // The slot whose user and password the server refused (a "-" reply) at the last pop_open; -1 none.
    int refused_slot = -1;
    int port_default_cache = 0;  // `pop_port` once read
};

// Opens and logs in to the slot: 1, or 0 with pending errors set.
int pop_open(pop3_engine& ms, int slot);
// QUIT and close; the argument is returned. Always ends closed.
int pop_quit(pop3_engine& ms, int pass);
// Child-account check: 1 when a login on port 110 of the host succeeds (the
// connection stays open until pop_quit), else 0.
int pop_open_check(pop3_engine& ms, const pop_text& user, std::string_view password, std::string_view host);
// 1 when the reply line begins with "+".
int pop_ok(std::string_view line);
// Reads one reply line: pop_ok of it, 0 when nothing could be read.
int pop_reply_ok(pop3_engine& ms);

// The message count, after filling the id table; once per connection.
int pop_stat(pop3_engine& ms);
void pop_stat_reset(pop3_engine& ms);
// Fills the id table from TOP headers: 1, or 0 on failure.
int get_mid(pop3_engine& ms, int count);
// In place: every character other than a letter, a digit or '@' becomes '_'.
std::string& mid_sanitize(std::string& text);
// The message number whose id equals it (within this connection's count
// and the header-pass position), -1 when none.
int uidl_find(pop3_engine& ms, std::string_view id);
// Records that the header pass has handled messages up to n on this connection.
void pop_header_pass_set(pop3_engine& ms, int n);
// LIST size of message n, -1 on failure.
int pop_list_size(pop3_engine& ms, int n);

// Deletes the stored message at the position of the loaded folder on its server.
void pop_delete_item(pop3_engine& ms, int position);
// The same for a record already at hand: true when no copy stays on the server (none was kept, the
// server accepted the DELE, or it no longer has the message), false when it could not be asked.
// missing_noted: a message the server no longer has gives a pending error.
bool pop_delete_item(pop3_engine& ms, const pop_item_ref& item, bool missing_noted = true);
// The site's host rules, asked before any connection to a host a user
// named (POP3, the password service): a usable host name without a port,
// and the `valid_pop` list when it is set, for the name as typed and for
// the addresses it resolves to (another spelling of a refused address is
// refused). Nothing is reported.
bool pop_host_allowed(pop3_engine& ms, std::string_view host);
// The first slot 0..5 whose host and POP user equal both, -1 when none.
int pophost_slot_find(pop3_engine& ms, std::string_view host, std::string_view user);

// Hosts and ports.
std::string pophost_name(pop3_engine& ms, int slot);
int pop_port(pop3_engine& ms, int slot);
std::string pop_port_str(pop3_engine& ms, int slot);
int pop_port_default(pop3_engine& ms);

// Back to the start state: caches and the session record; an open
// connection is closed without QUIT.
void pop_reset(pop3_engine& ms);
