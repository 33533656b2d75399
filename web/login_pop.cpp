// The POP3 login of a slot as the login and the session need it: connect,
// greeting, USER and PASS with bounded retries, QUIT at the end of the
// request. The full POP3 session (counts, unique ids, deletions) replaces
// this stand-in; login_pop_open is the one call point the login uses.
#include <unistd.h>

#include <string>
#include <thread>

#include "lib/checks.h"
#include "lib/patterns.h"
#include "lib/tcp.h"
#include "web/handlers.h"
#include "web/login.h"
#include "web/request_context.h"
#include "web/user_file.h"
#include "web/user_glue.h"

namespace {

// Says which slot the connection in readln_state was opened for, -1 for none. It is set before the
// password is sent, so it does not show that the login succeeded.
int open_slot = -1;
// Set only after the server accepted PASS. login_pop_open needs it together with the slot and the
// socket to reuse a connection.
bool logged_in = false;

constexpr int pop_default_port = 110;
constexpr int pop_retry_pause_s = 2;

// Returns the socket, or -1 with an error text already added. Input left over from an earlier
// connection is dropped, or it would be read as the new server's greeting.
int connect_to(request_context& ctx, std::string host, int port) {
    int lookup_failed = 0;
    int fd = tcp_connect(host, port, lookup_failed);
    if (fd < 0) {
        if (lookup_failed)
            f_error_esc(ctx, translate(ctx, "DNS lookup for POP host %s failed").c_str(), host);
        else
            f_error_esc(ctx, translate(ctx, "Cannot connect to POP host %s:%d").c_str(), host, port);
        debug_log(ctx, "Cannot connect to POP host %s Error: %d:%s", host.c_str(), lookup_failed, tcp_strerror().c_str());
        return -1;
    }
    readln_state.sock = fd;
    readln_state.pending.clear();
    return fd;
}

}  // namespace

void pop_close(request_context& ctx) {
    // Without an open socket there is nothing to end, so calling this twice does no harm.
    if (readln_state.sock < 0) return;
    debug_log(ctx, "Pop quit and close\n");
    if (tcp_printf(readln_state.sock, "quit\r\n") && readln() && !readln_state.line.empty() &&
        readln_state.line[0] != '+')
        debug_log(ctx, "pop_close: Invalid response to quit: %s\n", readln_state.line.c_str());
    // Tested again because the quit dialogue has run since the first test. The state is then reset
    // whether or not the server answered well.
    if (readln_state.sock >= 0) ::close(readln_state.sock);
    readln_state.sock = -1;
    sock_buf_clear();
    open_slot = -1;
    logged_in = false;
    debug_log(ctx, "pop_close: done\n");
}

// Returns 1 with the slot logged in, or 0 with error texts added. A connection already logged in
// for the same slot is reused; one for another slot is closed first.
int login_pop_open(request_context& ctx, int slot) {
    user_settings& s = *users_of(ctx).s;
    if (slot < 0 || slot >= k_pop_slots) slot = 0;
    if (readln_state.sock >= 0 && open_slot == slot && logged_in) {
        debug_log(ctx, "Pop already open\n");
        return 1;
    }
    pop_close(ctx);
    const pophost_slot& ps = s.pop[static_cast<size_t>(slot)];
    std::string host = ps.host.value_or("");
    if (host.empty()) host = ini_get(ctx.ini, setting::pophost);
    int port = pop_default_port;
    const std::string port_text = ps.port.value_or(ini_get(ctx.ini, setting::port));
    // A port number of zero or less is ignored, so "0" leaves port 110 and "8110" is used as it
    // stands.
    if (text_number(port_text) > 0) port = static_cast<int>(text_number(port_text));
    const std::string user = ps.user.value_or("");
    const std::string pass = ps.password.value_or("");
    debug_log(ctx, "Open socket to %s:%d\n", host.c_str(), port);
    const std::string& valid = ini_get(ctx.ini, setting::valid_pop);
    // An empty list allows every host. The test comes before the connection, so a host that is not
    // listed is never contacted.
    if (!valid.empty() && !pattern_list_match(valid, host)) {
        f_error_esc(ctx, translate(ctx, "Invalid POP host %s\n").c_str(), host);
        return 0;
    }
    // A user or password that would add a line to the dialogue is refused before anything is sent.
    if (!protocol_value_ok(user) || !protocol_value_ok(pass)) {
        f_error_esc(ctx, translate(ctx, "W11: User or Password incorrect for %s (%s)\n").c_str(),
                    line_value_clean(user), std::string("refused"));
        return 0;
    }
    open_slot = slot;
    if (connect_to(ctx, host, port) < 0) return 0;
    // Counts the tries after the first: with pop_retry at 2 the server is tried at most three
    // times.
    int retries = static_cast<int>(ini_number(ctx.ini, setting::pop_retry));
    const long delay = ini_number(ctx.ini, setting::pop_delay);
    const std::string& busy = ini_get(ctx.ini, setting::pop_busy);
    for (;;) {
        bool retry = false;
        if (!readln()) {
            f_error_text(ctx, translate(ctx, "W12: No initial response from POP host"));
            retry = true;
        } else {
            sock_drain();
            if (!tcp_command(readln_state.sock, "user %s\r\n", user) || !readln() || readln_state.line[0] != '+') {
                retry = true;
            } else {
                int sent = tcp_command(readln_state.sock, "pass %s\r\n", pass);
                // The pause lies between sending the password and reading the reply, and it is
                // repeated with each try.
                if (delay > 0) {
                    debug_log(ctx, "++ adding delay of %ld secs", delay);
                    ::sleep(static_cast<unsigned>(delay));
                }
                if (sent && readln() && readln_state.line[0] == '+') {
                    logged_in = true;
                    return 1;
                }
                // A busy mailbox is worth another try, a wrong password is not. The test for an
                // empty pop_busy is needed because an empty text is found in every reply, which
                // would make each refusal look busy.
                if (readln_state.line.empty() || (!busy.empty() && readln_state.line.find(busy) != std::string::npos))
                    retry = true;
                else
                    break;
            }
        }
        if (!retry || retries <= 0) break;
        --retries;
        debug_log(ctx, "pop connection failed for %s (%s) retrying...\n", ctx.session.login.c_str(),
                  readln_state.line.c_str());
        // Each retry starts on a new connection. pop_close also resets open_slot, so it is set
        // again after connecting.
        pop_close(ctx);
        std::this_thread::sleep_for(std::chrono::seconds(pop_retry_pause_s));
        if (connect_to(ctx, host, port) < 0) return 0;
        open_slot = slot;
    }
    // All tries failed, so the page is treated as logged out. The host is named only if hide_host
    // allows it and this is no query.
    ctx.session.page_logged_out = true;
    if (!ini_true(ctx.ini, setting::hide_host) && !ctx.env.query_mode)
        f_error_esc(ctx, translate(ctx, "W10: Cannot login to host (%s:%d) \n").c_str(), host, port);
    if (user.empty())
        f_error_text(ctx, translate(ctx, "User or Password incorrect and NULL"));
    else
        f_error_esc(ctx, translate(ctx, "W11: User or Password incorrect for %s (%s)\n").c_str(), user,
                    readln_state.line);
    if (pass.empty()) f_error_text(ctx, "Zero length password");
    return 0;
}
