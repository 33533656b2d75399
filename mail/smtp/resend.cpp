#include "mail/smtp/resend.h"

#include "lib/charset.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/tcp.h"
#include "mail/message/mime_boundary.h"
#include "mail/message/rfc2047.h"
#include "mail/smtp/envelope.h"
#include "mail/smtp/smtp_session.h"
#include "mail/smtp/smtp_wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* preamble = "This is a multi-part message in MIME format.";




// A header value from a message, decoded: every control byte but TAB
// becomes a blank, so no decoded text can add a header line.
std::string decoded_value(std::string_view raw) {
    std::string v = hdr_decode(raw);
    for (char& c : v)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    return v;
}

// The value after "name:" with leading blanks dropped.
std::string value_after_colon(std::string_view line) {
    std::size_t colon = line.find(':');
    std::string_view v = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    return std::string(v);
}

// The lines of a text split at CR LF, CR or LF; a line end at the very end
// gives no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return out;
}

// One header line of the stored message, kept for the copy.
enum class hkind { plain, mime_version, content_type, transfer_encoding };
struct header_group {
    hkind kind = hkind::plain;
    std::vector<std::string> lines;  // the line and its continuations
};

// The stored message as a builder on the envelope.
class resend_run : public envelope_message {
public:
    resend_run(std::string_view text, resend_user& u, const resend_request& rq, const resend_sender& who,
               const resend_settings& s, const smtp_target& t, const resend_hooks& h)
        : text_(text), rq_(rq), who_(who), s_(s), t_(t), h_(h), u_(u) {}
    resend_result run();

private:
    std::string enc(std::string_view raw) const {
        std::string out;
        encode_rfc1522(header_value_clean(raw), out, rfc1522_options{s_.out.wrap_width});
        return out;
    }
    // Ends the resend with its message.
    void fail(send_text msg) {
        r_.sent = false;
        r_.message = std::move(msg);
    }
    std::string recipients(std::string_view raw, std::string_view placeholder);
    // The envelope's side.
    void before_hello() override { report_debug("r_forward, helo\n"); }
    bool recipients(envelope_recipients& out) override;
    void counted(const send_counter& c) override;
    void before_rcpt(const std::string& addr, rcpt_kind kind) override;
    void before_data() override;
    bool write(smtp_session& smtp) override;
    void failed(const envelope_failure& f) override;
    void read_header(std::vector<std::string_view>& lines, std::size_t& body_start);
    std::string from_lines() const;

    // The user's values changed: the owner keeps them.
    void changed() {
        if (h_.changed) h_.changed(u_);
    }

    std::string_view text_;
    const resend_request& rq_;
    const resend_sender& who_;
    const resend_settings& s_;
    const smtp_target& t_;
    const resend_hooks& h_;
    resend_user& u_;
    resend_result r_;
    std::time_t now_ = 0;
    std::string boundary_;
    std::string to_done_, cc_done_;
    mime_boundaries boundaries_;
    bool myfrom_ = false;
    bool alternative_ = false;
    bool odd_flags_ = false;
    std::string old_subject_;
    std::vector<header_group> header_;
    std::string transfer_encoding_;  // the message's own, lower-cased
};

std::string resend_run::recipients(std::string_view raw, std::string_view placeholder) {
    recipient_text t = recipient_text_read(raw);
    if (t.cut)
        r_.notes.push_back(send_text_of("Too many entries in to field - truncating at %d characters",
                                   {send_arg_number(static_cast<long>(recipient_text_max))}, false));
    if (ascii_iequal(t.text, placeholder)) t.text.clear();
    return t.text;
}

void resend_run::before_rcpt(const std::string& addr, rcpt_kind) {
    if (u_.autoadd && h_.recent_add && h_.recent_add(addr)) changed();
    if (u_.autoadda && h_.book_add) h_.book_add(addr);
}

