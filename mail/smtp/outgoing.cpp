/*
 * Sends a composed message: send_mail makes one sender_run, which picks the uploads, reads the
 * recipient texts, wraps and perhaps encrypts the body, then hands itself to the envelope driver
 * as its message builder. The driver calls back for the completed recipients and, in the DATA
 * phase, for write, which sends headers, text, HTML part, forwarded parts and uploads in that
 * order, each to the server and the sent copy alike. Status, notes and the changed counter gather
 * in r_, which run returns.
 */
#include "mail/smtp/outgoing.h"

#include "lib/charset.h"
#include "lib/codecs.h"
#include "lib/report.h"
#include "lib/spawn.h"
#include "lib/strings.h"
#include "lib/tcp.h"
#include "mail/message/addr.h"
#include "mail/message/message_ids.h"
#include "mail/message/rfc2047.h"
#include "mail/message/text_part.h"
#include "mail/smtp/envelope.h"
#include "mail/smtp/smtp_session.h"
#include "mail/smtp/smtp_wire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

constexpr const char* preamble = "This is a multi-part message in MIME format.";
constexpr const char* too_many_entries = "Too many entries in to field - truncating at %d characters";

void send_debug(const std::string& text) {
    if (report_log_word("send")) report_debug(text);
}



// The file's lines, whole, each handed to `line`; false when it cannot be opened.
bool file_lines(const std::string& path, const std::function<void(std::string_view)>& line) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string l;
    while (std::getline(in, l)) {
        // Drops the CR of a CR LF file, since the callers add their own line ends. A last line
        // without a line end is still handed over.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        line(l);
    }
    return true;
}

// Removes every upload file of the message when the send ends.
struct upload_cleanup {
    // A reference, so the message's upload list must outlive the run. The destructor works at
    // every return, early failures included; a file write_uploads has already removed just makes
    // unlink fail, which is ignored.
    const std::vector<outgoing_upload>& uploads;
    ~upload_cleanup() {
        for (const outgoing_upload& u : uploads)
            if (!u.path.empty()) ::unlink(u.path.c_str());
    }
};

std::string base_name(std::string_view name) {
    // Both separators count, because a client may give a whole path of either style:
    // "C:\docs\a.txt" and "docs/a.txt" both give "a.txt". A name that ends in a separator gives an
    // empty one.
    std::size_t cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool plain_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 128) return false;
    return true;
}

// The name parameter of an upload's Content-Type: name="..." with quoted
// pairs, or for a name with 8-bit characters the RFC 2231 form in pieces.
std::string name_param(std::string_view name, std::string_view charset) {
    if (plain_ascii(name)) return "; name=" + quoted_param(name);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::vector<std::string> pieces(1);
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        std::string enc;
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
            enc = static_cast<char>(c);
        } else {
            // The high and low four bits become two hex digits: byte 0xC3 gives 12 and 3, so
            // "%C3". An "é" in UTF-8 becomes "%C3%A9".
            enc = {'%', hex[c >> 4], hex[c & 15]};
        }
        // Tested before adding, so a "%XX" group stays whole within one piece. The charset prefix
        // is put on later and is not counted here.
        if (pieces.back().size() + enc.size() > upload_name_param_max) pieces.emplace_back();
        pieces.back() += enc;
    }
    // The RFC 2231 form is charset, language and value parted by single quotes; the language is
    // left empty. The first piece alone carries the prefix.
    pieces.front() = std::string(charset) + "''" + pieces.front();
    if (pieces.size() == 1) return ";\r\n\tname*=" + pieces.front();
    std::string out;
    // Several pieces are numbered from 0, as in name*0*= and name*1*=, and the reader joins them
    // in that order. A single piece takes the plain name*= form above.
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out += ";\r\n\tname*" + std::to_string(i) + "*=" + pieces[i];
    return out;
}

// From, Sender and Reply-to; `enc` takes a raw value to its header form.
std::string sender_lines(const outgoing_sender& snd, const outgoing_settings& s,
                         const std::function<std::string(std::string_view)>& enc) {
    const std::string own = snd.mailbox + "@" + snd.mail_domain;
    std::string h;
    // With fix_from the From line shows the login's mailbox, and the address the user gave remains
    // in Reply-to, which is written in all cases. An address that already contains "<" is taken to
    // hold its own name, so real_name is not put before it.
    if (s.fix_from) {
        h += header_line("From", header_value_clean(own));
    } else if (!snd.real_name.empty() && snd.from_address.find('<') == std::string::npos) {
        // A name with non-ASCII characters is encoded as one phrase, its commas inside the words.
        const std::string name =
            is_ascii(snd.real_name) ? quoted_param(enc(snd.real_name)) : enc(quoted_param(snd.real_name));
        h += header_line("From", name + " <" + enc(snd.from_address) + ">");
    } else {
        h += header_line("From", enc(snd.from_address));
    }
    if (!s.no_sender) h += header_line("Sender", s.poplist_reply ? enc(snd.from_address) : header_value_clean(own));
    h += header_line("Reply-to", enc(snd.from_address));
    return h;
}

