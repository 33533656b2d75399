#include "web/session/forgery.h"

#include <cctype>

#include "lib/checks.h"
#include "lib/strings.h"
#include "web/core/request_context.h"
#include "web/core/log.h"
#include "web/core/var_store.h"
#include "web/session/session.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"

namespace {

constexpr std::string_view scheme_sep = "://";

std::string lower(std::string_view t) {
    std::string r(t);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool all_digits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// A host of letters, digits, '.', '-', '_' or a bracketed IPv6 address.
bool host_ok(std::string_view h) {
    if (h.empty()) return false;
    if (h.front() == '[') {
        if (h.back() != ']' || h.size() < 3) return false;
        for (char c : h.substr(1, h.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        return true;
    }
    for (char c : h)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

std::string origin_canonical(std::string_view origin) {
    std::string o = lower(origin);
    const size_t sep = o.find(scheme_sep);
    if (sep == std::string::npos) return "";
    const std::string scheme = o.substr(0, sep);
    long default_port = 0;
    if (scheme == "http")
        default_port = http_default_port;
    else if (scheme == "https")
        default_port = https_default_port;
    else
        return "";
    std::string rest = o.substr(sep + scheme_sep.size());
    if (rest.find_first_of("/?#@") != std::string::npos) return "";
    std::string host = rest;
    std::string port;
    const size_t bracket = rest.rfind(']');
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!all_digits(port) || port.size() > 5) return "";
        port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
        if (port == std::to_string(default_port)) port.clear();
    }
    if (!host_ok(host)) return "";
    return scheme + std::string(scheme_sep) + host + (port.empty() ? "" : ":" + port);
}

std::string own_origin(bool https, std::string_view http_host, std::string_view server_name, long server_port) {
    const std::string scheme = https ? "https" : "http";
    std::string authority(http_host);
    if (authority.empty()) {
        authority = server_name;
        if (server_port > 0) authority += ":" + std::to_string(server_port);
    }
    return origin_canonical(scheme + std::string(scheme_sep) + authority);
}

bool foreign_request(std::string_view origin, std::string_view fetch_site, std::string_view own) {
    // "null" names no origin: a browser sends it for its own form under the
    // no-referrer policy of every page, and a sandboxed frame sends it too;
    // Sec-Fetch-Site tells them apart.
    if (!origin.empty() && lower(origin) != "null") {
        const std::string o = origin_canonical(origin);
        return o.empty() || own.empty() || o != own;
    }
    const std::string site = lower(fetch_site);
    return site == "cross-site" || site == "same-site";
}

bool request_origin_ok(const request_context& ctx) {
    const std::string own = own_origin(ctx.env.scheme == "https://", ctx.env.http_host, ctx.env.server_env,
                                       ctx.env.port);
    return !foreign_request(ctx.env.origin, ctx.env.fetch_site, own);
}

void change_key_new(request_context& ctx) {
    user_store& st = users_of(ctx);
    st.s->change_key = session_key_new();
    st.changed = true;
    var_set(ctx, "ctoken", st.s->change_key.value_or(""));
}

void change_key_ensure(request_context& ctx) {
    user_store& st = users_of(ctx);
    if (!st.s) return;
    if (!st.s->change_key || !session_key_form_ok(*st.s->change_key)) {
        change_key_new(ctx);
        return;
    }
    var_set(ctx, "ctoken", *st.s->change_key);
}

bool change_token_ok(request_context& ctx) {
    if (ctx.session.token_from_item) return true;
    const std::string* ctok = nform_find(ctx, "ctok");
    if (!ctok) return false;
    user_store& st = users_of(ctx);
    if (!st.s || !st.s->change_key) return false;
    const std::string& stored = *st.s->change_key;
    return session_key_form_ok(*ctok) && session_key_form_ok(stored) && const_time_equal(*ctok, stored);
}

bool change_permitted(request_context& ctx) { return request_origin_ok(ctx) && change_token_ok(ctx); }

void change_refuse(request_context& ctx) {
    debug_log(ctx, "Change refused for cmd=%s: %s\n", line_value_clean(ctx.env.cmd).c_str(),
              request_origin_ok(ctx) ? "no token item" : "other origin");
    user_clear_changed(ctx);
    ctx.login.page_token.clear();
    var_set(ctx, "utoken", "");
    var_set(ctx, "ctoken", "");
    f_error_esc(ctx, translate(ctx, "Invalid token for %s\n").c_str(), ctx.session.login);
}
