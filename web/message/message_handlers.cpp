/*
 * Opens one message for the browser, by id or by position in the loaded folder, and sends it as a
 * template page, a raw text or a single decoded part. Most commands set a switch in the request's
 * message_view or the user's settings and then run f_item, which fetches a stub's body when
 * needed, loads the text, marks it read and renders. item_set_header_vars must run before
 * item_show, because it leaves the captures that the body display consults, and it also sends the
 * HTTP header. Raw views, part downloads and images skip the templates and write their own header.
 */
#include "web/message/message_handlers.h"

#include "lib/checks.h"
#include "lib/codecs.h"
#include "lib/decimal.h"
#include "lib/strings.h"
#include "mail/store/folder_index.h"
#include "mail/store/item_flags.h"
#include "mail/session/mail_session.h"
#include "mail/core/smtp_config.h"
#include "mail/message/mime_outline.h"
#include "mail/message/part_extract.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/pgp/pgp_engine.h"
#include "mail/core/user_settings.h"
#include "web/core/paths.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/folders/folder_commands.h"
#include "web/folders/folder_handlers.h"
#include "web/message/part_download.h"
#include "web/page/escape.h"
#include "web/page/text_html.h"
#include "web/page/script_filter.h"
#include "web/session/session.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// The text with its first "%s" replaced by the value.
std::string fill_first(std::string text, std::string_view value) {
    std::size_t p = text.find("%s");
    // The inserted value is not searched again, so a "%s" inside it stays as text. Without a
    // placeholder the text comes back unchanged.
    if (p != std::string::npos) text.replace(p, 2, value);
    return text;
}

// The form wins over the query. A field present but empty in the form still hides the query's
// value, which is why callers test for empty text as well as for absence.
std::optional<std::string> item_of(request_context& ctx, std::string_view name) {
    if (const std::string* v = nform_find(ctx, name)) return *v;
    if (const std::string* v = nquery_find(ctx, name)) return *v;
    return std::nullopt;
}

// An absent field and an explicit "0" both give 0, so callers can't tell them apart.
int number_of(request_context& ctx, std::string_view name) {
    auto v = item_of(ctx, name);
    return v ? dec_int(*v) : 0;
}

user_settings& settings_of(request_context& ctx) { return *users_of(ctx).s; }

std::string token_of(request_context& ctx) { return url_escape(ctx.login.page_token); }

std::string http_host() {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* h = std::getenv("HTTP_HOST");
    return h ? h : "";
}

