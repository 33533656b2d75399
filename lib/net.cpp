/*
 * Holds line-by-line dialogues with up to three servers on a record owned by the caller. net_init
 * must come first; net_set_user and net_set then store the account and the servers, and net_open
 * connects and logs in. A command passes through net_command_text, which sends it with
 * net_writeline, reads the answer with net_readline and lets reply_ok judge it. Because the
 * channels share one input buffer, an answer has to be read before another channel is used.
 * Failures leave a code in the record's error field, which net_strerror turns into text.
 */
#include "lib/net.h"

#include "lib/checks.h"
#include "lib/strings.h"
#include "lib/decimal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Indexed by channel number, so the order must stay that of net_chan_pop, net_chan_smtp and
// net_chan_poppass.
const char* const channel_setup_text[net_channels] = {
    "POP Connection information setup.",
    "SMTP Connection information setup.",
    "POPPASS Connection information setup.",
};

// The cut is made after the five-character prefix is added, which leaves 1018 characters for the
// message itself.
std::string message(const char* fmt, va_list ap) {
    std::string text = "NET: " + vformat_string(fmt, ap);
    if (text.size() > net_line_max) text.resize(net_line_max);
    return text;
}

// The attribute makes the compiler check the arguments against the format; the record is parameter
// 1, so the format is 2 and its arguments start at 3.
void net_log(const net_rec* n, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void net_log(const net_rec* n, const char* fmt, ...) {
    // Calling an empty std::function would throw, so a record without a callback simply stays
    // silent.
    if (!n->log_cb) return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = message(fmt, ap);
    va_end(ap);
    n->log_cb(text);
}

void net_error(const net_rec* n, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void net_error(const net_rec* n, const char* fmt, ...) {
    if (!n->error_cb) return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = message(fmt, ap);
    va_end(ap);
    n->error_cb(text);
}

// False for a missing record; a record used before net_init ends the process.
bool usable(const net_rec* n) {
    if (!n) return false;
    // A record built by default has magic 0 and is caught here. For that reason net_init compares
    // the magic itself and does not call this function.
    if (n->magic != net_magic) {
        // Saved first, because the output calls below may change errno.
        int err = errno;
        std::fprintf(stderr, "Error Using Network before Init\n");
        std::fprintf(stderr, "%s\n", std::strerror(err));
        std::exit(1);
    }
    return true;
}

bool valid_channel(int channel) { return channel >= 0 && channel < net_channels; }

// explicit_bzero is used because a plain memset just before clear() could be dropped by the
// optimizer. It must run before clear(), while size() still tells how many bytes to overwrite.
void wipe(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
}

// The prefix must be given in lower case, since s alone is folded.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool equal_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The command as the log shows it: passwords masked, control characters
// shown as blanks so that no value can start a line of its own.
std::string shown_command(std::string_view cmd) {
    // The match looks at the start of the command and ignores case, so "PASS abc" is shown as
    // "pass ****". Whatever followed the command word is replaced, not just blanked.
    std::string out;
    if (starts_with_ci(cmd, "pass"))
        out = "pass ****";
    else if (starts_with_ci(cmd, "newpass"))
        out = "newpass ****";
    else
        out = std::string(cmd);
    // The cast keeps bytes from 0x80 up, which would be negative as a signed char and would be
    // taken for control characters.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

// Succeeds on "+OK" and on a reply code below 500; a code of 500 or more
// goes to `error`, and a failing reply to `last_reply`.
bool reply_ok(net_rec* n, const std::string& reply) {
    if (reply.size() >= 3 && reply[1] == 'O' && reply[2] == 'K') return true;
    // "250 ok" succeeds, while "550 no such user" stores 550 in error and the whole line in
    // last_reply. "-ERR" does not begin with a digit, so it sets last_reply and leaves error as it
    // was.
    if (!reply.empty() && std::isdigit(static_cast<unsigned char>(reply[0]))) {
        long code = dec_long(reply);
        if (code < net_reply_fail_code) return true;
        n->error = static_cast<int>(std::min<long>(code, INT_MAX));
    }
    n->last_reply = reply;
    return false;
}

// The record's wait in milliseconds; -1 when there is none.
int wait_ms(const net_rec* n) {
    // Computed in long long, because an int would overflow from 2147484 seconds on. A setting of 1
    // s and 500000 us gives 1500.
    long long ms = static_cast<long long>(n->timeout_sec) * 1000 + n->timeout_usec / 1000;
    // The sign is tested in microseconds because the division above rounds toward zero: 0 s and
    // -500 us would give 0 ms, a poll that returns at once, and not the -1 for no wait.
    if (static_cast<long long>(n->timeout_sec) * 1000000 + n->timeout_usec < 0) return -1;
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Waits for `events` on fd with the record's wait: the poll result, with
// ETIMEDOUT in errno for a time-out; 1 at once when there is no wait.
int wait_for(const net_rec* n, int fd, short events, short& revents) {
    int ms = wait_ms(n);
    // Preset to the wanted events, so that with no wait the caller sees the socket as ready and
    // goes on to a blocking read or send.
    revents = events;
    if (ms < 0) return 1;
    // POLLPRI is added so that urgent data wakes the wait; net_read and net_write both treat it as
    // a failure.
    pollfd p{fd, static_cast<short>(events | POLLPRI), 0};
    int r;
    do {
        p.revents = 0;
        // After a signal the wait starts again with the full time.
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    // poll leaves errno alone on a time-out, yet the callers copy errno into the record as the
    // reason.
    if (r == 0) errno = ETIMEDOUT;
    revents = p.revents;
    return r;
}

bool is_addr_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::string cut_addr(std::string s) {
    if (s.size() > net_addr_max) s.resize(net_addr_max);
    return s;
}

bool starts_with_digit(std::string_view s) { return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])); }

}  // namespace

// Closes the sockets directly and not through net_close, which would end the process for a record
// that never saw net_init and would also run the callbacks. The password is wiped whatever the
// magic says.
net_rec::~net_rec() {
    if (magic == net_magic)
        for (int& fd : sock)
            if (fd != -1) {
                ::close(fd);
                fd = -1;
            }
    wipe(password);
}

int net_init(net_rec* n, net_callback error_cb, net_callback log_cb) {
    if (!n) return 0;
    // Repeated initialisation closes the old sockets before they are overwritten with -1 below,
    // which would leak them. The old callbacks are still in place here and receive the closing
    // messages.
    if (n->magic == net_magic) net_close(n);
    n->magic = net_magic;
    n->error_cb = std::move(error_cb);
    n->log_cb = std::move(log_cb);
    n->last_reply.reset();
    n->error = 0;
    n->input.clear_pending();
    for (int i = 0; i < net_channels; ++i) {
        n->sock[i] = -1;
        n->host[i].clear();
        n->port[i] = 0;
    }
    n->timeout_sec = net_default_timeout_sec;
    n->timeout_usec = 0;
    n->user.clear();
    wipe(n->password);
    return 1;
}

// Stores the account for later logins and sends nothing. Each half is handled on its own, so a
// failed copy of the name still lets the password be replaced.
int net_set_user(net_rec* n, std::string_view user, std::string_view password) {
    if (!usable(n)) return 0;
    bool user_ok = true, pass_ok = true;
    n->user.clear();
    try {
        n->user = std::string(user);
    } catch (const std::bad_alloc&) {
        user_ok = false;
        net_error(n, "Memory Allocation Error -- username in net_set_user");
    }
    // The old password is overwritten first, since assigning a new string could free its buffer
    // with the characters still in it.
    wipe(n->password);
    try {
        n->password = std::string(password);
    } catch (const std::bad_alloc&) {
        pass_ok = false;
        if (n->error_cb) n->error_cb("Memory Allocation Error -- password in net_set_user");
    }
    if (!user_ok || !pass_ok) {
        n->error = net_err_user_memory;
        return 0;
    }
    net_log(n, "net set username and password.");
    net_log(n, "  username = %s.", n->user.c_str());
    return 1;
}

// Stores the server for one channel without connecting. A socket already open on that channel is
// left as it is.
int net_set(net_rec* n, std::string_view host, int port, int channel) {
    if (!usable(n) || !valid_channel(channel)) return 0;
    try {
        n->host[channel] = std::string(host);
    } catch (const std::bad_alloc&) {
        net_error(n, "Memory Allocation Error -- ipaddress in net_set_user");
        n->error = net_err_set_memory;
        return 0;
    }
    // The port doubles as the switch that net_open reads: above 0 the channel takes part, at 0 or
    // below it does not.
    n->port[channel] = port;
    net_log(n, "%s", channel_setup_text[channel]);
    net_log(n, "  IP Address = %s", n->host[channel].c_str());
    net_log(n, "        Port = %d", port);
    return 1;
}

// Takes effect from the next wait. With -1 and 0 there is no limit, while 0 and 0 makes the poll
// return at once.
int net_set_timeout(net_rec* n, int sec, int usec) {
    if (!usable(n)) return 0;
    n->timeout_sec = sec;
    n->timeout_usec = usec;
    return 1;
}

int net_start(net_rec* n) {
    if (!usable(n)) return 0;
    net_log(n, "net started.");
    return 1;
}

// Opens one channel and reads the server's greeting, but does not log in.
int net_pop_smtp_open(net_rec* n, int channel) {
    if (!usable(n)) return 0;
    if (!valid_channel(channel)) {
        net_error(n, "Unexpected server type in net_pop_smtp_open...");
        return 0;
    }
    // An open channel counts as success without reading a greeting, since the server sends that
    // once per connection. A second read would wait for a line that does not come.
    if (n->sock[channel] != -1) {
        net_log(n, "Connection %d is already up...", channel);
        return 1;
    }
    std::string& host = n->host[channel];
    if (host.size() < 4) {
        net_error(n, "Could not open net -- IP Address not set {%d}", channel);
        return 0;
    }
    if (n->port[channel] <= 0) {
        net_error(n, "Could not open net -- Port not set {%d}", channel);
        return 0;
    }
    // host is a reference into the record, so the lower-case form stays there and is what the HELO
    // command and net_get_host use later.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::uint32_t addr;
    // A host that starts with a digit is read as a dotted address and is not looked up by name.
    if (starts_with_digit(host)) {
        addr = ::inet_addr(host.c_str());
    } else if (!tcp_resolve_ipv4(host, addr)) {
        net_log(n, "gethostbyname failed.");
        return 0;
    }
    bool socket_failed = false;
    int fd = tcp_connect_ipv4(addr, n->port[channel], wait_ms(n), &socket_failed);
    // Taken straight after the connect, before a callback can change errno, and reset to 0 below
    // once the connection stands.
    n->error = errno;
    if (fd < 0) {
        if (socket_failed)
            net_error(n, "Failed to open socket correctly.");
        else
            net_error(n, "Connection to Socket Failed.");
        return 0;
    }
    n->error = 0;
    // Must be stored before the greeting is read, because net_readline finds the socket through
    // the channel.
    n->sock[channel] = fd;
    net_log(n, "Channel successfully opened.");
    std::optional<std::string> greeting = net_readline(n, channel);
    if (!greeting) {
        net_error(n, "No reply message received.");
        return 0;
    }
    net_log(n, "%s %s", "Server -->", greeting->c_str());
    return reply_ok(n, *greeting) ? 1 : 0;
}

// The password goes out after the user name has been accepted; a refused name ends the login
// there.
int net_pop_login(net_rec* n) {
    if (!usable(n)) return 0;
    return net_command(n, net_chan_pop, "user %s", n->user) == 1 &&
           net_command(n, net_chan_pop, "pass %s", n->password) == 1;
}

// Picks one kind of session from the configured ports: POPPASS first, then SMTP together with POP,
// then POP alone. With ports set for POP and SMTP both are opened; if POPPASS has a port too, it
// is the one opened.
int net_open(net_rec* n) {
    if (!usable(n)) return 0;
    // Replaces whatever code the lower calls left, such as 550 or an errno value. last_reply is
    // kept, and net_strerror adds it to the login message.
    auto fail = [n](int code) {
        n->error = code;
        return code;
    };
    if (n->port[net_chan_poppass] > 0) {
        if (net_pop_smtp_open(n, net_chan_poppass) != 1) {
            net_error(n, "Failed to connect to POPPASS port");
            return fail(net_err_connect);
        }
        if (net_command(n, net_chan_poppass, "user %s", n->user) == 1 &&
            net_command(n, net_chan_poppass, "pass %s", n->password) == 1)
            return 0;
        net_log(n, "Failed password check to POPPASS");
        return fail(net_err_login);
    }
    // SMTP is opened after a POP login, so this branch needs the POP host and port as well;
    // without them it ends with net_err_connect.
    if (n->port[net_chan_smtp] > 0) {
        if (net_pop_smtp_open(n, net_chan_pop) != 1) {
            net_error(n, "Connection to pop server failed in net_open");
            return fail(net_err_connect);
        }
        if (!net_pop_login(n)) {
            net_error(n, "Pop Password/Username Failed");
            return fail(net_err_login);
        }
        if (net_pop_smtp_open(n, net_chan_smtp) != 1) {
            net_error(n, "Failed to open SMTP server correctly");
            // Comes before fail, because the commands and closes inside net_quit can write to
            // error themselves.
            net_quit(n);
            return fail(net_err_connect);
        }
        if (net_command(n, net_chan_smtp, "HELO %s", n->host[net_chan_smtp]) != 1) {
            net_error(n, "SMTP 'HELO' command failed");
            net_quit(n);
            return fail(net_err_helo);
        }
        return 0;
    }
    if (n->port[net_chan_pop] > 0) {
        if (net_pop_smtp_open(n, net_chan_pop) != 1) {
            net_error(n, "Connection to pop server failed in net_open");
            return fail(net_err_connect);
        }
        if (!net_pop_login(n)) {
            net_error(n, "Pop Password/Username Failed");
            return fail(net_err_login);
        }
        return 0;
    }
    net_error(n, "Unexpected connection type in net_open");
    return fail(net_err_kind);
}

// The text arrives already formatted from the net_command template. The result is 1 when the
// server accepted the command, so callers compare with 1 and do not test for non-zero, which would
// let -1 through.
int net_command_text(net_rec* n, int channel, const std::string& formatted, bool args_have_nul) {
    if (!usable(n)) return 0;
    // Cut to the same limit as in net_writeline, so that the log shows no more than what is sent.
    std::string cmd = formatted.substr(0, net_line_max);
    bool quit = starts_with_ci(cmd, "quit");
    std::string shown = shown_command(cmd);
    if (!valid_channel(channel) || n->sock[channel] == -1) {
        // Only a QUIT on a closed channel counts as done.
        if (quit) return 1;
        net_error(n, "On %d -- Failed to write command {%s}", channel, shown.c_str());
        return 0;
    }
    net_log(n, "%s {%s}", "Server <--", shown.c_str());
    // The flag comes from the arguments as they were before formatting. When it is set, the test
    // stops there and nothing is written.
    if (args_have_nul || net_writeline(n, channel, cmd) != 1) {
        net_error(n, "On %d -- Failed to write command {%s}", channel, shown.c_str());
        return 0;
    }
    std::optional<std::string> reply = net_readline(n, channel);
    if (!reply) {
        // A server may hang up on QUIT without answering, so this case has its own result and no
        // log entry.
        if (quit) return -1;
        net_log(n, "On %d -- Failed to read responce from command {%s}", channel, shown.c_str());
        return 0;
    }
    if (starts_with_ci(*reply, "pass"))
        net_log(n, "%s pass ****", "Server -->");
    else if (starts_with_ci(*reply, "newpass"))
        net_log(n, "%s newpass ****", "Server -->");
    else
        net_log(n, "%s {%s}", "Server -->", reply->c_str());
    if (reply_ok(n, *reply)) return 1;
    net_log(n, "On %d -- Command Error located {%s}", channel, reply->c_str());
    return 0;
}

// Returns one line, waiting for more input as long as the buffer holds no complete one. Lines that
// arrived together are handed out by later calls without touching the socket.
int net_read(net_rec* n, int channel, std::string& line, std::size_t size) {
    if (!usable(n)) return 0;
    if (!valid_channel(channel)) {
        net_error(n, "Incorrect port to read {%d}", channel);
        return 0;
    }
    int fd = n->sock[channel];
    if (fd == -1) return 0;
    line_reader& in = n->input;
    in.sock = fd;  // the channel read now; the input is shared
    std::size_t used;
    // A size of 0 is caught because size - 1 would wrap to a huge limit. The loop tests the
    // consumed length and not the text, so a blank line still counts as read.
    while ((used = in.take_line(line, size > 0 ? size - 1 : 0)) == 0) {
        // This also keeps the length asked for below at 1 or more; a read of 0 bytes would return
        // 0 and look like a closed connection.
        if (in.pending.size() >= net_inbuf_max) return 0;  // an over-long line reads as nothing
        short revents = 0;
        int r = wait_for(n, fd, POLLIN, revents);
        if (r <= 0) {
            n->error = errno;
            net_log(n, "setting timeout failed");
            return -1;
        }
        // A hang-up or socket error is let through, because the read can still deliver data that
        // came before it, or report the end or the error.
        if ((revents & POLLPRI) || !(revents & (POLLIN | POLLHUP | POLLERR))) {
            n->error = errno;
            return 0;
        }
        char buf[net_inbuf_max];
        ssize_t got;
        do {
            // Asks for no more than the room left, so the pending input stays within
            // net_inbuf_max: with 1000 bytes pending, at most 23 are read.
            got = ::read(fd, buf, net_inbuf_max - in.pending.size());
        } while (got < 0 && errno == EINTR);
        // Zero means the server closed its side. A line without its ending stays pending and is
        // not returned.
        if (got <= 0) {
            n->error = errno;
            return 0;
        }
        in.add_input(std::string_view(buf, static_cast<std::size_t>(got)));  // NUL bytes are dropped
    }
    return static_cast<int>(used);
}

std::optional<std::string> net_readline(net_rec* n, int channel) {
    std::string line;
    // One above the line limit, since net_read keeps size - 1 characters. A blank line gives an
    // empty string, while a failure or time-out gives no value.
    if (net_read(n, channel, line, net_line_max + 1) > 0) return line;
    return std::nullopt;
}

// The record's wait is applied once, before the first send.
int net_write(net_rec* n, int channel, std::string_view text) {
    if (!usable(n)) return 0;
    if (!valid_channel(channel) || n->sock[channel] == -1) {
        net_error(n, "net_write failed to write data correctly.");
        return 0;
    }
    int fd = n->sock[channel];
    short revents = 0;
    int r = wait_for(n, fd, POLLOUT, revents);
    if (r <= 0) {
        n->error = errno;
        net_log(n, "setting timeout failed");
        return -1;
    }
    if (revents & POLLPRI) {
        net_log(n, "Write Exception Error -- out-of-band data or any exceptional error condition");
        n->error = errno;
        return 0;
    }
    // send may accept just part of the text, so the rest is offered again. Empty text skips the
    // loop and counts as written.
    while (!text.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which ends the process by default; with it send fails with EPIPE.
        ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            n->error = errno;
            net_error(n, "net_write failed to write data correctly.");
            return 0;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 1;
}

int net_writeline(net_rec* n, int channel, std::string_view line) {
    if (!usable(n)) return 0;
    // The limit covers the text without its ending, so up to 1025 bytes go out. Trailing breaks
    // are dropped next and one CRLF is added, so "HELO x\n" is sent as "HELO x\r\n".
    line = line.substr(0, net_line_max);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // A break inside the line would make the server read the remainder as a command of its own.
    if (!protocol_value_ok(line)) {
        net_log(n, "Refused a line holding CR, LF or NUL on %d", channel);
        return 0;
    }
    std::string out(line);
    out += "\r\n";
    return net_write(n, channel, out);
}

// Sends a line without reading an answer. If the server replies, the caller has to read that
// before the next command, or it would be taken for the answer to it.
int net_printf_text(net_rec* n, int channel, const std::string& text, bool args_have_nul) {
    if (!usable(n)) return 0;
    if (args_have_nul) {
        net_log(n, "Refused a line holding CR, LF or NUL on %d", channel);
        return 0;
    }
    return net_writeline(n, channel, std::string_view(text).substr(0, net_line_max));
}

// Leaves the connection open afterwards; the caller ends it with net_quit or net_close.
int net_newpass(net_rec* n, std::optional<std::string_view> new_password) {
    if (!n) return 0;
    if (!usable(n) || !new_password) return 0;
    if (n->port[net_chan_poppass] <= 0) {
        net_error(n, "Port for POPPASS has not been set");
        return 0;
    }
    // The port test above makes net_open take its POPPASS branch, so on 0 this channel is
    // connected and logged in with the current password.
    if (net_open(n) != 0) {
        net_log(n, "Connection to POPPASS Failed to open");
        return 0;
    }
    std::string np(*new_password);
    int ok = net_command(n, net_chan_poppass, "newpass %s", np);
    // Stands before the test of ok, so that the copy is wiped on success and on failure alike.
    wipe(np);
    if (ok == 1) {
        net_log(n, "Password has been changed at POPPASS");
        return 1;
    }
    net_log(n, "New Password Failed at POPPASS");
    return 0;
}

int net_close(net_rec* n) {
    if (!usable(n)) return 0;
    for (int ch = 0; ch < net_channels; ++ch) {
        if (n->sock[ch] == -1) continue;
        int r = ::close(n->sock[ch]);
        // Reset before the result is looked at: on Linux the descriptor is released even when
        // close reports an error, and a second close could hit a file that has since received the
        // same number.
        n->sock[ch] = -1;
        if (r != 0) {
            n->error = errno;
            net_error(n, "Channel %d close failed", ch);
            return 0;
        }
        net_log(n, "Channel %d close successfully", ch);
    }
    // Nothing received on a closed connection may pass for a later reply.
    n->input.clear_pending();
    n->input.sock = -1;
    return 1;
}

// Sends QUIT to the three channels without checking which are open, because net_command_text
// answers 1 for a QUIT on a closed one. Their results are ignored, as the sockets are closed next
// in any case.
int net_quit(net_rec* n) {
    if (!usable(n)) return 0;
    for (int ch : {net_chan_smtp, net_chan_pop, net_chan_poppass}) net_command(n, ch, "QUIT");
    return net_close(n);
}

// The magic and the ports stay, so the record can be used again without net_init. Hosts and
// account must be set first; until then net_open fails for want of an address.
int net_end(net_rec* n) {
    if (!usable(n)) return 0;
    net_close(n);
    for (std::string& h : n->host) h.clear();
    n->user.clear();
    wipe(n->password);
    n->last_reply.reset();
    return 1;
}

// Tries the library's own codes first, then the last failing reply, then the system's text for an
// errno value.
std::string net_strerror(const net_rec* n) {
    if (!n) return "NET has not been defined";
    usable(n);
    switch (n->error) {
        case net_err_user_memory: return "Memory Allocation Error -- in net_set_user";
        case net_err_set_memory: return "Memory Allocation Error -- in net_set";
        case net_err_type: return "Connection Type Not Expected";
        case net_err_index_open: return "Tried to open Index file but failed";
        case net_err_index_write: return "Tried to write to Index file but failed";
        case net_err_index_read: return "Tried to read from Index file but failed";
        case net_err_index_close: return "Tried to close Index file but failed";
        case net_err_login:
            return "Incorrect Username/Password (" + (n->last_reply ? *n->last_reply : std::string("unknown")) +
                   ")";
        case net_err_helo: return "SMTP 'HELO' command failed";
        case net_err_connect:
            if (n->host[net_chan_pop].empty()) return "Failed to Connected to 'invalid ip address'";
            return "Failed to Connected to " + n->host[net_chan_pop];
        case net_err_kind: return "Connection not POP/SMTP/POPPASS";
        default: break;
    }
    // last_reply stays until net_init or net_end clears it, so it takes precedence over a later
    // errno value.
    if (n->last_reply) return *n->last_reply;
    // strerrordesc_np returns null for a number it does not know, hence the fallback below.
    if (const char* t = ::strerrordesc_np(n->error)) return t;
    return "Unexpected Error";
}

// A missing record gives 1, so that it does not pass for the 0 of no error.
int net_errcode(const net_rec* n) {
    if (!n) return 1;
    usable(n);
    return n->error;
}

// Tells what the record holds and does not probe the socket: a server that has hung up still shows
// as open until the channel is closed.
int net_check(const net_rec* n, int channel) {
    if (!usable(n) || !valid_channel(channel)) return 0;
    return n->sock[channel] != -1;
}

std::string net_get_host(const net_rec* n, int channel) {
    if (!usable(n) || !valid_channel(channel)) return {};
    return n->host[channel];
}

int net_get_port(const net_rec* n, int channel) {
    if (!usable(n) || !valid_channel(channel)) return 0;
    return n->port[channel];
}

std::string net_get_user(const net_rec* n) {
    if (!usable(n)) return {};
    return n->user;
}

// Gives the calling thread's current errno, not the code kept in a record.
int net_errno() { return errno; }

namespace {

// Copies the items in list order, moving the list's own position. They must be C strings, and a
// null item ends the copy.
std::vector<std::string> list_texts(list_rec* list) {
    std::vector<std::string> out;
    if (!list) return out;
    list_rewind(list);
    while (void* item = list_next(list)) out.emplace_back(static_cast<const char*>(item));
    return out;
}

}  // namespace

// Gives 0 if the sending could not begin, for want of an SMTP port or a connection. After that the
// result is 1, even when recipients are refused, and refusals go to the error callback.
int net_fwd_index(net_rec* n, list_rec* recipient_list, list_rec* body_list) {
    if (!usable(n) || n->port[net_chan_smtp] <= 0) return 0;
    std::vector<std::string> recipients = list_texts(recipient_list);
    std::vector<std::string> body = list_texts(body_list);
    // Remembers who opened the connection: finish quits a session begun here and leaves one the
    // caller already had.
    bool opened = false;
    if (n->sock[net_chan_smtp] == -1) {
        if (net_open(n) != 0) {
            net_error(n, "Failed to opened SMTP server");
            return 0;
        }
        opened = true;
    }
    auto finish = [&] {
        if (opened && net_quit(n) != 1) net_error(n, "Failed to Quit SMTP server correctly");
        return 1;
    };
    const std::string& pop_host = n->host[net_chan_pop];
    net_log(n, "Sending Message......");
    net_command(n, net_chan_smtp, "MAIL FROM: %s@%s", n->user, pop_host);
    std::vector<std::string> accepted;
    for (const std::string& r : recipients) {
        std::optional<std::string> u = net_addr_user(r), d = net_addr_domain(r);
        if (u && d && net_command(n, net_chan_smtp, "RCPT TO: %s@%s", *u, *d) == 1)
            accepted.push_back(*u + "@" + *d);
        else
            net_error(n, "Could not send Message to: {%s}", r.c_str());
    }
    // Without an accepted recipient a DATA command would have nobody to deliver to, so the
    // dialogue ends before it.
    if (accepted.empty()) {
        net_error(n, " failed in net_fwd_index");
        return finish();
    }
    if (net_command(n, net_chan_smtp, "DATA") != 1) return finish();
    // Written without a line ending, so the first address joins this line. The others follow on
    // lines that start with blanks, which mail headers treat as a continuation; each but the last
    // ends in a comma.
    net_write(n, net_chan_smtp, "to: ");
    for (std::size_t i = 0; i < accepted.size(); ++i)
        net_writeline(n, net_chan_smtp, "   " + accepted[i] + (i + 1 < accepted.size() ? "," : ""));
    // No blank line follows, so the first body lines still count as headers until the list
    // supplies an empty one.
    net_writeline(n, net_chan_smtp, "from: " + n->user + "@" + pop_host);
    // A line holding a single dot ends the message in SMTP, so a leading dot is doubled: ".sig"
    // goes out as "..sig" and the server removes the extra dot.
    for (const std::string& line : body)
        net_writeline(n, net_chan_smtp, line.starts_with(".") ? "." + line : line);
    net_command(n, net_chan_smtp, ".");
    return finish();
}

std::optional<std::string> net_addr_user(std::string_view address) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t start = at;
    while (start > 0 && is_addr_char(address[start - 1])) --start;
    if (start == at) return std::nullopt;
    return cut_addr(std::string(address.substr(start, at - start)));
}

std::optional<std::string> net_addr_domain(std::string_view address) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t second = address.find('@', at + 1);
    if (second != std::string_view::npos) at = second;
    std::size_t end = at + 1;
    while (end < address.size() && is_addr_char(address[end])) ++end;
    return cut_addr(std::string(address.substr(at + 1, end - at - 1)));
}