void resend_run::failed(const envelope_failure& f) {
    const std::string& line = f.reply.line;
    switch (f.step) {
    case envelope_step::connect:
        fail(send_text_of("Cannot connect to SMTP host (%s): Error %d:%s",
                          {send_arg_outside(t_.host), send_arg_number(f.lookup_failed ? 1 : 0),
                           send_arg_inside(std::strerror(f.connect_errno))}));
        break;
    case envelope_step::greeting: fail(send_text_of("didn't like open response (%s)", {send_arg_outside(line)}, false)); break;
    case envelope_step::hello: fail(send_text_of("didn't like helo response (%s)", {send_arg_outside(line)}, false)); break;
    case envelope_step::mail_from: fail(send_text_of("didn't like from resposne (%s)", {send_arg_outside(line)}, false)); break;
    case envelope_step::limit:
        fail(send_text_of("send failed not allowed > %d messages in 1 day", {send_arg_number(s_.out.max_sends)}, false));
        break;
    case envelope_step::address:
        switch (f.kind) {
        case rcpt_kind::to: fail(send_text_of("W6: Send failed: invalid to address %s\n", {send_arg_outside(f.address)})); break;
        case rcpt_kind::cc: fail(send_text_of("W8: Send failed: invalid to address %s\n", {send_arg_outside(f.address)})); break;
        default: fail(send_text_of("Send failed: invalid to address %s", {send_arg_outside(f.address)}, false));
        }
        break;
    case envelope_step::rcpt:
        switch (f.kind) {
        case rcpt_kind::to: fail(send_text_of("W7: Didn't like to address %s\n", {send_arg_outside(f.address)})); break;
        case rcpt_kind::self:
            fail(send_text_of("auto cc to sender %s failed %s", {send_arg_outside(f.address), send_arg_outside(line)}, false));
            break;
        default: fail(send_text_of("W7: Didn't like to addr %s\n", {send_arg_outside(f.address)}));
        }
        break;
    case envelope_step::data: fail(send_text_of("smtp error %s", {send_arg_outside(line)}, false)); break;
    case envelope_step::body:
    case envelope_step::end_data: fail(send_text_of("%s", {send_arg_outside(line)}, false)); break;
    }
}

std::string resend_run::from_lines() const {
    std::string h;
    const std::string own = who_.mailbox + "@" + who_.mail_domain;
    if (s_.out.fix_from) {
        h += header_line("From", header_value_clean(own));
    } else if (!u_.real_name.empty() && who_.from_address.find('<') == std::string::npos) {
        h += header_line("From", quoted_param(enc(u_.real_name)) + " <" + enc(who_.from_address) + ">");
    } else {
        h += header_line("From", enc(who_.from_address));
    }
    if (!s_.out.no_sender)
        h += header_line("Sender", s_.out.poplist_reply ? enc(who_.from_address) : header_value_clean(own));
    return h;
}

void resend_run::read_header(std::vector<std::string_view>& lines, std::size_t& body_start) {
    const bool note = !rq_.note.empty();
    bool dropping = false;   // the header being continued was dropped or replaced
    bool in_subject = false;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.empty()) {
            ++i;
            break;
        }
        boundaries_.add(l);
        if (l.front() == ' ' || l.front() == '\t') {
            if (dropping) {
                if (in_subject) old_subject_ += std::string(l);
                continue;
            }
            if (header_.empty()) header_.emplace_back();
            header_.back().lines.emplace_back(l);
            if (header_.back().kind == hkind::transfer_encoding) transfer_encoding_ += ascii_lower(l);
            continue;
        }
        dropping = false;
        in_subject = false;
        auto drop = [&] { dropping = true; };
        if (ascii_istarts(l, "subject:")) {
            old_subject_ = value_after_colon(l);
            in_subject = true;
            drop();
            continue;
        }
        if (ascii_istarts(l, "message-id:") || ascii_istarts(l, "Status:") || ascii_istarts(l, "X-UIDL:") ||
            ascii_istarts(l, "Tqflags:") || ascii_istarts(l, "Delivered-To:") ||
            (odd_flags_ && ascii_istarts(l, "Received:"))) {
            drop();
            continue;
        }
        if (myfrom_ && (ascii_istarts(l, "To:") || ascii_istarts(l, "Date:") || ascii_istarts(l, "Reply:") ||
                        ascii_istarts(l, "Reply-to:") || ascii_istarts(l, "Sender:") || ascii_istarts(l, "CC:"))) {
            drop();
            continue;
        }
        if (note && ascii_istarts(l, "content-type:")) {
            const std::string low = ascii_lower(l);
            if (low.find("multipart/alt") != std::string::npos) {
                alternative_ = true;
                drop();
                continue;
            }
            if (low.find("multipart") != std::string::npos) {
                drop();
                continue;
            }
        }
        if (myfrom_ && ascii_istarts(l, "from:")) {
            header_group g;
            g.lines.push_back(from_lines());  // already whole CRLF lines
            header_.push_back(std::move(g));
            drop();
            continue;
        }
        header_group g;
        if (ascii_istarts(l, "mime-version:"))
            g.kind = hkind::mime_version;
        else if (ascii_istarts(l, "content-type:"))
            g.kind = hkind::content_type;
        else if (ascii_istarts(l, "content-transfer-encoding:")) {
            g.kind = hkind::transfer_encoding;
            transfer_encoding_ = ascii_lower(value_after_colon(l));
        }
        g.lines.emplace_back(l);
        header_.push_back(std::move(g));
    }
    body_start = i;
}

