// Reply reader of a private SMTP connection (the resend's), the session's
// own reply-line reader read the private way: any byte stream
// from a server gives replies whose lines hold no NUL and no line end and
// stay within the line limit, never more text than was sent, every reply
// a final line, and once the server has closed a made-up "500 Closed".
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_socket.h"
#include "lib/lang.h"
#include "lib/tcp.h"
#include "mail/smtp/smtp_session.h"

#include <fcntl.h>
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
    ::shutdown(sv[1], SHUT_WR);  // the server has said all it says
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    auto drain = [&] {  // the commands the session writes, read off so its writes never wait
        char buf[4096];
        while (::read(sv[1], buf, sizeof buf) > 0) {
        }
    };
    size_t returned = 0;
    {
        smtp_session smtp;
        smtp.reader().timeout = 1;
        smtp.attach_private(sv[0]);
        for (int round = 0;; ++round) {
            FUZZ_CHECK(round <= static_cast<int>(size) + 1);  // each reply takes at least a byte, or ends
            const smtp_reply r = smtp.command("NOOP");
            drain();
            FUZZ_CHECK(!r.lines.empty() && r.line == r.lines.back());
            for (const std::string& line : r.lines) {
                FUZZ_CHECK(line.size() <= readln_line_max);
                FUZZ_CHECK(line.find('\0') == std::string::npos);
                FUZZ_CHECK(line.find('\n') == std::string::npos);
                if (!r.made_up || &line != &r.lines.back()) returned += line.size();
            }
            FUZZ_CHECK(returned <= sent);
            if (r.made_up) {
                FUZZ_CHECK(r.line == "500 Closed");
                FUZZ_CHECK(!r.ok());
                break;
            }
        }
    }  // the session closes its end
    ::close(sv[1]);
    return 0;
}