std::optional<std::string> net_addr_normal(std::string_view address) {
    std::optional<std::string> u = net_addr_user(address), d = net_addr_domain(address);
    if (!u || !d) return std::nullopt;
    return cut_addr(*u + "@" + *d);
}

// Text that is no dotted IPv4 address, or has no name, is returned as it came. NI_NAMEREQD makes
// the lookup fail where it would otherwise hand back the number as a name.
std::optional<std::string> net_host_by_ip(std::string_view text) {
    std::string t(text);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (::inet_pton(AF_INET, t.c_str(), &sa.sin_addr) == 1) {
        char name[NI_MAXHOST];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                          NI_NAMEREQD) == 0)
            return cut_addr(name);
    }
    return cut_addr(t);
}

std::optional<std::string> net_ip_by_host(std::string_view text) {
    std::string t(text);
    std::uint32_t addr;
    if (starts_with_digit(t) || !tcp_resolve_ipv4(t, addr)) return cut_addr(t);
    // The address is in network byte order, so its bytes in memory are already in printing order:
    // 192, 0, 2, 1 for 192.0.2.1.
    const auto* a = reinterpret_cast<const unsigned char*>(&addr);
    char dotted[32];
    std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return std::string(dotted);
}

std::optional<std::string> net_addr_hostname(std::string_view address) {
    std::optional<std::string> u = net_addr_user(address), d = net_addr_domain(address);
    if (!u || !d) return std::nullopt;
    // The result can be dereferenced without a test because net_host_by_ip returns a value on each
    // of its paths; net_ip_by_host keeps the same rule for net_addr_ip.
    return cut_addr(*u + "@" + *net_host_by_ip(*d));
}

std::optional<std::string> net_addr_ip(std::string_view address) {
    std::optional<std::string> u = net_addr_user(address), d = net_addr_domain(address);
    if (!u || !d) return std::nullopt;
    return cut_addr(*u + "@" + *net_ip_by_host(*d));
}

// Addresses lacking a part count as different. The users are compared first, so differing names
// cost no lookup.
int net_addr_same(std::string_view a, std::string_view b) {
    std::optional<std::string> ua = net_addr_user(a), da = net_addr_domain(a);
    std::optional<std::string> ub = net_addr_user(b), db = net_addr_domain(b);
    if (!ua || !da || !ub || !db) return 0;
    if (!equal_ci(*ua, *ub)) return 0;
    std::string x = *da, y = *db;
    if (starts_with_digit(x) != starts_with_digit(y)) {
        x = *net_ip_by_host(x);
        y = *net_ip_by_host(y);
    }
    return equal_ci(x, y) ? 1 : 0;
}