// The state of one send: the composed message as a builder on the envelope.
class sender_run : public envelope_message {
public:
    sender_run(const outgoing_message& m, const outgoing_settings& s, const smtp_target& t, const send_hooks& h)
        : m_(m), s_(s), t_(t), h_(h) {
        encode_ = h.encode;
        // The default encoder captures this, so a copied sender_run would still call into the
        // first one; the run is therefore kept in one place, as send_mail does.
        if (!encode_)
            encode_ = [this](std::string_view text) {
                std::string out;
                encode_rfc1522(text, out, rfc1522_options{s_.wrap_width});
                return out;
            };
    }
    send_result run();

private:
    std::string enc(std::string_view raw) const {
        // Cleaned before encoding, so the encoder sees a value already fit for a header line.
        return encode_(header_value_clean(raw));
    }
    // Ends the send with a status and message before the envelope runs.
    send_result& fail(send_status st, send_text msg);
    void note(send_text t) { r_.notes.push_back(std::move(t)); }
    // The envelope's side.
    bool recipients(envelope_recipients& out) override;
    void before_data() override;
    bool write(smtp_session& smtp) override;
    void failed(const envelope_failure& f) override;
    bool read_recipients(std::string_view raw, std::string_view placeholder, std::string& out);
    void before_rcpt(const std::string& addr, rcpt_kind kind) override;
    void write_headers();
    void write_mime_header(const text_part_form& text);
    // Adds the lines of a text part to the part being gathered (collect_).
    void write_lines(std::string_view text, bool copy, int* counter);
    void write_signature();
    // The appended text; the line break first for "text/html" when with_break.
    void write_body_add(bool with_break);
    void write_html_part();
    void write_forwarded();
    int write_uploads();  // 0 done, 1 abandon, 2 connection failed
    void write_pgp_sig();
    void close_mixed();
    std::string line_suffix() const;

    const outgoing_message& m_;
    const outgoing_settings& s_;
    const smtp_target& t_;
    const send_hooks& h_;
    header_encoder encode_;
    send_result r_;
    smtp_session* smtp_ = nullptr;  // the envelope's connection in the DATA phase
    // Set from closing the copy at the end of write; run keeps the copy only when this is true.
    bool copy_ok_ = false;
    std::string last_reply_;        // the last reply line when the DATA phase was abandoned
    sent_copy copy_;
    std::string boundary_;
    std::string alt_boundary_;
    std::string* collect_ = nullptr;  // the text part being gathered before it is encoded
    bool multipart_mixed_ = false;
    // Guards the closing delimiter, which either the forwarded parts or the uploads may be the
    // last to need.
    bool mixed_closed_ = false;
    bool any_upload_sent_ = false;
    int lines_ = 1;
    std::vector<outgoing_upload> to_send_;
    std::string to_, cc_, bcc_;  // the recipient texts as read
    std::string h_to_encoded_;
    std::string cc_done_;
    std::string body_;
    message_id_counter local_ids_;
    std::time_t now_ = 0;
};

// Also reached from the envelope's callbacks, not just before it. The partly written copy is
// removed, while notes and counter gathered so far stay in r_ for the caller.
send_result& sender_run::fail(send_status st, send_text msg) {
    r_.status = st;
    r_.message = std::move(msg);
    copy_.remove();
    return r_;
}

std::string sender_run::line_suffix() const {
    // Applies to HTML text alone, where a bare line end does not show as a line break. The result
    // is put before the CR LF of each gathered line.
    if (!m_.content_type.empty() && m_.content_type.find("html") != std::string::npos && m_.add_br)
        return m_.line_break.substr(0, line_suffix_max);
    return std::string();
}

// Reads a To, Cc or Bcc text (cut after its last whole entry when too
// long); the placeholder (any letter case) counts as empty.
bool sender_run::read_recipients(std::string_view raw, std::string_view placeholder, std::string& out) {
    recipient_text t = recipient_text_read(raw);
    // The cut is told to the user as a note and the send goes on with the entries that fitted.
    if (t.cut) note(send_text_of(too_many_entries, {send_arg_number(static_cast<long>(fix_local_work_size))}, false));
    out = t.text;
    if (!placeholder.empty() && ascii_iequal(out, placeholder)) out.clear();
    return t.cut;
}

void sender_run::before_rcpt(const std::string& addr, rcpt_kind) {
    // The driver calls this before its address checks and the RCPT, so an address can enter the
    // recent list or the address book although the send then fails.
    if (h_.recent_add) h_.recent_add(addr);
    if (h_.book_add) h_.book_add(addr);
}

