// A scripted POP3 server for the session tests: one transcript per
// connection, taken in turn as clients connect to a loopback port.
//
// Transcript steps:
//   "S:text"  send text and CRLF
//   "R:text"  send text as it is (no line end)
//   "C:text"  the client's next line must be text (CRLF removed)
//   "W:ms"    wait that many milliseconds
//   "X"       close the connection now
// After the last step the server reads until the client closes; anything
// more the client sends is a fault. Mismatches are collected as faults.
#pragma once

#include "tests/unit/lib/scripted_peer.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class pop3_peer {
public:
    using transcript = std::vector<std::string>;

    explicit pop3_peer(std::vector<transcript> scripts, const char* address = "127.0.0.1", int port = 0)
        : scripts_(std::move(scripts)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        bound_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::listen(listen_fd_, 8);
        socklen_t len = sizeof sa;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~pop3_peer() { join(); }
    pop3_peer(const pop3_peer&) = delete;
    pop3_peer& operator=(const pop3_peer&) = delete;

    int port() const { return port_; }
    // False when the address could not be bound (a fixed port in use, or no right to it).
    bool bound() const { return bound_; }

    // No further connection is expected: waits for the running transcript.
    void join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            listen_fd_ = -1;
        }
    }
    int connections() const { return accepted_; }
    const std::vector<std::string>& faults() const { return faults_; }
    // Every line the client sent on connection i (CRLF removed).
    const std::vector<std::string>& received(std::size_t i) const { return received_.at(i); }

private:
    void serve() {
        for (const transcript& t : scripts_) {
            int fd = -1;
            while (fd < 0) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    fd = ::accept(listen_fd_, nullptr, nullptr);
                } else if (stop_) {
                    return;
                }
            }
            ++accepted_;
            received_.emplace_back();
            run(fd, t, received_.back());
        }
        // A connection beyond the transcripts is a fault.
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                int fd = ::accept(listen_fd_, nullptr, nullptr);
                faults_.push_back("unexpected connection");
                ++accepted_;
                ::close(fd);
            }
        }
    }

    static std::string chomp(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }

    void run(int fd, const transcript& t, std::vector<std::string>& got) {
        peer_conn c;
        c.fd = fd;
        bool closed = false;
        for (const std::string& step : t) {
            if (step == "X") {
                closed = true;
                break;
            }
            std::string arg = step.substr(2);
            if (step.starts_with("S:")) {
                c.send(arg + "\r\n");
            } else if (step.starts_with("R:")) {
                c.send(arg);
            } else if (step.starts_with("W:")) {
                peer_conn::pause(std::stoi(arg));
            } else if (step.starts_with("C:")) {
                std::string line = c.read_line();
                if (line.empty()) {
                    faults_.push_back("expected \"" + arg + "\", got nothing");
                    closed = true;
                    break;
                }
                got.push_back(chomp(line));
                if (got.back() != arg) faults_.push_back("expected \"" + arg + "\", got \"" + got.back() + "\"");
            }
        }
        // Until the client closes: nothing more may come.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!closed && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (stop_) break;
                continue;
            }
            char buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            c.inbuf.append(buf, static_cast<std::size_t>(n));
            std::size_t lf;
            while ((lf = c.inbuf.find('\n')) != std::string::npos) {
                got.push_back(chomp(c.inbuf.substr(0, lf + 1)));
                faults_.push_back("unexpected \"" + got.back() + "\"");
                c.inbuf.erase(0, lf + 1);
            }
        }
        ::close(fd);
    }

    std::vector<transcript> scripts_;
    int listen_fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<std::string> faults_;
    std::vector<std::vector<std::string>> received_;
    std::thread thread_;
};
