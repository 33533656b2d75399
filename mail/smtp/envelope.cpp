/*
 * Carries one message through an SMTP conversation: the driver's run sends the commands in order
 * and stops at the first reply that is not ok. Between commands it calls the message builder for
 * the recipients, the notices and the DATA text. Failures go through fail, which ends the
 * connection, stores the reply lines and then tells the builder; quit_only is the way out when the
 * builder already holds its own failure.
 */
#include "mail/smtp/envelope.h"

#include "lib/codecs.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/message/mail_format.h"

#include <cerrno>
#include <utility>

namespace {

void send_debug(const std::string& text) {
    if (report_log_word("send")) report_debug(text);
}

// EHLO with the domain, then AUTH LOGIN when the server offers it: true
// when the server accepted the credentials. Debug lines tell why not.
bool auth_login(smtp_session& smtp, std::string_view domain, std::string_view user, std::string_view password) {
    smtp_reply ehlo = smtp.command("ehlo " + std::string(domain));
    bool advertised = false, login = false;
    for (const std::string& raw : ehlo.lines) {
        // Lower-cased so that the keyword is found in any letter case. The two flags gather over
        // all reply lines, so it does not matter which line names the mechanism.
        std::string l = raw.substr(0, ehlo_line_max);
        text_downcase(l);
        if (l.find("auth ") != std::string::npos || l.find("auth=") != std::string::npos) {
            advertised = true;
            if (l.find("login") != std::string::npos) login = true;
        }
    }
    if (ehlo.status < 200 || ehlo.status > 299) {
        send_debug(format_string("smtp_auth: ehlo failed status %d\n", ehlo.status));
        return false;
    }
    if (!advertised) {
        send_debug("smtp_auth: smtp server didn't return auth information\n");
        return false;
    }
    if (!login) {
        send_debug("smtp_auth: smtp doesn't support auth plain\n");
        return false;
    }
    // SASL mechanism names are upper case; servers may refuse "login".
    smtp_reply r = smtp.command("auth LOGIN");
    // A reply below 300 ends the exchange with success, one from smtp_status_fail up with failure,
    // and one in between is a prompt to answer. The round limit stops a server that keeps
    // prompting.
    for (int round = 0;; ++round) {
        if (r.status == 0) {
            send_debug(format_string("smtp_auth: auth login, failed response (%.200s)\n", r.line.c_str()));
            return false;
        }
        if (r.status < 300) {
            send_debug(format_string("smtp_auth: auth login, smtp server told us we're done authenticating (%.200s)\n",
                                     r.line.c_str()));
            return true;
        }
        if (r.status >= static_cast<int>(smtp_status_fail) || round >= auth_rounds_max) {
            send_debug(format_string("smtp_auth: auth login, failed response (%.200s)\n", r.line.c_str()));
            return false;
        }
        // Skips the status code and its separator: in "334 " these are four characters. A shorter
        // line leaves an empty prompt, which is answered with "*" below.
        std::string prompt = b64_decode_str(r.line.size() > 4 ? std::string_view(r.line).substr(4, 502) : "");
        text_downcase(prompt);
        std::string answer;
        // Servers word the prompts differently ("Username:", "User Name").
        if (prompt.find("user") != std::string::npos) {
            answer = sencode_base64(user, static_cast<int>(auth_answer_buffer));
        } else if (prompt.find("pass") != std::string::npos) {
            answer = sencode_base64(password, static_cast<int>(auth_answer_buffer));
        } else {
            send_debug(format_string("smtp_auth: server requested extra auth information (%.200s)\r\n",
                                     prompt.c_str()));
            // "*" cancels an AUTH exchange; the server's reply to it is judged at the top of the
            // next round.
            answer = "*";
        }
        r = smtp.secret(answer);
        if (smtp.write_failed()) return false;
    }
}

// QUIT and its reply; the connection is closed after it.
smtp_reply quit(smtp_session& smtp) {
    smtp_reply r = smtp.command("quit");
    smtp.close();
    return r;
}

class envelope_driver {
public:
    envelope_driver(const smtp_target& t, const outgoing_sender& sender, const envelope_options& o,
                    send_counter& counter, envelope_message& m)
        : t_(t), sender_(sender), o_(o), counter_(counter), m_(m) {}
    envelope_result run();

private:
    // Ends the envelope at a failure; a server that gave a real reply (or
    // none was awaited) gets QUIT, a made-up reply closes the connection.
    envelope_result& fail(envelope_failure f) {
        // The connection is ended first, so a builder must not expect to use the session in its
        // failed().
        end(f.step == envelope_step::body || f.reply.made_up);
        m_.failed(f);
        return r_;
    }
    envelope_result& fail_reply(envelope_step step, smtp_reply rep) {
        envelope_failure f;
        f.step = step;
        f.reply = std::move(rep);
        return fail(std::move(f));
    }
    // Without a failure of the server's: QUIT.
    envelope_result& quit_only() {
        end(false);
        return r_;
    }
    void end(bool close_only) {
        if (smtp_.is_open()) {
            if (close_only)
                smtp_.close();
            else
                quit(smtp_);
        }
        r_.replies = smtp_.received();
    }
    // One recipient: the checks, then RCPT. false ends the envelope.
    bool rcpt(const std::string& addr, rcpt_kind kind);

