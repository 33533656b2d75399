// The mail engine's state for one request: the loaded folder, the folder
// operations' selection, the message buffer, the POP3 connection, the
// new-mail check's results, the user's settings with the settings lookup,
// and the one interface through which the engine reaches the request
// (mail_request). The request context owns one mail_session; every engine
// function that reads or changes request state takes it by reference, so
// two sessions never share anything: the POP3 connection is the session's
// own (pop.reader), and the folder store asks the session, not a socket,
// whether it is open.
#pragma once

#include "lib/setting_keys.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/store/msgbuf.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"
#include "mail/core/smtp_config.h"
#include "mail/core/user_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct mail_session;

// The request as the engine sees it. Each call has a default that does
// nothing (or passes), so a test overrides only what it watches.
class mail_request {
public:
    virtual ~mail_request() = default;
    // A request item by name, form first, then query; nullopt when absent.
    virtual std::optional<std::string> item(std::string_view name);
    // A user-visible error text (already translated) for the page.
    virtual void pending_error(const std::string& text);
    // Replaces the request's one info text (shown as `info_msg`).
    virtual void info(const std::string& text);
    // Sets a template variable.
    virtual void set_var(const std::string& name, const std::string& value);
    // Outside text (server replies, names) made safe for a page.
    virtual std::string html_escape(std::string_view text);
    // The user's settings changed and must be written at the request end.
    virtual void settings_changed();
    // The request's session check passed (its stored outcome).
    virtual bool session_ok();
    // The slot's POP3 password in the clear, asked for only when it is sent.
    virtual pop_text pop_password(int slot);
    // The session token loads (a POP3 login may go on).
    virtual bool token_loads();
    // A POP3 login failed: the page shows the user as logged out.
    virtual void logged_out();
};

// What the folder store takes from the user directory and the settings.
struct fld_config {
    std::string user_dir;                      // the user directory (no trailing '/')
    bool extended_index = false;               // rewrites write the 24th field too
    std::string pop_host, pop_user, pop_port;  // the current POP3 account, for rebuilt records
};

// Call points of other modules and the waits, replaceable by tests.
struct mail_calls {
    // Fetches the body of the stub at the position of the loaded folder; true on success.
    // None: newmail's fetch_remote_body.
    std::function<bool(mail_session&, int pos)> fetch_remote_body;
    // Deletes the message at the position of the loaded folder 0 on its server.
    // None: pop_delete_item.
    std::function<void(mail_session&, int pos)> pop_delete_item;
    // Deletes a message kept on its server by its record's parts; true when no copy stays there.
    // None: pop_delete_item.
    std::function<bool(mail_session&, const pop_item_ref&)> pop_delete_copy;
    // The user's rules on a message just downloaded into folder 0 (not on a
    // stub completed later). None: nothing runs.
    std::function<void(int pos)> do_rules;
    // Resends the message in the buffer to the parent address; 1 when sent. None: 0.
    std::function<int(const std::string& parent, const index_rec& rec)> resend_to_parent;
    // The waits of a POP3 login. None: the clock.
    std::function<void(int seconds)> sleep;
};

struct mail_session {
    mail_session() = default;
    mail_session(const mail_session&) = delete;
    mail_session& operator=(const mail_session&) = delete;

    // The request's side; none gives the defaults of mail_request.
    mail_request* request = nullptr;
    // The user's settings; none gives empty settings kept here.
    user_settings* user = nullptr;
    // The settings lookup by key ("" unset); none: report_setting.
    std::function<std::string(::setting)> settings;
    std::string login_name;   // for log lines
    bool query_mode = false;  // -query mode: no host names in messages
    bool read_only = false;   // the request holds no user lock: folders are not rewritten
    fld_config folder_cfg;
    mail_calls calls;

    fld_store store;          // the loaded folder
    fld_ops_state ops;        // the selection and the copy in progress
    msg_buffer message;       // the message text a request works on
    pop_session pop;          // the POP3 connection
    newmail_state newmail;    // the new-mail check's results
    std::string rule_log;     // what the filtering rules did in this request (mail/newmail/rules.h)
    int smtp_port = 0;        // `smtp_port` once read (0 before)
    std::string domain_pophost;  // the POP host a "$pophost" domain of the user stood for, once known

    mail_request& rq();
    user_settings& settings_of_user();
    std::string setting(::setting key) const;
    bool setting_true(::setting key) const;  // "true" (any case) or "1"
    // The user's own mail domain (the `domain` of the user's settings, from
    // the login or the user's file), "" when none; a "$pophost" there reads
    // as the POP host it stood for once that was known.
    std::string user_domain() const;
    // The request's POP3 connection is open (a check or a server delete holds it).
    bool pop_connected() const { return pop.reader.is_open(); }
    // Drops what the POP3 server sent that no reply has taken yet.
    void pop_input_drop() { pop.reader.clear_pending(); }

    // Back to the start of a request: the store emptied, no selection, no
    // message, the POP3 record, the check's results and the rule log
    // cleared (an open connection is closed without QUIT).
    void reset();

private:
    user_settings own_user_;
    mail_request own_request_;
};
