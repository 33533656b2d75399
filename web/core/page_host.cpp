// The template engine's view of the request: its hooks read and write the
// request context that owns it; the parts that belong to the folders above
// (row blocks, standard variables, the user's view options) go through the
// context's calls.
#include <optional>

#include "web/core/paths.h"
#include "web/core/request_context.h"

namespace {

tpl_host host_for(request_context& ctx) {
    request_context* c = &ctx;
    tpl_host h;
    h.write = [c](std::string_view t) { out(*c, t); };
    h.send_header = [c] { http_header(*c); };
    h.page_shown = [c] { c->page.page_shown = true; };
    h.pending_error = [c] { return c->page.error_text; };
    h.add_error = [c](const std::string& t) { f_error_text(*c, t); };
    h.error_message = [c](const std::string& t) { emsg_do(*c, log_level::error, t); };
    h.log_message = [c](const std::string& t) { emsg_do(*c, log_level::always, t); };
    h.line_break = [c] { return c->page.line_break; };
    h.setting = [c](setting key) { return ini_get(c->ini, key); };
    h.tpl_dir = [c](int set) { return tpl_set_dir(*c, set); };
    h.workarea_path = [c](std::string_view name) { return workarea_path(*c, name); };
    h.wml_mode = [c] { return c->page.wml; };
    h.request_item = [c](std::string_view name) -> std::optional<std::string> {
        const std::string* v = nform_find(*c, name);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    h.process_followup = [c] { return c->calls.process_pending ? c->calls.process_pending(*c) : false; };
    h.session_passed = [c] { return c->login.session_passed; };
    h.frames = [c] { return c->user.frames ? 1 : 0; };
    h.tpl_set = [c] { return c->user.tpl_set; };
    h.set_tpl_set = [c](int set) { c->user.tpl_set = set; };
    h.user_unlock = [c] { if (c->calls.user_unlock) c->calls.user_unlock(*c); };
    h.render_list = [c](const std::string& block) { if (c->calls.render_list) c->calls.render_list(*c, block); };
    h.render_folders = [c](const std::string& block) { if (c->calls.render_folders) c->calls.render_folders(*c, block); };
    h.render_rules = [c](const std::string& block) { if (c->calls.render_rules) c->calls.render_rules(*c, block); };
    h.standard_vars = [c] { if (c->calls.standard_vars) c->calls.standard_vars(*c); };
    h.show_item = [c](bool quote, std::string_view line_end) {
        if (c->calls.show_item) c->calls.show_item(*c, quote, line_end);
    };
    h.v_asis = [c] { return c->calls.user_option ? c->calls.user_option(*c, "v_asis") : 0; };
    h.v_font = [c] { return c->calls.user_option ? c->calls.user_option(*c, "v_font") : 0; };
    h.abk_load = [c](std::string_view book) { return c->calls.abk_load ? c->calls.abk_load(*c, book) : std::string(); };
    h.u_eight_bit = [c] { return c->calls.user_option ? c->calls.user_option(*c, "u_eight_bit") : 0; };
    return h;
}

}  // namespace

// host_for only stores the address here and reads no member, so it does not matter which members
// are built already.
request_context::request_context() : tpl(host_for(*this)) {}
