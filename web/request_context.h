// The state of one request: everything a handler may read or change is a
// member of one request_context, made by the program's entry and passed by
// reference to the dispatcher and the handlers (tests build their own).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "web/config.h"
#include "web/login_state.h"
#include "web/output.h"
#include "web/request.h"
#include "web/template.h"
#include "web/var_store.h"

constexpr size_t env_text_max = 511;  // cgi_env texts are cut there

// The request environment, filled at start-up.
struct cgi_env {
    std::string server;        // lower-cased SERVER_NAME, maybe replaced (vhost)
    std::string server_env;    // SERVER_NAME as the web server gave it
    std::string prog_url;      // SCRIPT_NAME, or the `cgi_path` setting
    std::string base_name;     // names the log file and the configuration file
    std::string method;        // lower-cased REQUEST_METHOD
    bool is_post = false;
    std::string remote_addr;
    std::string user_agent;
    long port = 0;
    std::string scheme = "http://";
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
};
