// The forward page (the messages chosen, the recipients and the note) and
// the forward command, which resends each chosen message as the user and,
// when asked, deletes them afterwards.
#include "web/rules/rules_handlers.h"

#include "lib/report.h"
#include "lib/strings.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/newmail/forward.h"
#include "mail/session/mail_session.h"
#include "mail/message/mail_format.h"
#include "mail/message/rfc2047.h"
#include "mail/pop3/pop3.h"
#include "mail/core/user_settings.h"
#include "web/abook/pick_lists.h"
#include "web/core/config.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/sender.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <cstdlib>
#include <ctime>

namespace {

// Counts the commas between the ids as well.
constexpr std::size_t fwd_list_text_max = 2047;  // characters of the page's list of ids
constexpr std::size_t fwd_text_max = 511;        // characters of the subject and the sender taken

// Looks for the letters anywhere in the value, in all lower or all upper case. "On" does not
// match, and an empty value is off.
bool box_on(const std::string& v) { return v.find("on") != std::string::npos || v.find("ON") != std::string::npos; }

// The form wins over the query. An empty optional means the item is absent from both, while text
// without leading digits gives 0 and "12abc" gives 12.
std::optional<int> number_item(request_context& ctx, std::string_view name) {
    const std::string* v = nform_find(ctx, name);
    if (!v) v = nquery_find(ctx, name);
    if (!v) return std::nullopt;
    return static_cast<int>(std::strtol(v->c_str(), nullptr, 10));
}

void changed(request_context& ctx) {
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
}

// Resends the message in the buffer as the form says.
resend_result forward_msg(request_context& ctx) {
    mail_session& ms = mail_of(ctx);
    const std::string subject = form_find(ctx, "subject").substr(0, fwd_text_max);
    const std::string sender = user_from_address(ctx).substr(0, fwd_text_max);
    std::string to = pick_to_text(form_find(ctx, "tolist"), form_find(ctx, "to"));
    if (streq_nocase(to, "to")) to.clear();
    resend_result none;
    if (to.empty()) {
        none.message.key = "To: must be specified";
        return none;
    }
    report_debugf("forward_msg, subject %s\n", subject.c_str());
    // The first account's login lets the SMTP host take mail from this user.
    if (!pop_open(ms, 0)) {
        report_debug("forward_msg: pop_open failed so wont forward msg\n");
        return none;
    }
    pop_quit(ms, 0);
    resend_request rq;
    rq.to = to;
    rq.subject = subject;
    rq.resent_from = sender;
    rq.cc = form_find(ctx, "cc");
    rq.bcc = form_find(ctx, "bcc");
    rq.keep_from = false;
    rq.v_myfrom_form = box_on(form_find(ctx, "v_myfrom"));
    rq.note = form_find(ctx, "fwd_note");
    return resend_of(ctx, rq, sender);
}

}  // namespace

// Returns 0 when the session check or the reading of the folder fails, and 1 otherwise, even when
// the page shows an error instead of the form.
int r_forward_page(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    user_settings& s = *users_of(ctx).s;
    if (std::optional<int> f = number_item(ctx, "fld")) s.fld = *f;
    // The index has to be loaded before the selection and the lookup by id below can use it.
    if (!fld_readxov(ms, s.fld, false)) return 0;
    const std::optional<int> item = number_item(ctx, "item");
    std::vector<int> ids;
    const std::string* item_text = nform_find(ctx, "item");
    if (!item_text) item_text = nquery_find(ctx, "item");
    // A single item takes precedence over the ticked messages. The text is tested too because
    // number_item turns an empty "item" into 0, which would otherwise be taken as a message id.
    if (item_text && !item_text->empty() && item) {
        ids.push_back(*item);
    } else {
        get_selected_items(ms);
        ids = fld_selection(ms);
    }
    if (ids.empty()) f_error_text(ctx, translate(ctx, "No items selected\n"));
    pick_tolist(ctx);
    pick_toedit(ctx);
    pick_topick(ctx);
    std::string list;
    int n = 0;
    for (int id : ids) {
        const std::string entry = std::to_string(id) + ",";
        // Stops before an entry that would not fit, so no id is cut in half. Five-digit ids take 6
        // characters each: 341 of them make 2046, and the next would reach 2052. "nfwd" counts
        // only the ids kept.
        if (list.size() + entry.size() > fwd_list_text_max) break;
        list += entry;
        ++n;
    }
    // Reached with no ids after the error above was added, so no form is rendered.
    if (n == 0) return 1;
    ctx.tpl.var_set("fwd_list", list);
    ctx.tpl.var_set("nfwd", std::to_string(n));
    if (item) {
        const int pos = fld_find_id(ms, *item);
        // Decoding comes before escaping, since an encoded subject can hold "<" or "&" that shows
        // up only once decoded.
        if (pos >= 0) ctx.tpl.var_set("h_subject_raw", html_escape(hdr_decode(fld_rec_at(ms, pos)[fi_subject])));
    }
    const std::string* page = nform_find(ctx, "page");
    if (!page) page = nquery_find(ctx, "page");
    if (page && !page->empty()) {
        // The name comes from the request, so it is checked before page_render gets it, and the
        // error text shows it escaped.
        if (!page_name_ok(*page)) {
            f_error_esc(ctx, translate(ctx, "Invalid page name %s\n").c_str(), *page);
            return 1;
        }
        page_render(ctx, *page);
    } else {
        page_render(ctx, "forward");
    }
    return 1;
}

int r_doforward(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    mail_session& ms = mail_of(ctx);
    user_settings& s = *users_of(ctx).s;
    if (std::optional<int> f = number_item(ctx, "fld")) s.fld = *f;
    forward_job job;
    job.folder = s.fld;
    // Takes back the comma-separated ids that the forward page put into "fwd_list".
    job.ids = fwd_list_ids(form_find(ctx, "fwd_list"));
    if (box_on(form_find(ctx, "copyself"))) s.copyself = 1;
    s.send_autocc = box_on(form_find(ctx, "send_autocc")) ? 1 : 0;
    changed(ctx);
    // The button counts by its presence alone; its value is not looked at.
    job.delete_after = nform_find(ctx, "action_senddel") != nullptr;
    // Each call builds its request from the same form, so the messages share recipients, subject
    // and note, and only the one in the buffer differs. The reference to ctx is good because the
    // job is used up within this function.
    job.forward_one = [&ctx] { return forward_msg(ctx); };
    const forward_outcome out = forward_items(ms, job);
    // Errors are shown even when the outcome is ok. A failed outcome then returns without the
    // confirmation page.
    for (const send_text& t : out.errors) rules_report(ctx, t);
    if (!out.ok) return 1;
    ctx.tpl.var_set("h_to", html_escape(hdr_decode(form_find(ctx, "to"))));
    ctx.tpl.var_set("h_cc", html_escape(hdr_decode(form_find(ctx, "cc"))));
    ctx.tpl.var_set("h_bcc", html_escape(hdr_decode(form_find(ctx, "bcc"))));
    ctx.tpl.var_set("h_date", html_escape(mail_date("", ini_get(ctx.ini, setting::timezone), std::time(nullptr))));
    page_render(ctx, "sentok");
    pop_close(ctx);
    return 1;
}