// Bytes written around the page output (not counted as page output).
void raw_write(request_context& ctx, std::string_view bytes) {
    if (ctx.page.write)
        ctx.page.write(bytes);
    else
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool v_exec_of(request_context& ctx) {
    const message_view& mv = message_of(ctx);
    return mv.v_exec > 0;
}

// The current folder: the request's "fld" sets the user's.
int current_folder(request_context& ctx) {
    user_settings& s = settings_of(ctx);
    // An empty "fld" keeps the stored folder. Links take their folder from the settings, so this
    // has to run before vars_settings or item_show reads it.
    if (auto f = item_of(ctx, "fld"); f && !f->empty()) s.fld = dec_int(*f);
    return s.fld;
}

void set_var(request_context& ctx, const std::string& name, const std::string& value) {
    ctx.tpl.var_set(name, value);
}

// Sets the neighbour ids of the navigation without marking the settings changed.
void set_neighbours(request_context& ctx, const std::string& prev, const std::string& next) {
    user_settings& s = settings_of(ctx);
    // No neighbour is stored as an unset value, not as an empty id.
    s.pi = prev.empty() ? opt_text{} : opt_text{prev};
    s.ni = next.empty() ? opt_text{} : opt_text{next};
}

// The last line of a quota-stopped stub names the quota, not the size.
void quota_last_line(request_context& ctx, mail_session& ms) {
    std::string text(msgbuf_text(ms));
    // The search for the last line's start must skip its own "\r\n". In "ab\r\nlast\r\n", 10
    // characters long, it begins at index 7, finds the newline at 3 and puts the start at 4.
    // Shorter texts would wrap the subtraction.
    if (text.size() < 3) return;
    std::size_t end = text.size() - 3;
    std::size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    const std::string i9 = translate(ctx, "I9: This message was too large to cache (%d kbytes) so it has been left on the server.");
    // The translation still has its "%d" where a finished notice has a number, so only the opening
    // characters are compared, and no more than the translation has.
    const std::size_t n = std::min<std::size_t>(stub_notice_compare, i9.size());
    if (text.compare(start, n, i9, 0, n) != 0) return;
    text.resize(start);
    text += translate(ctx, "I10: Disk quota exceeded leaving rest on POP server");
    text += "\r\n";
    // The text was copied out above, so the buffer can be emptied and refilled with the changed
    // version.
    msgbuf_clear(ms);
    msgbuf_append(ms, text);
}

// Gathers what the address and variable builders need. The folder comes from the stored settings,
// so current_folder must already have applied the request's value.
item_vars_settings vars_settings(request_context& ctx) {
    user_settings& s = settings_of(ctx);
    item_vars_settings v;
    v.prog_url = ctx.env.prog_url;
    v.token = token_of(ctx);
    v.item = number_of(ctx, "item");
    v.folder = s.fld;
    v.v_font = s.v_font != 0;
    v.v_headers = s.v_headers != 0;
    v.v_inline = s.v_inline != 0;
    v.v_asis = s.v_asis != 0;
    v.wml = ctx.page.wml;
    v.no_slash_filename = ini_true(ctx.ini, setting::no_slash_filename);
    v.date_format = ini_get(ctx.ini, setting::date_format);
    return v;
}

// Fetches the body of the stub at the position; false when it stays a stub.
bool fetch_stub(request_context& ctx, mail_session& ms, int pos, bool& quota, const char* failure) {
    // Cleared first so the caller reads a definite value even when the fetch is never tried.
    quota = false;
    if (ms.read_only) {
        f_error_text(ctx, translate(ctx, "Server busy, please try again."));
        return false;
    }
    int q = 0;
    const bool ok = fetch_remote_body(ms, pos, q) == 1;
    // Reported whatever the result, since the caller rewrites the notice in the text by this and
    // not by success or failure.
    quota = q != 0;
    if (!ok) f_error_text(ctx, translate(ctx, failure));
    return ok;
}

// The position must be a valid record of the loaded folder; callers check the range first.
std::string rec_id(mail_session& ms, int pos) { return fld_rec_at(ms, pos)[fi_id]; }

// The page's remote-content variables: "view_remote" (the query item that
// keeps remote content shown on this message's own links, "" when it is
// held back) and, when something was held back, "remote_held" and
// "b_remote", the address of this page with remote content shown.
void remote_vars(request_context& ctx, const item_display_settings& s, bool held) {
    set_var(ctx, "view_remote", s.remote_content ? "&amp;remote=1" : "");
    if (!held || s.remote_content) return;
    // Only the program URL is escaped here, as the token arrives URL-escaped and the rest are
    // numbers.
    std::string a = format_string("%s?cmd=item&amp;item=%d&amp;utoken=%s&amp;fld=%d", html_escape(s.prog_url).c_str(),
                                  s.item, s.token.c_str(), s.folder);
    // Keeps the reader at the same place in a long message when the page is opened again with
    // remote content.
    if (s.roffset > 0) a += "&amp;roffset=" + std::to_string(s.roffset);
    set_var(ctx, "remote_held", "1");
    set_var(ctx, "b_remote", a + "&amp;remote=1");
}

int render_item_page(request_context& ctx, std::string_view page) {
    ctx.tpl.tpl_show(page);
    return 1;
}

}  // namespace

message_view& message_of(request_context& ctx) {
    // Made on first use and then shared by the whole request, so switches set by one command are
    // seen by the handlers it calls.
    if (!ctx.message) ctx.message = std::make_shared<message_view>();
    return *ctx.message;
}

