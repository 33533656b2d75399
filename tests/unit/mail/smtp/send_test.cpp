/*
 * Sends whole messages through send_mail to a scripted SMTP peer on the loopback address and
 * compares both ends: the commands and DATA text the peer recorded, and the status, message,
 * counter and sent copy the call returned. A test sets the peer's rules, builds a message from the
 * fixture's default, sends it to the peer's port, and then calls join() to get the record. Files
 * live in the fixture's temporary directory, because a send writes its copy there and deletes the
 * uploads it was given. Failure cases check that same cleanup along with the closing of the
 * session.
 */
#include "mail/smtp/outgoing.h"
#include "mail/smtp/smtp_wire.h"

#include "lib/codecs.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "tests/unit/mail/smtp/smtp_peer.h"
#include "tests/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// Binary mode keeps any CR in the file visible to the caller, which the check for LF-only copies
// depends on. A path that cannot be opened gives an empty string rather than an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The header block of the received DATA (up to the first empty line).
std::map<std::string, std::string> headers_of(const std::string& data) {
    std::map<std::string, std::string> h;
    std::string last;
    for (const std::string& l : lines_of(data)) {
        if (l.empty()) break;
        // A folded line is added to the field before it with its leading blank kept, so a folded
        // Content-Type reads as one value with the tab still in front of boundary.
        if (l[0] == ' ' || l[0] == '\t') {
            h[last] += l;
            continue;
        }
        std::size_t colon = l.find(": ");
        last = l.substr(0, colon);
        // A line without ": " becomes a key of its own with an empty value, since substr(0, npos)
        // takes it whole. A repeated field name overwrites the earlier value, so duplicates have
        // to be looked for in the raw DATA text.
        h[last] = colon == std::string::npos ? "" : l.substr(colon + 2);
    }
    return h;
}

// No bare CR or LF: every LF is preceded by CR and every CR followed by LF.
bool crlf_only(const std::string& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return false;
        if (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n')) return false;
    }
    return true;
}

// Descriptors of this process connected to the port (on 127.0.0.1).
int connections_to(int port) {
    int n = 0;
    // /proc/self/fd has one entry for each open descriptor, the one used for this listing
    // included. getpeername fails on whatever is not a connected socket, which filters those out;
    // the port is compared in host order after ntohs.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(e.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            ++n;
    }
    return n;
}

// Gives each test its own temporary directory, report sinks and settings map, plus a complete
// default message to vary. Uploads and the sent copy go under dir, so what a send leaves behind
// can be checked with fs::exists.
class Send : public ::testing::Test {
protected:
    temp_dir dir{"qb_send"};
    std::map<std::string, std::string> settings{{"pop_timeout", "3"}};

    void SetUp() override {
        report_reset();
        lang_off();
        report_sinks sinks;
        sinks.log_word = [](std::string_view) { return true; };
        // The lookup reads the settings member at call time through this, so a test may change the
        // map after SetUp. A name not in the map reads as an empty string. The lambda holds the
        // fixture's address; TearDown calls report_reset while the fixture still exists.
        sinks.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = settings.find(std::string(n));
            return it == settings.end() ? std::string() : it->second;
        };
        report_install(sinks);
    }
    void TearDown() override {
        report_reset();
    }

    // The text is one that needs work on the wire: its second line starts with a dot and its last
    // has no line end. A fixed boundary lets tests search for exact delimiter lines, and today = 5
    // is the day that counters such as {10, 5} are measured against.
    outgoing_message message() {
        outgoing_message m;
        m.sender = {"bob@mail.example", "bob@mail.example", "bob", "mail.example", "", "192.0.2.7"};
        m.to = "amy@x.example";
        m.subject = "Hello";
        m.message = "first line\n.starts with a dot\nlast";
        m.today = 5;
        m.now = 1767603907;
        m.boundary = "-=_testb";
        m.copy_path = (dir.path / "self.tmp").string();
        return m;
    }
    smtp_target target(int port) { return {"127.0.0.1", port, "mail.example", false, "", ""}; }
    // A send deletes its upload files, so a test that sends in a loop has to create them anew on
    // each turn.
    std::string upload(const std::string& name, const std::string& bytes) {
        fs::path p = dir.path / name;
        write_file(p, bytes);
        return p.string();
    }
};

}  // namespace

TEST_F(Send, PlainMessageWithMultiLineGreetingInPieces) {
    smtp_rules r;
    r.greeting = {"220-smtp.test first", "220-second", "220 ready"};
    r.bytewise = true;
    smtp_peer peer(r);
    send_result res = send_mail(message(), {}, target(peer.port()));
    const smtp_record& rec = peer.join();

    ASSERT_TRUE(res.ok()) << res.message.render();
    EXPECT_EQ(rec.commands, (std::vector<std::string>{"helo mail.example", "mail from:<bob@mail.example>",
                                                      "rcpt to:<amy@x.example>", "data", "quit"}));
    EXPECT_EQ(res.replies.front(), "220-smtp.test first");
    EXPECT_EQ(res.replies.back(), "221 bye");
    auto h = headers_of(rec.data);
    EXPECT_EQ(h["From"], "bob@mail.example");
    EXPECT_EQ(h["Sender"], "bob@mail.example");
    EXPECT_EQ(h["Reply-to"], "bob@mail.example");
    EXPECT_EQ(h["To"], "amy@x.example");
    EXPECT_EQ(h["Subject"], "Hello");
    EXPECT_EQ(h["X-Mailer"], "Quorbane Web to Mail Gateway 2.8e, ");
    EXPECT_EQ(h["X-User-Info"], "192.0.2.7");
    EXPECT_EQ(h["Content-Transfer-Encoding"], "7bit");
    EXPECT_EQ(h["Message-id"].substr(0, 1), "<");
    EXPECT_TRUE(crlf_only(rec.data));
    // The leading CR LF CR LF ties the match to the start of the body. The dot at the line start
    // is doubled, and "last" gains the line end it came without.
    EXPECT_NE(rec.data.find("\r\n\r\nfirst line\r\n..starts with a dot\r\nlast\r\n"), std::string::npos);

    // The sent copy: the lines as composed, for the caller to file.
    ASSERT_TRUE(res.copy);
    std::string copy = read_file(res.copy->path);
    EXPECT_NE(copy.find("\nfirst line\n.starts with a dot\nlast\n"), std::string::npos);
    EXPECT_EQ(copy.find('\r'), std::string::npos);
    EXPECT_FALSE(res.copy->attachments);
    // 1 + 4 (From..To) + X-Mailer + Date, Subject + Priority + Message-id + X-User-Info + empty line + 3 body lines
    EXPECT_EQ(res.copy->lines, 1 + 4 + 1 + 2 + 1 + 1 + 1 + 1 + 3);
}

