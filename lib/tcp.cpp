#include "lib/strings.h"
#include "lib/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/fd_write.h"
#include "lib/decimal.h"

namespace {

constexpr std::size_t host_details_max = 511;

int saved_errno = 0;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
std::unique_ptr<std::FILE, file_closer> transcript;

std::string& stored_hostname() {
    static std::string name;
    return name;
}

bool contains_pass(std::string_view s) {
    static constexpr std::string_view word = "pass";
    auto it = std::search(s.begin(), s.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return it != s.end();
}

enum class send_mode { plain, secret };

void send_log(std::string_view text, send_mode mode) {
    if (!report_log_word("send")) return;
    if (mode == send_mode::secret) {
        report_debug("-> ****\n");
        return;
    }
    if (text.size() > send_log_max) return;
    if (contains_pass(text))
        report_debug("-> pass ****\n");
    else
        report_debug("-> " + std::string(text));
}

// The transcript takes the text with Unix line ends: a CR (and a LF right
// after it) becomes "\n".
void copy_to_transcript(std::string_view text) {
    if (!transcript) return;
    std::FILE* f = transcript.get();
    std::size_t start = 0;
    // "a\r\nb" is written as "a", "\n" and "b". A LF without a CR before it passes through
    // unchanged, and a text ending in CR LF leaves nothing for the last round.
    while (start <= text.size()) {
        std::size_t cr = text.find('\r', start);
        if (cr == std::string_view::npos) {
            if (start < text.size()) std::fwrite(text.data() + start, 1, text.size() - start, f);
            break;
        }
        std::fwrite(text.data() + start, 1, cr - start, f);
        std::fputc('\n', f);
        start = cr + 1;
        if (start < text.size() && text[start] == '\n') ++start;
    }
}

// Sends a finished text on fd: the write, the failure handling, the send
// log and the transcript. `owner`, when given, is the reader whose
// connection fd is: a failed write marks it.
int send_text(int fd, std::string_view text, send_mode mode, bool to_transcript, line_reader* owner = nullptr) {
    int result = 0;
    if (fd == -1) {
        report_debug("tcp_printf: with invalid socket parameter\n");
    } else if (send_all(fd, text)) {
        result = 1;
    } else {
        tcp_save_errno();
        report_debug("Socket write failed\n");
        ::close(fd);
        if (owner) {
            owner->sock = -1;
            owner->write_failed = true;
            owner->write_errno = saved_errno;
        }
    }
    send_log(text, mode);
    if (to_transcript) copy_to_transcript(text);
    return result;
}

// The error text comes from the saved errno, so tcp_save_errno or an assignment to it must come
// first. with_error_text may be true only for a key that holds a %s.
void read_failed(const char* key, bool with_error_text) {
    report_send_header();
    std::string text = lang_get(key);
    // The translation keeps the key's one %s (the translation file checks
    // that), which takes the system error text.
    if (with_error_text) text = tcp_format(text.c_str(), tcp_strerror().c_str());
    report_pending_error(text);
}

int remaining_ms(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, so poll looks once and returns. A negative value would
    // make it wait without end.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace

int sock_read_timeout(int fd, char* buf, std::size_t n, int timeout) {
    if (timeout >= 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::min(timeout, INT_MAX / 1000));
        pollfd p{fd, POLLIN | POLLPRI, 0};
        int r;
        do {
            p.revents = 0;
            r = ::poll(&p, 1, remaining_ms(end));
        } while (r < 0 && errno == EINTR);
        if (r < 0 || (p.revents & POLLNVAL)) return sock_wait_failed;
        if (r == 0) return sock_timed_out;
        if (p.revents & POLLPRI) {
            report_debug("Select exception error\n");
            return sock_exception;
        }
    }
    ssize_t got;
    do {
        got = ::read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        report_debug("Socket closed\n");
        return sock_closed;
    }
    if (got < 0) return sock_read_error;
    return static_cast<int>(got);
}

int tcp_timeout_setting() {
    std::string v = report_setting(setting::pop_timeout);
    const dec_read r = dec_scan(v);
    long t = r.value;
    if (r.used == 0 || t == 0) t = readln_default_timeout;
    return static_cast<int>(std::clamp<long>(t, INT_MIN, INT_MAX / 1000));
}

int line_reader::read_timeout() {
    if (timeout == 0) timeout = tcp_timeout_setting();
    return timeout;
}

bool line_reader::connect(std::string host, int port, int& lookup_failed) {
    lookup_failed = 0;
    int fd = tcp_connect(host, port, lookup_failed, read_timeout());
    sock = fd;
    pending.clear();
    write_failed = false;
    return fd >= 0;
}

void line_reader::close() {
    if (sock != -1) ::close(sock);
    sock = -1;
}

void line_reader::reset() {
    close();
    pending.clear();
    line.clear();
    timeout = 0;
    line_cut = false;
    write_failed = false;
    write_errno = 0;
}

void line_reader::add_input(std::string_view raw) {
    for (char c : raw)
        if (c != '\0') pending.push_back(c);
}

std::size_t line_reader::take_line(std::string& out, std::size_t max) {
    std::size_t crlf = pending.find("\r\n");
    if (crlf == std::string::npos) return 0;
    out.assign(pending, 0, std::min(crlf, max));
    pending.erase(0, crlf + 2);
    return crlf + 2;
}

int line_reader::readln() {
    for (;;) {
        if (take_line(line, readln_line_max)) {
            line_cut = false;
            return 1;
        }
        if (sock == -1) {
            line.clear();
            line_cut = false;
            if (write_failed) {
                // The last write closed the connection: report its error.
                write_failed = false;
                saved_errno = write_errno;
                read_failed("E28: Error reading from pop/smtp (%s)\n", true);
            } else {
                report_error(lang_get("E26: Invalid socket in readln\n"));
            }
            return 0;
        }
        char chunk[readln_chunk_size];
        errno = 0;
        int got = sock_read_timeout(sock, chunk, sizeof chunk, read_timeout());
        tcp_save_errno();
        if (got < 0) {
            if (got == sock_timed_out) {
                read_failed("E27: Timeout reading from pop/smtp server\n", false);
            } else {
                read_failed("E28: Error reading from pop/smtp (%s)\n", true);
                close();
            }
            line.clear();
            return 0;
        }
        // NUL bytes are dropped; the rest of the chunk is kept.
        std::string_view raw(chunk, static_cast<std::size_t>(got));
        std::string data;
        data.reserve(raw.size());
        for (char c : raw)
            if (c != '\0') data.push_back(c);
        if (pending.size() + data.size() <= readln_pending_max) {
            pending += data;
            continue;
        }
        report_debugf("Line too long %zu+%zu wrapping at %zu", pending.size(), data.size(), pending.size());
        line = std::move(pending);
        pending = std::move(data);
        line_cut = true;
        return 1;
    }
}

int line_reader::readln_reply() {
    if (!readln()) return 0;
    while (line.size() >= 4 && line[3] == '-')
        if (!readln()) return 0;
    return 1;
}

int line_reader::read_lf_line(int& err) {
    for (;;) {
        std::size_t lf = pending.find('\n');
        if (lf != std::string::npos || pending.size() >= readln_line_max) {
            std::size_t end = lf == std::string::npos ? readln_line_max : lf;
            line.assign(pending, 0, std::min(end, readln_line_max));
            pending.erase(0, lf == std::string::npos ? end : lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            line_cut = false;
            return 1;
        }
        line.clear();
        err = 0;
        if (sock < 0) return sock_closed;
        char buf[lf_read_max];
        errno = 0;
        int got = sock_read_timeout(sock, buf, sizeof buf, read_timeout());
        err = errno;
        if (got <= 0) return got == 0 ? sock_read_error : got;
        add_input(std::string_view(buf, static_cast<std::size_t>(got)));
    }
}

int line_reader::drain() {
    pending.clear();
    line.clear();
    if (sock == -1) return -1;
    int total = 0;
    for (;;) {
        pollfd p{sock, POLLIN | POLLPRI, 0};
        int r = ::poll(&p, 1, 0);
        if (r == 0) return total;
        if (r < 0 || (p.revents & (POLLPRI | POLLNVAL))) {
            tcp_save_errno();
            close();
            return total;
        }
        char buf[drain_chunk_size];
        int got = sock_read_timeout(sock, buf, sizeof buf, drain_read_timeout);
        if (got <= 0) return total;
        total += got;
    }
}

bool tcp_resolve_ipv4(const std::string& host, std::uint32_t& addr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return true;
}

std::vector<std::string> tcp_ipv4_addresses(const std::string& host) {
    std::vector<std::string> out;
    if (host.empty() || host.find('\0') != std::string::npos) return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(res, &::freeaddrinfo);
    for (const addrinfo* a = res; a && out.size() < tcp_host_addresses_max; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text)) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    return out;
}

int tcp_connect_ipv4(std::uint32_t addr, int port, int timeout_ms, bool* socket_failed) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_failed) *socket_failed = fd < 0;
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = addr;
    // Non-blocking mode is what lets poll limit the connect. The old flags are put back on
    // success, so later reads and writes block again.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r < 0 && errno == EINPROGRESS) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        pollfd p{fd, POLLOUT, 0};
        int w;
        do {
            p.revents = 0;
            w = ::poll(&p, 1, timeout_ms < 0 ? -1 : remaining_ms(end));
        } while (w < 0 && errno == EINTR);
        if (w == 0) {
            errno = ETIMEDOUT;
            r = -1;
        } else if (w > 0) {
            // A writable socket only means that the attempt is over. SO_ERROR tells how it ended:
            // 0 for connected, else the error that goes into errno.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            errno = err;
            r = err == 0 ? 0 : -1;
        }
    }
    if (r < 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return fd;
}