const mime_outline& message_outline(request_context& ctx, mail_session& ms) {
    message_view& mv = message_of(ctx);
    // The outline is built again only when the loaded message's version differs. The extra flag is
    // needed because a fresh view could match a version by chance. The returned reference points
    // into the view, so a later call may change what it shows.
    if (!mv.outline_made || mv.outline_of != ms.message.version) {
        mime_settings set;
        set.show_tiff = ini_true(ctx.ini, setting::show_tiff);
        mv.outline = mime_outline_text(msgbuf_text(ms), set);
        mv.outline_of = ms.message.version;
        mv.outline_made = true;
    }
    return mv.outline;
}

std::string csp_nonce_new() {
    unsigned char b[csp_nonce_bytes];
    // An empty result means no random bytes were available, and callers must handle it.
    if (!os_random_bytes(b, sizeof b)) return "";
    // Hex doubles the length and leaves only digits and letters, so the value fits a header and an
    // attribute without escaping.
    return bin_to_hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

namespace {

// The request asks for remote content shown ("Show remote pictures").
bool remote_content_asked(request_context& ctx) { return item_of(ctx, "remote").value_or("") == "1"; }

// The origin ("http://host:port", lower case) of an absolute http or https
// address with a plain host, else "".
std::string image_origin(std::string_view url) {
    std::string_view rest;
    std::string scheme;
    for (const std::string_view s : {"http://", "https://"}) {
        // The strict comparison rejects an address that is nothing but its scheme.
        if (url.size() > s.size() && ascii_lower(url.substr(0, s.size())) == s) {
            scheme = std::string(s);
            rest = url.substr(s.size());
        }
    }
    if (scheme.empty()) return "";
    // Everything up to the first slash is kept, or the whole rest if there is none:
    // "Img:8080/a/b.gif" gives "Img:8080", put in lower case below.
    const std::string_view hostport = rest.substr(0, rest.find('/'));
    if (hostport.empty()) return "";
    // The result is placed in a policy header, where a blank or semicolon would start another
    // source or directive. Any character outside this set, "@" and "?" included, discards the
    // whole origin.
    for (const char c : hostport) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) return "";
    }
    return scheme + ascii_lower(hostport);
}

}  // namespace

void page_script_nonce(request_context& ctx) {
    if (ctx.page.wml) return;
    message_view& mv = message_of(ctx);
    // Made once and kept, so the header and the template's script tags carry the same value.
    if (mv.csp_nonce.empty()) mv.csp_nonce = csp_nonce_new();
    if (mv.csp_nonce.empty()) {  // no random source: no script runs
        csp_directive_add(ctx, "script-src 'none'");
        return;
    }
    set_var(ctx, "csp_nonce", mv.csp_nonce);
    csp_directive_add(ctx, "script-src 'nonce-" + mv.csp_nonce + "'");
}

// Must run before http_header, because headers added after the header has gone out would come too
// late.
void item_page_headers(request_context& ctx) {
    if (ctx.page.wml) return;
    page_script_nonce(ctx);
    csp_directive_add(ctx, "object-src 'self'");
    csp_directive_add(ctx, "base-uri 'self'");
    if (!remote_content_asked(ctx)) {
        // The browser's own guard behind the sanitizer's: images only from
        // the program (and the template set's image address), or inline.
        std::string img = "img-src 'self' data:";
        const std::string tq = image_origin(ini_get(ctx.ini, setting::tqimg));
        // A relative image address yields no origin and needs none, since 'self' already covers
        // it.
        if (!tq.empty()) img += " " + tq;
        csp_directive_add(ctx, img);
    }
    http_header_add(ctx, "Referrer-Policy: no-referrer");
    http_header_add(ctx, "X-Content-Type-Options: nosniff");
    http_header_add(ctx, "Cache-Control: no-store");
}

