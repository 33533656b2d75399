// The request's side of the POP3 session: the hooks through which the
// session reads the user's accounts and marks a failed login, the login's
// call point, and the QUIT of the request end.
#include <chrono>
#include <thread>

#include "lib/checks.h"
#include "mail/pop3.h"
#include "web/page/escape.h"
#include "web/core/request_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

void pop_hooks_install(request_context& ctx) {
    request_context* c = &ctx;
    pop_hooks h;
    h.account = [c](int slot) {
        pop_account a;
        if (slot < 0 || slot >= k_pop_slots) return a;
        const pophost_slot& p = users_of(*c).s->pop[static_cast<size_t>(slot)];
        a.host = p.host;
        a.user = p.user;
        a.port = p.port;
        return a;
    };
    h.password = [c](int slot) -> pop_text {
        if (slot < 0 || slot >= k_pop_slots) return std::nullopt;
        return user_pop_password(users_of(*c), slot);
    };
    h.current_slot = [c]() { return users_of(*c).s->pop_cur; };
    h.set_current_slot = [c](int slot) { users_of(*c).s->pop_cur = slot; };
    h.token_loads = [c]() { return c->calls.utoken_get && c->calls.utoken_get(*c) == 1; };
    h.mark_logged_out = [c]() {
        c->session.page_logged_out = true;
        c->login.page_token.clear();
    };
    h.query_mode = [c]() { return c->env.query_mode; };
    h.login_name = [c]() { return line_value_clean(c->session.login); };
    h.set_var = [c](const std::string& name, const std::string& value) { var_set(*c, name, value); };
    h.request_item = [c](std::string_view name) { return form_find(*c, name); };
    h.html_escape = [](std::string_view t) { return html_escape(t); };
    h.sleep = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    pop_install(std::move(h));
}

int login_pop_open(request_context&, int slot) { return pop_open(slot); }

void pop_close(request_context&) { pop_quit(0); }
