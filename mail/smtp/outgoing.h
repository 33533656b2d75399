// Sending one composed message over SMTP: the description of the message
// (sender, recipient texts, subject, body, HTML part, signature, appended
// text, uploaded files, forwarded parts), the site settings that govern it,
// the SMTP server to use, and send_mail, which runs the whole dialogue and
// returns what happened as a value: a status, the message to show (a
// msg_text: an untranslated key with its arguments), the notes met on the way, every
// reply line, the daily counter, and the sent copy for the caller to file.
// Nothing here reads the request or the configuration; the compose pages
// fill these records.
#pragma once

#include "lib/msg_text.h"
#include "mail/message/mail_format.h"
#include "mail/smtp/recipients.h"

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* mailer_product = "Quorbane";
inline constexpr const char* mailer_version = "2.8e";
inline constexpr std::size_t content_type_max = 99;      // characters of the form's content type
inline constexpr std::size_t line_suffix_max = 4;        // characters of the line suffix
inline constexpr std::size_t upload_min_bytes = 4;       // smaller uploads are left out
inline constexpr std::size_t upload_slots = 4;
inline constexpr std::size_t base64_chunk = 45;          // input bytes of one 60-character line
inline constexpr std::size_t forward_pending_max = 30;   // header lines kept before a part's "name="
inline constexpr int body_add_first_wait = 10;           // seconds for a command's first line
inline constexpr std::size_t body_add_line_max = 512;    // bytes of a command's output line
inline constexpr std::size_t upload_name_param_max = 60; // characters of one encoded name piece

// The SMTP server and how to greet it.
struct smtp_target {
    std::string host;
    int port = 25;
    std::string helo_domain;     // the mail domain
    bool auth = false;           // `smtp_auth` true or "plain": try AUTH LOGIN
    std::string auth_user;       // the account whose host this is (`pop_cur` for "$pophost", else slot 0)
    std::string auth_password;
};

// Site settings that govern the send.
struct outgoing_settings {
    bool fix_from = false;
    bool no_sender = false;
    bool poplist_reply = false;
    bool no_wrap_to = false;
    bool hide_x_mailer = false;
    bool hide_ip = false;
    bool no_quoted_printable = false;
    std::string valid_to;       // pattern list; empty allows every address
    std::string body_add;       // the setting, several lines joined with CR LF
    std::string template_dir;   // where "@name" of body_add is read
    long max_sends = max_sends_standard;
    int wrap_width = wrap_width_standard;  // `send_wrap` as a number (send_wrap_width)
    std::string advert;         // res.dat "advert" for X-Mailer
    std::string timezone;       // for the Date value
};

// Who sends.
struct outgoing_sender {
    std::string from_address;   // the chosen sender address (user_from_address)
    std::string login_address;  // the login's own address: envelope sender without fix_from
    std::string mailbox;        // the login's mailbox name
    std::string mail_domain;
    std::string real_name;
    std::string remote_addr;    // for X-User-Info
};

// One filled upload slot of this request.
struct outgoing_upload {
    int slot = 0;                // 0..3
    std::string path;            // the request's own temporary file
    std::string client_name;     // as the browser sent it
    std::string type;            // as the browser sent it; "" for none
};

// The stored message whose named parts are forwarded: its lines in order
// (whole lines without line end) and the MIME boundary stack it is read with.
struct forward_source {
    std::function<std::optional<std::string>()> next_line;
    std::function<void(std::string_view header_line)> boundary_add;   // offer a header line
    std::function<bool(std::string_view line)> boundary_check;        // begins with a stored boundary
    std::function<bool()> boundary_seen;                              // at least one is stored
};

// The composed message.
struct outgoing_message {
    outgoing_sender sender;
    std::string to;              // the recipient texts as composed
    std::string cc;
    std::string bcc;
    bool autocc = false;         // a copy to the sender (`send_autocc`)
    std::string subject;
    std::string priority;        // "h_priority"; no line when empty
    std::string send_date;       // the form's "send_date"; "" for now
    // A reply's threading fields (the form's "in_reply_to", "references");
    // only well-formed message identifiers are sent.
    std::string in_reply_to;
    std::string references;
    std::string content_type;    // the form's "content_type"
    bool add_br = false;         // the form's "add_br"
    std::string line_break;      // the page line-break text ("<br>", "<br/>")
    std::string message;         // the text part as typed
    std::optional<std::string> message_html;  // present: an HTML alternative
    bool html_editor = false;    // "iswysiwyg": wrap as HTML
    bool addsig = false;
    std::string sig;
    std::string body_add_form;   // the form's "body_add" (used by "from_template")
    std::vector<outgoing_upload> uploads;
    int max_attach_kb = 0;       // `umax_attach`, 0 no limit
    std::optional<forward_source> forward;  // "fwdedit_attachments" set
    bool encrypt = false;
    bool addpgp = false;
    std::string pgp_sig_path;    // the user's "pgp.sig"
    std::string copy_path;       // "self.tmp" when a sent copy is wanted; "" for none
    send_counter counter;        // the user's `sends` and `send_day`
    int today = -1;              // day of the year; negative: local_day_of_year()
    std::time_t now = 0;         // 0: the current time
    std::string boundary;        // "" for "-=_" host name and time in hex
};

