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

void send_debug(const std::string& text) {
    if (report_log_word("send")) report_debug(text);
}

int status_of(const std::string& line) {
    return static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
}

constexpr std::size_t private_read_max = 511;  // bytes of one read of the private reader

}  // namespace

// ---- sent_copy --------------------------------------------------------------

sent_copy::~sent_copy() {
    if (!kept_) remove();
}

bool sent_copy::open(const std::string& path) {
    remove();
    path_ = path;
    kept_ = false;
    write_failed_ = false;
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
    int fd = tcp_connect(host, port, lookup);
    lookup_failed = lookup != 0;
    if (fd < 0) return false;
    fd_ = fd;
    readln_state.sock = fd;
    readln_state.pending.clear();
    readln_state.line.clear();
    write_failed_ = false;
    received_.clear();
    out_.clear();
    return true;
}

bool smtp_session::connect_private(std::string host, int port, bool& lookup_failed) {
    close();
    int lookup = 0;
    int fd = tcp_connect(host, port, lookup);
    lookup_failed = lookup != 0;
    if (fd < 0) return false;
    attach_private(fd);
    return true;
}

void smtp_session::attach_private(int fd) {
    close();
    fd_ = fd;
    private_ = true;
    pending_.clear();
    write_failed_ = false;
    received_.clear();
    out_.clear();
}

bool smtp_session::read_private_line(std::string& line) {
    for (;;) {
        std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos || pending_.size() >= readln_line_max) {
            std::size_t end = lf == std::string::npos ? readln_line_max : lf;
            line.assign(pending_, 0, std::min(end, readln_line_max));
            pending_.erase(0, lf == std::string::npos ? end : lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            report_debugf("response: %s\n", line.c_str());
            return true;
        }
        if (fd_ < 0) {
            line = "500 Closed";
            return false;
        }
        char buf[private_read_max];
        errno = 0;
        int got = sock_read_timeout(fd_, buf, sizeof buf, readln_timeout());
        const int err = errno;
        if (got > 0) {
            for (int i = 0; i < got; ++i)
                if (buf[i] != '\0') pending_.push_back(buf[i]);
            continue;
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
        // The shared reply line holds the last reply, as after any reply read.
        readln_state.line = r.line;
        return r;
    }
    for (;;) {
        if (!readln()) {
            r.status = 0;
            r.line.clear();
            return r;
        }
        r.lines.push_back(readln_state.line);
        received_.push_back(readln_state.line);
        if (readln_state.line.size() < 4 || readln_state.line[3] != '-') break;
    }
    r.line = r.lines.back();
    r.status = status_of(r.line);
    return r;
}

smtp_reply smtp_session::greeting() {
    if (private_)
        pending_.clear();
    else
        sock_buf_clear();
    return read_reply();
}

void smtp_session::private_write_failed() {
    write_failed_ = true;
    fd_ = -1;  // closed by the writer
    pending_.clear();
}

bool smtp_session::write_out(std::string_view bytes) {
    if (write_failed_ || fd_ < 0) return false;
    if (bytes.empty()) return true;
    if (!tcp_write_raw(fd_, bytes, false)) {
        // The writer has closed the descriptor (and the shared connection).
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
        if (!tcp_command(fd_, "%s\r\n", std::string(text))) {
            private_write_failed();
            smtp_reply r;
            r.made_up = true;
            r.line = "500 ERROR " + tcp_strerror();
            r.status = status_of(r.line);
            return r;
        }
        return read_reply();
    }
    if (!tcp_command(fd_, "%s\r\n", std::string(text))) {
        if (fd_ >= 0 && readln_state.sock == -1) write_failed_ = true;
        refused_ = !write_failed_;
        return {};
    }
    return read_reply();
}

bool smtp_session::auth_login(std::string_view domain, std::string_view user, std::string_view password) {
    smtp_reply ehlo = command("ehlo " + std::string(domain));
    bool advertised = false, login = false;
    for (const std::string& raw : ehlo.lines) {
        std::string l = raw.substr(0, ehlo_line_max);
        text_downcase(l);
        if (l.find("auth ") != std::string::npos || l.find("auth=") != std::string::npos) {
            advertised = true;
            if (l.find("login") != std::string::npos) login = true;
        }
    }
    if (ehlo.status < 200 || ehlo.status > 299) {
        send_debug(format_string("smtp_auth: ehlo failed status %d\n", ehlo.status));
        return false;
    }
    if (!advertised) {
        send_debug("smtp_auth: smtp server didn't return auth information\n");
        return false;
    }
    if (!login) {
        send_debug("smtp_auth: smtp doesn't support auth plain\n");
        return false;
    }
    // SASL mechanism names are upper case; servers may refuse "login".
    smtp_reply r = command("auth LOGIN");
    for (int round = 0;; ++round) {
        if (r.status == 0) {
            send_debug(format_string("smtp_auth: auth login, failed response (%.200s)\n", r.line.c_str()));
            return false;
        }
        if (r.status < 300) {
            send_debug(format_string("smtp_auth: auth login, smtp server told us we're done authenticating (%.200s)\n",
                                     r.line.c_str()));
            return true;
        }
        if (r.status >= static_cast<int>(smtp_status_fail) || round >= auth_rounds_max) {
            send_debug(format_string("smtp_auth: auth login, failed response (%.200s)\n", r.line.c_str()));
            return false;
        }
        std::string prompt = b64_decode_str(r.line.size() > 4 ? std::string_view(r.line).substr(4, 502) : "");
        text_downcase(prompt);
        std::string answer;
        // Servers word the prompts differently ("Username:", "User Name").
        if (prompt.find("user") != std::string::npos) {
            answer = sencode_base64(user, static_cast<int>(auth_answer_buffer));
        } else if (prompt.find("pass") != std::string::npos) {
            answer = sencode_base64(password, static_cast<int>(auth_answer_buffer));
        } else {
            send_debug(format_string("smtp_auth: server requested extra auth information (%.200s)\r\n",
                                     prompt.c_str()));
            answer = "*";
        }
        if (!tcp_printf_secret(fd_, "%s\r\n", answer.c_str())) {
            if (private_)
                private_write_failed();
            else
                write_failed_ = true;
            return false;
        }
        r = read_reply();
    }
}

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
        readln();
        return {};
    }
    return read_reply();
}

smtp_reply smtp_session::quit() {
    smtp_reply r = command("quit");
    close();
    return r;
}

void smtp_session::close() {
    if (private_) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        private_ = false;
        pending_.clear();
        out_.clear();
        return;
    }
    if (fd_ >= 0 && readln_state.sock == fd_) {
        ::close(fd_);
        readln_state.sock = -1;
        readln_state.pending.clear();
    }
    fd_ = -1;
    out_.clear();
}
