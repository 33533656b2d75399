#include "mail/smtp/smtp_session.h"

#include "lib/checks.h"
#include "lib/codecs.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/tcp.h"
#include "mail/smtp/smtp_wire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// strtol stops at the first character that is no digit, so "250-SIZE" gives 250; a line without a
// leading number gives 0, the same as no reply.
int status_of(const std::string& line) {
    return static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
}

}  // namespace

// ---- sent_copy --------------------------------------------------------------

sent_copy::~sent_copy() {
    if (!kept_) remove();
}

// An earlier transcript is closed and unlinked first, even one marked by keep(), because remove()
// does not look at kept_. On failure path_ is empty again, so close() returns false and nothing is
// left to unlink.
bool sent_copy::open(const std::string& path) {
    remove();
    path_ = path;
    kept_ = false;
    write_failed_ = false;
    // The mode given here counts only when the file is created; the fchmod below gives an already
    // existing file 0600 as well.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        report_debugf("Could not open copy self temp file %s\n", path.c_str());
        path_.clear();
        return false;
    }
    ::fchmod(fd, 0600);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(path.c_str());
        path_.clear();
        return false;
    }
    return true;
}

void sent_copy::append(std::string_view text) {
    if (!file_ || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) write_failed_ = true;
}

bool sent_copy::close() {
    if (!file_) return !write_failed_ && !path_.empty();
    // Buffered bytes may reach the disk only in fclose, so its result counts as a write result
    // too.
    if (std::fclose(file_) != 0) write_failed_ = true;
    file_ = nullptr;
    return !write_failed_;
}

void sent_copy::remove() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

// ---- smtp_session -----------------------------------------------------------

bool smtp_session::connect(std::string host, int port, bool& lookup_failed) {
    close();
    int lookup = 0;
    const bool ok = reader_.connect(host, port, lookup);
    lookup_failed = lookup != 0;
    if (!ok) return false;
    fd_ = reader_.sock;
    reader_.line.clear();
    write_failed_ = false;
    received_.clear();
    out_.clear();
    return true;
}

bool smtp_session::connect_private(std::string host, int port, bool& lookup_failed) {
    close();
    int lookup = 0;
    int fd = tcp_connect(host, port, lookup, reader_.read_timeout());
    lookup_failed = lookup != 0;
    if (fd < 0) return false;
    attach_private(fd);
    return true;
}

void smtp_session::attach_private(int fd) {
    close();
    fd_ = fd;
    reader_.sock = fd;
    reader_.write_failed = false;
    private_ = true;
    reader_.clear_pending();
    write_failed_ = false;
    received_.clear();
    out_.clear();
}

bool smtp_session::read_private_line(std::string& line) {
    int err = 0;
    const int got = reader_.read_lf_line(err);
    if (got == 1) {
        line = reader_.line;
        report_debugf("response: %s\n", line.c_str());
        return true;
    }
    if (fd_ < 0) {
        line = "500 Closed";
        return false;
    }
    switch (got) {
    case sock_timed_out:
        report_debug("SMTP Socket timeout error\n");
        line = "500 Timeout";
        break;
    case sock_closed:
        report_debug("SMTP Socket closed\n");
        line = "500 Closed";
        break;
    case sock_wait_failed:
    case sock_exception:
        report_debugf("Error on select from smtp (%s)\n", std::strerror(err));
        line = "500 ERROR " + std::string(std::strerror(err));
        break;
    default:
        report_debugf("Error reading from smtp (%s)\n", std::strerror(err));
        line = "500 ERROR " + std::string(std::strerror(err));
    }
    return false;
}

smtp_reply smtp_session::read_reply() {
    smtp_reply r;
    if (private_) {
        // Every line of the reply, then the final one; a failed read ends
        // it with the made-up reply as its final line.
        for (;;) {
            std::string line;
            const bool got = read_private_line(line);
            r.lines.push_back(line);
            received_.push_back(line);
            if (!got) r.made_up = true;
            if (!got || line.size() < 4 || line[3] != '-') break;
        }
        r.line = r.lines.back();
        r.status = status_of(r.line);
        // The reader's last line holds the last reply, as after any reply read.
        reader_.line = r.line;
        return r;
    }
    for (;;) {
        if (!reader_.readln()) {
            r.status = 0;
            r.line.clear();
            r.made_up = true;
            return r;
        }
        r.lines.push_back(reader_.line);
        received_.push_back(reader_.line);
        if (reader_.line.size() < 4 || reader_.line[3] != '-') break;
    }
    r.line = r.lines.back();
    r.status = status_of(r.line);
    return r;
}

