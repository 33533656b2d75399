#include "web/login/login.h"
#include "web/folders/newmail_handlers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lib/checks.h"
#include "lib/strings.h"
#include "web/user/account.h"
#include "web/user/sender.h"
#include "web/core/cookies.h"
#include "web/page/escape.h"
#include "web/core/handler.h"
#include "web/session/auto_login.h"
#include "web/session/hide.h"
#include "web/user/login_codec.h"
#include "lib/pop_secret.h"
#include "web/core/request_context.h"
#include "web/session/forgery.h"
#include "web/session/session.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"
#include "lib/decimal.h"

namespace {

std::string http_cookie() {
    // getenv gives a null pointer when the variable is not set, and a std::string must not be
    // built from null, so a request without cookies yields the empty string.
    const char* c = std::getenv("HTTP_COOKIE");
    return c ? c : "";
}

// "W20: User login error", logged out, no write.
int login_fail(request_context& ctx) {
    f_error_text(ctx, translate(ctx, "W20: User login error"));
    // The error page offers the login form again, with the name as typed.
    var_set(ctx, "fuser", html_escape(trim_copy(form_find(ctx, "user")).substr(0, login_name_max)));
    // The form shown again carries a newly drawn code instead of the one just sent.
    var_set(ctx, "tcode", std::to_string(tcode_fresh()));
    ctx.session.page_logged_out = true;
    ctx.login.page_token.clear();
    user_clear_changed(ctx);
    return 1;
}

// A login refused before the password check: nothing is written, the settings are dropped, the logout page follows.
int login_refused_page(request_context& ctx) {
    // The changed mark goes first and the settings after it; the login and the page token are
    // emptied before logout_page runs, so that page is built for nobody.
    user_clear_changed(ctx);
    user_discard(ctx);
    ctx.session.login.clear();
    ctx.session.page_logged_out = true;
    ctx.login.page_token.clear();
    logout_page(ctx);
    return 1;
}

// Notes that the POP server has just accepted the password in slot 0, which lets
// login_password_check spare the server next time. Without a stored password or a site key no note
// is made and the next login asks the server again. Call it only after slot 0 holds the accepted
// password.
void record_pass_checked(request_context& ctx) {
    user_store& st = users_of(ctx);
    if (user_pop_password(st, 0).empty() || user_site_key(st).empty()) return;
    user_pass_checked_set(st);
    ctx.session.pass_checked_now = true;
}

// A new session: a fresh secret, the token made from it.
bool session_start(request_context& ctx) {
    std::string key = session_key_new();
    if (key.empty()) return false;
    users_of(ctx).s->session_key = key;
    change_key_new(ctx);
    ctx.session.code = key;
    ctx.session.utoken = make_token(ctx.session.login, key);
    ctx.session.token_loaded = true;
    page_token_set(ctx);
    return true;
}

// Looks for the template file with the ending of the page kind in use, so "newuser" is sought as
// newuser.wml for a WML page and as newuser.tpl otherwise.
bool tpl_exists(request_context& ctx, const std::string& name) {
    struct stat sb{};
    std::string dir = ini_get(ctx.ini, setting::templates);
    return ::stat((dir + "/" + name + (ctx.page.wml ? ".wml" : ".tpl")).c_str(), &sb) == 0;
}

// A command handler of the folders above the login's (ctx.calls), without its argument.
void run_handler(request_context& ctx, handler_fn handler) {
    if (handler) handler(ctx, 0);
}

// The first page after a login (with_docmd: the login form's form; else the cookie login).
void first_page(request_context& ctx, bool login_form) {
    const std::string page = form_find(ctx, "page");
    const bool frames = users_of(ctx).s->frames || ctx.frames_chosen;
    if (!page.empty()) {
        form_put(ctx, "utoken", url_escape(ctx.login.page_token));
        if (login_form && frames) {
            var_set(ctx, "docmd", "cmd=show&amp;page=" + url_escape(page) + "&amp;utoken=" +
                                      url_escape(ctx.login.page_token) + "&amp;vhost=" + url_escape(ctx.env.server));
            page_render(ctx, "frame");
            return;
        }
        if (page == "config") {
            run_handler(ctx, ctx.calls.r_config);
        } else if (page == "kconf") {
            // The assistant's page is the template "kconfig": the item would name "kconf" instead.
            form_put(ctx, "page", "");
            run_handler(ctx, ctx.calls.r_kconf);
        } else if (page == "list") {
            if (!login_form && frames)
                page_render(ctx, "frame");
            else
                run_handler(ctx, ctx.calls.r_list);
        } else if (page == "pick") {
            run_handler(ctx, ctx.calls.r_pick_edit);
        } else if (page == "send") {
            run_handler(ctx, ctx.calls.r_new);
        } else if (page_name_ok(page)) {
            page_render(ctx, page);
        } else {
            f_error_esc(ctx, translate(ctx, "Invalid page name %s\n").c_str(), page);
        }
        return;
    }
    if (login_form && nform_find(ctx, "saveconfig")) {
        if (ctx.frames_chosen) form_put(ctx, "newframe", "true");
        run_handler(ctx, ctx.calls.r_saveconfig);
    } else if (frames) {
        page_render(ctx, "frame");
    } else {
        do_list(ctx);
    }
}

std::string trimmed_item(request_context& ctx, std::string_view name) {
    // Blanks are trimmed before the cut, so leading blanks do not use up the allowed length.
    std::string v = trim_copy(form_find(ctx, name));
    if (v.size() > login_field_max) v.resize(login_field_max);
    return v;
}

// The one-time pass file of the auto-login hand-over.
std::string pass_file_password(request_context& ctx, std::string_view name, std::string_view user) {
    const std::string& w = ini_get(ctx.ini, setting::workarea);
    return pass_file_read(name, user, w.empty() ? ini_get(ctx.ini, setting::templates) : w);
}

}  // namespace