// What the caller supplies.
struct send_hooks {
    // Header words; empty: encode_rfc1522 with the message's content type and the wrap width.
    header_encoder encode;
    alias_lookup alias;          // bare names in the address books; none found when empty
    std::function<void(const std::string&)> recent_add;  // `autoadd`: a To/Cc/Bcc address; empty: off
    std::function<void(const std::string&)> book_add;    // `autoadda`: the same into `add_book`
    // The PGP engine: the encrypted body, or none with the engine's text in `error`.
    std::function<std::optional<std::string>(std::string_view body, std::string& error)> encrypt_body;
    message_id_counter* ids = nullptr;  // the request's Message-id counter; a local one when null
};

enum class send_status {
    sent,             // the server accepted the message
    no_recipient,     // "To: must be specified\n"
    encrypt_failed,   // the body could not be encrypted; nothing sent
    connect_failed,   // no connection (host, port, lookup_failed in the result)
    refused,          // greeting, HELO, MAIL, DATA or a Cc/Bcc RCPT answered 400 or more
    rcpt_refused,     // a To RCPT refused
    no_valid_to,      // no To address
    invalid_address,  // `valid_to` refused an address, or it held a control byte
    limit_reached,    // the message would pass the daily limit: no RCPT was sent
    autocc_refused,   // the copy to the sender was refused
    abandoned,        // DATA given up without "." (an upload could not be read)
    not_accepted,     // the final "." answered 400 or more (or not at all)
};

// A message of the send for the user: the message value of lib/msg_text.h.
using send_text = msg_text;
inline send_text send_text_of(std::string key, std::vector<msg_text::arg> args = {}, bool translate = true) {
    return msg_text_of(std::move(key), std::move(args), translate);
}
inline msg_text::arg send_arg_outside(std::string text) { return msg_arg_outside(std::move(text)); }
inline msg_text::arg send_arg_inside(std::string text) { return msg_arg_inside(std::move(text)); }
inline msg_text::arg send_arg_number(long n) { return msg_arg_number(n); }

struct send_result {
    send_status status = send_status::sent;
    send_text message;                // empty after success
    std::vector<send_text> notes;     // on the way: cut recipient texts, refused uploads, ...
    std::vector<std::string> replies; // every reply line read, in order
    std::string error_var;            // the template variable "error" (a reply line), "" when unset
    std::string h_to;                 // the completed To text
    std::string h_cc;                 // the completed Cc text
    send_counter counter;             // the daily counter after the send (store it in any case)
    bool lookup_failed = false;       // connect_failed: the host name did not resolve
    // The sent copy, present only after success with a copy asked for:
    // the caller files it (fld_add_file) and removes the file.
    struct copy_info {
        std::string path;
        int lines = 0;
        bool attachments = false;
    };
    std::optional<copy_info> copy;
    bool ok() const { return status == send_status::sent; }
};

// Sends the message. Every upload file of the message is removed before it
// returns, whatever the outcome; a sent copy is kept only after success.
// The send reads through its own SMTP session; a POP3 connection of the
// request is left alone.
send_result send_mail(const outgoing_message& m, const outgoing_settings& s, const smtp_target& t,
                      const send_hooks& h = {});

// Whether the From, Sender and Reply-to lines a send writes for this real
// name and sender address (standard settings and encoder) keep every line
// within smtp_line_octets_max once folded.
bool sender_headers_fit(std::string_view real_name, std::string_view from_address);

// The recipient text of the form: "tolist", replaced by "to" when it
// begins with "(" or when "to" is non-empty.
std::string pick_to_text(std::string_view tolist, std::string_view to);

// The upload slots to send: uploads of fewer than upload_min_bytes are left
// out; once the running total in KB passes max_kb (when non-zero) a file
// is left out, removed, and an E19 note (error log) added. Kept in order.
std::vector<outgoing_upload> uploads_to_send(const std::vector<outgoing_upload>& uploads, int max_kb,
                                             std::vector<send_text>& notes);

// A fresh file for encoder output, created exclusively with mode 0600 as
// "te" + 6 random characters + ".tmp" in `dir` (backslashes read as '/').
// The path, or none with "temp file problem %s %s\n" in `problem`.
std::optional<std::string> tmp_encode_path(std::string_view dir, send_text& problem);
