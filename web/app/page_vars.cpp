#include "web/app/page_vars.h"

#include "mail/pgp/pgp_engine.h"

#include <unistd.h>

#include <ctime>

#include "lib/checks.h"
#include "mail/newmail/rules.h"
#include "lib/strings.h"
#include "web/user/sender.h"
#include "web/page/escape.h"
#include "web/folders/folder_handlers.h"
#include "web/user/login_codec.h"
#include "web/core/request_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

// Both limits count bytes, but at different stages: poplist_max bounds the finished, escaped
// option text, while from_max bounds the address before it is escaped.
constexpr size_t poplist_max = 511;
constexpr size_t from_max = 511;

void set(request_context& ctx, std::string_view name, std::string_view value) { var_set(ctx, name, value); }

// A variable holding an empty string counts as unset and is filled.
void set_if_empty(request_context& ctx, std::string_view name, std::string_view value) {
    if (var_get(ctx, name).empty()) var_set(ctx, name, value);
}

const char* option(int on) { return on ? "checked" : ""; }

std::string prog(request_context& ctx) { return html_escape(ctx.env.prog_url); }

std::string token_escaped(request_context& ctx) { return url_escape(ctx.login.page_token); }

// Account texts for the POP account choice: whole escaped entries within the bound.
std::string poplist_text(request_context& ctx, const user_settings& s) {
    long width = ini_number(ctx.ini, setting::poplist_width);
    const bool sep = !ini_get(ctx.ini, setting::separator).empty();
    std::string out;
    for (int i = 0; i < k_pop_slots; ++i) {
        const pophost_slot& p = s.pop[static_cast<size_t>(i)];
        // A slot without a host is skipped but the numbering does not close up: with slots 0 and 2
        // filled, the option values are 0 and 2, so a value can be used as the slot index.
        if (!p.host || p.host->empty()) continue;
        std::string user = p.user.value_or("");
        std::string text;
        if (user.find('@') != std::string::npos)
            text = user;
        else if (i == 0 && ini_true(ctx.ini, setting::poplist_reply))
            text = user_from_address(ctx);
        else
            text = user + "@" + *p.host;
        if (width >= 1 && width <= 511 && text.size() > static_cast<size_t>(width)) text.resize(static_cast<size_t>(width));
        text = html_escape(text);
        std::string entry;
        if (i == 0)
            entry = sep ? text : "<option value=\"0\"> " + text;
        else
            entry = "</option>\n<option value=\"" + std::to_string(i) + "\" " + (s.pop_cur == i ? "selected" : "") + ">" + text;
        // Stops at the first entry that does not fit whole, since a partial one would leave broken
        // markup. With 480 bytes held, a 40-byte entry would make 520, so it and all later slots
        // are dropped, even shorter ones.
        if (out.size() + entry.size() > poplist_max) break;
        out += entry;
    }
    return out;
}