// The result stays in its encoded form. The login page carries this number as text, and r_login
// checks it with tdecode and compares the same number with the stored one.
int tcode_fresh() { return static_cast<int>(dec_long(tencode(login_code_draw()))); }

void trim_line_end(std::string& text) {
    size_t cut = text.find_first_of("\r\n");
    if (cut != std::string::npos) text.resize(cut);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

int user_allowed(std::string_view) { return 1; }

int login_password_check(request_context& ctx) {
    user_store& st = users_of(ctx);
    pophost_slot& p0 = st.s->pop[0];
    const std::string& typed = ctx.session.password;
    const std::string stored = user_pop_password(st, 0);
    const bool per_user = ini_true(ctx.ini, setting::peruser_pophost);
    if (stored.empty()) {
        p0.password.set(typed);
        if (!per_user) p0.host = ctx.session.chosen_pophost;
        p0.user = user_strip_host(ctx.session.login);
        if (login_pop_open(ctx, 0)) {
            record_pass_checked(ctx);
            st.changed = true;
            return 1;
        }
        p0.password.reset();
        if (!ctx.env.query_mode) f_error_text(ctx, translate(ctx, "W13: POP open failed\n"));
        return 0;
    }
    // Only a password that the POP server accepted within auto_logout_mins spares the POP server.
    if (!user_site_key(st).empty() && user_pass_checked_ok(st, typed)) return 1;
    const bool typed_is_stored = const_time_equal(typed, stored);
    const pop_password kept = p0.password;
    p0.password.set(typed);
    if (login_pop_open(ctx, 0)) {
        record_pass_checked(ctx);
        st.changed = true;
        return 1;
    }
    if (!ctx.env.query_mode) f_error_text(ctx, translate(ctx, "POP open failed"));
    if (typed_is_stored && pop_password_refused(ctx)) {
        // The server refused the stored password itself: it, its mark and the session go.
        pop_stored_password_refused(ctx);
    } else {
        // Anyone may type a wrong password for a login name: that fails this login only.
        p0.password = kept;
    }
    return 0;
}

int r_login(request_context& ctx, int auto_flag) {
    login_state& ls = ctx.session;
    // 1.
    if (form_pressed(ctx, "loginframe") || ctx.env.cmd == "loginframe" || form_pressed(ctx, "frame"))
        ctx.frames_chosen = true;
    else if (form_pressed(ctx, "nflogin") || ctx.env.cmd == "nflogin")
        ctx.frames_chosen = false;
    else
        ctx.frames_chosen = ini_true(ctx.ini, setting::frames_default);
    // 2.
    std::string user = trimmed_item(ctx, "user");
    const std::string user_as_sent = user;
    if (user.empty()) {
        f_error_text(ctx, translate(ctx, "You must enter a username and password\n"));
        return login_fail(ctx);
    }
    if (!ini_true(ctx.ini, setting::allow_dotdot_slash) &&
        (user.find("../") != std::string::npos || user.find("..\\") != std::string::npos)) {
        f_error_text(ctx, translate(ctx, "Username cannot contain ..\n"));
        debug_log(ctx, "* Possible hacking attempt username={%s} rejected", line_value_clean(user).c_str());
        return login_fail(ctx);
    }
    if (ini_true(ctx.ini, setting::lowercase_username)) text_downcase(user);
    trim_line_end(user);
    user += ini_get(ctx.ini, setting::suffix);
    if (!ini_get(ctx.ini, setting::prefix).empty()) user = ini_get(ctx.ini, setting::prefix) + user;
    if (user.size() > login_name_max) user.resize(login_name_max);
    // 3.
    std::string host;
    if (const std::string* ph = nform_find(ctx, "pophost")) host = *ph;
    if (ini_true(ctx.ini, setting::lowercase_pophost)) text_downcase(host);
    host.erase(0, host.find_first_not_of(' ') == std::string::npos ? host.size() : host.find_first_not_of(' '));
    if (host == "mailhost") host.clear();
    std::string chosen;
    if (!ini_true(ctx.ini, setting::force_primary)) {
        chosen = host;
    } else if (!host.empty() && host != ini_get(ctx.ini, setting::pophost) &&
               host != ini_get(ctx.ini, setting::original_pophost)) {
        f_error_text(ctx, translate(ctx, "Sorry this option is not enabled for security reasons. You could ask system manager to set force_primary false."));
    }
    std::string domain;
    if (ini_true(ctx.ini, setting::at_pop)) {
        size_t first = user.find('@');
        if (first != std::string::npos) {
            size_t second = user.find('@', first + 1);
            size_t cut = second != std::string::npos ? second : first;
            chosen = user.substr(cut + 1);
            domain = chosen;
            user.resize(cut);
            debug_log(ctx, "xuser=%s  xpophost=%s\n", line_value_clean(user).c_str(), line_value_clean(chosen).c_str());
        }
    }
    if (chosen.empty()) chosen = ini_get(ctx.ini, setting::pophost);
    // 4.
    std::string pass;
    if (auto_flag) {
        // The one-time pass file of the auto-login hand-over, keyed by the user item as sent.
        pass = pass_file_password(ctx, form_find(ctx, "pass_file"), user_as_sent);
    } else {
        pass = form_find(ctx, "pass");
    }
    if (pass.size() > login_field_max) pass.resize(login_field_max);
    if (ini_true(ctx.ini, setting::lowercase_password)) text_downcase(pass);
    trim_line_end(pass);
    if (pass.empty() && ini_true(ctx.ini, setting::testweb)) {
        if (user == "testweb") pass = ini_get(ctx.ini, setting::testweb_password);
        if (user == "testweb2") pass = ini_get(ctx.ini, setting::testweb2_password);
    }
    // The typed values go into a protocol command and into user.dat: no line breaks.
    if (!protocol_value_ok(user) || !protocol_value_ok(pass) || !protocol_value_ok(chosen)) {
        f_error_text(ctx, translate(ctx, "W14: Login failed, try again\n"));
        return login_fail(ctx);
    }
    // 5.
    ls.login = (user + "@" + chosen).substr(0, login_name_max);
    ls.password = pass;
    ls.chosen_pophost = chosen;
    if (pass.empty() && !ini_true(ctx.ini, setting::empty_passwords)) {
        f_error_text(ctx, translate(ctx, "You must enter a password"));
        return login_fail(ctx);
    }
    // 6.
    if (chosen.find("..") != std::string::npos) {
        f_error_text(ctx, translate(ctx, "Host cannot contain ..\n"));
        return login_fail(ctx);
    }
    std::string pop_user = user_strip_host(ls.login);
    if (!valid_user_check(ctx, pop_user, ls.login)) {
        f_error_esc(ctx, translate(ctx, "Invalid user %s\n").c_str(), pop_user);
        return login_fail(ctx);
    }
    debug_log(ctx, "login set host (%s) (%s)\n", line_value_clean(chosen).c_str(), line_value_clean(pop_user).c_str());
    if (user_allowed(ls.login) != 1) return login_fail(ctx);
    // 7.
    utoken_get(ctx);
    if (!user_read_as(ctx, true, true)) return login_fail(ctx);
    user_store& st = users_of(ctx);
    user_settings& s = *st.s;
    s.nnew_sl = 0;
    s.pop[0].host = chosen;
    s.pop[0].user = pop_user;
    if (!domain.empty()) s.domain = domain;
    // 8.
    int cur = 0;
    if (const std::string* pc = nform_find(ctx, "pop_cur")) {
        long n = dec_long(*pc);
        if (n >= 0 && n < k_pop_slots && s.pop[static_cast<size_t>(n)].host &&
            !s.pop[static_cast<size_t>(n)].host->empty())
            cur = static_cast<int>(n);
    }
    s.pop_cur = cur;
    if (cur == 0) {
        s.pop[0].user = pop_user;
        if (s.pop[0].host.value_or("") != chosen) {
            debug_log(ctx, "Changing pophost[0] name from %s to %s", s.pop[0].host.value_or("").c_str(), chosen.c_str());
            s.pop[0].host = chosen;
        }
    }
    // 9. The login-page code only detects a replayed login page.
    const int previous = s.tcode;
    int code = 0;
    if (ini_true(ctx.ini, setting::no_tcode) || auto_flag || ctx.env.query_mode) {
        code = tcode_fresh();
    } else {
        const std::string& form_code = form_find(ctx, "tcode");
        const int decoded = tdecode(form_code) ? static_cast<int>(dec_long(form_code)) : 0;
        if (s.tcode != 0) {
            long idle = (static_cast<long>(std::time(nullptr)) - s.log_time) / 60;
            if (s.last_login != 0 && idle <= ini_number(ctx.ini, setting::auto_logout_mins)) {
                code = decoded;
            } else {
                debug_log(ctx, "logged out %ld\n", idle);
                if (decoded == 0) {
                    debug_log(ctx, "tcode=0\n");
                    if (!query_find(ctx, "page").empty()) {
                        code = tcode_fresh();
                        debug_log(ctx, "Set tcode\n");
                    } else {
                        emsg(ctx, "%s", format_limited(msg_max, nullptr, translate(ctx, "no tcode set for %s (sysadmins: if you want to enable login from a static html page you should set no_tcode true in your ini file)\n").c_str(), html_escape(ls.login).c_str()).c_str());
                        return login_refused_page(ctx);
                    }
                } else if (decoded == s.tcode) {
                    emsg(ctx, "%s", format_limited(msg_max, nullptr, translate(ctx, "E6: Cached login page for %s\n").c_str(), html_escape(ls.login).c_str()).c_str());
                    return login_refused_page(ctx);
                } else {
                    code = decoded;
                }
            }
        } else {
            code = decoded;
        }
    }
    s.tcode_prev = previous;
    s.tcode = code;
    s.frames = ctx.frames_chosen ? 1 : 0;
    ctx.user.frames = ctx.frames_chosen;
    // 10.
    if (!session_validate(ctx, 1)) {
        s.tcode = previous;
        if (ctx.env.query_mode) {
            std::printf("-ERR %s\n", ctx.page.error_text.c_str());
            std::fflush(stdout);
            if (ls.pass_revoked && !st.new_user) {
                user_write(ctx);
            } else {
                user_clear_changed(ctx);
            }
            return 1;
        }
        f_error_text(ctx, translate(ctx, "W14: Login failed, try again\n"));
        const std::string udir = user_store_dir(st);
        if (st.new_user) {
            if (!fld_has_index(udir, 0) && ls.just_created_dir) {
                user_unlock(ctx);
                if (remove_tree(ctx, udir) != 1) debug_log(ctx, "Failed to delete failed new user %s\n", udir.c_str());
            } else {
                debug_log(ctx, "Did not delete failed new user %s as they had an inbox", udir.c_str());
            }
        } else if (ls.pass_revoked) {
            // The server refused the stored password: the owner's session and cookie login end with it.
            f_error_esc(ctx, translate(ctx, "W15: Logging out user {%s}\n").c_str(), ls.login);
            settings_logout_reset(s);
            ctx.cookies.login = cookie_clear_login(ctx);
            user_write(ctx);
        }
        // Otherwise a wrong password fails this login only: the owner's session and stored password stay.
        // Nothing of the refused login is left for the error page.
        user_discard(ctx);
        ls.login.clear();
        ls.utoken.clear();
        ls.code.clear();
        // The page says so in plain words; the server's lines are its details.
        var_set(ctx, "login_refused", "1");
        return login_fail(ctx);
    }
    // 11.
    if (!session_start(ctx)) {
        f_error_text(ctx, translate(ctx, "W14: Login failed, try again\n"));
        return login_fail(ctx);
    }
    const long now = static_cast<long>(std::time(nullptr));
    const long since = now - s.log_time;
    s.last_login = static_cast<int>(now);
    s.fld = 0;
    debug_log(ctx, "login %s time %ld\n", line_value_clean(ls.login).c_str(), now);
    utokc_cookie_set(ctx);
    if (const std::string* wbl = nform_find(ctx, "wbl")) {
        s.body_limit = static_cast<int>(dec_long(*wbl));
        if (log_word(ctx, "body_limit")) debug_log(ctx, "body_limit set from login template file to %d", s.body_limit);
    }
    if (since > 7200 && ini_true(ctx.ini, setting::empty_trash_on_exit)) {
        debug_log(ctx, "Emptying trash as last action was %ld hours ago\n", since / 3600);
        newmail_trash_empty(ctx, false);
    }
    st.changed = true;
    s.fetch_last = 0;
    // 12.
    const std::string tset = form_find(ctx, "tpl_set");
    if (tset != "config") {
        int set = static_cast<int>(dec_long(tset));
        for (int n = 1; n <= 29; ++n) {
            const std::string& v = form_find(ctx, "tpl_set" + std::to_string(n));
            if (v.find("ON") != std::string::npos || v.find("on") != std::string::npos) set = n;
        }
        if (set < 0 || set > 29) set = 0;
        s.tpl_set = set;
        ctx.user.tpl_set = set;
    }
    if (const std::string* so = nform_find(ctx, "sort_on")) {
        if (streq_nocase(*so, "arrival"))
            s.sort_on.reset();
        else
            s.sort_on = *so;
    }
    ls.outcome = session_outcome::passed;
    ctx.login.session_passed = true;
    user_write(ctx);
    // 13.
    if (ctx.env.query_mode) {
        std::printf("+OK %s\n", ls.utoken.c_str());
        std::fflush(stdout);
        return 1;
    }
    // 14.
    newmail_unseen_clear(ctx);
    log_stats(ctx, "");
    for (auto [item, field] : {std::pair<const char*, int*>{"page_size", &s.page_size}, {"wml_page_size", &s.wml_page_size}}) {
        if (const std::string* v = nform_find(ctx, item)) {
            int n = static_cast<int>(dec_long(*v));
            if (n != *field) {
                *field = n;
                st.changed = true;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (const std::string* v = nform_find(ctx, "uvar" + std::to_string(i + 1))) {
            s.uvar[static_cast<size_t>(i)] = *v == "-" ? std::string() : *v;
            st.changed = true;
        }
    }
    if (const std::string* ua = nform_find(ctx, "uaddress"); ua && !ua->empty()) {
        if (*ua == "-")
            s.uaddress = std::string();
        else {
            s.uaddress = *ua;
            st.changed = true;
        }
    }
    // 15.
    if (ini_true(ctx.ini, setting::utok_cookie)) utok_cookie_set(ctx);
    // 16.
    if (st.new_user) {
        if (ini_true(ctx.ini, setting::pop_delete_default)) s.pop[0].del = 1;
        var_set(ctx, "pop_del0", s.pop[0].del ? "checked" : "");
        var_set(ctx, "pop_port0", html_escape(s.pop[0].port.value_or("")));
        var_set(ctx, "pop_reply0", html_escape(s.pop[0].reply.value_or("")));
        var_set(ctx, "dflt_reply", html_escape(user_from_address(ctx)));
        if (tpl_exists(ctx, ctx.frames_chosen ? "newuserf" : "newuser")) {
            page_render(ctx, "newuser");
            return 1;
        }
    }
    // 17.
    if (form_on(ctx, "setcookie") || form_on(ctx, "set_cookie")) {
        s.login_sig = login_code_draw();
        std::time_t year = std::time(nullptr) + cookie_login_days * 86400;
        ctx.cookies.login = cookie_line(ctx, "brsid", ls.login, year) +
                            cookie_line(ctx, "brssig", std::to_string(s.login_sig), year);
        st.changed = true;
        user_write(ctx);
    } else if (s.login_sig != 0) {
        s.login_sig = 0;
        ctx.cookies.login = cookie_clear_login(ctx);
        st.changed = true;
        user_write(ctx);
    }
    // 18.
    first_page(ctx, true);
    return 1;
}

// Tries the login cookies unless forced is set, and falls back to the login page whenever that
// does not lead to a session. Like r_login it returns 1 in either case.
int f_login(request_context& ctx, int forced) {
    login_state& ls = ctx.session;
    // 1.
    const std::string& qset = query_find(ctx, "tpl_set");
    const int set = static_cast<int>(dec_long(qset));
    // Query items whose names begin with this prefix become page variables, with their values
    // escaped. An empty prefix would match every name, so then none is taken over.
    const std::string& prefix = ini_get(ctx.ini, setting::user_prefix);
    if (!prefix.empty())
        for (const cgi_item& i : ctx.items.query.items)
            if (i.name.compare(0, prefix.size(), prefix) == 0 && user_var_name_ok(i.name))
                var_set(ctx, i.name, html_escape(i.value));
    // 2. The cookie login.
    const std::string cookie_user = get_cookie("brsid", http_cookie());
    if (!forced && !cookie_user.empty() && login_name_acceptable(ctx, cookie_user)) {
        ls.login = cookie_user.substr(0, login_name_max);
        // The lock is taken before the settings are read, because this branch may change and write
        // them.
        user_lock_force(ctx);
        // A stored signature of 0 means cookie login is off. Without this test a cookie with the
        // value "0" would match it.
        if (user_read_as(ctx, false, true) && users_of(ctx).s->login_sig != 0) {
            user_store& st = users_of(ctx);
            user_settings& s = *st.s;
            const std::string sig = get_cookie("brssig", http_cookie());
            // The comparison takes the same time wherever the texts differ, so its duration does
            // not tell how much of a signature was right. A mismatch clears the stored signature,
            // so the cookie login stays off until a new login sets it.
            if (!const_time_equal(sig, std::to_string(s.login_sig))) {
                ls.page_logged_out = true;
                debug_log(ctx, "*** Invalid cookie signature for %s cookie disabled", line_value_clean(ls.login).c_str());
                s.login_sig = 0;
                st.changed = true;
                user_write(ctx);
            } else if (!ip_parts_match(ctx, s.remote_addr, ctx.env.remote_addr, ini_number(ctx.ini, setting::cookie_ipcheck))) {
                s.login_sig = 0;
                st.changed = true;
                user_write(ctx);
                ls.page_logged_out = true;
            } else if (login_pop_open(ctx, 0)) {
                record_pass_checked(ctx);
                // No login page was used, so a fresh code is stored in place of the one a form
                // would bring.
                s.tcode = tcode_fresh();
                // If no key can be made, control drops to the clean-up below and the login page is
                // shown.
                if (session_start(ctx)) {
                    if (form_pressed(ctx, "frame")) ctx.frames_chosen = true;
                    s.last_login = static_cast<int>(std::time(nullptr));
                    debug_log(ctx, "f_login time %d\n", s.last_login);
                    utokc_cookie_set(ctx);
                    if (ini_true(ctx.ini, setting::utok_cookie)) utok_cookie_set(ctx);
                    s.fetch_last = 0;
                    s.tpl_set = set;
                    st.changed = true;
                    ls.outcome = session_outcome::passed;
    ctx.login.session_passed = true;
                    user_write(ctx);
                    log_stats(ctx, "");
                    // Texts gathered while the login was tried must not appear on the first page.
                    ctx.page.error_text.clear();
                    first_page(ctx, false);
                    return 1;
                }
            } else {
                pop_close(ctx);
                // Only a password refused by the server ends the cookie login. When the server
                // could not be reached, the cookie and the stored password stay for the next try.
                if (pop_password_refused(ctx)) {
                    // The stored password no longer opens the mailbox: it goes, and so does the cookie login.
                    pop_stored_password_refused(ctx);
                    ctx.cookies.login = cookie_clear_login(ctx);
                    user_write(ctx);
                }
                var_set(ctx, "pre_error", translate(ctx, "Cookie based login failed. Please enter username and password"));
            }
        }
        // Nothing of the refused cookie login reaches the page.
        user_discard(ctx);
        ls.login.clear();
        ls.page_logged_out = true;
    }
    // 3.
    ctx.user.tpl_set = set;
    const std::string& quser = query_find(ctx, "user");
    if (!quser.empty()) var_set(ctx, "user", html_escape(quser.substr(0, login_name_max)));
    var_set(ctx, "pophost", html_escape(ini_get(ctx.ini, setting::pophost)));
    var_set(ctx, "tcode", std::to_string(tcode_fresh()));
    page_render(ctx, "login");
    return 1;
}