void sender_run::failed(const envelope_failure& f) {
    // The lambda reads the reply through a reference to f, so it is good only during this call.
    auto w1 = [&] { return send_text_of("W1: Send failed %s\n", {send_arg_outside(f.reply.line)}); };
    switch (f.step) {
    case envelope_step::connect:
        r_.lookup_failed = f.lookup_failed;
        fail(send_status::connect_failed,
             send_text_of("Cannot connect to SMTP host (%s:%d:%d) %s",
                          {send_arg_outside(t_.host), send_arg_number(t_.port), send_arg_number(f.lookup_failed ? 1 : 0),
                           send_arg_inside(m_.line_break)}));
        break;
    case envelope_step::greeting:
    case envelope_step::hello:
    case envelope_step::mail_from:
    case envelope_step::data:
        fail(send_status::refused, w1());
        break;
    case envelope_step::limit:
        fail(send_status::limit_reached,
             send_text_of("send failed not allowed > %d messages in 1 day", {send_arg_number(s_.max_sends)}, false));
        break;
    case envelope_step::address:
        fail(send_status::invalid_address, send_text_of("Send failed: invalid to address %s", {send_arg_outside(f.address)}, false));
        break;
    case envelope_step::rcpt:
        // To and the self copy have texts and statuses of their own, since they name the address;
        // Cc and Bcc share the general refusal, which carries just the server's reply.
        switch (f.kind) {
        case rcpt_kind::to:
            fail(send_status::rcpt_refused,
                 send_text_of("Rcpt to %s failed:%s\n", {send_arg_outside(f.address), send_arg_outside(f.reply.line)}));
            break;
        case rcpt_kind::self:
            fail(send_status::autocc_refused,
                 send_text_of("auto cc to sender %s failed %s", {send_arg_outside(f.address), send_arg_outside(f.reply.line)}, false));
            break;
        default:
            fail(send_status::refused, w1());
        }
        break;
    case envelope_step::body:
        fail(send_status::abandoned, send_text_of("Sorry I could not send the message (%s)", {send_arg_outside(last_reply_)}, false));
        break;
    case envelope_step::end_data:
        r_.error_var = f.reply.line;
        fail(send_status::not_accepted, send_text_of("Sorry I could not send the message (%s)", {send_arg_outside(f.reply.line)}));
        break;
    }
}

// Gathers the lines of a text part: each line (split at CR LF, CR or LF)
// with the line suffix; counted into *counter when given. The whole part is
// encoded once gathered (text_part_encode), and all of it reaches the copy.
void sender_run::write_lines(std::string_view text, bool, int* counter) {
    const std::string suffix = line_suffix();
    std::string local;
    std::string& out = collect_ ? *collect_ : local;
    // Leaves room for the added suffixes and line ends, an eighth of the text plus 16 bytes;
    // longer results still grow the string.
    out.reserve(out.size() + text.size() + text.size() / 8 + 16);
    auto one = [&](std::string_view line) {
        out.append(line);
        out += suffix;
        out += "\r\n";
        if (counter) ++*counter;
    };
    // Empty text gives one empty line, so the part has a body line even for a blank message.
    if (text.empty()) {
        one("");
    } else {
        std::size_t start = 0;
        // A line break at the very end adds no further empty line: "a\r\nb\n" gives "a" and "b",
        // while "a\n\nb" gives "a", an empty line and "b".
        while (start < text.size()) {
            std::size_t end = text.find_first_of("\r\n", start);
            if (end == std::string_view::npos) {
                one(text.substr(start));
                break;
            }
            one(text.substr(start, end - start));
            start = end + 1;
            // Steps over the LF of a CR LF pair; without this the pair would count as two breaks
            // and double the spacing.
            if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
        }
    }
    // While a part is being gathered nothing is sent here; the caller encodes the whole buffer
    // later, because the encoding is chosen from the full text.
    if (!collect_) smtp_->data(local, &copy_);
}

