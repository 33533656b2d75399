// NET client: a small client for line-oriented services, one channel each
// on a caller-owned record: POP (channel 0), SMTP (channel 1) and POPPASS
// (channel 2, a poppassd password-change service; the password change is
// the user of this client). The record keeps its own sockets and reads
// through a reply-line reader of its own (lib/tcp.h), whose pending input
// the three channels share; nothing is shared with any other reader.
//
// Messages go to the record's callbacks as finished texts ("NET: " in
// front); they are raw text, and the program escapes them where it shows
// them. Passwords are never logged.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/list.h"
#include "lib/tcp.h"

constexpr int net_magic = 32000;
constexpr int net_channels = 3;
constexpr int net_chan_pop = 0;
constexpr int net_chan_smtp = 1;
constexpr int net_chan_poppass = 2;
constexpr int net_poppassd_port = 106;         // the usual poppassd port
constexpr std::size_t net_line_max = 1023;     // one line, command or message
constexpr std::size_t net_inbuf_max = 1023;    // received, not yet returned
constexpr std::size_t net_addr_max = 511;      // results of the address functions
constexpr int net_default_timeout_sec = 30;
constexpr int net_reply_fail_code = 500;       // replies from this code on fail

// Library error codes kept in net_rec::error.
constexpr int net_err_user_memory = 10;
constexpr int net_err_set_memory = 11;
constexpr int net_err_type = 12;
constexpr int net_err_index_open = 20;
constexpr int net_err_index_write = 21;
constexpr int net_err_index_read = 22;
constexpr int net_err_index_close = 23;
constexpr int net_err_login = 30;
constexpr int net_err_helo = 31;
constexpr int net_err_connect = 32;
constexpr int net_err_kind = 33;

using net_callback = std::function<void(const std::string&)>;

struct net_rec {
    int magic = 0;
    net_callback error_cb;
    net_callback log_cb;
    std::optional<std::string> last_reply;  // the last reply that failed the reply test
    int error = 0;                          // library code, reply code >= 500 or errno
    line_reader input;                      // received, not yet returned: shared by the three channels
    int sock[net_channels] = {-1, -1, -1};
    int timeout_sec = net_default_timeout_sec;
    int timeout_usec = 0;  // a negative sum of the two means no wait
    std::string host[net_channels];
    int port[net_channels] = {0, 0, 0};  // above 0: the channel is configured
    std::string user;
    std::string password;  // wiped before it is replaced or dropped

    net_rec() = default;
    net_rec(const net_rec&) = delete;
    net_rec& operator=(const net_rec&) = delete;
    ~net_rec();  // closes open channels and wipes the password
};

// A record whose magic is wrong (used before net_init) ends the process
// with status 1 after "Error Using Network before Init" on standard error.
// A missing record (nullptr) makes an operation fail without a message.

int net_init(net_rec* n, net_callback error_cb, net_callback log_cb);
int net_set_user(net_rec* n, std::string_view user, std::string_view password);
int net_set(net_rec* n, std::string_view host, int port, int channel);
int net_set_timeout(net_rec* n, int sec, int usec);
int net_start(net_rec* n);

// 0 when connected and logged in, else an error code (also kept in error).
int net_open(net_rec* n);
int net_pop_smtp_open(net_rec* n, int channel);
int net_pop_login(net_rec* n);

// One line read: its length with the CRLF, 0 when nothing was read, -1
// when the wait failed. At most size-1 characters are kept in `line`.
int net_read(net_rec* n, int channel, std::string& line, std::size_t size);
std::optional<std::string> net_readline(net_rec* n, int channel);
// 1 when all of the text is written, 0 on failure, -1 when the wait failed.
int net_write(net_rec* n, int channel, std::string_view text);
// Sends one line with CRLF. A line that holds CR, LF or NUL once its
// trailing CR and LF are gone is refused: nothing is sent, result 0.
int net_writeline(net_rec* n, int channel, std::string_view line);

// Formats and sends a command, then reads and tests its reply: 1 success,
// 0 failure, -1 no reply to a "QUIT". A string argument holding NUL
// (std::string) refuses the command like a line break does.
int net_command_text(net_rec* n, int channel, const std::string& command, bool args_have_nul);
template <class... Args>
int net_command(net_rec* n, int channel, const char* fmt, const Args&... args) {
    bool nul = (false || ... || tcp_arg_has_nul(args));
    return net_command_text(n, channel, tcp_format(fmt, tcp_arg_pass(args)...), nul);
}
int net_printf_text(net_rec* n, int channel, const std::string& text, bool args_have_nul);
template <class... Args>
int net_printf(net_rec* n, int channel, const char* fmt, const Args&... args) {
    bool nul = (false || ... || tcp_arg_has_nul(args));
    return net_printf_text(n, channel, tcp_format(fmt, tcp_arg_pass(args)...), nul);
}

// The poppassd dialogue: 1 when the service changed the password.
int net_newpass(net_rec* n, std::optional<std::string_view> new_password);
int net_quit(net_rec* n);
int net_close(net_rec* n);
int net_end(net_rec* n);

std::string net_strerror(const net_rec* n);
int net_errcode(const net_rec* n);
int net_check(const net_rec* n, int channel);
std::string net_get_host(const net_rec* n, int channel);
int net_get_port(const net_rec* n, int channel);
std::string net_get_user(const net_rec* n);
int net_errno();

// Sends a message of body lines to the recipients over the SMTP channel:
// 1 when attempted. Both lists hold C strings (char*), owned by the caller.
int net_fwd_index(net_rec* n, list_rec* recipients, list_rec* body);

// Address helpers; none when the part is missing.
std::optional<std::string> net_addr_user(std::string_view address);
std::optional<std::string> net_addr_domain(std::string_view address);
std::optional<std::string> net_addr_normal(std::string_view address);
std::optional<std::string> net_host_by_ip(std::string_view text);
std::optional<std::string> net_ip_by_host(std::string_view text);
std::optional<std::string> net_addr_hostname(std::string_view address);
std::optional<std::string> net_addr_ip(std::string_view address);
int net_addr_same(std::string_view a, std::string_view b);
