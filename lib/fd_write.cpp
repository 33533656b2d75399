/*
 * The writers share one loop, write_loop, and each hands it the system call to make; the loop does
 * the retrying and moves through the text.
 */
#include "lib/fd_write.h"

#include <cerrno>
#include <cstddef>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes by `put` until every byte is out.
template <typename Put>
bool write_loop(std::string_view data, Put put) {
    while (!data.empty()) {
        const ssize_t n = put(data);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A partial write leaves the rest for the next round: 10 bytes with n = 4 go on with the
        // last 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    std::size_t written = 0;
    return write_all(fd, data, written);
}

bool write_all(int fd, std::string_view data, std::size_t& written) {
    written = 0;
    return write_loop(data, [fd, &written](std::string_view d) {
        const ssize_t n = ::write(fd, d.data(), d.size());
        // Counted on each call, so the total is right even when a later write fails.
        if (n > 0) written += static_cast<std::size_t>(n);
        return n;
    });
}

bool send_all(int fd, std::string_view data) {
    return write_loop(data, [fd](std::string_view d) {
        ssize_t n = ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, d.data(), d.size());
        return n;
    });
}
