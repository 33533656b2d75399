#include "web/core/cookies.h"

#include "lib/report.h"

std::string get_cookie(std::string_view name, std::string_view http_cookie) {
    if (http_cookie.empty() && name != "utok") return "";
    std::string pattern = std::string(name) + "=";
    if (pattern.size() > k_cookie_value_max) pattern.resize(k_cookie_value_max);
    const std::size_t at = http_cookie.find(pattern);
    if (at == std::string_view::npos) {
        if (http_cookie.size() > 8) report_debugf("Can't find cookie %s in %s", pattern.c_str(), "****");
        return "";
    }
    std::string_view rest = http_cookie.substr(at + pattern.size());
    const std::size_t semi = rest.find(';');
    std::string_view value = semi == std::string_view::npos ? rest : rest.substr(0, semi);
    if (value.size() > k_cookie_value_max) {
        report_debugf("Cookie %s in %s too long", pattern.c_str(), "****");
        return "";
    }
    if (report_log_word("cookie")) report_debugf("get_cookie: %s = %s", pattern.c_str(), "****");
    return std::string(value);
}