TEST_F(Send, EnvelopeIsTheLoginWhateverReplyAddressIsChosen) {
    struct row {
        bool fix_from;
        bool poplist_reply;
        bool no_sender;
        std::string from_cmd, from, sender;
    };
    // The login address stays in mail from in each row. From carries the chosen address unless
    // fix_from puts the login back; Sender names the login, or the chosen address with
    // poplist_reply, and no_sender drops it.
    const std::vector<row> rows = {
        {false, false, false, "mail from:<bob@mail.example>", "other@elsewhere.example", "bob@mail.example"},
        {true, false, false, "mail from:<bob@mail.example>", "bob@mail.example", "bob@mail.example"},
        {false, true, false, "mail from:<bob@mail.example>", "other@elsewhere.example", "other@elsewhere.example"},
        {false, false, true, "mail from:<bob@mail.example>", "other@elsewhere.example", ""},
    };
    for (const row& w : rows) {
        smtp_peer peer({});
        outgoing_message m = message();
        m.sender.from_address = "other@elsewhere.example";
        outgoing_settings s;
        s.fix_from = w.fix_from;
        s.poplist_reply = w.poplist_reply;
        s.no_sender = w.no_sender;
        send_result res = send_mail(m, s, target(peer.port()));
        const smtp_record& rec = peer.join();
        ASSERT_TRUE(res.ok());
        EXPECT_EQ(rec.commands[1], w.from_cmd);
        auto h = headers_of(rec.data);
        EXPECT_EQ(h["From"], w.from);
        EXPECT_EQ(h["Reply-to"], "other@elsewhere.example");
        EXPECT_EQ(h.count("Sender") ? h["Sender"] : "", w.sender);
    }
}

TEST_F(Send, AuthLoginAnswersGoThroughTheSecretWriter) {
    smtp_peer peer({});
    smtp_target t = target(peer.port());
    t.auth = true;
    t.auth_user = "smtpuser";
    t.auth_password = "smtp-secret";
    send_result res = send_mail(message(), {}, t);
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    ASSERT_GE(rec.commands.size(), 4u);
    EXPECT_EQ(rec.commands[0], "ehlo mail.example");
    EXPECT_EQ(rec.commands[1], "auth LOGIN");
    EXPECT_EQ(b64_decode_str(rec.commands[2]), "smtpuser");
    EXPECT_EQ(b64_decode_str(rec.commands[3]), "smtp-secret");
    EXPECT_EQ(rec.commands[4], "mail from:<bob@mail.example>");
    // The password must stay out of the debug output both in its base64 form, as it went over the
    // wire, and in plain text.
    for (const std::string& d : report_captured_debug()) {
        EXPECT_EQ(d.find(rec.commands[3]), std::string::npos) << d;
        EXPECT_EQ(d.find("smtp-secret"), std::string::npos) << d;
    }
}

TEST_F(Send, AuthRefusedOrNotOfferedFallsBackToHelo) {
    struct row {
        std::vector<std::string> ehlo;
        std::string password;
    };
    // The rows reach the fallback in four ways: LOGIN is offered but the password is refused, no
    // AUTH line is offered, only other mechanisms are offered, and ehlo itself is refused. The
    // message still has to go out after a helo.
    const std::vector<row> rows = {
        {{"250-smtp.test", "250 AUTH=LOGIN"}, "wrong"},
        {{"250-smtp.test", "250 HELP"}, "smtp-secret"},
        {{"250-smtp.test", "250 AUTH PLAIN CRAM-MD5"}, "smtp-secret"},
        {{"502 no ehlo"}, "smtp-secret"},
    };
    for (const row& w : rows) {
        smtp_rules r;
        r.ehlo = w.ehlo;
        smtp_peer peer(r);
        smtp_target t = target(peer.port());
        t.auth = true;
        t.auth_user = "smtpuser";
        t.auth_password = w.password;
        send_result res = send_mail(message(), {}, t);
        const smtp_record& rec = peer.join();
        EXPECT_TRUE(res.ok()) << w.ehlo.back();
        EXPECT_TRUE(std::find(rec.commands.begin(), rec.commands.end(), "helo mail.example") != rec.commands.end());
    }
}

