// The user settings file "user.dat" as a store of one login's settings:
// the reader with its checksum test, retries and recovery from a lost or
// damaged file, the writer that replaces the file in one rename, and the
// settings state. The line format itself is user_dat.h.
//
// A store is made from values (user_store_make: the file settings and what
// it needs of the request) and reaches the rest of the program only through
// its hooks; a store without hooks keeps its errors and user variables to
// itself, so it serves another user's file as well as this request's login
// and runs alone in tests. The binding of a store to the request (its
// items, cookie and template variables) is user_context.h.
#pragma once

#include "web/page/template.h"
#include "web/user/user_dat.h"
#include "web/user/user_dir.h"
#include "mail/core/user_settings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Reads of a damaged file before the reader gives up, and retries of a missing one.
inline constexpr int k_user_read_checks = 5;
inline constexpr int k_user_open_retries = 3;
inline constexpr int k_user_backup_list_max = 100;
// New users' list page sizes.
inline constexpr int k_new_user_page_size = 10;
inline constexpr int k_new_user_wml_page_size = 5;


// The configuration values the reader and writer use.
struct user_file_settings {
    user_dir_settings dirs;
    bool no_checksum = false;
    bool save_v_asis = false;
    bool no_trash = false;
    bool no_new_users = false;
    bool verify_diskuse = false;
    bool no_locks = false;
    bool wml = false;
    std::string user_prefix;
    std::string port;
    std::string pop_delete_default;
    std::string new_mail_name, waste_name, copy_name;
    std::string program_url;
    int body_limit = 0;
    int default_quota = 0, default_max_dkbytes = 0, default_max_dmsgs = 0;
    // Seconds after the POP server accepted slot 0's password within which the stored one spares a POP
    // login (`auto_logout_mins`).
    long pass_checked_age = 3600;
    std::string site_key;  // 32 bytes (pop_secret.h site_key_load), once had
    // Gives the site key at its first use (user_site_key); unset: site_key stands as it is.
    std::function<std::optional<std::string>()> site_key_source;
};

// The request's values the reader and writer use (for another login than the request's: user_request_for).
struct user_request {
    std::string login;          // login name (user "@" POP host)
    std::string cmd;            // the command being dispatched
    std::string remote_addr;    // client address, written as remote_addr
    std::string login_pophost;  // POP host chosen at this request's login
    std::string utokc_cookie;   // value of the utokc cookie
    bool check_cookie = true;   // false: the request has no cookie for this login (another user's file):
                                // the file's gutokc is neither checked nor taken from utokc_cookie
    std::string clear_uvars;    // request item clear_uvars (names, comma- or blank-separated)
    std::vector<std::pair<std::string, std::string>> items;  // form items, then query items
    long pid = 0;               // process id for the temporary file name (0: getpid())
};

// The program's side. A store without pending_error keeps its errors in
// user_store::errors; one without tpl_set and tpl_prefixed keeps its user
// variables in user_store::vars.
struct user_file_hooks {
    std::function<void(const std::string&)> pending_error;  // adds a user-visible error
    // Takes the user lock; 1 may go on (held, read-only or off), 0 when a needed lock was not had.
    std::function<int(bool create)> lock;
    std::function<bool()> read_only;   // the request runs read-only
    std::function<bool()> lock_held;   // this request holds the user lock
    std::function<void(const std::string& name, const std::string& value, var_origin origin)> tpl_set;
    // Template variables whose names begin with the prefix and whose value is set, in the store's order.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& prefix)> tpl_prefixed;
    std::function<void()> load_language;      // the `language_file` load
    std::function<void()> logged_out;         // sets the page-logged-out flag
    std::function<std::string(std::string_view)> html_escape;     // escape of request values for the store (default html_escape)
    std::function<void(int ms)> sleep_ms;     // the pauses between retries
};

// One login's settings state (the request's own login, or another user's).
struct user_store {
    user_file_settings cfg;
    user_request req;
    user_file_hooks hooks;
    std::unique_ptr<user_settings> s = std::make_unique<user_settings>();
    bool read_done = false;     // settings read in this request
    bool new_user = false;      // the settings came from default.dat
    bool lock_busy = false;     // the read failed: the user lock stayed busy for the whole wait
    bool compose = false;       // the next write carries "sw 1"
    bool changed = false;       // the settings-changed flag
    std::string path_read;      // file read (not default.dat), for the writer
    std::vector<std::string> file_vars;  // user-prefix variables set from the file
    recent_bare_memo recent_seen;         // the recent list's bare addresses while the file is read
    int lost_folders = 0;       // folders counted for a lost user
    std::vector<std::string> errors;  // the errors, without a pending_error hook
    std::vector<std::pair<std::string, std::string>> vars;  // the user variables, without template hooks, in set order
    // The directory found for dir_login (user_store_dir reads the recorded owner once per login).
    mutable std::string dir_login, dir_found;
    mutable bool dir_known = false;
};

// A store for the login made from values alone: no hooks (no lock, no
// template store, the pauses slept). Reading and writing it touches only
// the login's own files.
user_store user_store_make(user_file_settings cfg, user_request req);

// 1 read, 0 failed (pending error set, changed cleared). ignore_cookie: the
// file's gutokc is dropped (a login starts over) instead of checked.
int user_store_read(user_store& st, bool create, bool ignore_cookie);
// Writes when the changed flag is set and the request is not read-only.
// true when the file holds the settings (also when nothing had changed);
// false when they could not be written, and they stay marked changed.
bool user_store_write(user_store& st);
// Empties the settings and the request's read state, and blanks the user-prefix variables read from the file.
void user_settings_discard(user_store& st);
// Marks the settings changed.
inline void user_changed(user_store& st) { st.changed = true; }

// A fresh session secret (16 bytes from the OS random source, 32 hex digits) kept as session_key; "" on failure.
std::string user_session_key_new(user_store& st);
// The site key (32 bytes; "" when it cannot be had), loaded at the first call.
const std::string& user_site_key(user_store& st);
// The clear password of slot 0..5, opened from its sealed field at the first call.
const std::string& user_pop_password(user_store& st, int slot);
// Records that slot 0's password has just passed a POP check (its mark with the time now).
void user_pass_checked_set(user_store& st);
// true only when the typed password is not empty, equals slot 0's and carries the recorded mark, made
// within pass_checked_age seconds.
bool user_pass_checked_ok(user_store& st, std::string_view typed);
// The POP server refused slot 0's stored password: the password and its mark are gone, and so is the
// session (its secret and login time); the settings are marked changed.
void user_pass_revoked(user_store& st);

// The user's directory, "" when it cannot be built or belongs to another exact login. The layout's
// directory serves the login whose exact (mapped) name its settings record as `login_name`, or records
// none (a new directory, or one written before the name was kept: the first login to use it then owns it);
// a different login is given user_dir_alternate's directory under the same rule.
std::string user_store_dir(const user_store& st);
// The exact login name recorded in a user directory's settings file (or the files that stand in for
// it: an interrupted write's temporary file, user.lost); "" when none records one.
std::string user_dir_recorded_login(const std::string& user_directory);
