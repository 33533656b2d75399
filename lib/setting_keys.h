// The keys of the configuration file's fixed settings: one `setting` value
// per name, in the table order of the configuration reader (web/core/config.h).
// The layers below the reader (lib/, mail/, web/page) ask for a setting by
// its key through their settings hooks, so a misspelt key fails to compile;
// setting_name gives the name as it stands in the file.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// X(identifier, name in the file). The order is the table order.
#define QB_SETTINGS(X) \
    X(templates, "templates") \
    X(pophost, "pophost") \
    X(debug, "debug") \
    X(pagesize, "pagesize") \
    X(noadvert, "noadvert") \
    X(cgi_path, "cgi_path") \
    X(access, "access") \
    X(log_file, "log_file") \
    X(read_wrap, "read_wrap") \
    X(content_type, "content_type") \
    X(port, "port") \
    X(smtphost, "smtphost") \
    X(domain, "domain") \
    X(send_wrap, "send_wrap") \
    X(workarea, "workarea") \
    X(helpemail, "helpemail") \
    X(var1, "var1") \
    X(var2, "var2") \
    X(var3, "var3") \
    X(var4, "var4") \
    X(var5, "var5") \
    X(var6, "var6") \
    X(var7, "var7") \
    X(item_pre1, "item_pre1") \
    X(item_post1, "item_post1") \
    X(item_pre2, "item_pre2") \
    X(item_post2, "item_post2") \
    X(hide_ip, "hide_ip") \
    X(fetch_min, "fetch_min") \
    X(waste_name, "waste_name") \
    X(outlog, "outlog") \
    X(randomdevice, "randomdevice") \
    X(copy_name, "copy_name") \
    X(body_add, "body_add") \
    X(replyto_fixed, "replyto_fixed") \
    X(force_primary, "force_primary") \
    X(hide_host, "hide_host") \
    X(inline_options, "inline_options") \
    X(timezone, "timezone") \
    X(noedit_reply_to, "noedit_reply_to") \
    X(noedit_real_name, "noedit_real_name") \
    X(pop_delete_default, "pop_delete_default") \
    X(rset, "rset") \
    X(hide_x_mailer, "hide_x_mailer") \
    X(default_quota, "default_quota") \
    X(default_max_dmsgs, "default_max_dmsgs") \
    X(default_max_dkbytes, "default_max_dkbytes") \
    X(new_mail_name, "new_mail_name") \
    X(empty_trash_on_exit, "empty_trash_on_exit") \
    X(no_trash, "no_trash") \
    X(auto_logout_mins, "auto_logout_mins") \
    X(keep_index, "keep_index") \
    X(manager_password, "manager_password") \
    X(valid_pop, "valid_pop") \
    X(valid_to, "valid_to") \
    X(valid_user, "valid_user") \
    X(purge_mins, "purge_mins") \
    X(date_format, "date_format") \
    X(at_pop, "@pop") \
    X(stats_path, "stats_path") \
    X(lowercase_username, "lowercase_username") \
    X(lowercase_password, "lowercase_password") \
    X(show_tiff, "show_tiff") \
    X(mcache_kbytes, "mcache_kbytes") \
    X(pop_timeout, "pop_timeout") \
    X(max_sends, "max_sends") \
    X(no_ipcheck, "no_ipcheck") \
    X(allow_script, "allow_script") \
    X(allow_java, "allow_java") \
    X(allow_form, "allow_form") \
    X(peruser_pophost, "peruser_pophost") \
    X(add_header, "add_header") \
    X(language_file, "language_file") \
    X(temp_area, "temp_area") \
    X(testweb, "testweb") \
    X(last_first, "last_first") \
    X(frames_default, "frames_default") \
    X(separator, "separator") \
    X(save_v_asis, "save_v_asis") \
    X(url_newpage, "url_newpage") \
    X(hash_num, "hash_num") \
    X(tpl_set, "tpl_set") \
    X(tqimg, "tqimg") \
    X(cache_posts, "cache_posts") \
    X(suffix, "suffix") \
    X(vhost_match, "vhost_match") \
    X(pick_abook_max, "pick_abook_max") \
    X(allow_dash, "allow-") \
    X(kcgi, "kcgi") \
    X(valid_from_ip, "valid_from_ip") \
    X(no_tcode, "no_tcode") \
    X(cookie_ipcheck, "cookie_ipcheck") \
    X(work, "work") \
    X(allow_slash, "allow/") \
    X(no_quoted_printable, "no_quoted_printable") \
    X(ipcheck, "ipcheck") \
    X(user_prefix, "user_prefix") \
    X(swedish, "swedish") \
    X(hash_method, "hash_method") \
    X(no_ref_encode, "no_ref_encode") \
    X(reply_prefix, "reply_prefix") \
    X(poplist_width, "poplist_width") \
    X(top, "top") \
    X(use_page_size, "use_page_size") \
    X(no_manager, "no_manager") \
    X(set_charset, "set_charset") \
    X(notest, "notest") \
    X(manager_ip, "manager_ip") \
    X(text_stdin, "text_stdin") \
    X(wml, "wml") \
    X(no_pick_in_tolist, "no_pick_in_tolist") \
    X(stats, "stats") \
    X(body_limit, "body_limit") \
    X(smtp_port, "smtp_port") \
    X(prefix, "prefix") \
    X(lock_id, "lock_id") \
    X(logout_time, "logout_time") \
    X(log, "log") \
    X(iso, "iso") \
    X(no_locks, "no_locks") \
    X(allow_dot, "allow.") \
    X(utok_cookie, "utok_cookie") \
    X(allow_dotdot_slash, "allow../") \
    X(match, "match") \
    X(original_pophost, "original_pophost") \
    X(auto_login, "auto_login") \
    X(netauth, "netauth") \
    X(no_delete, "no_delete") \
    X(fixed_folders, "fixed_folders") \
    X(require_cookies, "require_cookies") \
    X(no_rename, "no_rename") \
    X(lowercase_pophost, "lowercase_pophost") \
    X(limit_list, "limit_list") \
    X(set_status, "set_status") \
    X(read_status, "read_status") \
    X(no_checksum, "no_checksum") \
    X(no_cookie_domain, "no_cookie_domain") \
    X(no_sender, "no_sender") \
    X(fld_maxlength, "fld_maxlength") \
    X(extended_index, "extended_index") \
    X(read_flag, "read_flag") \
    X(lock_wait, "lock_wait") \
    X(lock_old, "lock_old") \
    X(pause, "pause") \
    X(nfs, "nfs") \
    X(lock_force_wait, "lock_force_wait") \
    X(pop_delay, "pop_delay") \
    X(stream_max, "stream_max") \
    X(fix_from, "fix_from") \
    X(pop_retry, "pop_retry") \
    X(pop_busy, "pop_busy") \
    X(no_cmd_url, "no_cmd_url") \
    X(empty_passwords, "empty_passwords") \
    X(no_slash_filename, "no_slash_filename") \
    X(diskuse_on_logout, "diskuse_on_logout") \
    X(no_new_users, "no_new_users") \
    X(dump, "dump") \
    X(smtp_auth, "smtp_auth") \
    X(poplist_reply, "poplist_reply") \
    X(enable_die, "enable_die") \
    X(old_cookies, "old_cookies") \
    X(old_utoken, "old_utoken") \
    X(no_hr, "no_hr") \
    X(old_spell_save, "old_spell_save") \
    X(verify_diskuse, "verify_diskuse") \
    X(stdin_timeout, "stdin_timeout") \
    X(allow_script_var, "allow_script_var") \
    X(disable_html, "disable_html") \
    X(disable_message_part, "disable_message_part") \
    X(no_wrap_to, "no_wrap_to") \
    X(show_trash, "show_trash") \
    X(quote_attached, "quote_attached") \
    X(old_on_read, "old_on_read") \
    X(hide_key, "hide_key") \
    X(testweb_password, "testweb_password") \
    X(testweb2_password, "testweb2_password")

