// One SMTP envelope: connection, greeting, HELO (or EHLO and AUTH LOGIN),
// MAIL FROM, the RCPT of the four kinds of recipient with the daily limit,
// DATA, the final "." and QUIT. The send of a composed message and the
// resend of a stored one are two message builders on this driver: each
// gives its recipients, writes its message in the DATA phase and turns a
// failure into its own text; the driver holds the SMTP command words and
// the one failure policy:
//   - a failure met on a real reply (any line the server sent, also one
//     without a status) or without any reply (a recipient the checks
//     refused, the daily limit) ends with QUIT;
//   - a failure on a made-up reply (time-out, closed connection, failed
//     write) closes the connection without QUIT;
//   - a message abandoned inside DATA (an upload that cannot be read) is
//     closed without "." or QUIT.
#pragma once

#include "mail/smtp/outgoing.h"
#include "mail/smtp/recipients.h"
#include "mail/smtp/smtp_session.h"

#include <string>
#include <vector>

// The kinds of recipient, in the order of their RCPT commands.
enum class rcpt_kind { to, cc, bcc, self };

// Every address of a message, completed, before the first RCPT.
struct envelope_recipients {
    std::vector<std::string> to, cc, bcc, self;
    long total() const { return static_cast<long>(to.size() + cc.size() + bcc.size() + self.size()); }
};

// Where the envelope ended when it failed.
enum class envelope_step {
    connect,    // no connection: lookup_failed, connect_errno
    greeting,   // reply
    hello,      // HELO's reply
    mail_from,  // reply
    limit,      // the recipients would pass the daily limit: no RCPT was sent
    address,    // the address holds a control byte, `valid_to` refused it, or the command writer did: address, kind
    rcpt,       // the RCPT's reply: address, kind, reply
    data,       // DATA's reply
    body,       // the builder abandoned the DATA phase
    end_data,   // the final "."'s reply
};

struct envelope_failure {
    envelope_step step = envelope_step::connect;
    smtp_reply reply;
    rcpt_kind kind = rcpt_kind::to;
    std::string address;
    bool lookup_failed = false;  // connect: the host name did not resolve
    int connect_errno = 0;       // connect: errno after the failed connect
};

// How the envelope runs.
struct envelope_options {
    bool private_connection = false;  // a descriptor of its own (a resend while a POP3 session is open)
    bool auth = false;                // EHLO and AUTH LOGIN with the target's account first; HELO when it fails
    bool fix_from = false;            // MAIL FROM the login's mailbox at the mail domain, else its own address
    std::string valid_to;             // pattern list every recipient must match; empty allows every address
    long max_sends = max_sends_standard;
    int today = 0;                    // day of the year for the daily limit
};

// The message builder's side of the envelope.
class envelope_message {
public:
    virtual ~envelope_message() = default;
    // After the greeting, before HELO (or EHLO).
    virtual void before_hello() {}
    // After MAIL FROM: every recipient, completed. false ends the envelope
    // with QUIT; the builder has kept its own failure.
    virtual bool recipients(envelope_recipients& out) = 0;
    // The daily counter after counting the message's recipients, whether
    // they fit or not (a new day has reset it).
    virtual void counted(const send_counter&) {}
    // Each To, Cc and Bcc address before it is checked and sent.
    virtual void before_rcpt(const std::string&, rcpt_kind) {}
    // Every RCPT accepted, before DATA.
    virtual void before_data() {}
    // The DATA phase: the message through the session's DATA line writer.
    // false abandons it (closed without "." or QUIT, step body).
    virtual bool write(smtp_session& smtp) = 0;
    // The envelope failed at the step.
    virtual void failed(const envelope_failure& f) = 0;
};

struct envelope_result {
    bool sent = false;                 // the final "." was accepted
    smtp_reply bye;                    // QUIT's reply after a sent message
    std::vector<std::string> replies;  // every reply line read, in order
};

// Runs the envelope from the sender (MAIL FROM as `o.fix_from` says) to
// the target; `counter` is the user's daily counter, changed by the count.
envelope_result envelope_run(const smtp_target& t, const outgoing_sender& sender, const envelope_options& o,
                             send_counter& counter, envelope_message& m);
