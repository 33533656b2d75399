// The request's side of the user settings: the settings store made from the
// configuration and the request, the per-request user lock, and the small
// accessors pages and handlers use.
#pragma once

#include <string_view>

struct request_context;
struct user_store;
struct user_session;
struct mail_session;

// The request's user state (settings, lock), made on first use and bound to the login name known then.
user_session& user_session_of(request_context& ctx);
user_store& users_of(request_context& ctx);
// Reads the user's settings (taking the lock first): 1 read, 0 failed.
int user_read(request_context& ctx);
// Writes the user's settings when they changed and the request may write:
// false when changed settings could not be written (they stay marked changed).
bool user_write(request_context& ctx);
// Releases the user lock (nothing when none is held).
void user_unlock(request_context& ctx);
// The request's last unlock: the address books read are dropped, and the
// process gives its memory back before the release wait.
void user_unlock_last(request_context& ctx);
// Ends an open POP3 connection with QUIT (nothing when none is open).
void pop_close(request_context& ctx);
// The request's mail session bound to the user's settings (made on first
// use) and to the request's side (items, errors, variables, passwords).
mail_session& mail_of(request_context& ctx);
// Opens the user's POP3 account in the slot: 1 when logged in.
int login_pop_open(request_context& ctx, int slot);
// The last POP3 login of the request was refused for slot 0's user and password.
bool pop_password_refused(request_context& ctx);
// The POP server refused slot 0's stored password: the password, its mark and the session are dropped
// (written at the request end) and the request ends logged out.
void pop_stored_password_refused(request_context& ctx);

// user_read with the reader's flags: 1 read, 0 failed (pending error set).
int user_read_as(request_context& ctx, bool create, bool ignore_cookie);
// Makes the request must-lock before the first lock call.
void user_lock_force(request_context& ctx);
// The request runs without the lock and never writes the settings.
bool user_read_only(request_context& ctx);

bool user_loaded(request_context& ctx);
int user_frames(request_context& ctx);
int user_tpl_set(request_context& ctx);
void user_set_tpl_set(request_context& ctx, int set);
// v_asis, v_font, u_eight_bit of the loaded settings.
int user_option(request_context& ctx, std::string_view name);
// The settings-changed flag.
void user_mark_changed(request_context& ctx);
void user_clear_changed(request_context& ctx);
// The settings are dropped (a failed check): D6.
void user_discard(request_context& ctx);
