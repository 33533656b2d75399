// One SMTP connection on the process's shared server connection
// (readln_state.sock of lib/tcp.h): connect, greeting, commands through the
// checked command writer, AUTH LOGIN with its answers through the secret
// writer, the DATA phase through the one DATA line writer (buffered, raw
// writes), the final "." and QUIT. Every reply line read is kept, in order.
// The sent copy (`sent_copy`) is the transcript file of what the DATA
// phase wrote as composed.
//
// A private connection (connect_private) leaves the shared one alone, so a
// resend can run while a POP3 session is open: it has a buffered line
// reader of its own (pending input kept between replies, "NNN-" lines of a
// reply read through, each wait the `pop_timeout` time-out), and a failed
// read gives a made-up reply ("500 ERROR <text>", "500 Timeout", "500 Closed").
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t smtp_out_buffer = 64 * 1024;  // DATA bytes gathered before a write
inline constexpr int auth_rounds_max = 10;                 // 3xx prompts answered at most
inline constexpr std::size_t auth_answer_buffer = 512;     // base64 answer of a user name or password
inline constexpr std::size_t ehlo_line_max = 502;          // characters of an EHLO line examined
inline constexpr std::size_t smtp_status_fail = 400;       // a status from here on is a failure

struct smtp_reply {
    int status = 0;                  // 0 when no reply could be read (or the command was refused)
    std::string line;                // the final line; "" when none was read
    std::vector<std::string> lines;  // every line of the reply
    bool made_up = false;            // private connection: no reply came; `line` tells why
    bool ok() const { return status > 0 && status < static_cast<int>(smtp_status_fail); }
};

// The transcript file of the sent copy: created mode 0600 (truncated),
// removed by remove() or by the destructor unless kept.
class sent_copy {
public:
    sent_copy() = default;
    ~sent_copy();
    sent_copy(const sent_copy&) = delete;
    sent_copy& operator=(const sent_copy&) = delete;

    bool open(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    // Appends text that already has LF line ends.
    void append(std::string_view text);
    // Flushes and closes; false when a write failed. The file stays until remove() or keep().
    bool close();
    // Closes and removes the file.
    void remove();
    // The file stays after the object ends (it has been handed on).
    void keep() { kept_ = true; }
    const std::string& path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool write_failed_ = false;
    bool kept_ = false;
};

class smtp_session {
public:
    smtp_session() = default;
    ~smtp_session() { close(); }
    smtp_session(const smtp_session&) = delete;
    smtp_session& operator=(const smtp_session&) = delete;

    // Connects to host:port and makes it the shared connection. false when
    // it failed; lookup_failed tells a host name that did not resolve.
    bool connect(std::string host, int port, bool& lookup_failed);
    // The same on a descriptor of its own (see above).
    bool connect_private(std::string host, int port, bool& lookup_failed);
    // Takes an open descriptor (a connected socket) as a private connection;
    // the session closes it.
    void attach_private(int fd);
    bool is_open() const { return fd_ >= 0 && !write_failed_; }

    // Drops pending input and reads the greeting.
    smtp_reply greeting();
    // Sends one command (text without CR LF) through the checked writer and
    // reads its reply. A text holding CR, LF or NUL is refused: nothing is
    // sent, the reply has status 0 and refused() is true.
    smtp_reply command(std::string_view text);
    bool refused() const { return refused_; }

    // EHLO with the domain, then AUTH LOGIN when the server offers it: true
    // when the server accepted the credentials. Debug lines tell why not.
    bool auth_login(std::string_view domain, std::string_view user, std::string_view password);

    // The DATA line writer on this connection: the text's lines, dot-stuffed,
    // gathered and written raw; the composed lines go to `copy` when given.
    bool data(std::string_view text, sent_copy* copy = nullptr);
    // Bytes that are already DATA lines (base64 output), gathered likewise;
    // they go to `copy` too, with LF line ends.
    bool data_raw(std::string_view wire_text, sent_copy* copy = nullptr);
    bool flush();
    // The final "." and its reply.
    smtp_reply end_data();
    // QUIT and its reply; the connection is closed after it.
    smtp_reply quit();
    // Closes the connection without QUIT (the shared connection becomes -1).
    void close();

    bool write_failed() const { return write_failed_; }
    // Every reply line read on this connection, in order.
    const std::vector<std::string>& received() const { return received_; }

private:
    smtp_reply read_reply();
    // One line of the private reader into `line`; false with a made-up reply in it.
    bool read_private_line(std::string& line);
    bool write_out(std::string_view bytes);
    // A write on the private descriptor failed: the writer has closed it.
    void private_write_failed();

    int fd_ = -1;
    bool private_ = false;
    std::string pending_;  // private reader: received, not yet returned
    std::string out_;
    std::vector<std::string> received_;
    bool write_failed_ = false;
    bool refused_ = false;
};
