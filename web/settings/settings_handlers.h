// The settings commands of the dispatcher: the settings page, its save
// with the login cookie, the reset of the rejected-mail count, and the two
// diagnostic pages that run without a login (the configuration listing
// and the self-test).
#pragma once

struct request_context;

// The settings page (template "config", or the request's `page`).
int r_config(request_context& ctx, int arg);
// Stores the settings form, writes the user's settings, shows the next page.
int r_saveconfig(request_context& ctx, int arg);
// The rejected-mail count back to 0, then the settings page.
int r_reset_rejected(request_context& ctx, int arg);
// The configuration listing; nothing under `notest`.
int r_showini(request_context& ctx, int arg);
// The self-test page; nothing under `notest`.
int r_selftest(request_context& ctx, int arg);

// The variables of the settings page for the loaded user.
void settings_page_vars(request_context& ctx);