int tcp_connect(std::string& host, int port, int& lookup_failed, int timeout) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::uint32_t addr;
    if (is_ip_address(host)) {
        addr = ::inet_addr(host.c_str());
    } else if (!tcp_resolve_ipv4(host, addr)) {
        lookup_failed = 1;
        return -1;
    }
    int fd = tcp_connect_ipv4(addr, port, timeout * 1000);
    tcp_save_errno();
    return fd;
}

int tcp_connect(std::string& host, int port, int& lookup_failed) {
    return tcp_connect(host, port, lookup_failed, tcp_timeout_setting());
}

std::string tcp_format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = vformat_string(fmt, ap);
    va_end(ap);
    return t;
}

int tcp_printf(int fd, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_string(fmt, ap);
    va_end(ap);
    if (text.size() > tcp_printf_max) text.resize(tcp_printf_max);
    return send_text(fd, text, send_mode::plain, true);
}

// The text reaches neither the transcript nor the log, which shows only "-> ****" in its place.
int tcp_printf_secret(int fd, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_string(fmt, ap);
    va_end(ap);
    if (text.size() > tcp_printf_max) text.resize(tcp_printf_max);
    return send_text(fd, text, send_mode::secret, false);
}

int tcp_printf(line_reader& r, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_string(fmt, ap);
    va_end(ap);
    if (text.size() > tcp_printf_max) text.resize(tcp_printf_max);
    return send_text(r.sock, text, send_mode::plain, true, &r);
}