void sender_run::write_headers() {
    const outgoing_sender& snd = m_.sender;
    std::string h = sender_lines(snd, s_, [this](std::string_view raw) { return enc(raw); });
    lines_ += 4;
    h += header_line("To", s_.no_wrap_to ? h_to_encoded_ : fold_address_line(h_to_encoded_));
    // Bcc addresses get no header line, in the message or in the copy; they appear in RCPT
    // commands alone.
    if (!cc_done_.empty()) {
        std::string cc = header_value_clean(cc_done_);
        h += header_line("Cc", s_.no_wrap_to ? cc : fold_address_line(cc));
        ++lines_;
    }
    if (m_.autocc) {
        h += header_line("X-CC-Sender", header_value_clean(snd.from_address));
        ++lines_;
    }
    std::string date = mail_date(m_.send_date, s_.timezone, now_);
    h += header_line("Date", header_value_clean(date));
    h += header_line("Subject", enc(m_.subject));
    lines_ += 2;
    if (!s_.hide_x_mailer) {
        h += header_line("X-Mailer", header_value_clean(std::string(mailer_product) + " Web to Mail Gateway " +
                                                       mailer_version + ", " + s_.advert));
        ++lines_;
    }
    if (!m_.priority.empty()) h += header_line("Priority", header_value_clean(m_.priority));
    ++lines_;
    // A counter given by the hooks goes on across the sends that share it; the local one starts
    // afresh with each run.
    message_id_counter& ids = h_.ids ? *h_.ids : local_ids_;
    h += header_line("Message-id", header_value_clean(make_message_id(now_, ::getpid(), ids, snd.mail_domain)));
    ++lines_;
    // Threading: identifiers only, References folded between them.
    if (const std::vector<std::string> to = message_ids(m_.in_reply_to); !to.empty()) {
        // Just the first identifier is used here; References below carries the whole list.
        h += header_line("In-Reply-To", to.front());
        ++lines_;
    }
    if (const std::vector<std::string> refs = message_ids(m_.references); !refs.empty()) {
        std::string v;
        std::size_t column = std::string_view("References: ").size();
        for (const std::string& id : refs) {
            if (!v.empty()) {
                // The column starts at 12, the length of "References: ". An identifier of 30
                // characters brings it to 42, and the next one would need 42 + 1 + 30 = 73; if
                // that passes the width it goes on a new line, where the column restarts at 1 for
                // the leading space. An identifier is not split, even when it is longer than the
                // width.
                const bool fold = column + 1 + id.size() > static_cast<std::size_t>(wrap_width_standard);
                v += fold ? "\n " : " ";
                column = fold ? 1 : column + 1;
            }
            v += id;
            column += id.size();
        }
        h += header_line("References", v);
        ++lines_;
    }
    if (!s_.hide_ip) {
        h += header_line("X-User-Info", header_value_clean(snd.remote_addr));
        ++lines_;
    }
    smtp_->data(h, &copy_);
}

// Opens the MIME structure around the text part, whose encoding must be known by now because its
// header names it. Plain text alone gets no boundary; an HTML version makes it
// multipart/alternative; uploads or a forward make it multipart/mixed. With both, the alternative
// is nested inside the mixed part under alt_boundary_, so the two texts stay one item beside the
// attachments.
void sender_run::write_mime_header(const text_part_form& text) {
    const std::string part_header = text_part_header(text_media_type(m_.content_type), text);
    const bool html = m_.message_html.has_value();
    std::string h = "MIME-Version: 1.0\r\n";
    if (html || multipart_mixed_) {
        h += std::string("Content-Type: ") + (multipart_mixed_ ? "multipart/mixed" : "multipart/alternative") +
             ";\r\n\tboundary=\"" + boundary_ + "\"\r\n";
        h += "\r\n";
        // Stands before the first delimiter, where MIME readers ignore it and older programs show
        // it.
        h += std::string(preamble) + "\r\n\r\n";
        h += "--" + boundary_ + "\r\n";
        if (html && multipart_mixed_) {
            h += "Content-Type: multipart/alternative;\r\n\tboundary=\"" + alt_boundary_ + "\"\r\n\r\n";
            h += "--" + alt_boundary_ + "\r\n";
        }
    }
    h += part_header;
    h += "\r\n";
    ++lines_;
    smtp_->data(h, &copy_);
}

void sender_run::write_signature() {
    if (!m_.addsig || m_.sig.empty()) return;  // no signature: nothing, not even a line break
    send_debug("r_send: add signature");
    std::string text;
    // The signature starts on its own line in HTML, where a plain line end would not separate it
    // from the body.
    if (m_.content_type == "text/html") text = m_.line_break + "\n";
    text += m_.sig;
    write_lines(text, false, nullptr);
}

