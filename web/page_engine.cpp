/*
 * Wires a new template engine to one request by filling a tpl_host with callbacks and storing the
 * shared engine in ctx.tpl. The callbacks hold the request's address, so they read its state when
 * the engine asks, not at install time, and the request has to outlive them. The escape hooks are
 * installed on the finished engine, and ctx.page.render then leads page output by name to
 * tpl_show.
 */
#include "web/page_engine.h"

#include "web/dispatch.h"
#include "web/handlers.h"
#include "web/page_vars.h"
#include "web/paths.h"
#include "web/request_context.h"
#include "web/template.h"
#include "web/user_glue.h"

namespace {

// An unknown name gives empty text. The cast relies on ini_name_index counting in the order of the
// setting enum.
std::string setting_by_name(const request_context& ctx, std::string_view name) {
    int i = ini_name_index(name);
    if (i < 0) return {};
    return ini_get(ctx.ini, static_cast<setting>(i));
}

std::string set_dir(const request_context& ctx, int set) {
    // Sets count from 1 but the array from 0, so set 2 reads tpl_set_dirs[1]. Set 0, a number out
    // of range or an empty entry falls back to the `templates` setting.
    if (set >= 1 && set <= tpl_set_count && !ctx.ini.tpl_set_dirs[static_cast<size_t>(set - 1)].empty())
        return ctx.ini.tpl_set_dirs[static_cast<size_t>(set - 1)];
    return ini_get(ctx.ini, setting::templates);
}

}  // namespace

void page_engine_install(request_context& ctx) {
    request_context* c = &ctx;
    tpl_host h;
    h.write = [c](std::string_view t) { out(*c, t); };
    h.send_header = [c]() { http_header(*c); };
    h.page_shown = [c]() { c->page.page_shown = true; };
    h.pending_error = [c]() { return c->page.error_text; };
    h.add_error = [c](const std::string& t) { f_error_text(*c, t); };
    h.error_message = [c](const std::string& t) { emsg_do(*c, log_level::error, t); };
    h.line_break = [c]() { return c->page.line_break; };
    h.setting = [c](std::string_view n) { return setting_by_name(*c, n); };
    h.tpl_dir = [c](int set) { return set_dir(*c, set); };
    h.workarea_path = [c](std::string_view n) { return workarea_path(*c, n); };
    h.wml_mode = [c]() { return c->page.wml; };
    h.request_item = [c](std::string_view n) -> std::optional<std::string> {
        if (const std::string* v = nform_find(*c, n)) return *v;
        return std::nullopt;
    };
    h.process_followup = [c]() { return process_pending(*c); };
    h.session_passed = [c]() { return c->session.outcome == session_outcome::passed; };
    h.frames = [c]() { return user_loaded(*c) ? user_frames(*c) : 0; };
    // Until the user is loaded, the set kept in the request answers.
    h.tpl_set = [c]() { return user_loaded(*c) ? user_tpl_set(*c) : c->user.tpl_set; };
    h.set_tpl_set = [c](int set) { user_set_tpl_set(*c, set); };
    h.v_asis = [c]() { return user_loaded(*c) ? user_option(*c, "v_asis") : 0; };
    h.v_font = [c]() { return user_loaded(*c) ? user_option(*c, "v_font") : 0; };
    h.u_eight_bit = [c]() { return user_loaded(*c) ? user_option(*c, "u_eight_bit") : 0; };
    h.standard_vars = [c]() { tpl_set_standard_vars(*c); };
    h.user_unlock = [c]() { user_unlock(*c); };
    ctx.tpl = std::make_shared<tpl_engine>(std::move(h));
    ctx.tpl->install_escape_hooks();
    // The request comes in as an argument, so this callback captures nothing, and it shows nothing
    // when the engine is not set.
    ctx.page.render = [](request_context& r, std::string_view name) {
        if (r.tpl) r.tpl->tpl_show(name);
    };
}
