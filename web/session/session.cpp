#include "web/session/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/checks.h"
#include "lib/html_entities.h"
#include "lib/patterns.h"
#include "lib/strings.h"
#include "mail/store/diskuse.h"
#include "web/core/cookies.h"
#include "web/page/escape.h"
#include "web/core/handler.h"
#include "web/user/login_codec.h"
#include "web/core/link_escape.h"
#include "web/core/paths.h"
#include "web/core/request_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"
#include "lib/decimal.h"
#include "web/session/forgery.h"

namespace {

// The new-mail cache and the trash belong to the folders above this one.
void call_newmail_empty(request_context& ctx) {
    if (ctx.calls.newmail_empty) ctx.calls.newmail_empty(ctx, false);
}
void call_newmail_trash_empty(request_context& ctx) {
    if (ctx.calls.newmail_trash_empty) ctx.calls.newmail_trash_empty(ctx, false);
}

std::string http_cookie() {
    const char* c = std::getenv("HTTP_COOKIE");
    return c ? c : "";
}

// The setting is either hours and minutes or plain seconds: "5:30" gives 5 * 3600 + 30 * 60 =
// 19800, and "19800" without a colon gives the same.
long logout_shift(request_context& ctx) {
    const std::string& t = ini_get(ctx.ini, setting::logout_time);
    size_t colon = t.find(':');
    if (colon != std::string::npos) return dec_long(t.substr(0, colon)) * 3600 + dec_long(t.substr(colon + 1)) * 60;
    return dec_long(t);
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// On a WML page the link has no target attribute, and a translation of two characters or fewer
// leaves it out altogether.
void login_again_link(request_context& ctx) {
    std::string again = translate(ctx, "Click here to login again");
    if (ctx.page.wml) {
        if (again.size() > 2)
            f_error(ctx, "<a href=\"%s\?cmd=flogin\">%s</a>\n", html_escape(ctx.env.prog_url).c_str(), again.c_str());
    } else {
        f_error(ctx, "<a target=\"%s\" href=\"%s?cmd=flogin\">%s</a>\n",
                html_escape(ini_get(ctx.ini, setting::top)).c_str(), html_escape(ctx.env.prog_url).c_str(),
                again.c_str());
    }
}

// The page a failed check ends on; it is shown once the settings are gone.
// busy: the user lock could not be had, so nothing was read or changed; the session is not at
// fault and the error page keeps it (its token, its links).
enum class fail_page { none, forced_login, logout, busy };

// Step 1-5 of the session check.
int session_check_steps(request_context& ctx, fail_page& page) {
    if (!utoken_get(ctx)) {
        if (ini_true(ctx.ini, setting::require_cookies))
            f_error_esc(ctx, translate(ctx, "Error: Require_cookies true is set in ini file and browser did not return utoken cookie.{%s}").c_str(),
                        ctx.login.page_token);
        else
            f_error_esc(ctx, translate(ctx, "Error: User token not available.{%s}").c_str(), ctx.login.page_token);
        page = fail_page::forced_login;
        return 0;
    }
    if (!user_read_as(ctx, false, false)) {
        if (users_of(ctx).lock_busy) page = fail_page::busy;
        return 0;
    }
    user_settings& s = *users_of(ctx).s;
    if (s.last_login == 0) {
        if (ctx.env.query_mode) {
            emsg(ctx, "Not currently logged in");
        } else {
            var_set(ctx, "pre_error", translate(ctx, "Sorry you are not currently logged in, please login again"));
            page = fail_page::logout;
        }
        return 0;
    }
    long minutes = (static_cast<long>(std::time(nullptr)) - s.log_time) / 60;
    long limit = ini_number(ctx.ini, setting::auto_logout_mins);
    if (!ctx.env.query_mode && minutes > limit && !s.sw) {
        if (s.log_time) {
            debug_log(ctx, "User login timed out %ld\n", minutes);
            char buf[200];
            std::snprintf(buf, sizeof buf, translate(ctx, "Login timed out after %d mins, please login again").c_str(),
                          static_cast<int>(minutes));
            var_set(ctx, "pre_error", buf);
            call_newmail_empty(ctx);
        } else {
            var_set(ctx, "pre_error", translate(ctx, "Sorry you are not currently logged in, please login again"));
        }
        page = fail_page::logout;
        return 0;
    }
    if (!session_token_check(ctx)) {
        if (ctx.env.query_mode) return 0;
        ctx.session.page_logged_out = true;
        f_error_text(ctx, translate(ctx, "Not currently logged in, please login again\n"));
        login_again_link(ctx);
        return 0;
    }
    return 1;
}

}  // namespace

// Each byte becomes two digits, high half first, so 0x0f is written "0f" and 16 bytes fill 32
// digits. An empty result on failure can never pass session_key_form_ok, which demands the full
// length.
std::string session_key_new() {
    unsigned char b[session_key_bytes];
    if (!os_random_bytes(b, sizeof b)) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool session_key_form_ok(std::string_view t) {
    if (t.size() != session_key_hex) return false;
    for (char c : t)
        if (!is_hex_lower(c)) return false;
    return true;
}

// The cut removes characters from the end, where the code stands. A login name long enough to
// trigger it leaves a shortened code, which session_key_form_ok then refuses.
std::string make_token(std::string_view login, std::string_view code) {
    std::string t(login);
    t += '_';
    t += code;
    if (t.size() > login_name_max) t.resize(login_name_max);
    return t;
}

std::string utoken_decode(std::string_view token, std::string& user) {
    // The last "_" is the divider because login names may contain one themselves while the hex
    // secret cannot: "ann_lee_0f3a" gives the user "ann_lee" and the code "0f3a".
    size_t us = token.rfind('_');
    if (us == std::string_view::npos) {
        user = std::string(token.substr(0, login_name_max));
        return {};
    }
    user = std::string(token.substr(0, std::min(us, login_name_max)));
    return std::string(token.substr(us + 1));
}

// Runs before the name from a token is used to read settings. The "../" and "..\" test can be
// switched off by a setting; the refusal of empty names and of CR, LF and NUL cannot.
bool login_name_acceptable(request_context& ctx, std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    if (!ini_true(ctx.ini, setting::allow_dotdot_slash) &&
        (name.find("../") != std::string_view::npos || name.find("..\\") != std::string_view::npos))
        return false;
    return true;
}

void page_token_set(request_context& ctx) {
    ctx.login.page_token = ini_true(ctx.ini, setting::require_cookies) ? std::string() : ctx.session.utoken;
}

int utoken_get(request_context& ctx) {
    login_state& ls = ctx.session;
    if (ls.token_loaded && !ls.utoken.empty()) return 1;
    std::string tok;
    if (const std::string* v = nform_find(ctx, "utoken")) tok = ctx.env.is_post ? url_decode(*v) : *v;
    ls.token_from_item = !tok.empty();
    if (tok.empty()) tok = get_cookie("utok", http_cookie());
    if (tok.size() > login_name_max) tok.resize(login_name_max);
    if (!tok.empty()) {
        ls.utoken = tok;
        page_token_set(ctx);
        if (!ini_true(ctx.ini, setting::require_cookies)) var_set(ctx, "utoken", url_escape(tok));
    }
    // At login the login name is known already: the token is what the login builds.
    if (!ls.login.empty()) return 1;
    if (tok.empty()) return 0;
    std::string user;
    std::string code = utoken_decode(tok, user);
    if (tok.rfind('_') == std::string::npos || !login_name_acceptable(ctx, user)) {
        ls.utoken.clear();
        return 0;
    }
    ls.login = user;
    ls.code = code.substr(0, session_code_max);
    ls.token_loaded = true;
    debug_log(ctx, "Got token for (%s) \n", line_value_clean(user).c_str());
    return 1;
}

int utoken_load(request_context& ctx) { return utoken_get(ctx); }

// Year and zero-based day of the year are packed into one number: 1 January 2024 is 2024000.
// Subtracting the shift moves the day's start: with "5:30", 05:00 on 2 January still counts as 1
// January. The numbers are meant for equality tests, not for counting days between dates.
long session_day(request_context& ctx, std::time_t when) {
    std::time_t t = when - logout_shift(ctx);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900L) * 1000 + tm.tm_yday;
}

int ip_parts_match(request_context& ctx, std::string_view a, std::string_view b, long parts) {
    long dots = 0;
    size_t i = 0;
    for (; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) break;
        if (a[i] == '.' && ++dots >= parts) return 1;
    }
    // Addresses with fewer dots than parts must be equal to the end, so with parts 4 an IPv4
    // address has to match whole.
    if (i == a.size() && i == b.size()) return 1;
    std::string sa(a), sb(b);
    debug_log(ctx, "IP check part %ld failed for %s (%s)!=(%s)\n", dots + 1, ctx.session.login.c_str(), sa.c_str(),
              sb.c_str());
    return 0;
}