// The setting takes one of four forms: "@name" adds a file of the template directory, "~command"
// adds a command's output, "from_template" adds the text that came with the message, and anything
// else is added as it stands. A file or command that fails leaves the text out with a debug or
// error line, and the message is still sent.
void sender_run::write_body_add(bool with_break) {
    const std::string& setting = s_.body_add;
    if (setting.empty()) return;
    send_debug("r_send: body_add");
    if (with_break && m_.content_type == "text/html") write_lines(m_.line_break, true, nullptr);
    if (setting[0] == '@') {
        const std::string name = setting.substr(1);
        const char* refusal = nullptr;
        // The name must be a plain one inside template_dir: "\", "/" and ".." are turned down, so
        // "footer.txt" is accepted and "../footer.txt" is not.
        if (name.find('\\') != std::string::npos)
            refusal = "body_add_file: \\ not allowed in body_add @";
        else if (name.find('/') != std::string::npos)
            refusal = "body_add_file: / not allowed in body_add @";
        else if (name.find("..") != std::string::npos)
            refusal = "body_add_file: .. not allowed in body_add @";
        if (refusal) {
            report_debug(refusal);
            return;
        }
        // Each half is cut at 200 bytes, so the path has at most 401.
        const std::string path = s_.template_dir.substr(0, 200) + "/" + name.substr(0, 200);
        std::string text;
        if (!file_lines(path, [&](std::string_view l) { text.append(l).append("\n"); })) {
            report_debugf("body_add_file: unable to open body_add file (%.200s) (%.200s)\n", path.c_str(),
                          std::strerror(errno));
            return;
        }
        if (!text.empty()) write_lines(text, true, nullptr);
        return;
    }
    if (setting[0] == '~') {
        const std::string cmd = setting.substr(1);
        sp_ptr sp(sp_do(cmd));
        if (!sp) {
            report_error(format_string("body_add_spawn: spawn (%.200s) failed: %.200s", cmd.c_str(),
                                       sp_last_msg(nullptr).c_str()));
            return;
        }
        std::string text, line;
        int wait = body_add_first_wait;
        for (;;) {
            int n = sp_gets(sp.get(), line, static_cast<int>(body_add_line_max), wait);
            if (n == sp_timeout) {
                // The first line may take up to body_add_first_wait. After it the wait is 0, so a
                // time-out is then the normal end of the output and is not reported.
                if (wait > 0)
                    report_debugf("body_add_spawn: Timeout waiting for output from (%.200s)", cmd.c_str());
                break;
            }
            // The end of the pipe arrives here as a negative result too; the lines gathered so far
            // are still added below.
            if (n < 0) {
                report_debugf("body_add_spawn: pipe closed=109/err %.200s reading from (%.200s)",
                              sp_last_msg(sp.get()).c_str(), cmd.c_str());
                break;
            }
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            text.append(line).append("\n");
            wait = 0;
        }
        if (!text.empty()) write_lines(text, true, nullptr);
        return;
    }
    write_lines(setting == "from_template" ? m_.body_add_form : setting, true, nullptr);
}

void sender_run::write_html_part() {
    if (!m_.message_html) return;
    send_debug("r_send: msg_html");
    // With multipart/mixed the HTML belongs to the inner alternative and must use that boundary;
    // otherwise the alternative is the outer level itself.
    const std::string& b = multipart_mixed_ ? alt_boundary_ : boundary_;
    std::string html;
    // A separate buffer, so the HTML is encoded apart from the plain text. It must be unset again
    // before the function goes on, since it points at a local string.
    collect_ = &html;
    write_lines(*m_.message_html, true, &lines_);
    if (m_.addsig && !m_.sig.empty()) write_lines(m_.line_break + "\n" + m_.sig, false, nullptr);
    if (!s_.body_add.empty()) {
        // The break is written here for the HTML part whatever the message's own type, and so
        // write_body_add is told to leave its own out.
        write_lines(m_.line_break, true, nullptr);
        write_body_add(false);
    }
    collect_ = nullptr;
    const text_part_form form = text_part_encode(html, !s_.no_quoted_printable);
    std::string h = "\r\n--" + b + "\r\n";
    h += text_part_header("text/html", form);
    h += "\r\n";
    smtp_->data(h, &copy_);
    smtp_->data(form.body, &copy_);
    // Closes the alternative level only; when there is a mixed level around it, that stays open
    // for forwarded parts and uploads.
    smtp_->data("\r\n--" + b + "--\r\n", &copy_);
}

