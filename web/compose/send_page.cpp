// The send command: the composed form, the user's settings and the site's
// settings turned into one outgoing message for the SMTP engine; its
// outcome turned into the page's messages, the daily counter and the
// sent copy filed into the copies folder; the confirmation page.
#include "web/compose/compose_handlers.h"
#include "web/compose/compose_page.h"

#include "lib/report.h"
#include "lib/strings.h"
#include "mail/store/folder_ops.h"
#include "mail/session/mail_session.h"
#include "mail/message/mail_format.h"
#include "mail/message/mime_boundary.h"
#include "mail/message/rfc2047.h"
#include "mail/store/msgbuf.h"
#include "mail/pgp/pgp_engine.h"
#include "mail/pop3/pop3.h"
#include "mail/core/smtp_config.h"
#include "mail/smtp/outgoing.h"
#include "mail/core/user_settings.h"
#include "web/abook/abook_request.h"
#include "web/abook/pick_lists.h"
#include "web/core/config.h"
#include "web/core/log.h"
#include "web/core/msg_show.h"
#include "web/core/output.h"
#include "web/core/paths.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/core/res_file.h"
#include "web/folders/folder_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/account.h"
#include "web/user/send_config.h"
#include "web/user/sender.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr std::string_view k_no_encryption = "(no encryption)";
constexpr std::string_view k_attach_again = "The attached files were not kept: attach them again";

// Every upload file of the request goes, however the send ends.
struct uploads_gone {
    request_context& ctx;
    // Runs at whichever return r_send takes, after send_mail has had its use of the temporary
    // files.
    ~uploads_gone() { uploads_remove(ctx); }
};

// A message of the engine to the page (web/core/msg_show.h).
std::string translated(request_context& ctx, const send_text& t) { return msg_page_text(ctx, t); }
void show_text(request_context& ctx, const send_text& t) { msg_show(ctx, t); }

// The slot number an upload's form item names: "attach" 0, "attach2".."attach4" 1..3; else the slot itself.
int upload_number(const request_context& ctx, int slot) {
    const std::string& item = upload_item(ctx, slot);
    if (item == "attach") return 0;
    // For "attach3" the length is 7 and item[6] is '3', so the result is '3' - '1' = 2. Names such
    // as "attach1" or "attach5" fail the range test and fall through to the slot's own index.
    if (item.size() == 7 && item.starts_with("attach") && item[6] >= '2' && item[6] <= '4') return item[6] - '1';
    return slot;
}

// The uploads of this request's own slots that carry a client file name.
std::vector<outgoing_upload> request_uploads(const request_context& ctx) {
    std::vector<outgoing_upload> out;
    for (int i = 0; i < upload_slot_count; ++i) {
        // A slot that is filled but has no client file name is left out. The vector can therefore
        // be shorter than the slot range, which is why each entry carries its own number instead
        // of relying on its position.
        if (!upload_filled(ctx, i) || upload_filename(ctx, i).empty()) continue;
        out.push_back({upload_number(ctx, i), upload_tmpname(ctx, i), upload_filename(ctx, i), upload_type(ctx, i)});
    }
    return out;
}

// The stored message whose named parts go with the mail, read from the
// message buffer with a boundary stack of its own.
struct forwarded_message {
    mail_session& ms;
    mime_boundaries boundaries;

    // The callbacks capture this object's address, so it must neither move nor be destroyed while
    // the returned source is in use. r_send meets this by keeping it on the heap until after
    // send_mail.
    forward_source source() {
        forward_source src;
        src.next_line = [this]() -> std::optional<std::string> {
            const char* line = msgbuf_next_line(ms);
            if (!line) return std::nullopt;
            std::string text(line);
            // An empty text ends the message only when the end flag is set as well; otherwise it
            // is a real blank line, such as the one between headers and body, and must be passed
            // on.
            if (text.empty() && ms.message.it.end) return std::nullopt;
            return text;
        };
        src.boundary_add = [this](std::string_view line) { boundaries.add(line); };
        src.boundary_check = [this](std::string_view line) { return boundaries.check(line).matched; };
        src.boundary_seen = [this] { return boundaries.size() > 0; };
        return src;
    }
};

