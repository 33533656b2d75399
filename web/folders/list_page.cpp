#include "web/folders/list_page.h"

#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "mail/store/folder_index.h"
#include "mail/session/mail_session.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"
#include "web/page/escape.h"
#include "web/page/template.h"
#include "lib/decimal.h"

#include <cstdlib>
#include <ctime>

namespace {

long to_num(std::string_view s) { return dec_long(s); }

std::optional<std::string> item(list_request& rq, std::string_view name) { return rq.ms->rq().item(name); }

// Without a template engine this and show do nothing, so the commands still run their mail and
// settings work.
void var(list_request& rq, std::string_view name, std::string_view value) {
    if (rq.tpl) rq.tpl->var_set(name, value);
}

void changed(list_request& rq) { rq.ms->rq().settings_changed(); }

void pending(list_request& rq, const std::string& text) { rq.ms->rq().pending_error(text); }

void show(list_request& rq, std::string_view page) {
    if (rq.tpl) rq.tpl->tpl_show(page);
}

long now(list_request& rq) { return rq.now ? rq.now() : static_cast<long>(std::time(nullptr)); }

// Replaces only the first "%s", so nested calls fill a text from left to right: the inner call
// puts in the address, the outer one the book name. A text without "%s" comes back unchanged.
std::string fill_s(std::string text, std::string_view arg) {
    std::size_t p = text.find("%s");
    if (p != std::string::npos) text.replace(p, 2, arg);
    return text;
}

// The separators are "&amp;" because the link is placed into HTML, and the token is URL-escaped
// here because list_request carries it raw.
std::string list_link(const list_request& rq, int upto, int folder) {
    return rq.program_url + "?cmd=list&amp;upto=" + std::to_string(upto) + "&amp;utoken=" + url_escape(rq.token) +
           "&amp;fld=" + std::to_string(folder);
}

// Logs in to one slot, with the stored password or with newpass when given. open_failed is told
// which of the two was tried, so its handler can tell a mistyped new password from a stored one
// that stopped working. pass_checked is called only for slot 0, and only when a new password
// succeeded.
int slot_open_with(list_request& rq, int slot, const std::optional<std::string>& newpass) {
    user_settings& u = *rq.ms->user;
    if (!newpass) {
        const int ok = pop_open(*rq.ms, slot);
        if (!ok && rq.open_failed) rq.open_failed(slot, false);
        return ok;
    }
    // The new password is used for this login only; it is kept when the login succeeds.
    pophost_slot& p = u.pop[static_cast<std::size_t>(slot)];
    const pop_password old = p.password;  // restored as it was, sealed form included
    p.password.set(*newpass);
    int ok = pop_open(*rq.ms, slot);
    if (ok) {
        changed(rq);
        if (slot == 0 && rq.pass_checked) rq.pass_checked();
    } else {
        // The old password goes back before open_failed runs, so the callback and any later
        // settings write see the stored one and not the rejected attempt.
        p.password = old;
        if (rq.open_failed) rq.open_failed(slot, true);
    }
    return ok;
}

}  // namespace

// Copies the strings, the callback and the match rules, so the result may outlive rq; ms and tpl
// stay borrowed pointers. write is left unset, which selects the engine's own output.
list_env list_env_from(list_request& rq, int folder) {
    list_env le;
    le.ms = rq.ms;
    le.tpl = rq.tpl;
    le.output_count = rq.output_count;
    le.wml = rq.wml;
    le.program_url = rq.program_url;
    le.token = rq.token;
    le.folder = folder;
    le.match = rq.match;
    return le;
}