// The named parts of the forwarded message, under this message's boundary.
void sender_run::write_forwarded() {
    if (!m_.forward || !m_.forward->next_line) return;
    const forward_source& f = *m_.forward;
    auto seen = [&] { return f.boundary_seen ? f.boundary_seen() : false; };
    bool header = true, named = false, in_part = false;
    std::vector<std::string> pending;
    std::string out;
    auto put = [&](std::string_view line) { out.append(line).append("\r\n"); };
    while (std::optional<std::string> line = f.next_line()) {
        if (line->empty() && header) header = false;  // handled below as a body line
        if (header) {
            // Header lines are offered to the source first, so it can learn the boundaries that
            // boundary_check recognises later.
            if (f.boundary_add) f.boundary_add(*line);
            // Before the first boundary these are the forwarded message's own headers, which are
            // not copied.
            if (!in_part) continue;
            if (!named && line->find("name=") != std::string::npos) {
                named = true;
                for (const std::string& p : pending) out += p;
                pending.clear();
            }
            if (named) {
                put(*line);
            } else if (pending.size() >= forward_pending_max) {
                report_debugf("forward_attachments: too many headers, filename not found, skipping attachment (%.300s)\n",
                              line->c_str());
            } else {
                pending.push_back(*line + "\r\n");
            }
            continue;
        }
        if (f.boundary_check && f.boundary_check(*line)) {
            header = true;
            in_part = true;
            named = false;
            // The part is opened with this message's boundary instead of its old one. The
            // delimiter waits with the headers, so a dropped part leaves no empty part behind.
            pending.assign(1, "\r\n--" + boundary_ + "\r\n");
            continue;
        }
        // The blank line that ended the header also comes through here, so a copied part keeps the
        // separator between header and body.
        if (seen() && in_part && named) put(*line);
        // Sent in batches, so a large forwarded message is not held in memory whole.
        if (out.size() >= smtp_out_buffer) {
            smtp_->data(out, &copy_);
            out.clear();
        }
    }
    if (!out.empty()) smtp_->data(out, &copy_);
    // The closing delimiter must come after the last part, so it is left to write_uploads when
    // files follow.
    if (to_send_.empty()) close_mixed();
}

void sender_run::close_mixed() {
    if (!multipart_mixed_ || mixed_closed_) return;
    smtp_->data("\r\n--" + boundary_ + "--\r\n", &copy_);
    mixed_closed_ = true;
}

// Writes each upload as a base64 part. Needs multipart_mixed_ set, which run does whenever
// to_send_ is not empty. The part's header is already sent when the file is opened, so a file that
// cannot be read abandons the whole message rather than leaving an empty attachment.
int sender_run::write_uploads() {
    for (std::size_t i = 0; i < to_send_.size(); ++i) {
        const outgoing_upload& u = to_send_[i];
        const std::string type = header_value_clean(u.type.empty() ? std::string("text/plain") : u.type);
        const std::string name = header_value_clean(stored_text_utf8(base_name(u.client_name)));
        std::string h = "\r\n--" + boundary_ + "\r\n";
        h += "Content-Type: " + type + name_param(name, "utf-8") + "\r\n";
        h += "Content-Transfer-Encoding: base64\r\n\r\n";
        smtp_->data(h, &copy_);
        int fd = ::open(u.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            note(send_text_of("temp attach file problem %s %s\n", {send_arg_outside(u.path), send_arg_inside(std::strerror(errno))}));
            return 1;
        }
        if (report_log_word("base64")) report_debugf("attach file %d (%s) base64\n", u.slot, u.path.c_str());
        // Closes the descriptor at every way out of this round of the loop, the early returns
        // included.
        std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* p) { ::close(*p); });
        std::string buf(base64_chunk * 1024, '\0');
        std::string carry;  // bytes short of a whole line
        std::string wire;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                note(send_text_of("temp attach file problem %s %s\n", {send_arg_outside(u.path), send_arg_inside(std::strerror(errno))}));
                return 1;
            }
            carry.append(buf.data(), static_cast<std::size_t>(n));
            const bool end = n == 0;
            std::size_t pos = 0;
            wire.clear();
            // Encodes whole chunks and keeps the remainder in carry for the next read; the short
            // chunk waits for the end of the file, so padding cannot appear in the middle. If a
            // read leaves one chunk and 5 bytes, one line is sent and the 5 bytes go before the
            // next data.
            while (carry.size() - pos >= base64_chunk || (end && pos < carry.size())) {
                std::size_t len = std::min(base64_chunk, carry.size() - pos);
                wire += sencode_base64(std::string_view(carry).substr(pos, len), static_cast<int>(sencode_base64_buffer));
                wire += "\r\n";
                pos += len;
            }
            carry.erase(0, pos);
            if (!smtp_->data_raw(wire, &copy_)) {
                send_debug("Socket write failed\n");
                return 2;
            }
            if (end) break;
        }
        any_upload_sent_ = true;
        if (report_log_word("base64")) report_debugf("Removing %s %d\n", u.path.c_str(), u.slot);
        ::unlink(u.path.c_str());
    }
    // Runs without uploads too: it does nothing if the forwarded parts already closed the level,
    // and closes it when the forward had no lines to read.
    close_mixed();
    // Reports a failed write of any earlier part as well, also when there was no upload.
    return smtp_->write_failed() ? 2 : 0;
}

// Reads the signature file whole and sends it last, as it stands; a file that cannot be opened
// adds nothing and does not stop the send.
void sender_run::write_pgp_sig() {
    if (!m_.addpgp || m_.pgp_sig_path.empty()) return;
    std::string text;
    if (!file_lines(m_.pgp_sig_path, [&](std::string_view l) { text.append(l).append("\n"); })) return;
    if (!text.empty()) smtp_->data(text, &copy_);
}

