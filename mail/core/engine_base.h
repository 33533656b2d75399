// The base of the mail engine's state for one request: the one interface
// through which the engine reaches the request (mail_request), what the
// folder store takes from the user directory and the settings, the call
// points of other modules, the user's settings with the settings lookup,
// and the few values every layer reads. Each layer of the engine adds its
// own state by deriving from the one below it (mail/store/store_engine.h,
// mail/pop3/pop3_engine.h, mail/newmail/newmail_engine.h), and
// mail/session/mail_session.h is the whole of it; each layer's functions
// take the narrowest of these they need. What a lower layer asks of a
// higher one goes through the virtual calls at the end of engine_base,
// answered where the higher layer's state is.
#pragma once

#include "lib/setting_keys.h"
#include "mail/core/pop_account.h"
#include "mail/core/user_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct mail_session;
class index_rec;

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

struct engine_base {
    engine_base() = default;
    engine_base(const engine_base&) = delete;
    engine_base& operator=(const engine_base&) = delete;
    virtual ~engine_base() = default;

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
    int smtp_port = 0;        // `smtp_port` once read (0 before; mail/core/smtp_config.h)
    std::string domain_pophost;  // the POP host a "$pophost" domain of the user stood for, once known

    mail_request& rq();
    user_settings& settings_of_user();
    std::string setting(::setting key) const;
    bool setting_true(::setting key) const;  // "true" (any case) or "1"
    // The user's own mail domain (the `domain` of the user's settings, from
    // the login or the user's file), "" when none; a "$pophost" there reads
    // as the POP host it stood for once that was known.
    std::string user_domain() const;

    // What the folder store asks of the layers above it. On its own a store
    // has no POP3 connection, keeps no server copies and completes no stubs;
    // the POP3 layer (mail/pop3/pop3_engine.h) and the session
    // (mail/session/mail_session.h) answer.
    // The request's POP3 connection is open (a check or a server delete holds it).
    virtual bool pop_connected() const { return false; }
    // Drops what the POP3 server sent that no reply has taken yet.
    virtual void pop_input_drop() {}
    // A DELE was sent on the open connection.
    virtual bool pop_dele_sent() const { return false; }
    // QUIT (committing the deletes sent) and close.
    virtual void pop_close() {}
    // Deletes the message at the position of the loaded folder 0 on its server (calls.pop_delete_item).
    virtual void server_delete_at(int) {}
    // Deletes a message kept on its server by its record's parts; true when no copy stays there
    // (calls.pop_delete_copy).
    virtual bool server_delete_copy(const pop_item_ref&) { return false; }
    // Completes the stub at the position of the loaded folder from its server; true on success
    // (calls.fetch_remote_body).
    virtual bool remote_body(int) { return false; }

private:
    user_settings own_user_;
    mail_request own_request_;
};

// The current slot's own host text, none when it is unset or empty.
pop_text pop_current_host(engine_base& ms);
