// The template engine's view of the request: its hooks read and write the
// request context that owns it.
#include <optional>

#include "web/dispatch.h"
#include "web/handlers.h"
#include "web/list_blocks.h"
#include "web/page_vars.h"
#include "web/paths.h"
#include "web/request_context.h"
#include "web/user_glue.h"

namespace {

// Runs while the request is still being constructed, so it may only store the address of ctx. The
// lambdas read the members later, when the engine calls them. The raw pointer stays valid because
// a request_context cannot be copied.
tpl_host host_for(request_context& ctx) {
    request_context* c = &ctx;
    tpl_host h;
    h.write = [c](std::string_view t) { out(*c, t); };
    h.send_header = [c] { http_header(*c); };
    h.page_shown = [c] { c->page.page_shown = true; };
    h.pending_error = [c] { return c->page.error_text; };
    h.add_error = [c](const std::string& t) { f_error_text(*c, t); };
    h.error_message = [c](const std::string& t) { emsg_do(*c, log_level::error, t); };
    h.line_break = [c] { return c->page.line_break; };
    h.setting = [c](std::string_view name) {
        // The index is negative for an unknown name, which then reads as an empty setting rather
        // than being cast to the enum.
        int i = ini_name_index(name);
        return i < 0 ? std::string() : ini_get(c->ini, static_cast<setting>(i));
    };
    h.tpl_dir = [c](int set) { return tpl_set_dir(*c, set); };
    h.workarea_path = [c](std::string_view name) { return workarea_path(*c, name); };
    h.wml_mode = [c] { return c->page.wml; };
    h.request_item = [c](std::string_view name) -> std::optional<std::string> {
        const std::string* v = nform_find(*c, name);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    h.process_followup = [c] { return process_pending(*c); };
    h.session_passed = [c] { return c->login.session_passed; };
    h.frames = [c] { return c->user.frames ? 1 : 0; };
    h.tpl_set = [c] { return c->user.tpl_set; };
    // Writes the same field that tpl_set reads, so a set chosen during a page is what the next
    // lookup returns.
    h.set_tpl_set = [c](int set) { c->user.tpl_set = set; };
    h.user_unlock = [c] { user_unlock(*c); };
    // The row blocks render from what the page's command installed (list_env_install).
    h.render_list = [](const std::string& block) { tpl_render_list(block); };
    h.render_folders = [](const std::string& block) { tpl_render_folders(block); };
    h.render_rules = [](const std::string& block) { tpl_render_rules(block); };
    h.standard_vars = [c] { tpl_set_standard_vars(*c); };
    // The three user options read as 0 until the user is loaded.
    h.v_asis = [c] { return user_loaded(*c) ? user_option(*c, "v_asis") : 0; };
    h.v_font = [c] { return user_loaded(*c) ? user_option(*c, "v_font") : 0; };
    h.u_eight_bit = [c] { return user_loaded(*c) ? user_option(*c, "u_eight_bit") : 0; };
    return h;
}

}  // namespace

// Members are built in the order of their declaration: cookies, user, login and session come after
// tpl and do not exist yet when host_for runs. Calling a hook from here would read them too early.
request_context::request_context() : tpl(host_for(*this)) {}