send_result sender_run::run() {
    // Declared before anything can return, so the upload files are removed on every outcome.
    upload_cleanup cleanup{m_.uploads};
    // Worked on as a copy: the message's own counter stays as it was, and the caller takes the new
    // value from the result.
    r_.counter = m_.counter;
    now_ = m_.now ? m_.now : std::time(nullptr);
    to_send_ = uploads_to_send(m_.uploads, m_.max_attach_kb, r_.notes);

    // The recipient texts.
    read_recipients(m_.to, "", to_);
    // A To field still holding its label "To", in any letter case, is treated as not filled in. Cc
    // and Bcc labels merely count as empty.
    if (to_.empty() || ascii_iequal(to_, "to"))
        return fail(send_status::no_recipient, send_text_of("To: must be specified\n"));
    read_recipients(m_.cc, "cc", cc_);
    read_recipients(m_.bcc, "bcc", bcc_);

    // The body, encrypted when asked for.
    body_ = m_.message;
    // Wrapped before encryption, because wrapping afterwards would change the sealed text.
    do_wrap(body_, s_.wrap_width, m_.html_editor);
    if (m_.encrypt) {
        std::string why;
        // Without an encryption hook the result is empty, so the send fails instead of going out
        // unencrypted.
        std::optional<std::string> sealed = h_.encrypt_body ? h_.encrypt_body(body_, why) : std::nullopt;
        if (!sealed) return fail(send_status::encrypt_failed, send_text_of("Unable to encrypt message %s\n", {send_arg_outside(why)}));
        if (sealed->empty()) return fail(send_status::encrypt_failed, send_text_of("Encrypted message was blank?\n"));
        body_ = *sealed;
        // No engine encrypts files: uploads are never sent in the clear.
        if (!to_send_.empty())
            return fail(send_status::encrypt_failed, send_text_of("Unable to encrypt data %s\n", {send_arg_outside("")}));
    }
    // Decided before the envelope, as the MIME header, the HTML part and the closing delimiter all
    // depend on it. A forward counts even if none of its parts turns out to have a name.
    multipart_mixed_ = !to_send_.empty() || m_.forward.has_value();
    boundary_ = m_.boundary;
    if (boundary_.empty()) {
        char hex[32];
        // The time in hex ends the boundary: a time of 255 gives "-=_", the host name and "ff".
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(now_));
        boundary_ = "-=_" + tcp_hostname() + hex;
    }
    alt_boundary_ = boundary_ + "_alt";

    // The envelope: greeting, HELO or AUTH, MAIL, RCPT, DATA, the message, ".", QUIT.
    envelope_options o;
    o.auth = t_.auth;
    o.fix_from = s_.fix_from;
    o.valid_to = s_.valid_to;
    o.max_sends = s_.max_sends;
    // A negative day means the caller gave none, and the local day is used.
    o.today = m_.today >= 0 ? m_.today : local_day_of_year();
    const envelope_result e = envelope_run(t_, m_.sender, o, r_.counter, *this);
    r_.replies = e.replies;
    // The status and message were already set by failed() or recipients(), so r_ is returned as it
    // is.
    if (!e.sent) return r_;
    // The message was accepted before QUIT, so a bad reply to QUIT is noted without changing the
    // status.
    if (!e.bye.ok()) r_.error_var = e.bye.line;
    if (!m_.copy_path.empty() && copy_ok_) {
        copy_.keep();
        r_.copy = send_result::copy_info{copy_.path(), lines_, any_upload_sent_};
    }
    r_.status = send_status::sent;
    return r_;
}

// Every recipient of the message, completed.
bool sender_run::recipients(envelope_recipients& out) {
    const outgoing_sender& snd = m_.sender;
    fix_local_result done = fix_local(to_, snd.mail_domain, h_.alias);
    if (!done.note.empty()) report_debug(done.note);
    r_.h_to = done.text;
    h_to_encoded_ = enc(done.text);
    out.to = recipient_addresses(done.text, encode_);
    if (out.to.empty()) {
        fail(send_status::no_valid_to, send_text_of("No valid to addresses %s\n", {send_arg_outside(r_.h_to)}));
        return false;
    }
    if (!cc_.empty()) {
        cc_done_ = fix_local(cc_, snd.mail_domain, h_.alias).text;
        out.cc = recipient_addresses(cc_done_, encode_);
    }
    r_.h_cc = cc_done_;
    if (!bcc_.empty()) out.bcc = recipient_addresses(fix_local(bcc_, snd.mail_domain, h_.alias).text, encode_);
    // The sender's copy goes in its own list, which lets a refusal of it be told apart from a
    // refused To address.
    if (m_.autocc)
        out.self = recipient_addresses(
            fix_local(text_drop_quoted(snd.from_address, recipient_text_max), snd.mail_domain, h_.alias).text, encode_);
    return true;
}

