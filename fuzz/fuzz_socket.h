// Shared by the fuzz targets that play a server: the input waits in one end
// of a socket pair (sv[1] written, sv[0] for the code under test to read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

// False when no socket pair could be made; sent counts the bytes written.
// The caller closes both ends.
inline bool fuzz_socket_pair(const uint8_t* data, size_t size, int sv[2], size_t& sent) {
    sent = 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    while (sent < size) {
        ssize_t n = ::write(sv[1], data + sent, size - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return true;
}
