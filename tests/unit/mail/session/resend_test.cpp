#include "mail/smtp/resend.h"

#include "lib/codecs.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "mail/session/mail_session.h"
#include "mail/session/resend_buffer.h"
#include "mail/store/msgbuf.h"
#include "tests/unit/mail/smtp/smtp_peer.h"
#include "tests/unit/mail/test_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// The header lines of the received DATA, up to the first empty line.
std::vector<std::string> header_of(const std::string& data) {
    std::vector<std::string> h;
    for (const std::string& l : lines_of(data)) {
        if (l.empty()) break;
        h.push_back(l);
    }
    return h;
}
std::string body_of(const std::string& data) {
    std::size_t e = data.find("\r\n\r\n");
    return e == std::string::npos ? std::string() : data.substr(e + 4);
}
bool has_prefix(const std::vector<std::string>& lines, const std::string& p) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; });
}
int count_prefix(const std::vector<std::string>& lines, const std::string& p) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() >= p.size() && std::equal(p.begin(), p.end(), l.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    }));
}

const std::string plain_message =
    "Received: from a by b\r\n"
    "From: Ann <ann@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: =?iso-8859-1?Q?Caf=E9?=\r\n"
    "  continued\r\n"
    "Message-ID: <1@example.test>\r\n"
    "X-UIDL: abc\r\n"
    "Status: RO\r\n"
    "Date: Tue, 12 Jan 1999 13:04:05 +0000\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "first line\r\n"
    ".dot line\r\n";

const std::string multipart_message =
    "From: ann@example.test\r\n"
    "Subject: parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"own-b\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--own-b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "part one\r\n"
    "--own-b--\r\n";

class Resend : public ::testing::Test {
protected:
    std::map<std::string, std::string> settings{{"pop_timeout", "3"}};
    user_settings u;
    test_request req;
    mail_session ms;
    int changed = 0;
    int writes = 0;
    resend_sender who{"bob@mail.example", "bob@mail.example", "bob", "mail.example", "", ""};
    resend_settings rs;
    resend_hooks hooks;

    void SetUp() override {
        report_reset();
        lang_off();
        report_sinks sinks;
        sinks.setting = [this](setting key) {
            const std::string_view n = setting_name(key);
            auto it = settings.find(std::string(n));
            return it == settings.end() ? std::string() : it->second;
        };
        report_install(sinks);
        ms.request = &req;
        ms.user = &u;
        req.on_changed = [this] { ++changed; };
        hooks.write_settings = [this] {
            ++writes;
            return true;
        };
        hooks.now = 1767603907;
        hooks.boundary = "-=_newb";
        rs.login_name = "bob@pop.example";
    }
    void TearDown() override {
        ms.pop.reader.sock = -1;
        report_reset();
    }
    void load(const std::string& text) {
        msgbuf_clear(ms);
        msgbuf_append(ms, text);
    }
    smtp_target target(int port) { return {"127.0.0.1", port, "mail.example", false, "", ""}; }
    resend_result send(int port, const resend_request& rq) { return resend_message(ms, rq, who, rs, target(port), hooks); }
    static resend_request to(const std::string& addr) {
        resend_request rq;
        rq.to = addr;
        rq.resent_from = "bob@mail.example";
        return rq;
    }
};

}  // namespace

// A greeting of several lines and every reply a byte at a time: each
// command still gets its own reply, and the request's POP3 connection is
// left alone.
TEST_F(Resend, RepliesInPiecesStayInStep) {
    ms.pop.reader.sock = 987;  // a POP3 session of the check
    ms.pop.reader.pending = "+OK pending";
    smtp_rules r;
    r.greeting = {"220-smtp.test first", "220-second", "220 ready"};
    r.bytewise = true;
    r.rcpt = [](const std::string& a) { return a == "bad@x.test" ? "550 no such user" : "250 ok"; };
    smtp_peer peer(r);
    resend_result res = send(peer.port(), to("amy@x.test, carl@y.test"));
    const smtp_record& rec = peer.join();
    EXPECT_TRUE(res.sent) << res.message.render();
    EXPECT_EQ(rec.commands.front(), "helo mail.example");
    EXPECT_EQ(rec.commands[1], "mail from:<bob@mail.example>");
    EXPECT_EQ(rec.commands[2], "rcpt to:<amy@x.test>");
    EXPECT_EQ(rec.commands[3], "rcpt to:<carl@y.test>");
    EXPECT_EQ(rec.commands.back(), "quit");
    EXPECT_TRUE(rec.data_done);
    EXPECT_EQ(ms.pop.reader.sock, 987);
    EXPECT_EQ(ms.pop.reader.pending, "+OK pending");
    ms.pop.reader.sock = -1;

    // A refused recipient is told by its own reply, not by a late one.
    smtp_peer peer2(r);
    res = send(peer2.port(), to("amy@x.test, bad@x.test"));
    peer2.join();
    EXPECT_FALSE(res.sent);
    EXPECT_EQ(res.message.render(), "W7: Didn't like to address bad@x.test\n");
}

