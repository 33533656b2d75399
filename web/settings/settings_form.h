// The settings page's form applied to a user's settings: which request
// items change which fields, with their bounds, the POP account 0 rules
// and the limits the configuration sets. Plain values in and out, so the
// rules run without a request.
#pragma once

#include "mail/message/mail_format.h"
#include "mail/smtp/outgoing.h"
#include "mail/core/user_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Template sets a user may choose (0 is the main template directory).
inline constexpr int k_settings_tpl_sets = 30;
// The stars a template may show in place of a stored password.
inline constexpr std::string_view k_password_placeholder = "***";

// A request item by name (form first, then query); none when absent.
using settings_item = std::function<std::optional<std::string>(std::string_view name)>;

// What the configuration and the request cycle give the save.
struct settings_save_rules {
    long fetch_min = 0;            // the lowest refresh above 0
    int max_dkbytes = 0;           // `default_max_dkbytes`
    int max_dmsgs = 0;             // `default_max_dmsgs`
    bool noedit_reply_to = false;  // `noedit_reply_to`
    bool noedit_real_name = false; // `noedit_real_name`
};

// Characters of one signature line: a DATA line of a send carries the
// line with its suffix and a dot stuffed before it.
inline constexpr std::size_t k_sig_line_max = smtp_line_octets_max - line_suffix_max - 1;

// A value of the form that a send could not carry: the untranslated reason
// (a printf format with one %d when limit is not negative) and the limit.
struct settings_refusal {
    std::string reason;
    long limit = -1;
};

// The first value of the form that a send could not carry: a real name or
// reply address longer than k_reply_name_max, a pair of them whose sender
// header lines do not fit (sender_headers_fit; an absent or empty item
// counts as the value now in use), a signature longer than k_sig_max or
// with a line longer than k_sig_line_max. Items the rules keep from
// editing are not looked at. None when the form may be applied.
std::optional<settings_refusal> settings_check_form(const settings_item& item, const settings_save_rules& rules,
                                                    std::string_view name_now, std::string_view address_now);

// A limit that lowered a requested value: the message names it.
struct settings_note {
    enum kind { download_kbytes, download_msgs } what;
    int limit;
};

// "on" or "ON" anywhere in the value.
bool settings_on(const std::optional<std::string>& value);

// Applies the form's fields (folder, template set, options, POP account 0,
// accept and reject lists, reply address and name, sort key, signature and
// the other texts, refresh, download limits, page sizes, v_myfrom) to the
// settings. The login cookie is the caller's. Returns the limits applied.
std::vector<settings_note> settings_apply_form(user_settings& s, const settings_item& item,
                                               const settings_save_rules& rules);

// POP account 0 from the items pop_name0 ... pop_del0; nothing without a
// host item. A stored password stays only with the host and user it was
// stored with: a change of either without a new password drops it. true
// when slot 0's host, user or password changed.
bool settings_pop_slot0(user_settings& s, const settings_item& item);

// The accept or reject list from an item's lines, in the order typed, kept
// as the settings file keeps entries (an address, once).
std::vector<std::string> settings_address_lines(std::string_view text);

// The name of the page variable that preselects the sort key ("<key>selected"),
// none for a key outside letters, digits, '_', ':', '-' or one that names a
// stored user variable.
std::optional<std::string> settings_sort_var(std::string_view key, std::string_view user_prefix);