void item_set_header_vars(request_context& ctx, mail_session& ms) {
    message_view& mv = message_of(ctx);
    // Called for its effect: it stores the request's folder before vars_settings reads it.
    current_folder(ctx);
    const std::string_view text = msgbuf_text(ms);
    // Kept in the view because item_show later takes the stub mark from it.
    mv.captures = item_header_read(text);
    item_record rec;
    rec.count = fld_cur(ms).count();
    rec.position = fld_find_id(ms, number_of(ctx, "item"));
    // A message missing from the index still gets its page; only the variables that depend on the
    // record are left out.
    if (rec.position >= 0) {
        const index_rec& r = fld_rec_at(ms, rec.position);
        rec.found = true;
        rec.flags = r[fi_flags];
        rec.remote = r[fi_remote];
        rec.popuser = r[fi_popuser];
    }
    const item_vars_settings vs = vars_settings(ctx);
    item_header_vars(mv.captures, rec, vs, [&ctx](const std::string& n, const std::string& v) { set_var(ctx, n, v); });
    // The message's text is shown converted to UTF-8, the set of every page.
    set_var(ctx, "charset", ctx.page.charset);
    // The order is fixed: this queues the headers and sets the nonce variable, and the next call
    // sends them.
    item_page_headers(ctx);
    http_header(ctx);
    const item_part_links links = item_part_list(message_outline(ctx, ms), vs);
    // With the inline view outside WML, the plain links and names are left unset and only the list
    // is offered.
    if (!(vs.v_inline && !ctx.page.wml)) {
        set_var(ctx, "attachments", links.links);
        set_var(ctx, "attachment_names", links.names);
    }
    if (!links.list.empty()) set_var(ctx, "attachment_list", links.list);
}

// Makes the next item_show display this text; the loaded message's outline is then not used.
void item_edit_again_set(request_context& ctx, std::string text) {
    message_view& mv = message_of(ctx);
    mv.display.edit_again = true;
    mv.display.edit_text = std::move(text);
}

void tpl_show_item(request_context& ctx, bool quote, std::string_view line_end) {
    if (!user_loaded(ctx)) return;
    item_show(ctx, mail_of(ctx), quote, line_end);
}