// The PGP engine on the body: its text, or none with the engine's
// explanation. The body passes a work file in the user's directory and the
// engine writes into a fresh encoder file; both are removed.
std::optional<std::string> encrypt_body(request_context& ctx, std::string_view body, std::string& why) {
    const std::string dir = user_store_dir(users_of(ctx));
    const std::string work = dir + "/tmp.tmp";
    {
        // The enclosing braces close the stream, and so flush it, before the engine opens the file
        // by name. Truncation discards whatever an earlier run left under the same fixed name.
        std::ofstream f(work, std::ios::binary | std::ios::trunc);
        f << body;
        if (!f) {
            why = std::strerror(errno);
            ::unlink(work.c_str());
            return std::nullopt;
        }
    }
    // The configured temporary area wins; with none set, the encoder file goes into the work area.
    std::string area = ini_get(ctx.ini, setting::temp_area);
    if (area.empty()) area = workarea_path(ctx, "");
    send_text problem;
    // No path means no encoder file could be had: the plain body's work file is removed at once
    // and the translated problem becomes the explanation.
    std::optional<std::string> out = tmp_encode_path(area, problem);
    if (!out) {
        ::unlink(work.c_str());
        why = translated(ctx, problem);
        return std::nullopt;
    }
    const user_settings& s = *users_of(ctx).s;
    // The signer is cut to the same length as in r_send, so the name that switched encryption on
    // there is the name the engine receives here.
    pgp_outcome o = pgp_encrypt(dir + "/pgp", form_find(ctx, "pgpto"),
                                form_find(ctx, "send_sign").substr(0, k_send_signer_max), work, *out, s.dflt_key);
    ::unlink(work.c_str());
    std::optional<std::string> sealed;
    if (o.ok) {
        std::ifstream f(*out, std::ios::binary);
        if (f) sealed = std::string(std::istreambuf_iterator<char>(f), {});
    } else {
        why = o.message;
    }
    ::unlink(out->c_str());
    return sealed;
}

// The send's texts of the page after success.
void sent_vars(request_context& ctx, const send_result& r, const outgoing_message& m, const outgoing_settings& s) {
    // Decoding comes before escaping, because an encoded word can hide markup:
    // "=?utf-8?q?=3Cb=3E?=" decodes to "<b>", which must then be escaped. In the reverse order the
    // tag would reach the page intact.
    ctx.tpl.var_set("h_to", html_escape(hdr_decode(r.h_to)));
    ctx.tpl.var_set("h_cc", html_escape(hdr_decode(form_find(ctx, "cc"))));
    ctx.tpl.var_set("h_bcc", html_escape(hdr_decode(form_find(ctx, "bcc"))));
    ctx.tpl.var_set("h_date", html_escape(mail_date(m.send_date, s.timezone, m.now)));
}

// The outcomes where the server, not the form, stopped the send.
bool smtp_failure(send_status st) {
    switch (st) {
    case send_status::connect_failed:
    case send_status::refused:
    case send_status::rcpt_refused:
    case send_status::autocc_refused:
    case send_status::abandoned:
    case send_status::not_accepted:
        return true;
    default:
        return false;
    }
}

// The compose page once more after a send that failed, with the pending
// error and the request's own To, Cc, Bcc, Subject, text and choices.
void compose_again(request_context& ctx) {
    user_settings& s = *users_of(ctx).s;
    tpl_set_error(ctx);
    ctx.tpl.var_set_request("sig", s.sig);
    ctx.tpl.var_set("rfldlist", folder_option_list(ctx, s.rdst));
    pick_pgpto(ctx, "");
    compose_pick_lists(ctx);
    ctx.tpl.var_set_request("a_from", pick_to_text(form_find(ctx, "tolist"), form_find(ctx, "to")));
    ctx.tpl.var_set_request("h_cc", form_find(ctx, "cc"));
    ctx.tpl.var_set_request("h_bcc", form_find(ctx, "bcc"));
    const std::string& subject = form_find(ctx, "subject");
    if (!subject.empty()) ctx.tpl.var_set_request("h_subject", subject);
    const std::string& text = form_find(ctx, "message");
    if (!text.empty()) ctx.tpl.var_set_request("typed_message", text);
    for (const char* box : {"copyself", "addsig", "send_autocc"})
        if (form_on(ctx, box)) ctx.tpl.var_set(box, "checked");
    compose_show(ctx, "send");
}

}  // namespace