resend_result resend_run::run() {
    now_ = h_.now ? h_.now : std::time(nullptr);
    boundary_ = h_.boundary;
    if (boundary_.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(now_));
        boundary_ = "-=_" + tcp_hostname() + hex;
    }
    odd_flags_ = rq_.flags && !rq_.flags->empty() && (std::strtol(rq_.flags->c_str(), nullptr, 10) & 1) != 0;

    // The envelope on a connection of its own; the resend greets with HELO.
    report_debugf("Open smtp host %s\n", t_.host.c_str());
    envelope_options o;
    o.private_connection = true;
    o.fix_from = s_.out.fix_from;
    o.valid_to = s_.out.valid_to;
    o.max_sends = s_.out.max_sends;
    o.today = local_day_of_year();
    send_counter counter{u_.sends, u_.send_day};
    const envelope_result e = envelope_run(t_, who_, o, counter, *this);
    r_.replies = e.replies;
    if (!e.sent) return r_;
    r_.sent = true;
    if (!e.bye.ok()) r_.message = send_text_of("%s", {send_arg_outside(e.bye.line)}, false);
    return r_;
}

bool resend_run::recipients(envelope_recipients& out) {
    const std::string to = recipients(rq_.to, "to");
    fix_local_result done = fix_local(to, who_.mail_domain, h_.alias);
    if (!done.note.empty()) report_debug(done.note);
    to_done_ = recipient_text_read(done.text).text;
    if (to_done_.empty()) {
        fail(send_text_of("To: must be specified"));
        return false;
    }
    if (!u_.known) {
        fail(send_text_of("Forwarding failed"));
        return false;
    }
    r_.h_to = to_done_;
    const header_encoder encode = [this](std::string_view v) { return enc(v); };
    out.to = recipient_addresses(to_done_, encode);
    if (const std::string cc = recipients(rq_.cc, "cc"); !cc.empty()) {
        cc_done_ = fix_local(cc, who_.mail_domain, h_.alias).text;
        out.cc = recipient_addresses(cc_done_, encode);
    }
    r_.h_cc = cc_done_;
    if (const std::string bcc = recipients(rq_.bcc, "bcc"); !bcc.empty())
        out.bcc = recipient_addresses(fix_local(bcc, who_.mail_domain, h_.alias).text, encode);
    if (u_.autocc)
        out.self = recipient_addresses(
            fix_local(text_drop_quoted(who_.from_address, recipient_text_max), who_.mail_domain, h_.alias).text, encode);
    return true;
}

// The counter is kept in the user's settings whatever the outcome.
void resend_run::counted(const send_counter& c) {
    if (c.sends != u_.sends || c.send_day != u_.send_day) {
        u_.sends = c.sends;
        u_.send_day = c.send_day;
        changed();
    }
}

// Resend as the user: the form's box is stored; the automatic resends
// leave the stored setting alone.
void resend_run::before_data() {
    myfrom_ = u_.v_myfrom != 0;
    if (!rq_.keep_from) {
        if (rq_.v_myfrom_form) {
            u_.v_myfrom = *rq_.v_myfrom_form ? 1 : 0;
            myfrom_ = *rq_.v_myfrom_form;
        } else {
            myfrom_ = false;
        }
        changed();
        if (h_.write_settings) h_.write_settings();
    }
}

