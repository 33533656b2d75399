// Text escaping for pages: HTML entities for page text, attribute values and
// WML cards, and URL escapes for query values.
//
// Every escaper works on the whole text and returns a new string. The
// settings and user options the escapers depend on are read through hooks
// that the program installs for each request context (escape_install) and
// that are reset when it ends (escape_release); until then, and after, every
// option is off and every setting is unset.
#pragma once

#include "lib/setting_keys.h"

#include <functional>
#include <string>
#include <string_view>

struct escape_hooks {
    std::function<bool()> wml_mode;                               // WML mode of this request
    std::function<std::string(::setting)> setting;               // ini setting as text, "" when unset
    std::function<int()> u_eight_bit;                             // user's stored `u_eight_bit`
    std::function<int()> v_font;                                  // fixed-font view
    std::function<int()> v_asis;                                  // as-is view
    std::function<std::string()> program_url;                    // the program URL used in links
    // The link escape for the `url` parameter of a url-command link. When the
    // program supplies none, the URL is percent-encoded with url_escape.
    std::function<std::string(std::string_view)> url_bang_escape;
};

// Installs the program's hooks; an empty member keeps "off"/"unset" for it.
// `owner`, when given, is what the hooks depend on (the template engine of
// the request context they capture): escape_release(owner) takes them back.
void escape_install(escape_hooks hooks, const void* owner = nullptr);
// Back to no hooks, no compose prefix and no declared charset.
void escape_reset();
// escape_reset when the last owner given to escape_install is this one
// (its hooks would outlive what they capture); otherwise nothing.
void escape_release(const void* owner);

// The charset the page declares (the header step records it; the message
// display records the message's). Empty: the `set_charset` setting counts.
void escape_set_page_charset(std::string charset);
// The compose-link prefix prepared for each page; empty gives "mailto:" links.
void escape_set_compose_prefix(std::string prefix);

// Setting access shared with the script filter.
std::string escape_setting(setting key);
bool escape_setting_true(setting key);  // "true" (any case) or "1"
bool escape_wml_mode();

// While one lives, each setting is asked of the hooks once and kept: a page
// that escapes thousands of lines reads the same few settings. Installing or
// resetting the hooks forgets what was kept.
class escape_settings_hold {
public:
    escape_settings_hold();
    ~escape_settings_hold();
    escape_settings_hold(const escape_settings_hold&) = delete;
    escape_settings_hold& operator=(const escape_settings_hold&) = delete;
};

// --- escapers -------------------------------------------------------------
std::string html_escape(std::string_view text);
std::string html_escape_body(std::string_view text);
// html_escape_body of a text that is shown as text whatever the as-is view,
// with the fixed-font view given (the message display sets both per line).
std::string html_escape_body_as(std::string_view text, bool font);
std::string html_escape_br(std::string_view text);
std::string html_escape_attr(std::string_view text, std::size_t count);
std::string url_escape(std::string_view text);
std::string quot_escape(std::string_view text);

// --- the view and link options the text-to-HTML pipeline reads ---------------
int escape_view_font();   // fixed-font view
int escape_view_asis();   // as-is view
std::string escape_program_url();
// The `url` parameter of a url-command link: the program's link escape, else url_escape.
std::string escape_url_param(std::string_view url);
const std::string& escape_compose_prefix();