int r_send(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    user_settings& s = *ms.user;
    uploads_gone cleanup{ctx};

    // The answered message moves first when the user asked for it.
    if (!form_find(ctx, "item").empty()) {
        s.rmove = form_on(ctx, "rmove") ? 1 : 0;
        if (s.rmove) {
            fld_cmd_env env = folder_cmd_env(ctx);
            int dst = 0;
            fld_item_move(env, dst);
        }
    }
    outgoing_message m;
    m.content_type = form_find(ctx, "content_type").substr(0, content_type_max);
    m.add_br = !form_find(ctx, "add_br").empty();
    m.line_break = ctx.page.line_break;
    if (const std::string* fld = nform_find(ctx, "fld"); fld && !fld->empty()) s.fld = std::atoi(fld->c_str());
    m.uploads = request_uploads(ctx);

    const std::string& pgpto = form_find(ctx, "pgpto");
    const std::string signer = form_find(ctx, "send_sign").substr(0, k_send_signer_max);
    m.encrypt = (!pgpto.empty() && pgpto.find(k_no_encryption) == std::string::npos) || !signer.empty();
    m.addpgp = form_on(ctx, "send_addpgp");
    s.send_autocc = form_on(ctx, "send_autocc") ? 1 : 0;
    m.autocc = s.send_autocc != 0;
    if (ctx.env.send_log) debug_log(ctx, "r_send: Encrypt is set to %d\n", m.encrypt ? 1 : 0);

    // The user's POP3 login must still work; the connection is given back at once.
    pop_close(ctx);
    if (!pop_open(ms, 0)) {
        const std::string reply = ms.pop.reader.line;
        pop_quit(ms, 0);
        f_error_esc(ctx, translate(ctx, "Sorry I could not send the message (%s)").c_str(), reply);
        return 0;
    }
    pop_quit(ms, 0);

    const send_config config = send_config_of(ctx, ms, mail_domain(ms));
    const outgoing_settings& settings = config.settings;
    const smtp_target& target = config.target;

    user_store& st = users_of(ctx);
    const std::string udir = user_store_dir(st);
    m.sender.from_address = user_from_address(ctx);
    m.sender.login_address = user_login_address(ctx);
    m.sender.mailbox = user_mailbox_name(ctx, ctx.session.login);
    m.sender.mail_domain = mail_domain(ms);
    m.sender.real_name = s.real_name;
    m.sender.remote_addr = ctx.env.remote_addr;
    m.to = pick_to_text(form_find(ctx, "tolist"), form_find(ctx, "to"));
    m.cc = form_find(ctx, "cc");
    m.bcc = form_find(ctx, "bcc");
    m.subject = form_find(ctx, "subject");
    m.priority = form_find(ctx, "h_priority");
    m.send_date = form_find(ctx, "send_date");
    m.in_reply_to = form_find(ctx, "in_reply_to");
    m.references = form_find(ctx, "references");
    m.message = form_find(ctx, "message");
    if (const std::string* html = nform_find(ctx, "message_html")) m.message_html = *html;
    m.html_editor = !form_find(ctx, "iswysiwyg").empty();
    const bool copyself = form_on(ctx, "copyself");
    const bool addsig = form_on(ctx, "addsig");
    m.addsig = addsig;
    m.sig = s.sig;
    m.body_add_form = form_find(ctx, "body_add");
    m.max_attach_kb = s.umax_attach;
    m.pgp_sig_path = udir + "/pgp.sig";
    if (copyself && !udir.empty()) m.copy_path = udir + "/self.tmp";
    m.counter = {s.sends, s.send_day};
    m.now = std::time(nullptr);

    std::unique_ptr<forwarded_message> fwd;
    if (!form_find(ctx, "fwdedit_attachments").empty()) {
        const std::string& fld = form_find(ctx, "fld");
        const std::string& item = form_find(ctx, "item");
        if (msg_read_file(ms, fld, item)) {
            fwd = std::make_unique<forwarded_message>(forwarded_message{ms, mime_boundaries()});
            m.forward = fwd->source();
        } else {
            debug_log(ctx, "forward_attachments: get_item failed for original item (fld=%.200s,item=%.200s)\n",
                      fld.c_str(), item.c_str());
        }
    }

    send_hooks hooks;
    hooks.alias = [&ctx](std::string_view name) { return abk_alias_lookup(ctx, name); };
    if (s.autoadd)
        hooks.recent_add = [&ctx, &s](const std::string& a) {
            if (recent_add_list(s, a) > 0) user_mark_changed(ctx);
        };
    if (s.autoadda)
        hooks.book_add = [&ctx](const std::string& a) {
            int count = 0;
            abk_append_list(ctx, a, count);
        };
    hooks.encrypt_body = [&ctx](std::string_view body, std::string& why) { return encrypt_body(ctx, body, why); };

    const send_counter before = m.counter;
    send_result r = send_mail(m, settings, target, hooks);

    for (const send_text& note : r.notes) show_text(ctx, note);
    // Every recipient named counts, also in a send that failed later.
    const bool counted = r.counter.sends != before.sends || r.counter.send_day != before.send_day;
    const bool reached_data = r.status == send_status::sent || r.status == send_status::not_accepted ||
                              r.status == send_status::abandoned;
    s.sends = r.counter.sends;
    s.send_day = r.counter.send_day;
    if (reached_data) {
        s.copyself = copyself ? 1 : 0;
        s.addsig = addsig ? 1 : 0;
    }
    if (counted || reached_data) {
        user_mark_changed(ctx);
        ctx.login.settings_changed = true;
    }
    if (!r.error_var.empty()) ctx.tpl.var_set("error", html_escape(r.error_var));

    if (!r.ok()) {
        show_text(ctx, r.message);
        // A server that could not be reached or refused the mail: the form
        // comes back as typed, unless the site names a command for errors.
        if (smtp_failure(r.status) && !nform_find(ctx, "error_do")) {
            if (!m.uploads.empty()) f_error_text(ctx, translate(ctx, k_attach_again));
            compose_again(ctx);
        }
        return 0;
    }
    if (r.copy) {
        fld_add_file(ms, r.copy->path, r.copy->lines, r.copy->attachments);
        ::unlink(r.copy->path.c_str());
    }
    sent_vars(ctx, r, m, settings);
    ctx.tpl.var_set("sent_composed", "true");  // the page also confirms forwards
    compose_show(ctx, "sentok");
    return 1;
}
