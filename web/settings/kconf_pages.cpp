#include "web/settings/kconf_pages.h"

#include "lib/decimal.h"
#include "mail/assistant/kuser.h"
#include "mail/core/smtp_config.h"
#include "mail/core/user_settings.h"
#include "web/core/log.h"
#include "web/core/output.h"
#include "web/core/paths.h"
#include "web/core/product.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/core/var_store.h"
#include "web/folders/newmail_handlers.h"
#include "web/page/escape.h"
#include "web/session/session.h"
#include "web/user/account.h"
#include "web/user/sender.h"
#include "web/user/login_codec.h"
#include "web/user/user_dir.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Characters of the ctime text shown for the last check: day name, month, day, hours and minutes.
constexpr std::size_t k_last_check_chars = 16;

std::string writer_text() { return std::string(product_name) + " " + product_version; }

int id_draw() { return login_code_draw(k_kuser_id_max + 1); }

// The temporary file of a write: beside the file, named with the process id.
std::string temp_path(const request_context& ctx, const std::string& path) {
    return path + "." + std::to_string(ctx.env.pid) + ".tmp";
}

void log_line(request_context& ctx, const std::string& text) { emsg_do(ctx, log_level::always, text); }

void log_unreadable(request_context& ctx, const std::string& path, int err) {
    log_line(ctx, "Cannot read kuser data (" + path + ") (" + std::strerror(err) + ")");
}

// The site's defaults with this system's SMTP host and fresh identifiers.
kuser_rec site_defaults(request_context& ctx) {
    const std::string dflt = kdefault_path(ctx);
    kuser_read_result d = kuser_read(dflt);
    if (d.what == kuser_read_result::status::unreadable) log_unreadable(ctx, dflt, d.err);
    kuser_rec rec = d.ok() ? std::move(d.rec) : kuser_rec{};
    kuser_ids_fill(rec, id_draw);
    rec.smtp_address = smtp_hostname(mail_of(ctx));
    rec.dirty = true;
    return rec;
}

// Writes the record; false (the failure logged) when it was not written.
bool write(request_context& ctx, const kuser_rec& rec, const std::string& path) {
    if (path.empty()) return false;
    const kuser_write_result w = kuser_write(rec, path, temp_path(ctx, path), writer_text());
    if (!w.log.empty()) log_line(ctx, w.log);
    return w.ok();
}

// Each entry HTML-escaped and ended by a line break; in a WML deck the break
// is a character reference, which survives the attribute it stands in.
void list_var(request_context& ctx, std::string_view name, const std::vector<std::string>& entries) {
    if (!ctx.page.wml) {
        ctx.tpl.var_set_list(name, entries);
        return;
    }
    std::string value;
    for (const std::string& e : entries) value += html_escape(e) + "&#10;";
    var_set(ctx, name, value);
}

std::string last_check_text(long when) {
    const std::time_t t = static_cast<std::time_t>(when);
    char buf[64];
    if (!::ctime_r(&t, buf)) return {};
    return std::string(buf).substr(0, k_last_check_chars);
}

void page_vars(request_context& ctx, const kuser_rec& rec) {
    if (rec.last_check != 0) var_set(ctx, "k_last_check", html_escape(last_check_text(rec.last_check)));
    var_set(ctx, "k_current_held", std::to_string(rec.current_held));
    var_set(ctx, "k_hostiles_removed", std::to_string(rec.hostiles_removed));
    var_set(ctx, "k_intros_sent", std::to_string(rec.intros_sent));
    var_set(ctx, "k_report_days", std::to_string(rec.report_days));
    var_set(ctx, "k_hold_days", std::to_string(rec.hold_days));
    var_set(ctx, "k_check_mins", std::to_string(rec.check_mins));
    list_var(ctx, "k_offer", rec.offer);
    list_var(ctx, "k_friends", rec.friends);
    list_var(ctx, "k_wild_friends", rec.gen_friend);
    list_var(ctx, "k_hostile", rec.hostile);
    list_var(ctx, "k_wild_hostile", rec.gen_hostile);
}

int save_failed(request_context& ctx) {
    var_set(ctx, "msg", translate(ctx, "Error saving Kovrin settings"));
    page_render(ctx, "ok");
    return 1;
}

}  // namespace

std::string kuser_path(request_context& ctx) {
    const std::string dir = user_store_dir(users_of(ctx));
    return dir.empty() ? std::string() : user_file_path(dir, k_kuser_file);
}

std::string kdefault_path(const request_context& ctx) { return workarea_path(ctx, k_kdefault_file); }

int r_kconf(request_context& ctx, int arg) {
    if (!session_check(ctx)) return 0;
    const user_settings& s = *users_of(ctx).s;
    var_set(ctx, "dflt_reply", html_escape(user_from_address(ctx)));
    var_set(ctx, "real_name", html_escape(s.real_name));
    // The form saves `refresh` too: it shows the stored value, so a save leaves it as it was.
    var_set(ctx, "refresh", std::to_string(s.refresh));
    const std::string path = kuser_path(ctx);
    kuser_read_result got = kuser_read(path);
    kuser_rec rec;
    if (arg == 1 || got.what == kuser_read_result::status::missing) {
        rec = site_defaults(ctx);
        write(ctx, rec, path);
    } else if (got.ok()) {
        rec = std::move(got.rec);
        kuser_ids_fill(rec, id_draw);
    } else {
        // There but not readable: the engine's file is left alone.
        log_unreadable(ctx, path, got.err);
    }
    page_vars(ctx, rec);
    page_render(ctx, "kconfig");
    return 1;
}

int r_savekconf(request_context& ctx, int) {
    if (!session_check(ctx)) return 0;
    const std::string path = kuser_path(ctx);
    kuser_read_result got = kuser_read(path);
    kuser_rec rec;
    if (got.ok()) {
        rec = std::move(got.rec);
        kuser_ids_fill(rec, id_draw);
    } else if (got.what == kuser_read_result::status::missing) {
        rec = site_defaults(ctx);
    } else {
        log_unreadable(ctx, path, got.err);
        return save_failed(ctx);
    }
    rec.report_days = dec_int(form_find(ctx, "k_report_days"));
    rec.hold_days = dec_int(form_find(ctx, "k_hold_days"));
    rec.check_mins = dec_int(form_find(ctx, "k_check_mins"));
    rec.offer = form_list(ctx, "k_offer");
    rec.friends = form_list(ctx, "k_friends");
    rec.gen_friend = form_list(ctx, "k_wild_friends");
    rec.hostile = form_list(ctx, "k_hostile");
    rec.gen_hostile = form_list(ctx, "k_wild_hostile");
    users_of(ctx).s->refresh = dec_int(form_find(ctx, "refresh"));
    user_mark_changed(ctx);
    ctx.login.settings_changed = true;
    rec.dirty = true;
    if (!write(ctx, rec, path)) return save_failed(ctx);
    var_set(ctx, "msg", translate(ctx, "Kovrin settings saved"));
    if (!form_find(ctx, "newframe").empty() && user_frames(ctx)) {
        page_render(ctx, "frame");
        return 1;
    }
    do_list(ctx);
    return 1;
}