// The user's settings must have been read before this call, since the stored secret, login time
// and address come from them. Every refusal adds its own text to the error page.
int session_token_check(request_context& ctx) {
    user_settings& s = *users_of(ctx).s;
    const std::string stored = s.session_key.value_or("");
    const std::string& code = ctx.session.code;
    // Both texts must have the secret's form first, so a missing stored key, which becomes "",
    // never equals an empty code.
    bool ok = session_key_form_ok(code) && session_key_form_ok(stored) && const_time_equal(code, stored);
    // A login lasts only until the day changes at the hour set by logout_time, even if the user
    // has been active throughout.
    if (ok && session_day(ctx, s.last_login) != session_day(ctx, std::time(nullptr))) ok = false;
    if (!ok) {
        f_error_esc(ctx, translate(ctx, "Invalid token for %s\n").c_str(), ctx.session.login);
        // The secrets themselves stay out of the log; only asterisks are written.
        debug_log(ctx, "Invalid token stored,received %s != %s", "****", "****");
        return 0;
    }
    debug_log(ctx, "Cached token correct\n");
    // The comparison is left out when either address has four characters or fewer, as when none
    // was recorded.
    if (!ini_true(ctx.ini, setting::no_ipcheck) && s.remote_addr.size() > 4 && ctx.env.remote_addr.size() > 4) {
        if (!ip_parts_match(ctx, s.remote_addr, ctx.env.remote_addr, ini_number(ctx.ini, setting::ipcheck))) {
            debug_log(ctx, "IP check failed for %s (%s)!=(%s)\n", ctx.session.login.c_str(), s.remote_addr.c_str(),
                      ctx.env.remote_addr.c_str());
            f_error_esc(ctx, translate(ctx, "E45 Already connected from another machine (%s)!=(%s)\n").c_str(),
                        s.remote_addr, ctx.env.remote_addr);
            return 0;
        }
    }
    const std::string& vfi = ini_get(ctx.ini, setting::valid_from_ip);
    // This list applies to the current client address and is tested even when no_ipcheck is set.
    if (!vfi.empty() && !pattern_list_match(vfi, ctx.env.remote_addr)) {
        f_error_esc(ctx, translate(ctx, "Invalid from ip address %s").c_str(), ctx.env.remote_addr);
        return 0;
    }
    return 1;
}