    const smtp_target& t_;
    const outgoing_sender& sender_;
    const envelope_options& o_;
    send_counter& counter_;
    envelope_message& m_;
    smtp_session smtp_;
    envelope_result r_;
};

bool envelope_driver::rcpt(const std::string& addr, rcpt_kind kind) {
    // The self copy skips this notice, so the user's own address is not announced as a recipient.
    // The others are announced before the checks, so a refused address has been announced too.
    if (kind != rcpt_kind::self) m_.before_rcpt(addr, kind);
    envelope_failure f;
    f.step = envelope_step::address;
    f.kind = kind;
    f.address = addr;
    if (address_has_control(addr) || !valid_to_ok(addr, o_.valid_to)) {
        fail(std::move(f));
        return false;
    }
    smtp_reply rep = smtp_.command("rcpt to:" + addr_angle(addr));
    // The session would not send the line, so there is no server reply to report: the step stays
    // address and rep is left out of the failure.
    if (smtp_.refused()) {
        fail(std::move(f));
        return false;
    }
    if (rep.ok()) return true;
    f.step = envelope_step::rcpt;
    f.reply = std::move(rep);
    fail(std::move(f));
    return false;
}

envelope_result envelope_driver::run() {
    // Connection, greeting, HELO or AUTH.
    bool lookup_failed = false;
    const bool connected = o_.private_connection ? smtp_.connect_private(t_.host, t_.port, lookup_failed)
                                                 : smtp_.connect(t_.host, t_.port, lookup_failed);
    if (!connected) {
        envelope_failure f;
        // Read at once, before another call can change errno.
        f.connect_errno = errno;
        f.lookup_failed = lookup_failed;
        return fail(std::move(f));
    }
    smtp_reply rep = smtp_.greeting();
    if (!rep.ok()) return fail_reply(envelope_step::greeting, std::move(rep));
    m_.before_hello();
    const bool authed = o_.auth && auth_login(smtp_, t_.helo_domain, t_.auth_user, t_.auth_password);
    // A successful AUTH has already greeted the server with EHLO. A failed one does not end the
    // envelope: HELO follows on the same connection.
    if (!authed) {
        rep = smtp_.command("helo " + t_.helo_domain);
        if (!rep.ok()) return fail_reply(envelope_step::hello, std::move(rep));
    }

    // The envelope sender.
    rep = smtp_.command(o_.fix_from ? "mail from:<" + sender_.mailbox + "@" + sender_.mail_domain + ">"
                                    : "mail from:" + addr_angle(sender_.login_address));
    if (!rep.ok()) return fail_reply(envelope_step::mail_from, std::move(rep));

    // Every recipient, completed, counted whole before the first RCPT: the
    // daily limit takes the message whole or not at all.
    envelope_recipients to;
    if (!m_.recipients(to)) return quit_only();
    // Two To, one Cc and one self address count as 4. The counter is passed on before `over` is
    // looked at, so the builder gets it for a refused message too.
    const bool over = send_limit_check(counter_, o_.max_sends, o_.today, to.total());
    m_.counted(counter_);
    if (over) {
        envelope_failure f;
        f.step = envelope_step::limit;
        return fail(std::move(f));
    }
    // The self copy comes last, so it is asked for after the other recipients were accepted. When
    // rcpt returns false, fail has already run and r_ is complete.
    const std::pair<const std::vector<std::string>*, rcpt_kind> kinds[] = {
        {&to.to, rcpt_kind::to}, {&to.cc, rcpt_kind::cc}, {&to.bcc, rcpt_kind::bcc}, {&to.self, rcpt_kind::self}};
    for (const auto& [addrs, kind] : kinds)
        for (const std::string& a : *addrs)
            if (!rcpt(a, kind)) return r_;
    m_.before_data();

    // DATA, the message, the final ".".
    rep = smtp_.command("data");
    if (!rep.ok()) return fail_reply(envelope_step::data, std::move(rep));
    // Inside DATA a QUIT would be taken as message text, so an abandoned body closes the
    // connection instead; without the final "." the message stays incomplete for the server.
    if (!m_.write(smtp_)) {
        envelope_failure f;
        f.step = envelope_step::body;
        return fail(std::move(f));
    }
    rep = smtp_.end_data();
    if (!rep.ok()) return fail_reply(envelope_step::end_data, std::move(rep));
    // The message is already accepted here, so a bad reply to QUIT is kept in bye and leaves sent
    // true. The reply lines are copied afterwards to include QUIT's.
    r_.bye = quit(smtp_);
    r_.replies = smtp_.received();
    r_.sent = true;
    return r_;
}

}  // namespace

envelope_result envelope_run(const smtp_target& t, const outgoing_sender& sender, const envelope_options& o,
                             send_counter& counter, envelope_message& m) {
    envelope_driver d(t, sender, o, counter, m);
    return d.run();
}
