#include "web/settings/settings_handlers.h"

#include "lib/decimal.h"
#include "mail/pop3/pop3.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/core/var_store.h"
#include "web/folders/newmail_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/settings/settings_form.h"
#include "web/user/sender.h"
#include "web/user/login_codec.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <ctime>
#include <optional>
#include <string>

namespace {

// Copies the found value into an optional, the shape the form rules expect, so that absent and
// empty stay distinct.
std::optional<std::string> item_of(request_context& ctx, std::string_view name) {
    if (const std::string* v = nform_find(ctx, name)) return *v;
    return std::nullopt;
}

void mark_changed(request_context& ctx) {
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
}

// Writes the settings; a write that did not happen is reported.
void save(request_context& ctx) {
    mark_changed(ctx);
    // The changed flag is read again after this call: if it still stands, the write did not take
    // place and the user is told. The settings in memory keep their new values either way.
    user_write(ctx);
    if (users_of(ctx).changed) f_error_text(ctx, translate(ctx, "Failed to save new settings"));
}

// A request item `fld` naming a folder of the user makes it the current one.
void current_folder_from(request_context& ctx, user_settings& s) {
    // An absent item or an unusable number leaves the current folder as it is. The bounds are
    // tested before the name slot is read.
    const std::string* v = nform_find(ctx, "fld");
    if (!v) return;
    const int n = dec_int_wrapped(*v);
    if (n >= 0 && n < s.folders.count && n < k_folder_slots && s.folders.names[static_cast<std::size_t>(n)]) s.fld = n;
}

// What the request cycle keeps of the user beside the settings.
void user_view_sync(request_context& ctx, const user_settings& s) {
    // These are copies, so this has to run again after the settings change; otherwise the rest of
    // the request would go on with the old template set, frames flag and address.
    ctx.user.tpl_set = s.tpl_set;
    ctx.user.frames = s.frames != 0;
    ctx.user.address = s.uaddress.value_or("");
}

// The persistent login cookie, when the request has a `setcookie` item (a
// "set_cookie" item arrives as "cookie", a template variable): set with a
// fresh signature, or cleared. Only before the header has gone out, or the
// cookie and the stored signature would part.
void login_cookie(request_context& ctx, user_settings& s) {
    // Presence and value mean different things here: no item leaves the cookie alone, while an
    // item that is not on clears it.
    if (!nform_find(ctx, "setcookie")) return;
    if (ctx.page.header_sent) {
        debug_log(ctx, "saveconfig: header already sent, login cookie left as it was");
        return;
    }
    if (form_on(ctx, "setcookie")) {
        // The same number goes into the settings and into the "brssig" cookie, so the settings
        // must be written after this step for the two to agree later.
        s.login_sig = login_code_draw();
        const std::time_t year = std::time(nullptr) + cookie_login_days * 86400;
        ctx.cookies.login = cookie_line(ctx, "brsid", ctx.session.login, year) +
                            cookie_line(ctx, "brssig", std::to_string(s.login_sig), year);
    } else {
        // login_code_draw does not return 0, so 0 cannot equal a drawn signature.
        s.login_sig = 0;
        ctx.cookies.login = cookie_clear_login(ctx);
    }
}

// The page the request names, with the settings variables filled.
int show_named_page(request_context& ctx, const std::string& page) {
    // The name is checked before any template is opened with it. Both outcomes return 1; a refused
    // name ends in an error text instead of a page.
    if (!page_name_ok(page)) {
        f_error_esc(ctx, translate(ctx, "Invalid page name %s\n").c_str(), page);
        return 1;
    }
    settings_page_vars(ctx);
    page_render(ctx, page);
    return 1;
}

std::string number_text(int n) { return html_escape(std::to_string(n)); }

}  // namespace