int session_validate(request_context& ctx, int flag) {
    login_state& ls = ctx.session;
    if (ls.outcome == session_outcome::passed) return 1;
    if (ls.outcome == session_outcome::failed) {
        // A second dispatch after a failed check ends on the error page.
        if (flag == 0 && ctx.page.error_text.empty() && !ctx.page.page_shown)
            f_error_text(ctx, translate(ctx, "Not currently logged in, please login again\n"));
        return 0;
    }
    fail_page page = fail_page::none;
    int r = flag == 0 ? session_check_steps(ctx, page) : (ctx.calls.login_password_check ? ctx.calls.login_password_check(ctx) : 0);
    ls.outcome = r ? session_outcome::passed : session_outcome::failed;
    ctx.login.session_passed = r != 0;
    if (r && flag == 0) change_key_ensure(ctx);
    if (!r && flag == 0 && page == fail_page::busy) {
        // Busy is not logged out: nothing of the settings is kept for later pages, the session is.
        user_discard(ctx);
    } else if (!r && flag == 0) {
        // Nothing of a session that failed its check is left for later pages.
        user_discard(ctx);
        ls.login.clear();
        ls.code.clear();
        ls.utoken.clear();
        ls.token_loaded = false;
        ls.token_from_item = false;
        ls.page_logged_out = true;
        ctx.login.page_token.clear();
        if (page == fail_page::forced_login && ctx.calls.f_login) ctx.calls.f_login(ctx, 1);
        if (page == fail_page::logout) logout_page(ctx);
    }
    return r;
}