TEST_F(Send, RefusalsEndTheSendWithTheirMessage) {
    struct row {
        std::string what;
        std::function<void(smtp_rules&)> set;
        send_status status;
        std::string key;
        bool data_seen;
    };
    // A key is the message template before its arguments are filled in. A refused To address has
    // its own status and template, while a refused Cc address ends as a general refusal. Only the
    // last row reaches the end of DATA, so only there is data_seen true.
    const std::vector<row> rows = {
        {"greeting", [](smtp_rules& r) { r.greeting = {"554 go away"}; }, send_status::refused, "W1: Send failed %s\n",
         false},
        {"mail", [](smtp_rules& r) { r.mail = "553 not you"; }, send_status::refused, "W1: Send failed %s\n", false},
        {"to rcpt",
         [](smtp_rules& r) {
             r.rcpt = [](const std::string& a) { return a == "amy@x.example" ? "550 no such user" : "250 ok"; };
         },
         send_status::rcpt_refused, "Rcpt to %s failed:%s\n", false},
        {"cc rcpt",
         [](smtp_rules& r) {
             r.rcpt = [](const std::string& a) { return a == "cat@x.example" ? "550 no" : "250 ok"; };
         },
         send_status::refused, "W1: Send failed %s\n", false},
        {"data", [](smtp_rules& r) { r.data = "554 no data"; }, send_status::refused, "W1: Send failed %s\n", false},
        {"data end", [](smtp_rules& r) { r.data_end = "554 content refused"; }, send_status::not_accepted,
         "Sorry I could not send the message (%s)", true},
    };
    for (const row& w : rows) {
        smtp_rules r;
        w.set(r);
        smtp_peer peer(r);
        outgoing_message m = message();
        m.cc = "cat@x.example";
        std::string up = upload("up.bin", "some upload bytes");
        m.uploads = {{0, up, "up.bin", "application/octet-stream"}};
        send_result res = send_mail(m, {}, target(peer.port()));
        const smtp_record& rec = peer.join();
        EXPECT_EQ(res.status, w.status) << w.what;
        EXPECT_EQ(res.message.key, w.key) << w.what;
        EXPECT_EQ(rec.data_done, w.data_seen) << w.what;
        // Cleanup is the same at whichever step the refusal came: quit is sent, no copy is
        // returned or left at copy_path, and the upload is deleted although its turn may not have
        // come.
        EXPECT_EQ(rec.commands.back(), "quit") << w.what;
        EXPECT_FALSE(res.copy) << w.what;
        EXPECT_FALSE(fs::exists(m.copy_path)) << w.what;
        EXPECT_FALSE(fs::exists(up)) << w.what;
    }
    smtp_rules r;
    r.rcpt = [](const std::string&) { return "550 no such user"; };
    smtp_peer peer(r);
    send_result res = send_mail(message(), {}, target(peer.port()));
    peer.join();
    EXPECT_EQ(res.message.render(), "Rcpt to amy@x.example failed:550 no such user\n");
    // Arguments from outside pass the caller's escaper.
    EXPECT_EQ(res.message.render({}, [](std::string_view t) { return "[" + std::string(t) + "]"; }),
              "Rcpt to [amy@x.example] failed:[550 no such user]\n");
}

// One failure policy for every step: a real reply that refuses, also a
// line without a status, gets QUIT; a made-up one (the server closed)
// closes the connection.
TEST_F(Send, QuitFollowsEveryRealReplyThatRefuses) {
    struct row {
        const char* what;
        std::function<void(smtp_rules&)> set;
        send_status status;
    };
    const std::vector<row> rows = {
        {"greeting without a status", [](smtp_rules& r) { r.greeting = {"hello there"}; }, send_status::refused},
        {"helo without a status", [](smtp_rules& r) { r.helo = "who are you"; }, send_status::refused},
        {"mail refused", [](smtp_rules& r) { r.mail = "553 not you"; }, send_status::refused},
        {"final dot without a status", [](smtp_rules& r) { r.data_end = "queued, maybe"; }, send_status::not_accepted},
    };
    for (const row& w : rows) {
        smtp_rules r;
        w.set(r);
        smtp_peer peer(r);
        send_result res = send_mail(message(), {}, target(peer.port()));
        const smtp_record& rec = peer.join();
        EXPECT_EQ(res.status, w.status) << w.what;
        ASSERT_FALSE(rec.commands.empty()) << w.what;
        EXPECT_EQ(rec.commands.back(), "quit") << w.what;
    }
    // The server closes instead of answering HELO: the made-up reply ends the send.
    scripted_peer closer([](peer_conn& c) {
        c.send("220 hi\r\n");
        c.read_line();
    });
    send_result res = send_mail(message(), {}, target(closer.port()));
    closer.join();
    EXPECT_EQ(res.status, send_status::refused);
    // The made-up reply has no text, so %s is filled with nothing and a blank is left before the
    // line end.
    EXPECT_EQ(res.message.render(), "W1: Send failed \n");
}

TEST_F(Send, DataEndRefusalSetsTheErrorVariable) {
    smtp_rules r;
    r.data_end = "552 too big";
    smtp_peer peer(r);
    send_result res = send_mail(message(), {}, target(peer.port()));
    peer.join();
    EXPECT_EQ(res.error_var, "552 too big");
    EXPECT_EQ(res.message.render(), "Sorry I could not send the message (552 too big)");
}

TEST_F(Send, ConnectionDroppedInsideData) {
    smtp_rules r;
    // The peer leaves after 2000 bytes while text and upload come to 800000 before encoding, so
    // the loss falls inside DATA, long before the final dot.
    r.drop_after_data_bytes = 2000;
    smtp_peer peer(r);
    outgoing_message m = message();
    m.message = std::string(500000, 'x');
    std::string up = upload("big.bin", std::string(300000, '\x01'));
    m.uploads = {{0, up, "big.bin", ""}};
    send_result res = send_mail(m, {}, target(peer.port()));
    peer.join();
    EXPECT_EQ(res.status, send_status::not_accepted);
    EXPECT_FALSE(res.copy);
    EXPECT_FALSE(fs::exists(m.copy_path));
    EXPECT_FALSE(fs::exists(up));
    // Counting this process's own descriptors to the peer's port would show a socket left open,
    // which the result object cannot reveal.
    EXPECT_EQ(connections_to(peer.port()), 0);  // the session's connection is closed
}

