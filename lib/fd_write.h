// Whole writes to a file descriptor: every byte of the text, retried after
// an interrupted or partial write.
#pragma once

#include <cstddef>
#include <string_view>

// true when every byte was written; false at the first failing write (errno tells why).
bool write_all(int fd, std::string_view data);
// The same, telling in `written` how many bytes went out (all of them, or those before the failure).
bool write_all(int fd, std::string_view data, std::size_t& written);
// The same for a socket, without SIGPIPE when the peer has gone; a descriptor
// that is not a socket is written as write_all writes.
bool send_all(int fd, std::string_view data);