int session_check(request_context& ctx) {
    int r = session_validate(ctx, 0);
    // Done on remembered failures as well, while user_discard runs only when the check itself has
    // just failed.
    if (!r) user_clear_changed(ctx);
    return r;
}

// ---- cookies

std::string cookie_date(const std::tm& gmt) {
    char buf[100];
    std::strftime(buf, sizeof buf, "%a, %d-%b-%Y %H:%M:%S GMT;\n", &gmt);
    return buf;
}

namespace {
// Both forms end in a line feed, asctime's own or the one in cookie_date, which is why cookie_line
// adds none and its results can be joined directly.
std::string expiry_text(request_context& ctx, std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    if (ini_true(ctx.ini, setting::old_cookies)) {
        char buf[64];
        asctime_r(&tm, buf);
        return buf;
    }
    return cookie_date(tm);
}
}  // namespace

// The domain text goes in first, exactly as configured in ctx.env. The token pair is limited to
// same-site requests with Strict; other cookies get Lax, which still sends them when a link from
// another site is followed.
std::string cookie_attributes(request_context& ctx, std::string_view name) {
    std::string a = ctx.env.cookie_domain;
    const bool token_pair = name == "utok" || name == "utokc";
    if (token_pair || name == "brssig") a += "HttpOnly; ";
    if (ctx.env.scheme == "https://") a += "Secure; ";
    a += token_pair ? "SameSite=Strict; " : "SameSite=Lax; ";
    return a;
}

std::string cookie_line(request_context& ctx, std::string_view name, std::string_view value, std::time_t expires) {
    std::string l = "Set-cookie: ";
    l += name;
    l += '=';
    l += line_value_clean(value);
    l += "; ";
    l += cookie_attributes(ctx, name);
    l += "expires=";
    l += expiry_text(ctx, expires);
    return l;
}

std::string cookie_clear_login(request_context& ctx) {
    // Expiry time 0 is 1 January 1970, and a date in the past makes the browser delete the cookie.
    return cookie_line(ctx, "brsid", "", 0) + cookie_line(ctx, "brssig", "", 0);
}

std::string cookie_clear_token(request_context& ctx) {
    return cookie_line(ctx, "utok", "", 0) + cookie_line(ctx, "utokc", "", 0);
}

void utok_cookie_set(request_context& ctx) {
    // The cookie lives as long as the idle limit: 30 minutes gives 1800 seconds from now.
    std::time_t until = std::time(nullptr) + ini_number(ctx.ini, setting::auto_logout_mins) * 60;
    ctx.cookies.utok = cookie_line(ctx, "utok", ctx.session.utoken, until);
}

