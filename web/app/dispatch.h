// Command dispatch: which handler a request runs, whether the HTTP header
// goes out before it, whether it needs a session, and through which
// request end it finishes. The tests of each path are one ordered table;
// the first row that matches decides.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "web/app/handlers.h"

struct request_context;

enum class test_kind {
    cmd,          // the command name equals `name`
    field,        // form_find(name) is non-empty (logged as "fcmd=")
    button,       // form_pressed(name)
    numbered,     // a form item's name begins with `name`; the handler
                  // answers 0 when it did not act, and the tests go on
    name_prefix,  // a form item's name begins with `name` (logged as "fcmd=")
    xcmd_fswitch, // the field xcmd is "fswitch"
    xcmd_other,   // any other xcmd with a 7-bit first character: no handler
};

enum class end_rule {
    normal,         // the normal end
    login,          // the login end
    error_if_zero,  // the error end when the handler answers 0, else normal
    logout_exit,    // 0: the error end; else release the lock and exit 0
    none,           // the handler ends the process itself
};

// How the row's request needs the user lock: decided by the lock rule of
// the user settings, no session at all, must wait for it, or never locks.
enum class lock_kind { rule, none, must, read_only };

// Whether a row's command changes stored state or sends: a change runs only
// for a request that carries the session's token as an item (not the cookie
// alone) and comes from no other origin (web/session/forgery.h).
enum class row_effect { view, change };

struct command_entry {
    test_kind test;
    const char* name;
    const char* handler_name;
    handler_fn fn;
    int arg;
    bool session;   // the session check runs before this row's handler
    end_rule end;
    lock_kind lock;
    row_effect effect;
};

// Where a request leaves the dispatcher.
enum class request_end { normal, error, login, exit_ok };

enum class get_entry { first, after_error_do, after_process };

std::span<const command_entry> post_table();
std::span<const command_entry> get_table();

// The first row of the POST table from `from` on that matches the form
// (no side effects), or nullptr.
const command_entry* post_route(request_context& ctx, size_t from = 0);
// The row of the GET table for a command, or nullptr (the login page).
const command_entry* get_route(std::string_view cmd);

// Commands whose handlers write their own header.
bool post_writes_own_header(request_context& ctx);
bool get_writes_own_header(std::string_view cmd);

request_end dispatch_post(request_context& ctx);
request_end dispatch_get(request_context& ctx, get_entry entry);

// True when the form or query has `process`, it has not run yet, and the
// command being dispatched ends through the normal end.
bool process_pending(request_context& ctx);

// The user fields of a posted form (uvar1..uvar4, uaddress), taken after
// the session check.
void post_user_fields(request_context& ctx);

// Handlers of the dispatcher itself.
int f_help(request_context& ctx, int);
int f_khelp(request_context& ctx, int);
int f_menubar(request_context& ctx, int);
int f_show_page(request_context& ctx, int);
int r_loginframe(request_context& ctx, int);
int r_check(request_context& ctx, int);
int r_die(request_context& ctx, int);
