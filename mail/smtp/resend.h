// The resend: a stored message sent on by SMTP with its own header and
// body, marked with Resent- header lines and optionally preceded by a
// note, on an SMTP connection of its own (so it can run while a POP3
// session is open, as during a new-mail check), a message builder on the
// SMTP envelope. It takes the message text and the user's values it needs
// (resend_user) and hands changed values back through its hooks; the
// resend of the message in a request's buffer as its user is
// mail/session/resend_buffer.h. The forward command, the rule action
// Forward and the forward of a child's mail to its parent all send through
// it. What went wrong comes back as a value; the caller shows it.
#pragma once

#include "mail/smtp/outgoing.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* fwd_from_message = "(From message)";
inline constexpr const char* fwd_fwd_from_message = "(Fwd: From message)";
inline constexpr const char* fwd_follows = "****** Forwarded Message Follows *******";
inline constexpr const char* fwd_next_section = "****** Forwarded Message is in next mime section *******";
inline constexpr std::size_t resend_subject_max = 511;  // characters of the given subject

// One resend.
struct resend_request {
    std::string to;           // recipients (completed with the mail domain)
    std::string subject;      // "" or the "(From message)" texts: the message's own subject
    std::string resent_from;  // the Resent-from value; "" for the sender's from_address
    std::string cc, bcc;
    std::optional<std::string> flags;  // the flag word (a child's mail), none for none
    // true: the user's `v_myfrom` applies. false: `v_myfrom_form` decides
    // and is stored (the forward command), or, when none, `v_myfrom` is off
    // for this resend only; either way the settings are written at once.
    bool keep_from = true;
    std::optional<bool> v_myfrom_form;
    std::string note;         // the user's note; "" for none
};

// Who sends: the sender address (`user_from_address`), the login's own
// address, mailbox name and mail domain (the real name is the user's setting).
using resend_sender = outgoing_sender;

// The settings of the send: fix_from, no_sender, poplist_reply, valid_to,
// max_sends and wrap_width of outgoing_settings are used, plus this one.
struct resend_settings {
    outgoing_settings out;
    bool disable_message_part = false;
    std::string login_name;  // for X-Child-To
};

// The user's values the resend reads, and the ones it changes (the daily
// counter, the resend-as-user setting).
struct resend_user {
    bool known = false;        // the request has a user; without one nothing is sent
    std::string real_name;     // the From line's name
    bool autocc = false;       // `send_autocc`: a copy to the sender
    bool autoadd = false;      // `autoadd`: the recipients into the recent list (hooks.recent_add)
    bool autoadda = false;     // `autoadda`: the recipients into `add_book` (hooks.book_add)
    int v_myfrom = 0;          // `v_myfrom`; the forward command's box changes it
    int sends = 0;             // the daily counter
    int send_day = 0;
};

struct resend_hooks {
    alias_lookup alias;                                  // bare names in the address books
    std::function<void(const std::string&)> book_add;    // `autoadda`: a To/Cc/Bcc address into `add_book`
    std::function<bool(const std::string&)> recent_add;  // `autoadd`: an address into the recent list; true when added
    std::function<void(const resend_user&)> changed;     // the user's values changed: kept and written at the request end
    std::function<bool()> write_settings;                // writes the user's settings now
    message_id_counter* ids = nullptr;                   // the request's Message-id counter
    std::time_t now = 0;                                 // 0: the current time
    std::string boundary;                                // "" for "-=_" host name and time in hex
};

struct resend_result {
    bool sent = false;
    send_text message;               // the failure (or, after a sent message, a refused QUIT)
    std::vector<send_text> notes;    // on the way: cut recipient texts
    std::vector<std::string> replies;
    std::string h_to, h_cc;          // the completed To and Cc texts
};

// Resends the message text (its lines end in CR LF). Every recipient (To,
// Cc, Bcc, the copy to the sender) counts against the user's daily limit
// before the first RCPT; a resend that would pass it sends nothing. The
// counter is kept in the user's values (and handed to hooks.changed)
// whatever the outcome.
resend_result resend_message(std::string_view text, resend_user& user, const resend_request& rq,
                             const resend_sender& who, const resend_settings& s, const smtp_target& t,
                             const resend_hooks& h = {});