// Collects settings, translations and output callbacks for item_display, then acts on its
// findings. The variables set at the end depend on what the body walk met, so they can't be set
// earlier.
void item_show(request_context& ctx, mail_session& ms, bool quote, std::string_view line_end) {
    message_view& mv = message_of(ctx);
    user_settings& u = settings_of(ctx);
    item_display_settings s;
    s.prog_url = ctx.env.prog_url;
    s.token = token_of(ctx);
    s.item = number_of(ctx, "item");
    s.folder = u.fld;
    s.wml = ctx.page.wml;
    s.wysiwyg = item_of(ctx, "iswysiwyg").value_or("") != "";
    s.user_agent = ctx.env.user_agent;
    s.server_name = ctx.env.server_env.empty() ? ctx.env.server : ctx.env.server_env;
    s.http_host = http_host();
    s.line_break = ctx.page.line_break;
    s.roffset = number_of(ctx, "roffset");
    s.body_limit = u.body_limit;
    // Quoted text never shows remote content, even when the request asks for it.
    s.remote_content = !quote && remote_content_asked(ctx);
    // Changes only this display's copy of the limit; the user's stored limit stays as it was.
    if (auto w = item_of(ctx, "wbl"); w && !w->empty()) s.body_limit = dec_int(*w);
    s.v_font = u.v_font != 0;
    s.v_inline = u.v_inline != 0;
    s.v_asis = u.v_asis != 0;
    s.v_exec = v_exec_of(ctx);
    s.v_headers = u.v_headers != 0;
    s.disable_html = ini_true(ctx.ini, setting::disable_html);
    s.no_hr = ini_true(ctx.ini, setting::no_hr);
    s.quote_attached = ini_true(ctx.ini, setting::quote_attached);
    s.no_slash_filename = ini_true(ctx.ini, setting::no_slash_filename);
    s.show_tiff = ini_true(ctx.ini, setting::show_tiff);
    s.reply_prefix = ini_get(ctx.ini, setting::reply_prefix);
    s.quote_width = send_wrap_width(ms);
    s.item_pre1 = ini_get(ctx.ini, setting::item_pre1);
    s.item_pre2 = ini_get(ctx.ini, setting::item_pre2);
    s.item_post1 = ini_get(ctx.ini, setting::item_post1);
    s.item_post2 = ini_get(ctx.ini, setting::item_post2);
    s.read_wrap = read_wrap_width();
    s.script_notice = translate(ctx, "script tag removed");
    s.form_notice = translate(ctx, "form tag removed");
    s.app_notice = translate(ctx, "app tag removed");
    s.i10_text = translate(ctx, "I10: Disk quota exceeded leaving rest on POP server");
    s.i9_text = translate(ctx, "I9: This message was too large to cache (%d kbytes) so it has been left on the server.");
    s.quota_notice = translate(ctx, "Sorry, couldn't download this message because it would exceed your disk quota.");
    s.repair_notice = translate(ctx, "Message was cached but not flagged. Repairing");
    // Comes from the header read by item_set_header_vars, so that must have run for this message.
    s.real_stub = mv.captures.stub;
    request_context* c = &ctx;
    item_display_io io;
    io.write = [c](std::string_view t) { out(*c, t); };
    io.out_count = [c] { return c->page.out_count; };
    if (log_word(ctx, "mime")) io.debug = [c](const std::string& t) { debug_log(*c, "%s", t.c_str()); };
    const escape_settings_hold settings_held;  // the escapers read their settings once for the whole body
    // The check is left unset when the setting allows script.
    if (!escape_setting_true(setting::allow_script_var))
        io.script_check = [](std::string_view t) { return script_filter(t); };
    io.show_text = [](std::string_view t, bool font) { return html_show_text_as(t, font); };
    io.show_text_marked = [](std::string_view t, bool font, std::string& marks) {
        return html_show_text_marked(t, font, marks);
    };
    io.escape_body = [](std::string_view t, bool font) { return html_escape_body_as(t, font); };
    io.escape = [](std::string_view t) { return html_escape(t); };
    io.linkify = [](std::string_view t) { return text_linkify(t); };
    // Edited text is not the loaded message, so an outline of that message would not fit it.
    const mime_outline* outline = mv.display.edit_again ? nullptr : &message_outline(ctx, ms);
    const item_display_result r = item_display(msgbuf_text(ms), s, io, mv.display, quote, line_end, outline);
    if (r.roffset) set_var(ctx, "roffset", std::to_string(*r.roffset));
    // Has to follow the display, which records in the view whether anything was held back.
    if (!quote) remote_vars(ctx, s, mv.display.remote_held);
    if (!quote && !mv.display.notices.empty()) {
        std::string note;
        // Joins the notices with "; " between them: two notices "a" and "b" become "a; b".
        for (const std::string& n : mv.display.notices) note += (note.empty() ? "" : "; ") + n;
        set_var(ctx, "program_note", html_escape(note));
    }
    // The text proved to be a stub the index did not list as one. Adding "rbody," makes f_item
    // fetch the body at the next opening, and "read," is taken off again. A read-only session
    // leaves the index alone.
    if (r.stub_repair && !ms.read_only) {
        const int folder = u.fld;
        if (fld_readxov(ms, folder, true) == 1) {
            const int pos = fld_find_id(ms, s.item);
            if (pos >= 0) {
                std::string& flags = fld_rec_at(ms, pos)[fi_flags];
                flag_add(flags, "rbody,");
                flag_remove(flags, "read,");
                fld_write(ms, folder);
            }
        }
    }
}

