// The state of one request: everything a handler may read or change is a
// member of one request_context, made by the program's entry and passed by
// reference to the dispatcher and the handlers (tests build their own).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "mail/session/mail_session.h"
#include "web/core/config.h"
#include "web/core/login_state.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/page/template.h"
#include "web/core/var_store.h"

constexpr size_t env_text_max = 511;  // cgi_env texts are cut there

// The request environment, filled at start-up.
struct cgi_env {
    std::string server;        // lower-cased SERVER_NAME, maybe replaced (vhost)
    std::string server_env;    // SERVER_NAME as the web server gave it
    std::string prog_url;      // SCRIPT_NAME, or the `cgi_path` setting
    std::string base_name;     // names the log file and the configuration file
    std::string argv0;         // the program's first command-line word
    std::string method;        // lower-cased REQUEST_METHOD
    bool is_post = false;
    std::string remote_addr;
    std::string user_agent;
    long port = 0;
    std::string scheme = "http://";
    std::string http_host;     // HTTP_HOST: the host (and port) the browser asked for
    std::string origin;        // HTTP_ORIGIN, "" when the request has none
    std::string fetch_site;    // HTTP_SEC_FETCH_SITE, lower-cased, "" when absent
    std::string cookie_domain;
    long pid = 0;
    std::string cmd;           // the command being dispatched
    bool query_mode = false;   // -query TEXT
    std::string query_text;
    bool test_mode = false;    // -test replay
    std::FILE* input = stdin;  // the POST body
    bool send_log = false;     // `log` contains "send"
    long fetch_min = 0;
    bool process_done = false;
};

// What later parts of the request cycle hold about the logged-in user.
// Filled by the session and user-settings code; this is what the request
// cycle reads of it.
struct user_view {
    bool frames = false;   // the user's `frames` field
    int tpl_set = 0;       // the user's template set, 0 = main directory
    std::array<std::string, 4> uvar;  // the fields uvar1..uvar4
    std::string address;              // the stored address (uaddress)
};

struct login_view {
    std::string page_token;         // the token text that pages put into links
    bool settings_changed = false;  // the request end writes the user's settings
    bool session_passed = false;    // a session check passed in this request
};

struct user_session;
struct message_view;
struct request_context;

// The calls a lower folder makes into a higher one, given by the program
// when it makes the context (a test leaves what it does not need empty).
struct request_calls {
    int (*utoken_get)(request_context&) = nullptr;            // the session's token
    int (*login_password_check)(request_context&) = nullptr;  // the login's password check
    int (*newmail_empty)(request_context&, bool purge) = nullptr;        // the new-mail cache
    int (*newmail_trash_empty)(request_context&, bool purge) = nullptr;  // the trash
    bool (*process_pending)(request_context&) = nullptr;       // a page's follow-up command
    void (*user_unlock)(request_context&) = nullptr;           // the user lock
    int (*user_option)(request_context&, std::string_view) = nullptr;  // v_asis, v_font, u_eight_bit
    void (*render_list)(request_context&, const std::string& block) = nullptr;     // row blocks
    void (*render_folders)(request_context&, const std::string& block) = nullptr;
    void (*render_rules)(request_context&, const std::string& block) = nullptr;
    void (*standard_vars)(request_context&) = nullptr;         // the standard page variables
    int (*f_login)(request_context&, int forced) = nullptr;   // the login page
    int (*f_item)(request_context&, int) = nullptr;           // the message page
    int (*f_nitem)(request_context&, int pos) = nullptr;      // the message page after a move or delete
    // The message body of the page (show_item, quote_body, quote_sbody).
    void (*show_item)(request_context&, bool quote, std::string_view line_end) = nullptr;
    int (*r_pick_edit)(request_context&, int) = nullptr;      // the address book's edit page
    std::string (*abk_load)(request_context&, std::string_view book) = nullptr;  // a book's text
    // Adds addresses to the user's add_book: the number appended, those already there added to count.
    int (*abk_append_list)(request_context&, std::string_view text, int& count) = nullptr;
    // The pages a login can open first (its "page" item, or its form's saveconfig).
    int (*r_config)(request_context&, int) = nullptr;         // the settings page
    int (*r_saveconfig)(request_context&, int) = nullptr;     // the settings save
    int (*r_kconf)(request_context&, int) = nullptr;          // the assistant's settings page
    int (*r_list)(request_context&, int) = nullptr;           // the folder list
    int (*r_new)(request_context&, int) = nullptr;            // the compose page
};

struct request_context {
    request_context();
    request_context(const request_context&) = delete;
    request_context& operator=(const request_context&) = delete;

    cgi_env env;
    page_state page;
    emsg_state log;
    ini_settings ini;
    request_items items;     // query and form tables, upload slots
    tpl_engine tpl;          // the template engine with the template variables
    cookie_queue cookies;
    user_view user;
    login_view login;
    bool first_dispatch = true;
    bool frames_chosen = false;        // the login chose frames (loginframe)
    const char* unavailable = nullptr; // last handler that was not available
    int lock_kind = 0;                 // the dispatched row's lock kind
    login_state session;               // the login and the session check's outcome
    std::shared_ptr<user_session> users; // the user's settings and lock (made on first use)
    std::shared_ptr<message_view> message; // the shown message's display state (made on first use)
    // The mail engine's state of this request: the loaded folder, the message,
    // the POP3 connection, the new-mail results. Bound to the user's settings
    // and to the request by mail_of (web/user/user_glue.h) before each use.
    mail_session mail;
    request_calls calls;               // into the folders above the caller's
};