smtp_reply smtp_session::greeting() {
    reader_.clear_pending();
    return read_reply();
}

void smtp_session::private_write_failed() {
    write_failed_ = true;
    fd_ = -1;  // closed by the writer
    reader_.clear_pending();
}

bool smtp_session::write_out(std::string_view bytes) {
    if (write_failed_ || fd_ < 0) return false;
    if (bytes.empty()) return true;
    if (!tcp_write_raw(reader_, bytes, false)) {
        // The writer has closed the descriptor.
        if (private_)
            private_write_failed();
        else
            write_failed_ = true;
        return false;
    }
    return true;
}

bool smtp_session::flush() {
    bool ok = write_out(out_);
    out_.clear();
    return ok;
}

smtp_reply smtp_session::command(std::string_view text) {
    refused_ = false;
    if (!flush()) return {};
    if (private_) {
        if (!protocol_value_ok(text)) {
            report_debug("tcp_command: refused a command holding CR, LF or NUL in a value\n");
            refused_ = true;
            return {};
        }
        if (!tcp_command(reader_, "%s\r\n", std::string(text))) {
            private_write_failed();
            smtp_reply r;
            r.made_up = true;
            r.line = "500 ERROR " + tcp_strerror();
            r.status = status_of(r.line);
            return r;
        }
        return read_reply();
    }
    if (!tcp_command(reader_, "%s\r\n", std::string(text))) {
        if (fd_ >= 0 && !reader_.is_open()) write_failed_ = true;
        refused_ = !write_failed_;
        smtp_reply r;
        r.made_up = write_failed_;
        return r;
    }
    return read_reply();
}

smtp_reply smtp_session::secret(std::string_view text) {
    if (!flush()) return {};
    if (!tcp_printf_secret(reader_, "%s\r\n", std::string(text).c_str())) {
        if (private_)
            private_write_failed();
        else
            write_failed_ = true;
        smtp_reply r;
        r.made_up = true;
        return r;
    }
    return read_reply();
}

// The composed lines are built only for an open copy and reach it before any write. Below 64 KB
// the text just waits in out_, so true does not yet mean it was sent.
bool smtp_session::data(std::string_view text, sent_copy* copy) {
    if (write_failed_) return false;
    std::string composed;
    data_lines_append(text, out_, copy && copy->is_open() ? &composed : nullptr);
    if (copy) copy->append(composed);
    if (out_.size() >= smtp_out_buffer) return flush();
    return true;
}

bool smtp_session::data_raw(std::string_view wire_text, sent_copy* copy) {
    if (write_failed_) return false;
    out_.append(wire_text);
    if (copy && copy->is_open()) {
        std::string composed;
        composed.reserve(wire_text.size());
        for (std::size_t i = 0; i < wire_text.size(); ++i)
            if (!(wire_text[i] == '\r' && i + 1 < wire_text.size() && wire_text[i + 1] == '\n')) composed += wire_text[i];
        copy->append(composed);
    }
    if (out_.size() >= smtp_out_buffer) return flush();
    return true;
}

smtp_reply smtp_session::end_data() {
    out_ += ".\r\n";
    if (!flush()) {
        if (private_) {
            smtp_reply r;
            r.made_up = true;
            r.line = "500 ERROR " + tcp_strerror();
            r.status = status_of(r.line);
            return r;
        }
        // The connection is gone: the reader reports the write's error.
        reader_.readln();
        smtp_reply r;
        r.made_up = true;
        return r;
    }
    return read_reply();
}

void smtp_session::close() {
    reader_.close();
    reader_.clear_pending();
    fd_ = -1;
    private_ = false;
    out_.clear();
}