TEST_F(Send, UploadThatCannotBeReadAbandonsDataWithoutTheEnd) {
    std::string a = upload("a.txt", "first upload");
    std::string b = upload("b.txt", "second upload");
    smtp_rules r;
    // The file exists when send_mail starts and is removed once DATA is under way. An unlinked
    // file stays readable through a descriptor that is already open, so the test depends on b
    // being opened only after this hook has run.
    r.on_data = [b] { ::unlink(b.c_str()); };
    smtp_peer peer(r);
    outgoing_message m = message();
    m.uploads = {{0, a, "a.txt", "text/plain"}, {1, b, "b.txt", "text/plain"}};
    send_result res = send_mail(m, {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    EXPECT_EQ(res.status, send_status::abandoned);
    EXPECT_EQ(res.message.key, "Sorry I could not send the message (%s)");
    ASSERT_FALSE(res.notes.empty());
    EXPECT_EQ(res.notes.back().key, "temp attach file problem %s %s\n");
    // The final dot would tell the server that the message is complete and could have it deliver a
    // truncated one. So neither the dot nor a quit is sent: a quit inside DATA would be taken as
    // message text.
    EXPECT_FALSE(rec.data_done);
    EXPECT_NE(rec.commands.back(), "quit");
    EXPECT_FALSE(fs::exists(m.copy_path));
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(Send, RecipientsCompletedCountedAndChecked) {
    smtp_peer peer({});
    outgoing_message m = message();
    // The To list mixes a bare name, to be completed with mail.example, and a quoted name whose
    // comma must not split the entry. The word CC in the Cc field is a placeholder that stands for
    // no recipient.
    m.to = "amy, \"Smith, Jo\" <jo@x.example>";
    m.cc = "CC";
    m.bcc = "hidden@y.example";
    m.autocc = true;
    m.counter = {10, 5};
    std::vector<std::string> recent;
    send_hooks h;
    h.recent_add = [&](const std::string& a) { recent.push_back(a); };
    send_result res = send_mail(m, {}, target(peer.port()), h);
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok()) << res.message.render();
    EXPECT_EQ(std::vector<std::string>(rec.commands.begin() + 2, rec.commands.begin() + 6),
              (std::vector<std::string>{"rcpt to:<amy@mail.example>", "rcpt to:<jo@x.example>",
                                        "rcpt to:<hidden@y.example>", "rcpt to:<bob@mail.example>"}));
    EXPECT_EQ(res.h_to, "amy@mail.example, \"Smith, Jo\" <jo@x.example>");
    // The hook gets the three addresses the user named. The copy to the sender is left out here,
    // though it counts towards the limit below: 10 + 4 = 14.
    EXPECT_EQ(recent, (std::vector<std::string>{"amy@mail.example", "jo@x.example", "hidden@y.example"}));
    EXPECT_EQ(res.counter.sends, 14);  // every recipient counts, the copy to the sender too
    auto hd = headers_of(rec.data);
    EXPECT_EQ(hd["To"], "amy@mail.example, \"Smith, Jo\" <jo@x.example>");
    EXPECT_EQ(hd.count("Cc"), 0u);
    EXPECT_EQ(rec.data.find("hidden@y.example"), std::string::npos);
    EXPECT_EQ(hd["X-CC-Sender"], "bob@mail.example");
}

TEST_F(Send, LimitInvalidAndControlAddressesStopBeforeTheirRcpt) {
    struct row {
        std::string to;
        std::string valid_to;
        long max_sends;
        send_status status;
        std::size_t rcpts;
    };
    // The limit is settled for the message as a whole before any rcpt, so three addresses against
    // 2 give none. Address checks run one at a time as the list is worked through, so the good
    // first address has already had its rcpt when the second stops the send.
    const std::vector<row> rows = {
        {"a@x.example, b@x.example, c@x.example", "", 2, send_status::limit_reached, 0},
        {"a@x.example, b@y.example", "*@x.example", 500, send_status::invalid_address, 1},
        {"a@x.example, b\x01@x.example", "", 500, send_status::invalid_address, 1},
    };
    for (const row& w : rows) {
        smtp_peer peer({});
        outgoing_message m = message();
        m.to = w.to;
        m.counter = {0, 5};
        outgoing_settings s;
        s.valid_to = w.valid_to;
        s.max_sends = w.max_sends;
        send_result res = send_mail(m, s, target(peer.port()));
        const smtp_record& rec = peer.join();
        EXPECT_EQ(res.status, w.status) << w.to;
        EXPECT_EQ(std::count_if(rec.commands.begin(), rec.commands.end(),
                                [](const std::string& c) { return c.starts_with("rcpt"); }),
                  static_cast<long>(w.rcpts))
            << w.to;
        EXPECT_FALSE(rec.data_done);
    }
}

// The daily limit over a sweep of message sizes and over a run of sends:
// a message goes whole or not at all, and the counter after each send holds
// exactly the recipients that went today.
TEST_F(Send, DailyLimitSweep) {
    auto addresses = [](long n, const std::string& tag) {
        std::string to;
        for (long i = 0; i < n; ++i) to += (i ? ", " : "") + tag + std::to_string(i) + "@x.example";
        return to;
    };
    struct step {
        long to, cc, bcc;
        bool autocc;
        int today;
        bool sent;
        int sends_after;
    };
    // Runs one send on a new peer and writes the returned counter back to the caller's, so that
    // consecutive steps build on each other like sends during a day.
    auto run = [&](long limit, send_counter& counter, const step& st, const std::string& what) {
        smtp_peer peer({});
        outgoing_message m = message();
        m.copy_path.clear();
        m.to = addresses(st.to, "t");
        m.cc = addresses(st.cc, "c");
        m.bcc = addresses(st.bcc, "b");
        m.autocc = st.autocc;
        m.counter = counter;
        m.today = st.today;
        outgoing_settings s;
        s.max_sends = limit;
        send_result res = send_mail(m, s, target(peer.port()));
        const smtp_record& rec = peer.join();
        const long rcpts = std::count_if(rec.commands.begin(), rec.commands.end(),
                                         [](const std::string& c) { return c.starts_with("rcpt"); });
        const long named = st.to + st.cc + st.bcc + (st.autocc ? 1 : 0);
        EXPECT_EQ(res.ok(), st.sent) << what << ": " << res.message.render();
        EXPECT_EQ(rec.data_done, st.sent) << what;
        // A refusal has to come before the first rcpt, so the count is either the full number or
        // 0, never a part.
        EXPECT_EQ(rcpts, st.sent ? named : 0) << what;
        if (!st.sent) {
            EXPECT_EQ(res.status, send_status::limit_reached) << what;
            EXPECT_EQ(res.message.render(), "send failed not allowed > " + std::to_string(limit) + " messages in 1 day")
                << what;
        }
        EXPECT_EQ(res.counter.sends, st.sends_after) << what;
        EXPECT_EQ(res.counter.send_day, st.today) << what;
        counter = res.counter;
    };
    for (long limit : {5L, 50L}) {
        // One message of n recipients on a fresh day, for n up to twice the limit.
        for (long n = 1; n <= 2 * limit; ++n) {
            // Day 4 in the counter against a send on day 5 makes the day fresh. With limit 5, n =
            // 5 leaves 5 in the counter, while n = 6 is refused and leaves 0.
            send_counter c{0, 4};
            const bool fits = n <= limit;
            run(limit, c, {n, 0, 0, false, 5, fits, fits ? static_cast<int>(n) : 0},
                "limit " + std::to_string(limit) + ", " + std::to_string(n) + " To");
        }
        // A day's run of sends: every kind of recipient counts, the copy to self too.
        const int l = static_cast<int>(limit);
        // With limit 5 the counter runs 3, 3 (3 + 3 would be 6), 5, 5 on day 7, then 5, 5 on day
        // 8. On day 9 the message of 2 + 3 + 1 is refused but the reset to 0 stays, which leaves
        // room for the 2 + 3 that follow.
        const std::vector<step> day = {
            {limit - 3, 1, 0, false, 7, true, l - 2},       // room for two more
            {1, 1, 1, false, 7, false, l - 2},              // three would cross: none goes
            {1, 0, 0, true, 7, true, l},                    // To and the copy to self fill it
            {1, 0, 0, false, 7, false, l},                  // full for today
            {limit, 0, 0, false, 8, true, l},               // the next day starts again at 0
            {1, 0, 0, false, 8, false, l},
            {limit / 2, limit - limit / 2, 1, false, 9, false, 0},  // past the limit at once on a new day
            {limit / 2, 0, limit - limit / 2, false, 9, true, l},
        };
        send_counter c{l, 6};  // yesterday's full count
        for (std::size_t i = 0; i < day.size(); ++i)
            run(limit, c, day[i], "limit " + std::to_string(limit) + ", send " + std::to_string(i));
    }
}

TEST_F(Send, NoRecipientOrNoServer) {
    outgoing_message m = message();
    for (const char* to : {"", "To", "(none)"}) {
        m.to = pick_to_text(to, "");
        // The target is an unused port, so the status also proves the order: the missing recipient
        // is found before a connection is tried, otherwise connect_failed would come back.
        send_result res = send_mail(m, {}, target(unused_port()));
        EXPECT_EQ(res.status, send_status::no_recipient) << to;
    }
    m.to = "a@x.example";
    send_result res = send_mail(m, {}, target(unused_port()));
    EXPECT_EQ(res.status, send_status::connect_failed);
    EXPECT_EQ(res.message.render({}, {}), "Cannot connect to SMTP host (127.0.0.1:" +
                                              res.message.args[1].text + ":0) ");
    EXPECT_EQ(pick_to_text("(pick)", "x@y"), "x@y");
    EXPECT_EQ(pick_to_text("a@b", ""), "a@b");
}

TEST_F(Send, HtmlPartWithUploadsNestsTheAlternative) {
    smtp_peer peer({});
    outgoing_message m = message();
    m.message_html = "<p>Hello</p>";
    // A two-byte upload is not attached: below, the outer delimiter appears only twice, for the
    // alternative and for data.bin. Its file is deleted all the same.
    std::string tiny = upload("tiny", "ab");
    std::string bin;
    // 7 has no factor in common with 256, so 1000 steps pass through all byte values, NUL, CR, LF
    // and the dot among them.
    for (int i = 0; i < 1000; ++i) bin += static_cast<char>(i * 7);
    std::string data = upload("data.bin", bin);
    // Of the Windows-style name only the part after the last backslash is to remain, with its
    // quotes escaped for the name parameter.
    m.uploads = {{0, tiny, "tiny.txt", "text/plain"}, {1, data, "C:\\dir\\say \"hi\".bin", "application/octet-stream"}};
    send_result res = send_mail(m, {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    std::vector<std::string> l = lines_of(rec.data);
    EXPECT_TRUE(has_line(l, "\tboundary=\"-=_testb\""));
    EXPECT_TRUE(has_line(l, "Content-Type: multipart/alternative;"));
    EXPECT_TRUE(has_line(l, "\tboundary=\"-=_testb_alt\""));
    EXPECT_TRUE(has_line(l, "--" + m.boundary + "_alt--"));
    EXPECT_EQ(std::count(l.begin(), l.end(), "--" + m.boundary + "--"), 1);
    EXPECT_EQ(std::count(l.begin(), l.end(), "--" + m.boundary), 2);  // the alternative and one upload
    EXPECT_TRUE(has_line(l, "Content-Type: application/octet-stream; name=\"say \\\"hi\\\".bin\""));
    // The upload's base64 decodes to its bytes.
    auto at = std::find(l.begin(), l.end(), "Content-Transfer-Encoding: base64");
    ASSERT_NE(at, l.end());
    std::string b64;
    // at + 2 steps over the encoding line and the blank line after it, so the encoding has to be
    // the last header of the part. The data then runs to the next empty line.
    for (auto it = at + 2; it != l.end() && !it->empty(); ++it) {
        EXPECT_LE(it->size(), 76u);
        b64 += *it;
    }
    std::string back;
    sdecode_base64(b64, back);
    EXPECT_EQ(back, bin);
    ASSERT_TRUE(res.copy);
    EXPECT_TRUE(res.copy->attachments);
    // The copy is the message sent, the uploads included: the DATA text
    // without its stuffed dots, with the store's LF line ends.
    std::string sent;
    for (const std::string& line : l) sent += (line.starts_with("..") ? line.substr(1) : line) + "\n";
    EXPECT_EQ(read_file(res.copy->path), sent);
    EXPECT_FALSE(fs::exists(tiny));
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(Send, UploadsPastTheLimitAreLeftOut) {
    std::vector<send_text> notes;
    std::string a = upload("a", std::string(1000, 'a'));
    std::string b = upload("b", std::string(1100, 'b'));
    std::string c = upload("c", "xy");
    // The limit is 1 kbyte: 1000 bytes pass, 1100 do not. The two-byte file c is passed over
    // without a note.
    auto kept = uploads_to_send({{0, c, "c", ""}, {1, a, "a", ""}, {2, b, "b.txt", ""}}, 1, notes);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, a);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].error_log);
    EXPECT_EQ(notes[0].render(), "E19: Attach file 2 (b.txt) 1 kbytes too large to send\n");
    EXPECT_FALSE(fs::exists(b));
    // c still exists after this call, while a full send deletes such a file, so its removal
    // happens elsewhere in the send.
    EXPECT_TRUE(fs::exists(c));
}

TEST_F(Send, TextIsLabelledTrulyInTheShorterEncoding) {
    struct row {
        const char* what;
        std::string text;
        std::string type, encoding;
    } rows[] = {
        {"ASCII", "plain words\n.dot", "text/plain; charset=\"us-ascii\"", "7bit"},
        {"mostly ASCII", "caf\xc3\xa9 and a long English sentence", "text/plain; charset=\"utf-8\"", "quoted-printable"},
        {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         "text/plain; charset=\"utf-8\"", "base64"},
        {"8-bit bytes that are not UTF-8 go out in UTF-8", "caf\xe9 au lait, please", "text/plain; charset=\"utf-8\"",
         "quoted-printable"},
    };
    // Sizes explain the encodings, counting the text alone: the mostly ASCII row has 33 bytes,
    // which make 37 characters as quoted-printable against 44 as base64. The Cyrillic row has 25
    // bytes, which make 73 characters against 36.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        smtp_peer peer({});
        outgoing_message m = message();
        m.message = r.text;
        send_result res = send_mail(m, {}, target(peer.port()));
        const smtp_record& rec = peer.join();
        ASSERT_TRUE(res.ok());
        auto h = headers_of(rec.data);
        EXPECT_EQ(h["Content-Type"], r.type);
        EXPECT_EQ(h["Content-Transfer-Encoding"], r.encoding);
        // Only the last row holds the lone byte 0xE9. It is read as an accented e and must go out
        // as its two UTF-8 bytes C3 A9, not as =E9.
        if (r.encoding == "quoted-printable" && r.text.find('\xe9') != std::string::npos) {
            EXPECT_NE(rec.data.find("caf=C3=A9"), std::string::npos) << rec.data;
        }
    }
}

TEST_F(Send, EightBitTextIsQuotedPrintableWithShortLines) {
    smtp_peer peer({});
    outgoing_message m = message();
    // The 200 letters force soft line breaks, the "=" has to be escaped, and the second line
    // starts with a dot that still has to be doubled after encoding.
    m.message = "caf\xc3\xa9 = " + std::string(200, 'e') + "\n.dot";
    m.addsig = true;
    m.sig = "see http://x.example/?a=42";
    send_result res = send_mail(m, {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    auto h = headers_of(rec.data);
    EXPECT_EQ(h["Content-Transfer-Encoding"], "quoted-printable");
    std::vector<std::string> l = lines_of(rec.data);
    bool past_header = false;
    for (const std::string& line : l) {
        if (line.empty()) past_header = true;
        if (past_header) {
            EXPECT_LE(line.size(), qp_line_max + 1) << line;  // + a stuffed dot
        }
    }
    EXPECT_TRUE(has_line(l, "..dot"));
    // Left as it is, "=42" would decode to the letter B, so the "=" goes out as =3D.
    EXPECT_TRUE(has_line(l, "see http://x.example/?a=3D42"));
}

TEST_F(Send, RequestTextCannotAddHeaderLinesOrEndData) {
    smtp_peer peer({});
    outgoing_message m = message();
    // The header values set below carry a line break of some kind (CR LF, or LF or CR alone) and
    // then a Bcc line, which would become a field of its own if the break survived.
    m.subject = "hi\r\nBcc: victim@z.example";
    m.sender.real_name = "Bob\nBcc: victim@z.example";
    m.priority = "1\rBcc: victim@z.example";
    m.send_date = "today\nBcc: victim@z.example";
    m.content_type = "text/plain\r\nBcc: victim@z.example";
    // The body holds lone dots after LF and after CR LF. Sent as they are, the first would end
    // DATA and the next line, QUIT, would be read as a command.
    m.message = "body\n.\nQUIT\r\n.\r\nmore";
    m.body_add_form = "x\n.\n";
    std::string up = upload("u", "upload data");
    m.uploads = {{0, up, "name\r\nBcc: victim@z.example", "text/plain\nBcc: victim@z.example"}};
    outgoing_settings s;
    s.body_add = "from_template";
    send_result res = send_mail(m, s, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    EXPECT_TRUE(crlf_only(rec.data));
    for (const std::string& l : lines_of(rec.data)) {
        EXPECT_FALSE(l.starts_with("Bcc:")) << l;
        EXPECT_NE(l, ".");
    }
    EXPECT_EQ(rec.commands.back(), "quit");
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "quit"), 1);
}

namespace {

// A small boundary stack for the forwarded message: header lines naming a
// boundary add "--" and its value.
struct test_boundaries {
    std::vector<std::string> stack;
    // The callbacks refer to lines, pos and this object, so all three have to outlive the send.
    // next_line moves pos on by one line and gives nullopt at the end.
    forward_source source(const std::vector<std::string>& lines, std::size_t& pos) {
        forward_source f;
        f.next_line = [&lines, &pos]() -> std::optional<std::string> {
            if (pos >= lines.size()) return std::nullopt;
            return lines[pos++];
        };
        f.boundary_add = [this](std::string_view l) {
            std::size_t at = l.find("boundary=\"");
            if (at == std::string_view::npos) return;
            // 10 is the length of boundary=" with its quote; the value runs to the next quote, or
            // to the end of the line if there is none.
            std::string_view v = l.substr(at + 10);
            stack.push_back("--" + std::string(v.substr(0, v.find('"'))));
        };
        f.boundary_check = [this](std::string_view l) {
            for (const std::string& b : stack)
                if (l.starts_with(b)) return true;
            return false;
        };
        f.boundary_seen = [this] { return !stack.empty(); };
        return f;
    }
};

}  // namespace

TEST_F(Send, ForwardedMessageKeepsOnlyItsNamedParts) {
    // Three stretches have to go: the preamble, a text part without a name, and the epilogue. The
    // pdf part is kept because it has a name, which stands on a folded line, so the decision needs
    // more than its first header line.
    const std::vector<std::string> original = {
        "From: a@b.example",
        "Content-Type: multipart/mixed; boundary=\"fw\"",
        "",
        "preamble text",
        "--fw",
        "Content-Type: text/plain",
        "",
        "unnamed body text",
        "--fw",
        "Content-Type: application/pdf;",
        "\tname=\"doc.pdf\"",
        "Content-Transfer-Encoding: base64",
        "",
        "QUJD",
        ".dot line of a forwarded part " + std::string(1200, 'x'),
        "--fw--",
        "epilogue text",
    };
    test_boundaries b;
    std::size_t pos = 0;
    smtp_peer peer({});
    outgoing_message m = message();
    m.forward = b.source(original, pos);
    send_result res = send_mail(m, {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(headers_of(rec.data)["Content-Type"], "multipart/mixed;\tboundary=\"-=_testb\"");
    // The kept part comes through under the new message's boundary in place of fw, with its own
    // headers untouched. Its leading dot is doubled, and the line of more than 1200 characters is
    // not broken.
    const std::string want = "\r\n--" + m.boundary +
                             "\r\nContent-Type: application/pdf;\r\n\tname=\"doc.pdf\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n..dot line of a forwarded part " +
                             std::string(1200, 'x') + "\r\n\r\n--" + m.boundary + "--\r\n";
    EXPECT_NE(rec.data.find(want), std::string::npos) << rec.data;
    // The CR LF in the last entry matters: a text/plain header that goes on with a charset is not
    // matched, while the bare header of the dropped part is.
    for (const char* gone : {"preamble text", "unnamed body text", "epilogue text", "Content-Type: text/plain\r\n"})
        EXPECT_EQ(rec.data.find(gone), std::string::npos) << gone;
    ASSERT_TRUE(res.copy);
    EXPECT_NE(read_file(res.copy->path).find("\n.dot line of a forwarded part"), std::string::npos);
}

TEST_F(Send, ReplyCarriesItsThreadingIdentifiersOnly) {
    smtp_peer peer({});
    outgoing_message m = message();
    m.in_reply_to = "<m3@x.example> trailing";
    std::string refs;
    // One identifier with its blank takes 37 characters, so eight come to 296 and the References
    // field has to be folded to keep within the 78 checked below.
    for (int i = 0; i < 8; ++i) refs += "<ref" + std::to_string(i) + "-a-longer-identifier@x.example> ";
    m.references = refs + "<m3@x.example>\r\nBcc: victim@z.example";
    send_result res = send_mail(m, {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    auto h = headers_of(rec.data);
    EXPECT_EQ(h["In-Reply-To"], "<m3@x.example>");
    EXPECT_TRUE(h["References"].starts_with("<ref0-a-longer-identifier@x.example>")) << h["References"];
    EXPECT_TRUE(h["References"].ends_with("<m3@x.example>")) << h["References"];
    EXPECT_EQ(h.count("Bcc"), 0u);
    EXPECT_EQ(rec.data.find("victim"), std::string::npos);
    for (const std::string& line : lines_of(rec.data)) EXPECT_LE(line.size(), 78u) << line;
}

TEST_F(Send, MessageWithoutAReplyHasNoThreadingFields) {
    smtp_peer peer({});
    send_result res = send_mail(message(), {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    auto h = headers_of(rec.data);
    EXPECT_EQ(h.count("In-Reply-To"), 0u);
    EXPECT_EQ(h.count("References"), 0u);
}

TEST_F(Send, TickedSignatureBoxWithoutASignatureAddsNothing) {
    smtp_peer peer({});
    outgoing_message m = message();
    m.message = "just this";
    m.addsig = true;
    m.sig = "";
    send_result res = send_mail(m, {}, target(peer.port()));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.ok());
    const std::size_t body = rec.data.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // 4 is the length of the CR LF CR LF that ends the header. Comparing the whole rest catches a
    // separator or an empty line added for the missing signature.
    EXPECT_EQ(rec.data.substr(body + 4), "just this\r\n");
}

// Each site setting and form switch of the send shows in the mail it
// governs: the same message sent without and with it, the effect seen only
// with it.
TEST_F(Send, EachSendSwitchShowsInTheMailItGoverns) {
    const std::string sig = upload("pgp.sig", "-----BEGIN PGP SIGNATURE-----\nsigned-by-bob\n");
    std::string long_to;  // longer than one piece of a folded To line
    for (int i = 0; long_to.size() <= address_piece_max; ++i)
        long_to += (long_to.empty() ? "" : ", ") + ("person" + std::to_string(i) + "@x.example");
    // The literal is split after \x9f because a following e would be read as one more hex digit of
    // the escape.
    const std::string mostly_ascii = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, a line of mostly plain text = 1";
    auto header_line = [](const std::string& data, const std::string& name) {
        for (const std::string& l : lines_of(data)) {
            if (l.empty()) break;
            if (l.starts_with(name + ": ")) return true;
        }
        return false;
    };
    auto body_of = [](const std::string& data) {
        const std::size_t at = data.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : data.substr(at + 4);
    };
    struct row {
        const char* name;
        std::function<void(outgoing_settings&, outgoing_message&)> base;  // both sends
        std::function<void(outgoing_settings&, outgoing_message&)> set;   // the second only
        std::function<bool(const std::string& data)> effect;
    } rows[] = {
        {"hide_x_mailer", {}, [](outgoing_settings& s, outgoing_message&) { s.hide_x_mailer = true; },
         [&](const std::string& d) { return !header_line(d, "X-Mailer"); }},
        {"hide_ip", {}, [](outgoing_settings& s, outgoing_message&) { s.hide_ip = true; },
         [&](const std::string& d) { return !header_line(d, "X-User-Info") && d.find("192.0.2.7") == std::string::npos; }},
        {"no_wrap_to", [&](outgoing_settings&, outgoing_message& m) { m.to = long_to; },
         [](outgoing_settings& s, outgoing_message&) { s.no_wrap_to = true; },
         [&](const std::string& d) { return has_line(lines_of(d), "To: " + long_to); }},
        {"no_quoted_printable", [&](outgoing_settings&, outgoing_message& m) { m.message = mostly_ascii; },
         [](outgoing_settings& s, outgoing_message&) { s.no_quoted_printable = true; },
         // 8-bit text then goes as base64, never as unlabelled 8-bit bytes.
         [&](const std::string& d) {
             // 40 base64 characters stand for the first 30 bytes, which all lie inside the text.
             // The width of 200 keeps a line break out of that prefix, so the two can be compared
             // even if the message is wrapped at another width.
             return d.find("quoted-printable") == std::string::npos &&
                    has_line(lines_of(d), "Content-Transfer-Encoding: base64") &&
                    body_of(d).starts_with(sencode_base64(mostly_ascii + "\r\n", 200).substr(0, 40));
         }},
        {"add_br (an HTML form's line breaks)",
         [](outgoing_settings&, outgoing_message& m) {
             m.content_type = "text/html";
             m.line_break = "<br>";
         },
         [](outgoing_settings&, outgoing_message& m) { m.add_br = true; },
         [](const std::string& d) { return has_line(lines_of(d), "first line<br>"); }},
        {"send_addpgp (the user's pgp.sig follows the text)",
         [&](outgoing_settings&, outgoing_message& m) { m.pgp_sig_path = sig; },
         [](outgoing_settings&, outgoing_message& m) { m.addpgp = true; },
         [&](const std::string& d) { return has_line(lines_of(body_of(d)), "signed-by-bob"); }},
        {"iswysiwyg (the wrap keeps a tag whole)",
         [](outgoing_settings& s, outgoing_message& m) {
             // The quoted title is 23 characters long, more than the width of 20, so a plain wrap
             // has to break inside it and the search fails; with html_editor the tag stays whole.
             s.wrap_width = 20;
             m.message = "see <a title=\"one two three four five\">this</a>";
         },
         [](outgoing_settings&, outgoing_message& m) { m.html_editor = true; },
         [](const std::string& d) { return d.find("title=\"one two three four five\"") != std::string::npos; }},
    };
    for (const row& r : rows) {
        std::string sent[2];
        // Both sends start from a new message and new settings; only the second gets the switch.
        // The first has to fail the predicate, which guards against an effect that would show
        // without the switch.
        for (int with = 0; with < 2; ++with) {
            outgoing_settings s;
            outgoing_message m = message();
            if (r.base) r.base(s, m);
            if (with) r.set(s, m);
            smtp_peer peer(smtp_rules{});
            send_result res = send_mail(m, s, target(peer.port()));
            ASSERT_TRUE(res.ok()) << r.name << ": " << res.message.render();
            sent[with] = peer.join().data;
        }
        EXPECT_FALSE(r.effect(sent[0])) << r.name << " without it:\n" << sent[0];
        EXPECT_TRUE(r.effect(sent[1])) << r.name << " with it:\n" << sent[1];
    }
}
