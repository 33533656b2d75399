// A mail_request whose answers a test chooses: each call runs the test's
// function when one is set and the default of mail_request otherwise.
#pragma once

#include "mail/session/mail_session.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct test_request : mail_request {
    std::function<std::optional<std::string>(std::string_view)> on_item;
    std::function<void(const std::string&)> on_pending;
    std::function<void(const std::string&)> on_info;
    std::function<void(const std::string&, const std::string&)> on_var;
    std::function<std::string(std::string_view)> on_escape;
    std::function<void()> on_changed;
    std::function<bool()> on_session_ok;
    std::function<pop_text(int)> on_password;
    std::function<bool()> on_token_loads;
    std::function<void()> on_logged_out;

    std::optional<std::string> item(std::string_view n) override { return on_item ? on_item(n) : mail_request::item(n); }
    void pending_error(const std::string& t) override { on_pending ? on_pending(t) : mail_request::pending_error(t); }
    void info(const std::string& t) override {
        if (on_info) on_info(t);
    }
    void set_var(const std::string& n, const std::string& v) override {
        if (on_var) on_var(n, v);
    }
    std::string html_escape(std::string_view t) override { return on_escape ? on_escape(t) : mail_request::html_escape(t); }
    void settings_changed() override {
        if (on_changed) on_changed();
    }
    bool session_ok() override { return on_session_ok ? on_session_ok() : true; }
    pop_text pop_password(int slot) override { return on_password ? on_password(slot) : std::nullopt; }
    bool token_loads() override { return on_token_loads ? on_token_loads() : true; }
    void logged_out() override {
        if (on_logged_out) on_logged_out();
    }
};

// The passwords of a test's user settings, all given in the test, so they open without a key.
inline void passwords_from(test_request& r, user_settings& u) {
    r.on_password = [&u](int s) -> pop_text { return u.pop[static_cast<std::size_t>(s)].password.open("", ""); };
}