int tcp_printf_secret(line_reader& r, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_string(fmt, ap);
    va_end(ap);
    if (text.size() > tcp_printf_max) text.resize(tcp_printf_max);
    return send_text(r.sock, text, send_mode::secret, false, &r);
}

int tcp_write_raw(int fd, const char* data, std::size_t len, bool transcript_copy) {
    return send_text(fd, std::string_view(data, len), send_mode::plain, transcript_copy);
}

int tcp_write_raw(line_reader& r, std::string_view data, bool transcript_copy) {
    return send_text(r.sock, data, send_mode::plain, transcript_copy, &r);
}

namespace {

int command_text(int fd, std::string text, bool args_have_nul, line_reader* owner) {
    if (text.size() > tcp_printf_max) text.resize(tcp_printf_max);
    std::string_view body = text;
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
    if (args_have_nul || !protocol_value_ok(body)) {
        report_debug("tcp_command: refused a command holding CR, LF or NUL in a value\n");
        return 0;
    }
    return send_text(fd, text, send_mode::plain, true, owner);
}

}  // namespace

int tcp_command_text(int fd, std::string text, bool args_have_nul) {
    return command_text(fd, std::move(text), args_have_nul, nullptr);
}

int tcp_command_text(line_reader& r, std::string text, bool args_have_nul) {
    return command_text(r.sock, std::move(text), args_have_nul, &r);
}

void copy_self(const std::string& path) {
    // The new file is opened before the former one is closed, and an existing file is emptied. If
    // opening fails, no transcript is kept.
    transcript.reset(std::fopen(path.c_str(), "wb"));
    if (!transcript)
        report_debugf("Could not open copy self temp file %s %s\n", path.c_str(), std::strerror(errno));
}

void copy_self() { transcript.reset(); }

const std::string& tcp_hostname() {
    std::string& name = stored_hostname();
    if (name.empty()) {
        char buf[tcp_hostname_max + 1] = {};
        if (::gethostname(buf, tcp_hostname_max) != 0) {
            report_debug("tcp: Can't get host name\n");
            return name;
        }
        name = buf;
    }
    return name;
}

void tcp_save_errno() { saved_errno = errno; }
int tcp_saved_errno() { return saved_errno; }
std::string tcp_strerror() { return std::strerror(saved_errno); }

// Tells an address from a name by its characters alone. The number and range of the parts are not
// checked, so "1.2" also gives 1.
int is_ip_address(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return 0;
    return 1;
}

std::string host_details() {
    static std::string cached;
    // "NONAME" is not taken as final, so a failed call is tried again next time. A name whose
    // address lookup failed is kept as it is, without the ":a.b.c.d" ending.
    if (!cached.empty() && cached != "NONAME") return cached;
    char buf[host_details_max + 1] = {};
    if (::gethostname(buf, host_details_max) != 0) {
        report_error("host_details: gethostname failed returning NONAME\n");
        cached = "NONAME";
        return cached;
    }
    cached = buf;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(buf, nullptr, &hints, &res) != 0 || !res) return cached;
    const addrinfo* last = res;
    while (last->ai_next) last = last->ai_next;
    const auto* a = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(last->ai_addr)->sin_addr.s_addr);
    char dotted[32];
    std::snprintf(dotted, sizeof dotted, ":%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    cached += dotted;
    ::freeaddrinfo(res);
    return cached;
}

void tcp_startup() {}