// Expects the message to be loaded in the buffer already. It returns 1 on every path, errors
// included, as the answer has then been dealt with here.
int show_part(request_context& ctx, mail_session& ms, int part) {
    debug_log(ctx, "show article part %d\n", part);
    // f_item takes part 0 to mean no part at all, so this constant is how a request asks for it.
    if (part == mime_whole_body_part) part = 0;
    const std::string sec = item_of(ctx, "sec").value_or("");
    if (!sec.empty()) {
        // A PGP section: written out for the engine, which has no engine behind it here.
        const int k = dec_int(sec);
        const std::string dir = user_store_dir(users_of(ctx));
        const std::string fin = dir + "/tmp.in", fout = dir + "/tmp.out";
        // Removes both work files on every way out, so no message text stays behind after an error
        // return.
        struct remover {
            std::string a, b;
            ~remover() {
                ::unlink(a.c_str());
                ::unlink(b.c_str());
            }
        } cleanup{fin, fout};
        {
            // The block around the stream closes and flushes the file before the engine is given
            // its name.
            std::ofstream f(fin, std::ios::binary | std::ios::trunc);
            if (!f) {
                f_error_esc(ctx, "Could not write (%s) (%s) \n", fin, std::string(std::strerror(errno)));
            } else {
                int count = 0;
                bool in = false;
                mime_line_reader r(msgbuf_text(ms));
                while (auto line = r.next()) {
                    if (line->find("-----END PGP") != std::string_view::npos) {
                        in = false;
                        f << *line << "\n";
                        continue;
                    }
                    // The counter moves only on begin lines. With k at 2 the first one makes it 1
                    // and copying stays off; the second makes it 2 and turns copying on.
                    if (line->find("--BEGIN PGP") != std::string_view::npos && ++count == k) in = true;
                    if (in) f << *line << "\n";
                }
            }
        }
        // Taken from the form only, so a phrase placed in the query is not accepted.
        const std::string* pass = nform_find(ctx, "keypass");
        if (!pass || pass->empty()) {
            f_error_text(ctx, translate(ctx, "Password Phrase must be specified to read encrypted messages\n"));
            return 1;
        }
        const pgp_outcome pr = pgp_decrypt(dir + "/pgp", *pass, fin, fout);
        if (!pr.ok) {
            // The engine's message is escaped before it is filled into the translated text.
            f_error_text(ctx, fill_first(translate(ctx, "Unable to decode message %s"), html_escape(pr.message)));
            return 1;
        }
        return 1;
    }
    mime_settings mset;
    mset.show_tiff = ini_true(ctx.ini, setting::show_tiff);
    const std::string_view text = msgbuf_text(ms);
    // One walk collects a part of up to download_hold_max bytes, which is
    // then sent with its length. A larger one is counted by that walk and
    // sent by a second one as it is decoded, so a download never holds more
    // than the message and that much.
    std::string held;
    bool streamed = false;
    part_extract_result counted = part_extract_text(
        text, part,
        [&held, &streamed](std::string_view b) {
            // Still returns true after the hold is given up, so the walk reaches the end and the
            // byte count is complete for the header.
            if (streamed) return true;
            if (held.size() + b.size() > download_hold_max) {
                streamed = true;
                // Swapping with an empty string gives the memory back, which clear() need not do.
                std::string().swap(held);
            } else {
                held.append(b);
            }
            return true;
        },
        part_extract_mode::decoded, mset);
    for (const mime_error& e : counted.errors) debug_log(ctx, "%s", e.text.c_str());
    // A missing part is still answered with a header: the type of the outline's first part, if
    // there is one, and a length of 0.
    if (!counted.found) {
        const mime_outline o = mime_outline_text(text, mset);
        counted.content_type = o.parts.empty() ? "" : o.parts[0].header.content_type;
        counted.bytes = 0;
    }
    debug_log(ctx, "Send content\n");
    // Marks the HTTP header as sent, since this answer writes its own and must not get the page's
    // as well.
    http_header_mark_sent(ctx);
    raw_write(ctx, download_header(counted.content_type, counted.bytes));
    debug_log(ctx, "content length %d\n", static_cast<int>(counted.bytes));
    if (!counted.found || counted.bytes == 0) return 1;
    if (!streamed) {
        raw_write(ctx, held);
        return 1;
    }
    request_context* c = &ctx;
    std::size_t left = counted.bytes;
    part_extract_text(
        text, part,
        [c, &left](std::string_view b) {
            // Holds the second walk to the length already announced. With 10 bytes left a block of
            // 16 is cut to 10, and later blocks become empty.
            if (b.size() > left) b = b.substr(0, left);
            left -= b.size();
            raw_write(*c, b);
            return true;
        },
        part_extract_mode::decoded, mset);
    return 1;
}

