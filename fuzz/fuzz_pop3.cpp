// POP3 session: any reply stream from a server to STAT, UIDL (or TOP for a
// server without it) and LIST leaves a count that is never negative, ids
// only for messages 1..14999 that hold no blank or TAB (but the bad-line mark) (and, when built
// from headers, only letters, digits, '@' and '_'), and ends closed.
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_socket.h"
#include "lib/lang.h"
#include "lib/tcp.h"
#include "mail/session/mail_session.h"
#include "mail/pop3/pop3.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_reports();
    lang_off();
    if (size > 8192) return 0;  // the client's commands stay within the socket buffer
    int sv[2];
    size_t sent = 0;
    if (!fuzz_socket_pair(data, size, sv, sent)) return 0;
    ::shutdown(sv[1], SHUT_WR);

    // Setting the "nouidl" variable tells that the ids were built from headers.
    struct header_ids : mail_request {
        bool from_headers = false;
        void set_var(const std::string&, const std::string&) override { from_headers = true; }
    } rq;
    bool& from_headers = rq.from_headers;
    mail_session ms;
    ms.request = &rq;
    pop_reset(ms);
    ms.pop.reader.sock = sv[0];
    ms.pop.reader.timeout = 1;
    ms.pop.conn.open_slot = 0;
    ms.pop.conn.logged_in = true;

    int count = pop_stat(ms);
    FUZZ_CHECK(count >= 0 && count == ms.pop.conn.count);
    FUZZ_CHECK(!ms.pop.conn.uidl[0]);
    for (int n = 1; n <= pop_uidl_max; ++n) {
        const auto& id = ms.pop.conn.uidl[static_cast<std::size_t>(n)];
        if (!id) continue;
        if (*id == "Bad UIDL line") continue;  // the mark of a listing line without an id
        FUZZ_CHECK(id->find_first_of(" \t") == std::string::npos);
        if (from_headers)
            for (char c : *id)
                FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '_');
        if (n <= count) {
            int found = uidl_find(ms, *id);
            FUZZ_CHECK(found >= 1 && found <= n);
        }
    }
    pop_list_size(ms, 1);
    pop_quit(ms, 0);
    FUZZ_CHECK(ms.pop.reader.sock == -1);
    FUZZ_CHECK(!ms.pop.conn.listing_done && !ms.pop.conn.logged_in);
    ::close(sv[1]);
    pop_reset(ms);
    return 0;
}