// upto is the index of the newest message on the page, and pages run towards index 0. With 45
// messages and a size of 20, the pages start at 44, 24 and 4. A failed folder load returns before
// any variable or setting is touched.
int list_page(list_request& rq, int folder) {
    if (!rq.ms->user) return 0;
    user_settings& u = *rq.ms->user;
    if (!fld_load(*rq.ms, folder, false)) return 0;
    const int count = fld_cur(*rq.ms).count();
    // Items of both sizes store both; the page counts by its own mode's
    // size, as its rows do (a settings save sends both).
    if (auto v = item(rq, "page_size")) u.page_size = static_cast<int>(to_num(*v));
    if (auto v = item(rq, "wml_page_size")) u.wml_page_size = static_cast<int>(to_num(*v));
    // A size of 0 or below turns paging off: the divisions below are skipped and pages and
    // page_num stay 1.
    int z = rq.wml ? u.wml_page_size : u.page_size;
    if (z < 0) z = 0;
    int upto = count - 1;
    if (auto v = item(rq, "upto")) upto = static_cast<int>(to_num(*v));
    if (upto < 0) upto = 0;
    if (upto > count - 1) upto = count - 1;
    int pages = 1, page_num = 1;
    if (z > 0) {
        // Both divisions round up. For 45 messages and z = 20, pages is 64 / 20 = 3; upto 24 gives
        // page_num (21 + 19) / 20 = 2, and upto 4 gives (41 + 19) / 20 = 3.
        pages = (count + z - 1) / z;
        page_num = (count - upto + z - 1) / z;
    }
    // "prev" leads to newer messages, so upto grows; "next" leads to older ones. From upto 4 with
    // z = 20 there is no next link, since 4 - 20 is negative.
    if (upto + z < count) var(rq, "b_list_prev", list_link(rq, upto + z, folder));
    if (upto - z >= 0) var(rq, "b_list_next", list_link(rq, upto - z, folder));
    // Sorting has to happen before the page is shown: render_list_rows takes a folder that is
    // already loaded as it stands and does not sort it again.
    newmail_sort_folder(*rq.ms, folder);
    int unread = 0;
    for (const auto& r : fld_cur(*rq.ms).recs)
        if (r.field(fi_flags).find("read,") == std::string_view::npos) ++unread;
    const newmail_state& st = rq.ms->newmail;
    var(rq, "pages", std::to_string(pages));
    var(rq, "page_num", std::to_string(page_num));
    var(rq, "nitems", std::to_string(count));
    var(rq, "nnew", std::to_string(st.nnew));
    var(rq, "nnew_sl", std::to_string(u.nnew_sl));
    var(rq, "nrej", std::to_string(st.nrej));
    var(rq, "upto", std::to_string(upto));
    var(rq, "tunread", std::to_string(unread));

    std::string page = "list";
    // The stub flag wins over a requested page, and a requested name is used only if name_ok
    // accepts it; otherwise "list" stays.
    if (rq.stub) {
        page = "stub";
    } else if (auto p = item(rq, "page")) {
        if (name_ok(*p)) page = *p;
    }
    show(rq, page);
    return 1;
}

int list_folder(list_request& rq) {
    bool check = rq.check;
    if (auto c = item(rq, "checknew"); c && !c->empty() && (*c)[0] != 'f') check = true;
    if (rq.ms->read_only) check = false;
    if (!rq.ms->user) return 0;
    user_settings& u = *rq.ms->user;
    if (auto pc = item(rq, "pop_cur")) {
        const long n = to_num(*pc);
        u.pop_cur = (n >= 0 && n < k_pop_slots && u.pop[static_cast<std::size_t>(n)].host &&
                     !u.pop[static_cast<std::size_t>(n)].host->empty())
                        ? static_cast<int>(n)
                        : 0;
    }
    if (rq.session_check && !rq.session_check()) {
        pending(rq, lang_get("User or Password failed, login again"));
        return 0;
    }
    if (auto w = item(rq, "wbl")) {
        u.body_limit = static_cast<int>(to_num(*w));
        changed(rq);
        if (report_log_word("body_limit")) report_debugf("+ body_limit set from do_list to %d", u.body_limit);
    }
    const int folder = u.fld;
    std::optional<std::string> newpass;
    if (folder == 0) {
        if (auto np = item(rq, "newpass")) {
            if (protocol_value_ok(*np))
                newpass = *np;
            else
                pending(rq, lang_get("The new password holds a line break or NUL and was not used"));
        }
        if (check && u.pop_cur == 0) {
            const long since = now(rq) - u.fetch_last;
            if (since < rq.fetch_min) {
                report_debugf("Not connecting again as it's too soon %ld<%ld\n", since, rq.fetch_min);
                check = false;
            }
        }
        var(rq, "newmail", "true");
        if (u.refresh > 0) var(rq, "refresh", std::to_string(u.refresh));
    }
    if (u.ll != 0 && u.ll != u.last_login) {
        std::time_t t = u.ll;
        char buf[64] = {};
        if (ctime_r(&t, buf)) var(rq, "last_login", std::string(buf).substr(0, ctime_shown));
        u.ll = u.last_login;
    }
    if (folder == 0 && check) {
        // A check may change the loaded folder without a load of its own.
        rq.ms->store.kept.reset();
        newmail_before_check(*rq.ms);
        if (u.popall) {
            const int keep = u.pop_cur;
            int opened = 0;
            for (int s = 0; s < k_pop_slots; ++s) {
                const auto& host = u.pop[static_cast<std::size_t>(s)].host;
                if (!host || host->empty()) continue;
                u.pop_cur = s;
                if (slot_open_with(rq, s, s == keep ? newpass : std::nullopt)) {
                    ++opened;
                    pop_read(*rq.ms);
                    pop_quit(*rq.ms, 0);
                }
            }
            u.pop_cur = keep;
            if (opened == 0) return 0;
            u.fetch_last = static_cast<int>(now(rq));
            changed(rq);
            pop_open(*rq.ms, keep);
        } else {
            if (!slot_open_with(rq, u.pop_cur, newpass)) return 0;
            u.fetch_last = static_cast<int>(now(rq));
            changed(rq);
            pop_read(*rq.ms);
        }
    }
    const newmail_state& st = rq.ms->newmail;
    var(rq, "nnew", std::to_string(st.nnew));
    var(rq, "nnew_sl", std::to_string(u.nnew_sl));
    var(rq, "nrej", std::to_string(st.nrej));
    if (rq.tpl) rq.tpl->var_set_lines("reject_from", u.reject);
    return list_page(rq, folder);
}