void utokc_cookie_set(request_context& ctx) {
    unsigned char b[4] = {0, 0, 0, 0};
    int n = 0;
    while (n == 0) {
        if (!os_random_bytes(b, sizeof b)) {
            n = 1;
            break;
        }
        // Masking the top bit keeps the number in a positive int: four bytes of 0xff give
        // 2147483647. A result of 0 is drawn again.
        n = static_cast<int>(((b[0] & 0x7f) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    }
    if (ini_true(ctx.ini, setting::utok_cookie)) {
        std::time_t until = std::time(nullptr) + ini_number(ctx.ini, setting::auto_logout_mins) * 60;
        ctx.cookies.utokc = cookie_line(ctx, "utokc", std::to_string(n), until);
    }
    if (ini_true(ctx.ini, setting::require_cookies)) {
        // The number is kept in the user's settings too, and the token is taken out of the page
        // variables so that pages no longer carry it.
        users_of(ctx).s->gutokc = n;
        ctx.login.page_token.clear();
        var_set(ctx, "utoken", "");
        ctx.session.page_logged_out = true;
    }
}

void logout_page(request_context& ctx) {
    // Both clearing lines go into the utok slot; the utokc slot is emptied so that a value queued
    // earlier does not follow and set the cookie again.
    ctx.cookies.utok = cookie_clear_token(ctx);
    ctx.cookies.utokc.clear();
    page_render(ctx, "logout");
}

bool page_name_ok(std::string_view name) { return name_ok(name); }

// ---- commands

int r_logout(request_context& ctx, int wml) {
    bool ok = utoken_get(ctx);
    if (ok) {
        user_lock_force(ctx);
        ok = user_read_as(ctx, false, false) && session_token_check(ctx);
    }
    ctx.page.error_text.clear();
    // A valid session ends only by a request that carries its token as an
    // item: a page elsewhere cannot log the user out.
    if (ok && !change_permitted(ctx)) {
        change_refuse(ctx);
        return 0;
    }
    if (ok) {
        user_store& st = users_of(ctx);
        user_settings& s = *st.s;
        debug_log(ctx, "Logging out user {%s}\n", line_value_clean(ctx.session.login).c_str());
        settings_logout_reset(s);
        st.changed = true;
        call_newmail_empty(ctx);
        if (ini_true(ctx.ini, setting::empty_trash_on_exit)) call_newmail_trash_empty(ctx);
        if (ini_true(ctx.ini, setting::diskuse_on_logout)) {
            const std::string udir = user_store_dir(st);
            if (!udir.empty()) recalc_diskuse(udir, s.folders, s.diskuse);
        }
        user_write(ctx);
    }
    ctx.session.page_logged_out = true;
    ctx.login.page_token.clear();
    if (wml && ok) {
        const std::string& url = form_find(ctx, "url");
        bool clean = !url.empty();
        for (unsigned char c : url)
            if (c < 0x20 || c == 0x7f) clean = false;
        if (clean) {
            flush_output(ctx);
            out(ctx, "Content-type: text/vnd.wap.wml\n");
            out(ctx, "Location: " + url + "\n");
            out(ctx, std::string(page_policy_lines) + "\n");
            http_header_mark_sent(ctx);
            return 1;
        }
    }
    logout_page(ctx);
    return 1;
}

int r_url(request_context& ctx, int) {
    // A redirect only for a logged-in user, and only to a web address: the
    // program is no open redirector for other sites' links.
    if (!session_check(ctx)) return 0;
    std::string target = html_entity_decode(url_bang_unescape(form_find(ctx, "url")), entities_page);
    bool ok = false;
    for (std::string_view scheme : {"http://", "https://"})
        if (prefix_casecmp(target, scheme, scheme.size()) == 0 && target.size() > scheme.size()) ok = true;
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7f) ok = false;
    if (!ok) {
        f_error_esc(ctx, translate(ctx, "Invalid address %s\n").c_str(), target);
        return 0;
    }
    out(ctx, "Content-type: text/html\n" + std::string(page_policy_lines) + "\n");
    http_header_mark_sent(ctx);
    out(ctx, "<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=" + html_escape_attr(target, target.size()) +
                 "\"></head><body></body></html>\n");
    ctx.page.page_shown = true;
    return 1;
}

int r_show(request_context& ctx, int) {
    const std::string& page = form_find(ctx, "page");
    if (page.empty()) return 1;
    // The name picks a template, so it is tested before page_render sees it; an empty name draws
    // nothing.
    if (!page_name_ok(page)) {
        f_error_esc(ctx, translate(ctx, "Invalid page name %s\n").c_str(), page);
        return 1;
    }
    page_render(ctx, page);
    return 1;
}

void utoken_test(request_context& ctx, const char* token) {
    (void)ctx;
    std::string user;
    // A null token counts as empty. The rebuilt text shows whether splitting and joining agree:
    // "ann_12" comes back unchanged, while "ann" without a divider comes back as "ann_".
    std::string code = utoken_decode(token ? token : "", user);
    std::printf("test utoken = (%s)\n", token ? token : "");
    std::printf("user = (%s)\n", user.c_str());
    std::printf("xtcode = (%s)\n", code.c_str());
    std::printf("->utoken (%s)\n", make_token(user, code).c_str());
    std::string fresh = session_key_new();
    std::printf("Testing u=%s, x=%s\n", user.c_str(), fresh.c_str());
    std::string t = make_token(user, fresh);
    std::printf("->utoken (%s)\n", t.c_str());
    std::string user2;
    std::string code2 = utoken_decode(t, user2);
    std::printf("user = (%s)\n", user2.c_str());
    std::printf("xtcode = (%s)\n", code2.c_str());
}