// The enumerators count up from 0 in row order: templates is 0, pophost 1, debug 2. Inserting,
// removing or moving a row renumbers the ones after it, so a number stored outside the program
// would come to mean another setting. Being scoped, names such as log, access and debug do not
// clash with functions or macro-free globals of the same name. The fixed int type lets any int be
// cast to a key, which is why setting_name checks the range.
enum class setting : int {
// Takes the identifier of each row and ignores the name. The two are kept apart because some names
// in the file cannot be C++ identifiers: "@pop" has the key at_pop, and "allow../" has
// allow_dotdot_slash. Two rows with the same identifier fail to compile here, but two rows with
// the same name text would not be noticed.
#define QB_SETTING_ID(id, name) id,
    // The row macro is looked up when the list is expanded, so it must be defined before this line
    // and undefined only after it. The comma after the last enumerator is allowed. In the list
    // itself, each row but the last ends in a backslash; a row added at the end needs one put on
    // the row before it, and a "//" comment within a row would swallow the rows that follow.
    QB_SETTINGS(QB_SETTING_ID)
#undef QB_SETTING_ID
};

// Turns each row into "+1" and uses neither argument, so a list of three rows would expand to 0 +1
// +1 +1, which is 3.
#define QB_SETTING_ONE(id, name) +1
// One more than the highest key, since the keys start at 0 without gaps: valid keys run from 0 to
// setting_count - 1. It follows the list by itself when rows are added or removed.
constexpr int setting_count = 0 QB_SETTINGS(QB_SETTING_ONE);
#undef QB_SETTING_ONE

// The names in the table order.
inline constexpr std::string_view setting_names[] = {
#define QB_SETTING_NAME(id, name) name,
    QB_SETTINGS(QB_SETTING_NAME)
#undef QB_SETTING_NAME
};
// Stops the build when the name array and the count no longer agree, for example after a name is
// added to the array by hand instead of to the list. It compares sizes only; that each name sits
// at its key's index comes from expanding the same list for both.
static_assert(std::size(setting_names) == setting_count);

// The name of the setting in the configuration file.
constexpr std::string_view setting_name(setting key) {
    // A scoped enum does not convert to an integer by itself, hence the cast. The value is the
    // index into setting_names: setting::pophost gives 1 and so "pophost".
    const int i = static_cast<int>(key);
    // The range is tested before the array is indexed, so a key cast from -1 or from setting_count
    // gives an empty view instead of a read outside the array. That empty view has a null data(),
    // so it must not be passed on as a C string. A valid key gives a view of a string literal,
    // which stays valid for the whole run.
    return i >= 0 && i < setting_count ? setting_names[i] : std::string_view();
}