int f_item(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    message_view& mv = message_of(ctx);
    const int part = number_of(ctx, "part");
    // Looks at the switch only when the request carries it, so a value set by r_setview just
    // before is not reset by absence.
    if (nform_find(ctx, "v_exec") || nquery_find(ctx, "v_exec")) mv.v_exec = form_on(ctx, "v_exec") ? 1 : 0;
    const int folder = current_folder(ctx);
    utoken_get(ctx);
    debug_log(ctx, "f_item part = %d %d", part, ctx.login.settings_changed ? 1 : 0);
    const int item = number_of(ctx, "item");
    const std::string fld_text = std::to_string(folder), item_text = std::to_string(item);
    // A download reads the stored file directly, without loading the index or touching the
    // message's flags.
    if (part > 0) {
        if (msg_read_file(ms, fld_text, item_text) == 1) show_part(ctx, ms, part);
        return 1;
    }
    if (fld_readxov(ms, folder, true) != 1) return 0;
    // A position below 0 is no error: the stub fetch and the neighbours are skipped, and the file
    // is still read.
    const int pos = fld_find_id(ms, item);
    bool quota = false;
    if (pos >= 0) {
        index_rec& r = fld_rec_at(ms, pos);
        bool rewrite = false;
        // The flag is touched only with the setting on, and the index is written for it only if
        // the flag was there.
        if (ini_true(ctx.ini, setting::old_on_read) && flag_remove(r[fi_flags], "unseen,")) rewrite = true;
        if (r[fi_flags].find("rbody,") != std::string::npos) {
            // The result is not tested: when the fetch fails, the stub itself is what gets read
            // and shown below.
            fetch_stub(ctx, ms, pos, quota, "pop read of remote msg failed\n");
            rewrite = true;
        }
        // One write covers both changes above.
        if (rewrite && !ms.read_only) fld_write(ms, folder);
    }
    // Read after the fetch, so that a body just brought in is what the page shows.
    if (msg_read_file(ms, fld_text, item_text) != 1) return 0;
    // Works on the loaded buffer and so has to follow the read.
    if (quota) quota_last_line(ctx, ms);
    // A raw view ends here, before the neighbours are set and the message is marked read.
    if (mv.raw) {
        http_header_mark_sent(ctx);
        std::string h = "Content-type: text/plain\n";
        // The header needs an empty line at its end, added after the policy lines.
        h += download_policy_lines;
        h += "\n";
        raw_write(ctx, h);
        mime_line_reader rd(msgbuf_text(ms));
        std::string chunk;
        while (auto line = rd.next()) {
            chunk.append(*line);
            chunk += '\n';
            // Lines are gathered into blocks of about 64 KB to avoid a write for each; what
            // remains goes out after the loop.
            if (chunk.size() >= 65536) {
                raw_write(ctx, chunk);
                chunk.clear();
            }
        }
        raw_write(ctx, chunk);
        return 1;
    }
    const int count = fld_cur(ms).count();
    std::string prev, next;
    // In a folder of 5, position 0 has no previous message and position 4 has no next. A position
    // of -1 has neither.
    if (pos > 0 && count > 0) prev = rec_id(ms, pos - 1);
    if (pos >= 0 && pos < count - 1) next = rec_id(ms, pos + 1);
    set_neighbours(ctx, prev, next);
    // Runs before the header variables are made, because those take their flags from the index.
    item_flag_add(ms, folder, item_text, "read,");
    item_set_header_vars(ctx, ms);
    std::string page = "item";
    // The name comes from the request and picks a template, so one that page_name_ok refuses falls
    // back to "item".
    if (auto p = item_of(ctx, "page"); p && !p->empty() && page_name_ok(*p)) page = *p;
    return render_item_page(ctx, page);
}