void settings_page_vars(request_context& ctx) {
    if (!user_loaded(ctx)) return;
    user_settings& s = *users_of(ctx).s;
    mail_session& ms = mail_of(ctx);
    // Set 0 is the main directory and has no entry in the array, so set 3 looks at index 2. The
    // range test protects that access, and a set without a directory is not marked as chosen.
    if (s.tpl_set > 0 && s.tpl_set < k_settings_tpl_sets &&
        !ctx.ini.tpl_set_dirs[static_cast<std::size_t>(s.tpl_set - 1)].empty())
        var_set(ctx, "tpl_set" + std::to_string(s.tpl_set), "checked");
    for (int i = 0; i < k_pop_slots; ++i) {
        const pophost_slot& p = s.pop[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(i);
        // A slot without a host gets only the configured default for its delete box; its other
        // variables are not set here.
        if (!p.host || p.host->empty()) {
            if (ini_true(ctx.ini, setting::pop_delete_default)) var_set(ctx, "pop_del" + n, "checked");
            continue;
        }
        var_set(ctx, "pop_name" + n, html_escape(*p.host));
        if (p.reply && !p.reply->empty()) var_set(ctx, "pop_reply" + n, html_escape(*p.reply));
        // The port comes from pop_port_str rather than from the slot's own field. No variable is
        // set for the password in this loop.
        var_set(ctx, "pop_port" + n, html_escape(pop_port_str(ms, i)));
        var_set(ctx, "pop_user" + n, html_escape(p.user.value_or("")));
        var_set(ctx, "pop_del" + n, p.del ? "checked" : "");
    }
    // This call can also write to the settings: user_from_address stores a default reply address
    // when none is set or when the configuration fixes it.
    var_set(ctx, "dflt_reply", html_escape(user_from_address(ctx)));
    var_set(ctx, "refresh", number_text(s.refresh));
    var_set(ctx, "tpl_set", number_text(s.tpl_set));
    var_set(ctx, "max_download_kbytes", number_text(s.max_download_kbytes));
    var_set(ctx, "max_download_msgs", number_text(s.max_download_msgs));
    var_set(ctx, "sig", html_escape(s.sig));
    ctx.tpl.var_set_lines("accept_from", s.accept);
    ctx.tpl.var_set_lines("reject_from", s.reject);
    ctx.tpl.var_set_lines("children", s.children);
    // No stored key means arrival order, and then no sort choice is preselected.
    if (s.sort_on)
        if (const auto name = settings_sort_var(*s.sort_on, ini_get(ctx.ini, setting::user_prefix)))
            var_set(ctx, *name, "selected");
}

int r_config(request_context& ctx, int) {
    if (!session_check(ctx)) return 1;
    current_folder_from(ctx, *users_of(ctx).s);
    settings_page_vars(ctx);
    const std::string& page = form_find(ctx, "page");
    // An absent page and "config" go straight to the fixed template. Other names pass through
    // show_named_page, which checks them and fills the variables once more.
    if (page.empty() || page == "config") {
        page_render(ctx, "config");
        return 1;
    }
    return show_named_page(ctx, page);
}

int r_saveconfig(request_context& ctx, int) {
    if (!session_check(ctx)) {
        http_header(ctx);
        return 1;
    }
    user_settings& s = *users_of(ctx).s;
    settings_save_rules rules;
    rules.fetch_min = ctx.env.fetch_min;
    rules.max_dkbytes = static_cast<int>(ini_number(ctx.ini, setting::default_max_dkbytes));
    rules.max_dmsgs = static_cast<int>(ini_number(ctx.ini, setting::default_max_dmsgs));
    rules.noedit_reply_to = ini_true(ctx.ini, setting::noedit_reply_to);
    rules.noedit_real_name = ini_true(ctx.ini, setting::noedit_real_name);
    request_context* c = &ctx;
    const settings_item items = [c](std::string_view n) { return item_of(*c, n); };
    // A value a send could not carry refuses the whole save: the settings page tells why.
    if (const auto refused = settings_check_form(items, rules, s.real_name, user_from_address(ctx))) {
        if (refused->limit < 0)
            f_error_text(ctx, translate(ctx, refused->reason));
        else
            f_error_esc(ctx, translate(ctx, refused->reason).c_str(), static_cast<int>(refused->limit));
        settings_page_vars(ctx);
        tpl_set_error(ctx);
        page_render(ctx, "config");
        http_header(ctx);
        return 1;
    }
    const auto notes = settings_apply_form(s, items, rules);
    for (const settings_note& n : notes) {
        if (n.what == settings_note::download_kbytes)
            f_error_esc(ctx, translate(ctx, "Download size limited to %d by ini setting").c_str(), n.limit);
        else
            f_error_esc(ctx, translate(ctx, "Messages to download limited to %d by ini setting").c_str(), n.limit);
    }
    user_view_sync(ctx, s);
    login_cookie(ctx, s);
    save(ctx);
    page_info(ctx, html_escape(translate(ctx, "Your settings are saved.")));
    // The next page; the header goes out in every case.
    if (!form_find(ctx, "newframe").empty() && s.frames) {
        http_header(ctx);
        page_render(ctx, "frame");
    } else if (const std::string& page = form_find(ctx, "page"); !page.empty()) {
        http_header(ctx);
        show_named_page(ctx, page);
    } else {
        do_list(ctx);
    }
    http_header(ctx);
    return 1;
}

int r_reset_rejected(request_context& ctx, int) {
    if (!session_check(ctx)) {
        http_header(ctx);
        return 1;
    }
    // The count is saved before the page is drawn. r_config then repeats the session check and
    // also honours a `fld` item.
    users_of(ctx).s->rejected = 0;
    save(ctx);
    return r_config(ctx, 0);
}
