// Reply-line reader and TCP helpers.
//
// A `line_reader` is one connection to a line-oriented server (POP3, SMTP,
// poppassd): its descriptor, the bytes received and not yet returned as
// lines, and the last line returned. Each dialogue owns its reader (the
// POP3 session in the request's mail session, each SMTP session its own,
// the NET client's record one), so two dialogues never share input. The
// writers send commands on a reader (a failed write closes it and marks it
// for the next read) or on a bare descriptor, with an optional send log
// (the `send` word of the `log` setting) and an optional transcript file.
//
// Everything here reports through lib/report.h: debug lines, the error log,
// the pending error text, the HTTP header hook, the `pop_timeout` setting
// and the translation of the user-visible messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Limits of the reader and the writers.
constexpr std::size_t readln_pending_max = 1989;  // pending input, characters
constexpr std::size_t readln_line_max = 1999;     // one returned line, characters
constexpr std::size_t readln_chunk_size = 412;    // one read of the reader
constexpr std::size_t drain_chunk_size = 511;     // one read of line_reader::drain
constexpr std::size_t lf_read_max = 511;          // one read of line_reader::read_lf_line
constexpr int drain_read_timeout = 10;            // seconds, per read of line_reader::drain
constexpr int readln_default_timeout = 30;        // seconds, when pop_timeout is unusable
constexpr std::size_t tcp_printf_max = 6999;      // a formatted command is cut here
constexpr std::size_t send_log_max = 199;         // longer texts are not send-logged
constexpr std::size_t tcp_hostname_max = 190;     // this machine's host name

// Results of sock_read_timeout.
constexpr int sock_read_error = -1;
constexpr int sock_wait_failed = -2;
constexpr int sock_timed_out = -3;
constexpr int sock_closed = -4;
constexpr int sock_exception = -5;

class line_reader {
public:
    int sock = -1;        // the connection; -1 when none
    std::string pending;  // received, not yet returned
    std::string line;     // the last line returned, without its line end; "" after a failure
    int timeout = 0;      // read time-out in seconds; 0 until the first read caches it
    // Set when the last line returned is a piece of an over-long line (it
    // had no line end of its own; the next line continues it).
    bool line_cut = false;
    // Set when a write on `sock` failed and closed it: the next readln
    // reports the read error with the saved system error, then clears it.
    bool write_failed = false;
    int write_errno = 0;

    line_reader() = default;
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    bool is_open() const { return sock != -1; }
    // Connects to host:port (tcp_connect, waiting at most the read
    // time-out) and makes it this reader's connection: the pending input is
    // dropped and an earlier failed write is no longer reported. false when
    // it failed; `lookup_failed` as for tcp_connect.
    bool connect(std::string host, int port, int& lookup_failed);
    // Closes the connection, if any (sock becomes -1).
    void close();
    // Closes the connection and returns to the start state.
    void reset();

    // The next CRLF-terminated line into `line`: 1, or 0 with the line
    // empty (E26 to the error log, E27/E28 to the pending error). Pending
    // input is kept within readln_pending_max; a longer line comes in pieces
    // (line_cut).
    int readln();
    // Reads the lines of a reply whose 4th character is '-' up to the final
    // line, which is left in `line`: 1, or 0 when readln failed.
    int readln_reply();
    // The next line ended by LF (a CR before the LF is dropped), or a piece
    // of readln_line_max characters, into `line`; nothing is reported. 1,
    // or the sock_* code of the failed read with `err` the system error and
    // the line empty (sock_closed when there is no connection).
    int read_lf_line(int& err);
    // Drops the pending input.
    void clear_pending() { pending.clear(); }
    // Discards whatever the server has sent so far (the pending input and
    // the last line too): the byte count, or -1 when there is no connection.
    int drain();
    // The read time-out: `pop_timeout` read at the first use, 30 when the
    // setting is empty, not a number or 0.
    int read_timeout();

    // The framing shared with the NET client's reader: the received bytes
    // added (NUL bytes dropped), and the next complete CRLF line taken out
    // (cut at `max` characters): the characters it used with its CRLF, 0
    // when no complete line is pending.
    void add_input(std::string_view raw);
    std::size_t take_line(std::string& out, std::size_t max);
};

// Waits (poll) up to `timeout` seconds (negative: no limit) for `fd` to be
// readable, then reads at most n bytes. Result: the byte count (> 0), or
// one of the sock_* codes above.
int sock_read_timeout(int fd, char* buf, std::size_t n, int timeout);
// The `pop_timeout` setting as a time-out in seconds (30 when empty, not a
// number or 0), read anew at each call.
int tcp_timeout_setting();

