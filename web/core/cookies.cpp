/*
 * Finds one cookie in the Cookie header text by scanning its pieces from left to right, and logs
 * the outcome with "****" in place of the cookie text.
 */
#include "web/core/cookies.h"

#include "lib/report.h"

namespace {

std::string_view trimmed(std::string_view t) {
    const std::size_t a = t.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

}  // namespace

std::string get_cookie(std::string_view name, std::string_view http_cookie) {
    if (http_cookie.empty() && name != "utok") return "";
    // The last piece ends at size(), which puts at one past it and ends the loop.
    for (std::size_t at = 0; at <= http_cookie.size();) {
        std::size_t semi = http_cookie.find(';', at);
        if (semi == std::string_view::npos) semi = http_cookie.size();
        const std::string_view piece = trimmed(http_cookie.substr(at, semi - at));
        at = semi + 1;
        // Only the first '=' splits, so a=b=c gives a the value b=c.
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos || trimmed(piece.substr(0, eq)) != name) continue;
        const std::string_view value = trimmed(piece.substr(eq + 1));
        // An over-long match ends the search; a later piece of the same name is not tried.
        if (value.size() > k_cookie_value_max) {
            report_debugf("Cookie %.*s= in %s too long", static_cast<int>(name.size()), name.data(), "****");
            return "";
        }
        if (report_log_word("cookie"))
            report_debugf("get_cookie: %.*s= = %s", static_cast<int>(name.size()), name.data(), "****");
        return std::string(value);
    }
    if (http_cookie.size() > 8)
        report_debugf("Can't find cookie %.*s= in %s", static_cast<int>(name.size()), name.data(), "****");
    return "";
}