int list_empty_trash_page(list_request& rq) {
    show(rq, "trash");
    return 1;
}

int list_empty_trash(list_request& rq) {
    trash_empty(*rq.ms, false);
    var(rq, "msg", lang_get("Your trash has been emptied"));
    show(rq, "ok");
    return 1;
}

namespace {

// Returns the user to where the command came from: the item page when the request names an item,
// otherwise the pick list. A missing callback gives 0.
int item_or_pick_page(list_request& rq) {
    auto it = item(rq, "item");
    if (it && !it->empty()) return rq.f_item ? rq.f_item() : 0;
    return rq.r_pick_edit ? rq.r_pick_edit() : 0;
}

std::string capped(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

}  // namespace

int list_addfrom(list_request& rq) {
    if (!rq.ms->user) return 0;
    const std::string from = line_value_clean(item(rq, "h_from").value_or(""));
    if (recent_add_list(*rq.ms->user, from) > 0) changed(rq);
    var(rq, "msg", capped(fill_s(lang_get("Added %s to your pick list"), html_escape(from)), addfrom_msg_max));
    if (rq.user_write) rq.user_write();
    return item_or_pick_page(rq);
}

int list_addfroma(list_request& rq) {
    if (!rq.ms->user) return 0;
    const std::string from = line_value_clean(item(rq, "h_from").value_or(""));
    const std::string book = rq.ms->user->add_book.value_or("");
    const std::string ef = html_escape(from), eb = html_escape(book);
    std::string msg;
    if (book.empty()) {
        msg = fill_s(lang_get("No address book defined. Failed to add %s. You must create an address book first."), ef);
    } else {
        // A missing callback counts as -1, so the user reads the failure text and not a false
        // success.
        int r = rq.abk_append_list ? rq.abk_append_list(book, from) : -1;
        if (r > 0)
            msg = fill_s(fill_s(lang_get("Added %s to your %s address book"), ef), eb);
        else if (r == 0)
            msg = fill_s(fill_s(lang_get("%s is already in address book %s."), ef), eb);
        else
            msg = fill_s(fill_s(lang_get("Failed to add %s to your %s address book."), ef), eb);
    }
    var(rq, "msg", capped(msg, addfroma_msg_max));
    return item_or_pick_page(rq);
}

int list_rebuild_indexes(list_request& rq) {
    if (!rq.ms->user) return 0;
    if (rq.session_check && !rq.session_check()) return 0;
    user_settings& u = *rq.ms->user;
    empty_remote_newmail(*rq.ms, true, false);
    int dirs = 1;
    while (dirs < k_folder_slots && fld_has_index(rq.user_dir, dirs)) ++dirs;
    for (int n = 0; n < dirs; ++n) {
        if (n != u.folders.count) continue;
        if (!add_folder(u.folders, std::to_string(n) + " folder " + std::to_string(n + 1))) break;
    }
    long long total = 0;
    for (int s = 0; s < u.folders.count && s < k_folder_slots; ++s) total += rebuild_index(*rq.ms, s);
    u.diskuse = static_cast<int>(total);
    changed(rq);
    if (rq.user_write) rq.user_write();
    auto nf = item(rq, "newframe");
    if (nf && !nf->empty() && u.frames) {
        show(rq, "frame");
        return 1;
    }
    return list_folder(rq);
}
