// Reply-line reader: any byte stream from a server gives lines without
// CRLF or NUL, none longer than the line limit, never more text than was
// sent, and a clean end when the server closes.
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_socket.h"
#include "lib/lang.h"
#include "lib/tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    lang_off();
    if (size > 65536) return 0;  // stays within the socket buffer
    int sv[2];
    size_t sent = 0;
    if (!fuzz_socket_pair(data, size, sv, sent)) return 0;
    ::close(sv[1]);

    line_reader rs;
    rs.sock = sv[0];
    rs.timeout = 1;
    size_t returned = 0;
    while (rs.readln() == 1) {
        const std::string& line = rs.line;
        FUZZ_CHECK(line.size() <= readln_line_max);
        FUZZ_CHECK(line.find('\0') == std::string::npos);
        FUZZ_CHECK(line.find("\r\n") == std::string::npos);
        FUZZ_CHECK(rs.pending.size() <= readln_pending_max);
        returned += line.size();
        FUZZ_CHECK(returned <= sent);
    }
    FUZZ_CHECK(rs.sock == -1);  // the close ends the connection
    FUZZ_CHECK(rs.line.empty());
    return 0;
}