void sender_run::before_data() { send_debug("r_send: send data"); }

bool sender_run::write(smtp_session& smtp) {
    smtp_ = &smtp;
    if (!m_.copy_path.empty()) copy_.open(m_.copy_path);
    write_headers();
    std::string text;
    // The body, signature and added text are gathered as one part first, because the MIME header
    // names the encoding chosen from all of it.
    collect_ = &text;
    write_lines(body_, true, &lines_);
    write_signature();
    write_body_add(true);
    collect_ = nullptr;
    const text_part_form form = text_part_encode(text, !s_.no_quoted_printable);
    write_mime_header(form);
    smtp_->data(form.body, &copy_);
    write_html_part();
    write_forwarded();
    // A result of 1 abandons the message, and the last reply is kept for the failure text. After 2
    // the function still returns true, and the outcome is settled by the reply to the final ".".
    int up = write_uploads();
    if (up == 1) {
        last_reply_ = smtp.received().empty() ? std::string() : smtp.received().back();
        return false;
    }
    if (up == 0) write_pgp_sig();
    copy_ok_ = copy_.close();
    return true;
}

}  // namespace

// A filled-in `to` wins over the list choice. An entry starting with "(" is a label and not an
// address, so "(choose)" with an empty `to` gives an empty text.
std::string pick_to_text(std::string_view tolist, std::string_view to) {
    std::string text(tolist);
    if (!text.empty() && text[0] == '(') text = std::string(to);
    if (!to.empty()) text = std::string(to);
    return text;
}

std::vector<outgoing_upload> uploads_to_send(const std::vector<outgoing_upload>& uploads, int max_kb,
                                             std::vector<send_text>& notes) {
    std::vector<outgoing_upload> out;
    long long total = 0;
    for (const outgoing_upload& u : uploads) {
        if (u.path.empty()) continue;
        struct stat st {};
        if (::stat(u.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Added before the later tests, so skipped files count towards the total too. With a limit
        // of 100, files of 60 and 50 kbytes reach 110 and the second is refused; a third of 10
        // then reaches 120 and is refused as well. A limit of 0 means none.
        total += st.st_size;
        // A file this small is left out without a note to the user.
        if (static_cast<std::size_t>(st.st_size) < upload_min_bytes) continue;
        if (max_kb != 0 && total / 1024 > max_kb) {
            send_text t = send_text_of("E19: Attach file %d (%s) %d kbytes too large to send\n",
                                  {send_arg_number(u.slot), send_arg_outside(base_name(u.client_name)), send_arg_number(static_cast<long>(st.st_size / 1024))});
            t.error_log = true;
            notes.push_back(std::move(t));
            ::unlink(u.path.c_str());
            continue;
        }
        send_debug(format_string("attach file %d (%s) %lld bytes\n", u.slot, u.path.c_str(),
                                 static_cast<long long>(st.st_size)));
        out.push_back(u);
    }
    return out;
}

std::optional<std::string> tmp_encode_path(std::string_view dir, send_text& problem) {
    std::string d(dir);
    path_slashes(d);
    std::string path = (d.empty() ? std::string() : d + "/") + "teXXXXXX.tmp";
    // The 4 is the length of ".tmp", which mkstemps leaves alone while it fills in the X
    // characters before it. The file exists and is empty on return, and the caller must remove it.
    int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) {
        problem = send_text_of("temp file problem %s %s\n", {send_arg_outside(path), send_arg_inside(std::strerror(errno))});
        return std::nullopt;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return path;
}

// Builds the same lines a send would, with default settings, and measures them. Lines are split at
// CR LF, so a folded header is judged piece by piece and the line end itself is not counted.
bool sender_headers_fit(std::string_view real_name, std::string_view from_address) {
    outgoing_sender snd;
    snd.real_name = std::string(real_name);
    snd.from_address = std::string(from_address);
    outgoing_settings s;
    s.poplist_reply = true;  // the Sender line with the address too
    const auto enc = [&s](std::string_view raw) {
        std::string out;
        encode_rfc1522(header_value_clean(raw), out, rfc1522_options{s.wrap_width});
        return out;
    };
    const std::string h = sender_lines(snd, s, enc);
    for (std::size_t start = 0; start < h.size();) {
        std::size_t end = h.find("\r\n", start);
        if (end == std::string::npos) end = h.size();
        if (end - start > smtp_line_octets_max) return false;
        start = end + 2;
    }
    return true;
}

send_result send_mail(const outgoing_message& m, const outgoing_settings& s, const smtp_target& t,
                      const send_hooks& h) {
    sender_run run(m, s, t, h);
    return run.run();
}