// Dereferences the settings pointer without a test, so the user must be loaded before the call;
// tpl_set_standard_vars checks this.
void user_vars(request_context& ctx) {
    user_store& st = users_of(ctx);
    const user_settings& s = *st.s;
    const std::string udir = user_store_dir(st);
    if (!udir.empty()) set(ctx, "user_dir", html_escape(udir));
    // The messages around the one shown last (the item commands keep their ids).
    const std::string tok = ctx.session.page_logged_out ? std::string() : url_escape(ctx.login.page_token);
    // An absent or empty id writes neither the link nor the bare id.
    auto neighbour = [&](const opt_text& id, const char* link, const char* bare) {
        if (!id || id->empty()) return;
        const std::string e = html_escape(*id);
        set(ctx, link, prog(ctx) + "?cmd=item&amp;utoken=" + tok + "&amp;item=" + e + "&amp;fld=" + std::to_string(s.fld));
        set(ctx, bare, e);
    };
    neighbour(s.ni, "b_next", "bn");
    neighbour(s.pi, "b_prev", "bp");
    if (s.sort_on && !s.sort_on->empty()) {
        const std::string& key = *s.sort_on;
        set(ctx, "sort_on", html_escape(key));
        // A leading minus means ascending: "-date" gives the field "date" and "ascending", plain
        // "date" gives "descending". The outer test for an empty key makes reading key[0] valid.
        if (key[0] == '-') {
            set(ctx, "sort_field", html_escape(translate(ctx, key.substr(1))));
            set(ctx, "sort_direction", translate(ctx, "ascending"));
        } else {
            set(ctx, "sort_field", html_escape(translate(ctx, key)));
            set(ctx, "sort_direction", translate(ctx, "descending"));
        }
    } else {
        set(ctx, "sort_on", "arrival");
        set(ctx, "sort_field", translate(ctx, "arrival"));
        set(ctx, "sort_direction", translate(ctx, "ascending"));
    }
    set(ctx, "real_name", html_escape(s.real_name));
    set(ctx, "usex", html_escape(s.usex.value_or("")));
    set(ctx, "uaddress", html_escape(s.uaddress.value_or("")));
    set(ctx, "parent", html_escape(s.parent.value_or("")));
    set(ctx, "v_myfrom", option(s.v_myfrom));
    set(ctx, "frames", option(s.frames));
    set(ctx, "copyself", option(s.copyself));
    set(ctx, "addsig", option(s.addsig));
    set(ctx, "rmove", option(s.rmove));
    set(ctx, "send_autocc", option(s.send_autocc));
    set(ctx, "autoadd", option(s.autoadd));
    set(ctx, "autoadda", option(s.autoadda));
    set(ctx, "nm_sound", html_escape(s.nm_sound));
    // The array counts from 0 and the names from 1, so uvar[0] becomes uvar1.
    for (int i = 0; i < 4; ++i)
        set(ctx, "uvar" + std::to_string(i + 1), html_escape(s.uvar[static_cast<size_t>(i)].value_or("")));
    if (s.frames) set(ctx, "isframes", "true");
    set(ctx, "pop_name0", html_escape(s.pop[0].host.value_or("")));
    set(ctx, "pop_user0", html_escape(s.pop[0].user.value_or("")));
    set(ctx, "fld", std::to_string(s.fld));
    if (s.rejected) set(ctx, "rejected", std::to_string(s.rejected));
    // A folder number without a name leaves folder unwritten. Below, a page size of 0 is shown as
    // 10, or 5 for WML, and disk use is rounded down to whole kilobytes: 2047 bytes give 1.
    if (std::optional<std::string> name = folder_name(ctx, s.fld)) set(ctx, "folder", html_escape(*name));
    set(ctx, "page_size", std::to_string(s.page_size ? s.page_size : 10));
    set(ctx, "wml_page_size", std::to_string(s.wml_page_size ? s.wml_page_size : 5));
    set(ctx, "disk_use_kbytes", std::to_string(s.diskuse / 1024));
    set(ctx, "disk_quota_kbytes", std::to_string(s.disk_quota));
    set(ctx, "max_download_kbytes", std::to_string(s.max_download_kbytes));
    set(ctx, "max_download_msgs", std::to_string(s.max_download_msgs));
    // These flags are written only when on, unlike those passed through option(), which write an
    // empty string when off.
    if (s.nosortpick) set(ctx, "nosortpick", "checked");
    if (s.nosortaddr) set(ctx, "nosortaddr", "checked");
    if (s.popall) set(ctx, "popall", "checked");
    if (s.wysiwyg) set(ctx, "wysiwyg", "checked");
    if (s.login_sig) {
        set(ctx, "cookie_set", "checked");
        set(ctx, "cookie_selected", "selected");
    }
    set(ctx, "poplist", poplist_text(ctx, s));
    set(ctx, "pop_cur", std::to_string(s.pop_cur));
    set(ctx, "uage", std::to_string(s.uage));
    std::string from = user_from_address(ctx);
    // Cut first, then escaped, so no entity is split; the escaped text may be longer than
    // from_max.
    if (from.size() > from_max) from.resize(from_max);
    from = html_escape(from);
    set(ctx, "from", from);
    // Takes the address already cut and escaped above, so it must follow those steps and must not
    // be escaped again.
    set_if_empty(ctx, "reply", from);
    // The folder option lists with the current and the default folder selected.
    set(ctx, "fldlist", folder_option_list(ctx, s.fld));
    set(ctx, "dfldlist", folder_option_list(ctx, s.dfld));
}

}  // namespace

// Ends in "to=" so that an address can be appended. The ampersands are already written as
// entities, ready for an HTML attribute.
std::string compose_link_prefix(request_context& ctx) {
    return prog(ctx) + "?cmd=send&amp;utoken=" + token_escaped(ctx) + "&amp;to=";
}