TEST_F(Resend, HeaderOfAResentMessage) {
    load(plain_message);
    smtp_peer peer(smtp_rules{});
    resend_request rq = to("amy@x.test");
    rq.subject = "(Fwd: From message)";
    resend_result res = send(peer.port(), rq);
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.sent) << res.message.render();
    const std::vector<std::string> h = header_of(rec.data);
    for (const char* gone : {"Message-ID:", "X-UIDL:", "Status:"}) EXPECT_FALSE(has_prefix(h, gone)) << gone;
    EXPECT_EQ(count_prefix(h, "Subject:"), 1);
    EXPECT_TRUE(has_prefix(h, "Received: from a by b"));
    EXPECT_TRUE(has_prefix(h, "From: Ann <ann@example.test>"));
    EXPECT_TRUE(has_prefix(h, "To: bob@example.test"));
    EXPECT_TRUE(has_prefix(h, "Subject: Fwd: =?UTF-8?B?" + sencode_base64("Caf\xc3\xa9", 100) + "?=  continued"));
    EXPECT_TRUE(has_prefix(h, "Resent-to: amy@x.test"));
    EXPECT_TRUE(has_prefix(h, "Resent-from: bob@mail.example"));
    EXPECT_TRUE(has_prefix(h, "Resent-date: "));
    EXPECT_TRUE(has_prefix(h, "Message-id: <"));
    EXPECT_FALSE(has_prefix(h, "Resent-cc:"));
    // The body as it was, dot-stuffed on the wire.
    EXPECT_EQ(body_of(rec.data), "first line\r\n..dot line\r\n");

    // A caller that names no resender (a rule's forward): the sender's own address, never an empty line.
    who.from_address = "Bob Jones <bob.jones@mail.example>";
    smtp_peer peer2(smtp_rules{});
    rq.resent_from.clear();
    ASSERT_TRUE(send(peer2.port(), rq).sent);
    EXPECT_TRUE(has_prefix(header_of(peer2.join().data), "Resent-from: Bob Jones <bob.jones@mail.example>"));
}

TEST_F(Resend, DecodedValuesAddNoHeaderLine) {
    load("From: a@x.test\r\nSubject: =?iso-8859-1?Q?one=0D=0ABcc:_evil@x.test?=\r\n\r\nbody\r\n");
    smtp_peer peer(smtp_rules{});
    resend_result res = send(peer.port(), to("amy@x.test"));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.sent);
    const std::vector<std::string> h = header_of(rec.data);
    EXPECT_FALSE(has_prefix(h, "Bcc:"));
    EXPECT_TRUE(has_prefix(h, "Subject: one  Bcc: evil@x.test"));
}