// Opens a message by its position, counted from 1, in the folder already loaded. A "page" value in
// the request takes precedence, and the position is then not used.
int f_nitem(request_context& ctx, int pos) {
    if (!user_loaded(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    if (auto p = item_of(ctx, "page"); p && !p->empty()) {
        if (*p == "list") return r_list(ctx, 0);
        if (!page_name_ok(*p)) return r_list(ctx, 0);
        return render_item_page(ctx, *p);
    }
    const int count = fld_cur(ms).count();
    const int at = pos - 1;
    // Position 0 and anything past the last record lead to the list instead of an error.
    if (at < 0 || at >= count) return r_list(ctx, 0);
    const int folder = fld_cur_folder(ms);
    bool quota = false;
    if (fld_rec_at(ms, at)[fi_flags].find("rbody,") != std::string::npos) {
        // Unlike f_item, the index is written only after a successful fetch.
        if (fetch_stub(ctx, ms, at, quota, "pop_read_rbody failed\n")) fld_write(ms, folder);
    }
    const std::string id = rec_id(ms, at);
    // The request named a position, but the code that follows looks up "item". Both places are
    // filled because the form is searched before the query.
    form_put(ctx, "item", id);
    query_put(ctx, "item", id);
    settings_of(ctx).fld = folder;
    if (msg_read_file(ms, std::to_string(folder), id) != 1) return 0;
    if (quota) quota_last_line(ctx, ms);
    std::string prev, next;
    // The position counts from 1 and records from 0: for position 3 the message is record 2, the
    // previous one is record 1 (pos - 2) and the next is record 3 (pos).
    if (pos > 1) prev = rec_id(ms, pos - 2);
    if (at < count - 1) next = rec_id(ms, pos);
    set_neighbours(ctx, prev, next);
    item_flag_add(ms, folder, id, "read,");
    item_set_header_vars(ctx, ms);
    return render_item_page(ctx, "item");
}

int r_setview(request_context& ctx, int) {
    if (!user_loaded(ctx)) return 0;
    user_settings& s = settings_of(ctx);
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    // Browsers leave an unticked box out of the form, so absence means off. A form that omits one
    // of these switches therefore turns it off.
    s.v_font = form_on(ctx, "v_font") ? 1 : 0;
    s.v_inline = form_on(ctx, "v_inline") ? 1 : 0;
    s.v_asis = form_on(ctx, "v_asis") ? 1 : 0;
    s.v_headers = form_on(ctx, "v_headers") ? 1 : 0;
    // Held in the message view, not in the user's settings like the four above.
    message_of(ctx).v_exec = form_on(ctx, "v_exec") ? 1 : 0;
    // Saved before f_item runs, as that call changes the folder and neighbour ids in the same
    // settings.
    user_write(ctx);
    return f_item(ctx, 0);
}

int r_keyread(request_context& ctx, int) {
    // Set before the call, because f_item renders the page before it returns.
    message_of(ctx).keysave = false;
    return f_item(ctx, 0);
}

int r_keysave(request_context& ctx, int) {
    message_of(ctx).keysave = true;
    return f_item(ctx, 0);
}

int r_raw(request_context& ctx, int) {
    // Makes f_item send the text as plain text and stop before any template work.
    message_of(ctx).raw = true;
    return f_item(ctx, 0);
}

// Sends one image file named by the request path. A result of 0 means nothing was written; a file
// that can't be opened is answered here with the error page.
int image_serve(request_context& ctx) {
    const char* pi = std::getenv("PATH_INFO");
    const std::string path = pi ? pi : "";
    debug_log(ctx, "fcmd=dogif %s", path.c_str());
    const std::string name = image_file_name(path);
    if (name.empty()) return 0;
    const std::string file = tpl_file_path(ctx, name);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        // The normal error page, and the line in the log.
        const std::string msg = fill_first(translate(ctx, "E20: No such GIF file %s\n"), html_escape(path));
        emsg_do(ctx, log_level::always, msg);
        f_error_text(ctx, msg);
        http_header(ctx);
        error_page(ctx);
        return 1;
    }
    // Closes the file on return, so no separate close is needed after the copy.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
    debug_log(ctx, "Sending gif %s \n", file.c_str());
    http_header_mark_sent(ctx);
    raw_write(ctx, "Content-type: image/GIF\n\n");
    // Each block is passed on with the count actually read, so a short last block and zero bytes
    // inside the image go out correctly.
    char buf[image_copy_block];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw_write(ctx, std::string_view(buf, n));
    debug_log(ctx, "Finished cmd=dogif\n\n");
    return 1;
}
