// A scripted loopback server for protocol edge cases that real servers do
// not produce on demand: it listens on a free 127.0.0.1 port, accepts one
// connection and runs a script against it in a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct peer_conn {
    int fd = -1;
    std::string inbuf;                   // received, not yet taken as lines
    std::vector<std::string> received;   // every line taken, with its CRLF

    void send(std::string_view s) {
        while (!s.empty()) {
            ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<size_t>(n));
        }
    }
    void send_bytewise(std::string_view s, int pause_ms = 1) {
        for (char c : s) {
            send(std::string_view(&c, 1));
            pause(pause_ms);
        }
    }
    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Reads up to the next LF (or until the peer closes or `wait_ms` passes);
    // the line keeps its line end. "" when nothing more came.
    std::string read_line(int wait_ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            size_t lf = inbuf.find('\n');
            if (lf != std::string::npos) {
                std::string line = inbuf.substr(0, lf + 1);
                inbuf.erase(0, lf + 1);
                received.push_back(line);
                return line;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0 || !fill(left)) {
                std::string rest = std::move(inbuf);
                inbuf.clear();
                if (!rest.empty()) received.push_back(rest);
                return rest;
            }
        }
    }
    // Reads everything until the client closes (or `wait_ms` passes).
    std::string read_all(int wait_ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0 || !fill(left)) break;
        }
        std::string all = std::move(inbuf);
        inbuf.clear();
        return all;
    }
    bool fill(int wait_ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        inbuf.append(buf, static_cast<size_t>(n));
        return true;
    }
};

class scripted_peer {
public:
    using script = std::function<void(peer_conn&)>;

    explicit scripted_peer(script s) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listen_fd_, 4);
        socklen_t len = sizeof sa;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this, s = std::move(s)] {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) > 0) {
                conn_.fd = ::accept(listen_fd_, nullptr, nullptr);
                if (conn_.fd >= 0) {
                    s(conn_);
                    ::close(conn_.fd);
                }
            }
        });
    }
    ~scripted_peer() { join(); }
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    int port() const { return port_; }
    // Waits for the script to end; then its lines can be inspected.
    const std::vector<std::string>& join() {
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            listen_fd_ = -1;
        }
        return conn_.received;
    }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    peer_conn conn_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A listener that never accepts, with its queue filled: a further connect
// to it gets no answer, so the connecting side waits.
class silent_listener {
public:
    silent_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // Fill the accept queue.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    ~silent_listener() {
        ::close(filler_);
        ::close(fd_);
    }
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1, filler_ = -1, port_ = 0;
};