// Connects to host:port (IPv4). The host text is lower-cased in place.
// Result: the descriptor, or -1; `lookup_failed` becomes 1 only when the
// host name could not be resolved. The connect waits at most the read
// time-out (tcp_timeout_setting()).
int tcp_connect(std::string& host, int port, int& lookup_failed);
// The same with the time-out in seconds given.
int tcp_connect(std::string& host, int port, int& lookup_failed, int timeout);

// Connects a stream socket to an IPv4 address (network byte order) and a
// port, waiting at most timeout_ms (negative: no limit). The descriptor is
// close-on-exec. Result: the descriptor, or -1 with errno set;
// `socket_failed` (when given) tells a failed socket from a failed connect.
int tcp_connect_ipv4(std::uint32_t addr, int port, int timeout_ms, bool* socket_failed = nullptr);
// Resolves a host name to its first IPv4 address: true on success.
bool tcp_resolve_ipv4(const std::string& host, std::uint32_t& addr);
inline constexpr std::size_t tcp_host_addresses_max = 32;  // addresses of one host name looked at
// The IPv4 addresses the host resolves to (getaddrinfo; numbers in any
// inet_aton spelling, names), each as canonical dotted quads, in order,
// without repeats, at most tcp_host_addresses_max; none when it does not resolve.
std::vector<std::string> tcp_ipv4_addresses(const std::string& host);

// Formats a command (cut at tcp_printf_max characters) and sends all of it
// on fd; send log and transcript as configured. Result: 1 after a complete
// write, 0 when nothing or not everything was sent. A failed write closes
// fd; on a reader, its sock becomes -1 and the write-failed mark is set.
// Multi-line text (message data) is sent unchanged.
int tcp_printf(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int tcp_printf(line_reader& r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// As tcp_printf, but the send log shows only "-> ****" and nothing is
// copied into the transcript (for answers that carry secrets).
int tcp_printf_secret(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int tcp_printf_secret(line_reader& r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends bytes as they are: no formatting and no cut. Same send-log rule as
// tcp_printf; copied into the open transcript when `transcript` is true.
int tcp_write_raw(int fd, const char* data, std::size_t len, bool transcript);
inline int tcp_write_raw(int fd, std::string_view data, bool transcript) {
    return tcp_write_raw(fd, data.data(), data.size(), transcript);
}
int tcp_write_raw(line_reader& r, std::string_view data, bool transcript);

// The checked command writer: formats like tcp_printf, but refuses a
// command whose text holds CR or LF anywhere except its final CRLF, or
// whose string argument holds NUL. A refusal sends nothing, writes a debug
// line and returns 0. String arguments may be std::string or const char*;
// numbers pass as they are.
inline bool tcp_arg_has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }
inline bool tcp_arg_has_nul(const char*) { return false; }
template <class T>
    requires std::is_arithmetic_v<T>
bool tcp_arg_has_nul(T) { return false; }

inline const char* tcp_arg_pass(const std::string& s) { return s.c_str(); }
inline const char* tcp_arg_pass(const char* s) { return s; }
template <class T>
    requires std::is_arithmetic_v<T>
T tcp_arg_pass(T v) { return v; }

// printf-style formatting into a string (used by the checked writers).
std::string tcp_format(const char* fmt, ...);
// Sends an already formatted command after the checks of tcp_command;
// `args_have_nul` is the result of the argument check.
int tcp_command_text(int fd, std::string text, bool args_have_nul);
int tcp_command_text(line_reader& r, std::string text, bool args_have_nul);

// On a descriptor or on a reader (see tcp_printf).
template <class Conn, class... Args>
int tcp_command(Conn&& conn, const char* fmt, const Args&... args) {
    bool nul = (false || ... || tcp_arg_has_nul(args));
    if (nul) return tcp_command_text(conn, std::string(), true);
    return tcp_command_text(conn, tcp_format(fmt, tcp_arg_pass(args)...), false);
}

// Opens the transcript file (everything tcp_printf sends is copied into it
// with Unix line ends), or closes it.
void copy_self(const std::string& path);
void copy_self();

// This machine's host name; "" when it cannot be had.
const std::string& tcp_hostname();
// Saves errno / gives the system's text for the saved number.
void tcp_save_errno();
int tcp_saved_errno();
std::string tcp_strerror();
// 1 when the text consists only of digits and dots (the empty text counts).
int is_ip_address(std::string_view text);
// Host name, ":" and the dotted address, cached.
std::string host_details();
// Start-up hook; does nothing.
void tcp_startup();