bool resend_run::write(smtp_session& smtp) {
    const std::string& note = rq_.note;
    const std::string& boundary = boundary_;
    const std::time_t now = now_;
    const std::string& to_done = to_done_;
    const std::string& cc_done = cc_done_;
    // The stored message, its header first.
    std::vector<std::string_view> lines = split_lines(text_);
    std::size_t body = 0;
    read_header(lines, body);
    const std::optional<std::string_view> first = boundaries_.get(0);
    const bool has_boundary = first.has_value();
    const std::string own_value = has_boundary ? std::string(first->substr(2)) : std::string();
    // A single-part base64 body cannot take a note in front: the message
    // becomes the second part of a new multipart message.
    const bool wrap_single = !note.empty() && !has_boundary && transfer_encoding_.find("base64") != std::string::npos;
    const bool mime_layout = !note.empty() && (has_boundary || wrap_single);
    const bool own_layout = has_boundary && s_.disable_message_part;

    std::string h;
    std::string moved;  // the message's own type lines, for the second part
    for (const header_group& g : header_) {
        if (mime_layout && g.kind == hkind::mime_version) continue;
        const bool move = wrap_single && (g.kind == hkind::content_type || g.kind == hkind::transfer_encoding);
        for (const std::string& l : g.lines) {
            std::string& out = move ? moved : h;
            if (l.ends_with("\r\n"))
                out += l;  // a replaced From with its Sender line
            else
                out += l + "\r\n";
        }
    }

    // The new header lines.
    std::string subject = rq_.subject.substr(0, resend_subject_max);
    if (ascii_iequal(subject, lang_get(fwd_from_message)) || subject.empty())
        subject = old_subject_;
    else if (subject == lang_get(fwd_fwd_from_message))
        subject = "Fwd: " + old_subject_;
    // Decoded values go out in UTF-8 encoded words.
    h += header_line("Subject", enc(decoded_value(subject)));
    h += header_line("Resent-to", enc(decoded_value(to_done)));
    if (myfrom_) h += header_line("To", enc(decoded_value(to_done)));
    if (!cc_done.empty()) h += header_line("Resent-cc", enc(decoded_value(cc_done)));
    // A resend always names who resent it: the user's sender address when the caller gave none.
    h += header_line("Resent-from", enc(decoded_value(rq_.resent_from.empty() ? who_.from_address : rq_.resent_from)));
    h += header_line(myfrom_ ? "Date" : "Resent-date", header_value_clean(mail_date("", s_.out.timezone, now)));
    message_id_counter local_ids;
    message_id_counter& ids = h_.ids ? *h_.ids : local_ids;
    h += header_line("Message-id", header_value_clean(make_message_id(now, ::getpid(), ids, who_.mail_domain)));
    if (rq_.flags && !rq_.flags->empty()) {
        if (odd_flags_) h += header_line("X-Child-To", header_value_clean(s_.login_name));
        h += header_line("Tqflags", header_value_clean(*rq_.flags));
    }
    if (mime_layout) {
        h += "MIME-Version: 1.0\r\n";
        h += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + (own_layout ? own_value : boundary) + "\"\r\n";
    }
    h += "\r\n";
    smtp.data(h);

    // The note.
    std::size_t next = body;
    if (!note.empty()) {
        bool qp = false;
        if (mime_layout)
            qp = !text_is_plain(note);
        else
            qp = transfer_encoding_.find("quoted-printable") != std::string::npos;
        std::string n;
        if (mime_layout) {
            n += std::string(preamble) + "\r\n\r\n";
            n += (own_layout ? std::string(*first) : "--" + boundary) + "\r\n";
            if (qp)
                n += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n";
            else
                n += "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n";
            n += "\r\n";
        }
        std::string wrapped = mime_layout ? stored_text_utf8(note) : note;  // the note part is labelled UTF-8
        do_wrap(wrapped, s_.out.wrap_width, false);
        for (std::string_view l : split_lines(wrapped)) {
            report_debugf("Note line: %s\n", std::string(l).c_str());
            n += (qp ? qp_encode(l) : std::string(l)) + "\r\n";
        }
        n += lang_get(mime_layout ? fwd_next_section : fwd_follows) + "\r\n\r\n";
        if (own_layout) {
            while (next < lines.size() && !lines[next].starts_with(*first)) {
                report_debugf("Bsearch: %s\n", std::string(lines[next]).c_str());
                ++next;
            }
        } else if (mime_layout) {
            n += "--" + boundary + "\r\n";
            if (wrap_single)
                n += moved + "\r\n";
            else
                n += "Content-Type: multipart/" + std::string(alternative_ ? "alternative" : "mixed") +
                     ";\r\n\tboundary=\"" + own_value + "\"\r\n\r\n";
        }
        smtp.data(n);
    }

    // The body.
    std::string out;
    for (std::size_t i = next; i < lines.size(); ++i) {
        out.append(lines[i]).append("\r\n");
        if (out.size() >= smtp_out_buffer) {
            smtp.data(out);
            out.clear();
        }
    }
    if (mime_layout && !own_layout) out += "--" + boundary + "--\r\n";
    if (!out.empty()) smtp.data(out);

    return true;
}

}  // namespace

resend_result resend_message(std::string_view text, resend_user& user, const resend_request& rq,
                             const resend_sender& who, const resend_settings& s, const smtp_target& t,
                             const resend_hooks& h) {
    resend_run run(text, user, rq, who, s, t, h);
    return run.run();
}