void tpl_set_standard_vars(request_context& ctx) {
    const bool logged_in = !ctx.session.login.empty() && user_loaded(ctx);
    if (const std::string* d = nform_find(ctx, "docmd"); d && ctx.page.error_text.empty())
        set(ctx, "docmd", html_escape(*d));
    if (logged_in) user_vars(ctx);
    set(ctx, "user_agent", html_escape(ctx.env.user_agent));
    set(ctx, "remote_addr", html_escape(ctx.env.remote_addr));
    const std::string& vhost = query_find(ctx, "vhost");
    set(ctx, "vhost", host_name_ok(vhost) ? vhost : std::string());
    if (!ini_get(ctx.ini, setting::netauth).empty()) set(ctx, "netauth", ini_get(ctx.ini, setting::netauth));
    const std::string server = host_name_ok(ctx.env.server) ? ctx.env.server : std::string();
    if (ctx.env.port == 80 || ctx.env.port == 0) {
        set(ctx, "server", server);
    } else {
        set(ctx, "server", server + ":" + std::to_string(ctx.env.port));
        set(ctx, "vhost_port", ":" + std::to_string(ctx.env.port));
    }
    set(ctx, "http", ctx.env.scheme == "https://" ? "https" : "http");
    set(ctx, "action", prog(ctx));
    set(ctx, "b_action", prog(ctx));
    set(ctx, "tqimg", html_escape(ini_get(ctx.ini, setting::tqimg)));
    // Links to pages that answer only on some sites: the listing and the self-test, the PGP pages.
    if (!ini_true(ctx.ini, setting::notest)) set(ctx, "site_tests", "true");
    if (pgp_engine_present) set(ctx, "pgp_engine", "true");
    if (ctx.session.page_logged_out) {
        set(ctx, "utoken", "");
        set(ctx, "logged_out", "true");
    } else if (!ini_true(ctx.ini, setting::require_cookies)) {
        set(ctx, "utoken", token_escaped(ctx));
    }
    if (var_get(ctx, "fwdedit_attachments").empty()) {
        const std::string& fa = form_find(ctx, "fwdedit_attachments");
        set(ctx, "fwdedit_attachments",
            fa.find("on") != std::string::npos || fa.find("ON") != std::string::npos ? "checked" : "");
    }
    const long now = static_cast<long>(std::time(nullptr));
    set(ctx, "time", std::to_string(now));
    set(ctx, "t", std::to_string(now % 99));
    set(ctx, "info_msg", ctx.session.info_msg);
    // What the filtering rules did in this request, escaped once here.
    if (const std::string log = rule_log_var(ctx.mail); !log.empty()) set(ctx, "rule_log", html_escape(log));
    set(ctx, "pid", std::to_string(ctx.env.pid));
    if (logged_in) {
        set(ctx, "user", html_escape(user_mailbox_name(ctx, ctx.session.login)));
        set(ctx, "fuser", html_escape(user_strip_host(ctx.session.login)));
    }
    const std::string link_token = token_escaped(ctx);
    set(ctx, "b_list", prog(ctx) + "?cmd=list&amp;utoken=" + link_token);
    set(ctx, "b_send", prog(ctx) + "?cmd=send&amp;utoken=" + link_token);
    for (int i = 1; i <= 7; ++i) {
        int idx = ini_name_index("var" + std::to_string(i));
        if (idx >= 0) set(ctx, "var" + std::to_string(i), ini_get(ctx.ini, static_cast<setting>(idx)));
    }
    const std::string version = std::string(product_name) + " " + product_version;
    if (ctx.page.wml)
        set(ctx, "copyright", version + " web mail");
    else
        set(ctx, "copyright", "<a target=\"" + html_escape(ini_get(ctx.ini, setting::top)) + "\" href=\"" + prog(ctx) +
                                  "\">" + version + "</a> web mail");
    set(ctx, "copyright2", "Copyright the " + std::string(product_name) + " developers");
    set(ctx, "product", version);
    set(ctx, "top", html_escape(ini_get(ctx.ini, setting::top)));
    set_if_empty(ctx, "attachment_names", html_escape(form_find(ctx, "attachment_names")));
    set_if_empty(ctx, "fwdedit", html_escape(form_find(ctx, "fwdedit")));
    escape_set_compose_prefix(compose_link_prefix(ctx));
}
