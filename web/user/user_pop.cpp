// The request's side of the mail session: the mail_request through which
// the engine reads the request's items and calls back into the request,
// the binding of the session to the user's settings, the login's call
// point into the POP3 session, and the QUIT of the request end.
#include <chrono>
#include <thread>

#include "lib/checks.h"
#include "mail/session/mail_session.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/core/var_store.h"
#include "web/page/escape.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

class request_mail final : public mail_request {
public:
    explicit request_mail(request_context& ctx) : ctx_(ctx) {}

    // A form item wins over a query item of the same name. nullopt means the item is absent, which
    // keeps it apart from one sent empty.
    std::optional<std::string> item(std::string_view name) override {
        if (const std::string* v = nform_find(ctx_, name)) return *v;
        if (const std::string* v = nquery_find(ctx_, name)) return *v;
        return std::nullopt;
    }
    void pending_error(const std::string& text) override { f_error_text(ctx_, text); }
    // The request's one info text, which the standard page variables show as `info_msg`.
    void info(const std::string& text) override {
        ctx_.session.info_msg = text;
        ctx_.tpl.var_set("info_msg", text);
    }
    void set_var(const std::string& name, const std::string& value) override { var_set(ctx_, name, value); }
    std::string html_escape(std::string_view text) override { return ::html_escape(text); }
    // The two flags do different work: the settings writer looks at the store's, while user_write
    // copies the request's edited fields back only under the login's.
    void settings_changed() override {
        user_mark_changed(ctx_);
        ctx_.login.settings_changed = true;
    }
    bool session_ok() override { return ctx_.login.session_passed; }
    pop_text pop_password(int slot) override {
        if (slot < 0 || slot >= k_pop_slots) return std::nullopt;
        return user_pop_password(users_of(ctx_), slot);
    }
    // An unset utoken_get counts as not loaded, as does any result but 1.
    bool token_loads() override { return ctx_.calls.utoken_get && ctx_.calls.utoken_get(ctx_) == 1; }
    void logged_out() override {
        ctx_.session.page_logged_out = true;
        ctx_.login.page_token.clear();
    }

private:
    request_context& ctx_;
};

}  // namespace

std::unique_ptr<mail_request> mail_request_of(request_context& ctx) { return std::make_unique<request_mail>(ctx); }

mail_session& mail_of(request_context& ctx) {
    user_session& u = user_session_of(ctx);
    user_store& st = u.store;
    user_settings& s = *st.s;
    mail_session& ms = ctx.mail;
    if (!u.mail_side) u.mail_side = mail_request_of(ctx);
    ms.request = u.mail_side.get();
    request_context* c = &ctx;
    if (!ms.settings)
        ms.settings = [c](setting key) { return ini_get(c->ini, key); };
    ms.login_name = line_value_clean(ctx.session.login);
    ms.query_mode = ctx.env.query_mode;
    ms.read_only = user_read_only(ctx);
    if (!ms.calls.sleep) ms.calls.sleep = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    // Another user or user directory: the loaded folder was of the other one.
    const std::string dir = user_store_dir(st);
    if (ms.user != &s || ms.folder_cfg.user_dir != dir) {
        fld_store_reset(ms);
        fld_ops_reset(ms);
        ms.domain_pophost.clear();
        ms.user = &s;
        fld_config& f = ms.folder_cfg;
        f.user_dir = dir;
        f.extended_index = ini_true(ctx.ini, setting::extended_index);
        const int slot = s.pop_cur >= 0 && s.pop_cur < k_pop_slots ? s.pop_cur : 0;
        f.pop_host = s.pop[static_cast<std::size_t>(slot)].host.value_or("");
        f.pop_user = s.pop[static_cast<std::size_t>(slot)].user.value_or("");
        f.pop_port = pop_port_str(ms, slot);
    }
    return ms;
}

int login_pop_open(request_context& ctx, int slot) { return pop_open(mail_of(ctx), slot); }

// Slot 0 alone matters here, as its password is the one a login is checked against.
bool pop_password_refused(request_context& ctx) { return ctx.mail.pop.refused_slot == 0; }

void pop_stored_password_refused(request_context& ctx) {
    // This clears the password and session in the store. The lines below bring the request's own
    // state in line, so that the page being built is logged out too.
    user_pass_revoked(users_of(ctx));
    ctx.login.settings_changed = true;
    ctx.session.pass_revoked = true;
    ctx.session.page_logged_out = true;
    ctx.login.page_token.clear();
}

// Works on ctx.mail directly, as mail_of could create a user session just to close a connection.
void pop_close(request_context& ctx) { pop_quit(ctx.mail, 0); }