TEST_F(Resend, NoteLayouts) {
    struct row {
        const char* name;
        std::string message;
        bool own_part;  // disable_message_part
        std::string note;
        std::vector<std::string> header_has;
        std::vector<std::string> body_lines;  // expected body, line by line
    };
    const row rows[] = {
        {"single part, plain note", plain_message, false, "see below",
         {"Content-Type: text/plain"},
         {"see below", "****** Forwarded Message Follows *******", "", "first line", "..dot line"}},
        {"multipart, new part around it", multipart_message, false, "see below",
         {"MIME-Version: 1.0", "Content-Type: multipart/mixed;", "\tboundary=\"-=_newb\""},
         {"This is a multi-part message in MIME format.", "", "---=_newb", "Content-Type: text/plain",
          "Content-Transfer-Encoding: 7bit", "", "see below",
          "****** Forwarded Message is in next mime section *******", "", "---=_newb",
          "Content-Type: multipart/mixed;", "\tboundary=\"own-b\"", "", "preamble", "--own-b",
          "Content-Type: text/plain", "", "part one", "--own-b--", "---=_newb--"}},
        {"multipart, note as its first part", multipart_message, true, "see below",
         {"Content-Type: multipart/mixed;", "\tboundary=\"own-b\""},
         {"This is a multi-part message in MIME format.", "", "--own-b", "Content-Type: text/plain",
          "Content-Transfer-Encoding: 7bit", "", "see below",
          "****** Forwarded Message is in next mime section *******", "", "--own-b", "Content-Type: text/plain", "",
          "part one", "--own-b--"}},
        {"single part base64", "From: a@x.test\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n",
         false, "a picture",
         {"MIME-Version: 1.0", "\tboundary=\"-=_newb\""},
         {"This is a multi-part message in MIME format.", "", "---=_newb", "Content-Type: text/plain",
          "Content-Transfer-Encoding: 7bit", "", "a picture",
          "****** Forwarded Message is in next mime section *******", "", "---=_newb",
          "Content-Type: image/png", "Content-Transfer-Encoding: base64", "", "AAAA", "---=_newb--"}},
        {"single part quoted-printable", "From: a@x.test\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nq=3D\r\n",
         false, "caf\xe9",
         {"Content-Transfer-Encoding: quoted-printable"},
         {"caf=E9", "****** Forwarded Message Follows *******", "", "q=3D"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load(r.message);
        rs.disable_message_part = r.own_part;
        smtp_peer peer(smtp_rules{});
        resend_request rq = to("amy@x.test");
        rq.note = r.note;
        resend_result res = send(peer.port(), rq);
        const smtp_record& rec = peer.join();
        ASSERT_TRUE(res.sent) << res.message.render();
        const std::vector<std::string> h = header_of(rec.data);
        for (const std::string& want : r.header_has)
            EXPECT_TRUE(std::find(h.begin(), h.end(), want) != h.end()) << want;
        EXPECT_LE(count_prefix(h, "MIME-Version:"), 1);
        EXPECT_LE(count_prefix(h, "Content-Type:"), 1);
        EXPECT_EQ(lines_of(body_of(rec.data)), r.body_lines);
    }
}

TEST_F(Resend, AsTheUser) {
    load(plain_message);
    u.real_name = "Bob B";
    u.v_myfrom = 1;
    smtp_peer peer(smtp_rules{});
    resend_result res = send(peer.port(), to("amy@x.test"));
    const smtp_record& rec = peer.join();
    ASSERT_TRUE(res.sent);
    const std::vector<std::string> h = header_of(rec.data);
    EXPECT_TRUE(has_prefix(h, "From: \"Bob B\" <bob@mail.example>")) << ::testing::PrintToString(h);
    EXPECT_TRUE(has_prefix(h, "Sender: bob@mail.example"));
    EXPECT_FALSE(has_prefix(h, "From: Ann"));
    EXPECT_EQ(count_prefix(h, "To:"), 1);
    EXPECT_TRUE(has_prefix(h, "To: amy@x.test"));
    EXPECT_TRUE(has_prefix(h, "Date: "));
    EXPECT_FALSE(has_prefix(h, "Resent-date:"));
    EXPECT_EQ(writes, 0);  // keep-from: the setting stays, nothing written now

    // An automatic resend without the form's box: off for this resend only.
    smtp_peer peer2(smtp_rules{});
    resend_request rq = to("amy@x.test");
    rq.keep_from = false;
    res = send(peer2.port(), rq);
    const std::vector<std::string> h2 = header_of(peer2.join().data);
    EXPECT_TRUE(has_prefix(h2, "From: Ann <ann@example.test>"));
    EXPECT_EQ(u.v_myfrom, 1);
    EXPECT_EQ(writes, 1);

    // The forward command's box is stored.
    smtp_peer peer3(smtp_rules{});
    rq.v_myfrom_form = false;
    res = send(peer3.port(), rq);
    peer3.join();
    EXPECT_EQ(u.v_myfrom, 0);
    EXPECT_EQ(writes, 2);
}

TEST_F(Resend, FailuresAndTheirTexts) {
    load(plain_message);
    struct row {
        const char* name;
        smtp_rules rules;
        std::string text;
    };
    std::vector<row> rows;
    {
        smtp_rules r;
        r.greeting = {"554 go away"};
        rows.push_back({"greeting", r, "didn't like open response (554 go away)"});
    }
    {
        smtp_rules r;
        r.mail = "553 <b>no</b>";
        rows.push_back({"mail from", r, "didn't like from resposne (553 &lt;b&gt;no&lt;/b&gt;)"});
    }
    {
        smtp_rules r;
        r.data_end = "552 too big";
        rows.push_back({"final dot", r, "552 too big"});
    }
    {
        smtp_rules r;
        r.data = "451 later";
        rows.push_back({"data", r, "smtp error 451 later"});
    }
    auto esc = [](std::string_view s) {
        std::string o;
        for (char c : s) o += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        return o;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        smtp_peer peer(r.rules);
        resend_result res = send(peer.port(), to("amy@x.test"));
        peer.join();
        EXPECT_FALSE(res.sent);
        EXPECT_EQ(res.message.render({}, esc), r.text);
    }
    // A server that closes instead of answering HELO: the made-up reply.
    scripted_peer closer([](peer_conn& c) {
        c.send("220 hi\r\n");
        c.read_line();
    });
    resend_result res = send(closer.port(), to("amy@x.test"));
    closer.join();
    EXPECT_FALSE(res.sent);
    EXPECT_EQ(res.message.render(), "didn't like helo response (500 Closed)");
    // A control byte in an address never reaches a command.
    smtp_peer peer(smtp_rules{});
    res = send(peer.port(), to("amy@x.test\x01"));
    const smtp_record& rec = peer.join();
    EXPECT_FALSE(res.sent);
    EXPECT_EQ(res.message.key, "W6: Send failed: invalid to address %s\n");
    EXPECT_EQ(std::count_if(rec.commands.begin(), rec.commands.end(),
                            [](const std::string& c) { return c.rfind("rcpt", 0) == 0; }),
              0);
}

// The send's failure policy holds for the resend: a refusing reply, also
// one without a status, gets QUIT.
TEST_F(Resend, QuitFollowsEveryRealReplyThatRefuses) {
    load(plain_message);
    const std::vector<std::vector<std::string>> greetings = {{"hello there"}, {"554 go away"}};
    for (const std::vector<std::string>& g : greetings) {
        smtp_rules r;
        r.greeting = g;
        smtp_peer peer(r);
        resend_result res = send(peer.port(), to("amy@x.test"));
        const smtp_record& rec = peer.join();
        EXPECT_FALSE(res.sent) << g.front();
        EXPECT_EQ(rec.commands, std::vector<std::string>{"quit"}) << g.front();
    }
}

TEST_F(Resend, DailyLimitCountsEveryRecipientBeforeTheFirstRcpt) {
    load(plain_message);
    rs.out.max_sends = 3;
    const int today = local_day_of_year();
    struct row {
        const char* what;
        std::string to, cc;
        bool autocc;
        int sends_before, day_before;
        bool sent;
        int sends_after;
    };
    const std::vector<row> rows = {
        {"a rule's forward: its To counts", "amy@x.test", "", false, 0, today, true, 1},
        {"To, Cc and the copy to the sender fill the day", "amy@x.test", "c1@x.test", true, 0, today, true, 3},
        {"one past the limit sends nothing", "amy@x.test, ben@x.test", "c1@x.test", false, 2, today, false, 2},
        {"more than the limit at once sends nothing", "amy@x.test, ben@x.test", "c1@x.test, c2@x.test", false, 0,
         today, false, 0},
        {"a new day resets before counting", "amy@x.test, ben@x.test", "c1@x.test", false, 3, (today + 1) % 366, true, 3},
    };
    for (const row& r : rows) {
        u.sends = r.sends_before;
        u.send_day = r.day_before;
        u.send_autocc = r.autocc ? 1 : 0;
        smtp_peer peer(smtp_rules{});
        resend_request rq = to(r.to);
        rq.cc = r.cc;
        resend_result res = send(peer.port(), rq);
        const smtp_record& rec = peer.join();
        EXPECT_EQ(res.sent, r.sent) << r.what << ": " << res.message.render();
        const long rcpts = std::count_if(rec.commands.begin(), rec.commands.end(),
                                         [](const std::string& c) { return c.rfind("rcpt", 0) == 0; });
        if (!r.sent) {
            EXPECT_EQ(rcpts, 0) << r.what;
            EXPECT_FALSE(rec.data_done) << r.what;
            EXPECT_EQ(res.message.render(), "send failed not allowed > 3 messages in 1 day") << r.what;
        }
        EXPECT_EQ(u.sends, r.sends_after) << r.what;
        EXPECT_EQ(u.send_day, today) << r.what;
    }
}
