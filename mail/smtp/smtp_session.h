// One SMTP connection on a reply-line reader the session owns (lib/tcp.h):
// connect, greeting, commands through the checked command writer, answers
// to a prompt through the secret writer, the DATA phase through the one
// DATA line writer (buffered, raw writes) and the final ".". Every reply
// line read is kept, in order. Which commands go, and when, is the
// envelope's (mail/smtp/envelope.h). The sent copy (`sent_copy`) is the
// transcript file of what the DATA phase wrote as composed.
//
// Two ways of reading replies. After connect, lines end in CRLF and a
// failed read is reported as the POP3 session's reads are (E27/E28 to the
// pending error) with no reply. After connect_private or attach_private
// (the resend), lines end in LF, "NNN-" lines of a reply are read through,
// nothing is reported, and a failed read gives a made-up reply ("500 ERROR
// <text>", "500 Timeout", "500 Closed"). Each wait is the `pop_timeout`
// time-out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tcp.h"

inline constexpr std::size_t smtp_out_buffer = 64 * 1024;  // DATA bytes gathered before a write
inline constexpr int auth_rounds_max = 10;                 // 3xx prompts answered at most
inline constexpr std::size_t auth_answer_buffer = 512;     // base64 answer of a user name or password
inline constexpr std::size_t ehlo_line_max = 502;          // characters of an EHLO line examined
inline constexpr std::size_t smtp_status_fail = 400;       // a status from here on is a failure

struct smtp_reply {
    int status = 0;                  // 0 when no reply could be read (or the command was refused)
    std::string line;                // the final line; "" when none was read
    std::vector<std::string> lines;  // every line of the reply
    bool made_up = false;            // no reply came (time-out, closed, failed write); on a private connection `line` tells why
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

    // Connects to host:port, replies read the first way (see above). false
    // when it failed; lookup_failed tells a host name that did not resolve.
    bool connect(std::string host, int port, bool& lookup_failed);
    // The same, replies read the private way (see above).
    bool connect_private(std::string host, int port, bool& lookup_failed);
    // Takes an open descriptor (a connected socket), replies read the
    // private way; the session closes it.
    void attach_private(int fd);
    bool is_open() const { return fd_ >= 0 && !write_failed_; }

    // Drops pending input and reads the greeting.
    smtp_reply greeting();
    // Sends one command (text without CR LF) through the checked writer and
    // reads its reply. A text holding CR, LF or NUL is refused: nothing is
    // sent, the reply has status 0 and refused() is true.
    smtp_reply command(std::string_view text);
    bool refused() const { return refused_; }

    // One line that answers a prompt (a credential) through the secret
    // writer, which keeps it out of the log, and its reply.
    smtp_reply secret(std::string_view text);

    // The DATA line writer on this connection: the text's lines, dot-stuffed,
    // gathered and written raw; the composed lines go to `copy` when given.
    bool data(std::string_view text, sent_copy* copy = nullptr);
    // Bytes that are already DATA lines (base64 output), gathered likewise;
    // they go to `copy` too, with LF line ends.
    bool data_raw(std::string_view wire_text, sent_copy* copy = nullptr);
    bool flush();
    // The final "." and its reply.
    smtp_reply end_data();
    // Closes the connection without QUIT.
    void close();

    bool write_failed() const { return write_failed_; }
    // Every reply line read on this connection, in order.
    const std::vector<std::string>& received() const { return received_; }
    // The session's reader (its time-out may be set before the first read).
    line_reader& reader() { return reader_; }

private:
    smtp_reply read_reply();
    // One line read the private way into `line`; false with a made-up reply in it.
    bool read_private_line(std::string& line);
    bool write_out(std::string_view bytes);
    // A write on the private descriptor failed: the writer has closed it.
    void private_write_failed();

    line_reader reader_;
    int fd_ = -1;  // the connection this session opened or took; -1 none (or closed after a failed private write)
    bool private_ = false;
    std::string out_;
    std::vector<std::string> received_;
    bool write_failed_ = false;
    bool refused_ = false;
};
