// A scripted SMTP server for the send tests: answers one connection on a
// loopback port by a small rule set (greeting lines, EHLO lines, AUTH
// LOGIN, a reply per RCPT address, the DATA end reply), records every
// command line and the DATA bytes, and can send its replies a byte at a
// time or drop the connection in the middle of DATA.
#pragma once

#include "lib/codecs.h"
#include "tests/unit/lib/scripted_peer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct smtp_rules {
    std::vector<std::string> greeting = {"220 smtp.test ready"};
    std::vector<std::string> ehlo = {"250-smtp.test", "250-AUTH LOGIN PLAIN", "250 HELP"};
    std::string helo = "250 smtp.test";
    std::string mail = "250 ok";
    std::function<std::string(const std::string& address)> rcpt = [](const std::string&) { return "250 ok"; };
    std::string data = "354 go ahead";
    std::string data_end = "250 queued";
    std::string quit = "221 bye";
    std::string auth_user = "smtpuser";       // AUTH LOGIN answers accepted
    std::string auth_password = "smtp-secret";
    bool bytewise = false;                    // replies one byte at a time
    long drop_after_data_bytes = -1;          // close after this many DATA bytes
    std::function<void()> on_data;            // runs when DATA comes, before its reply
};

struct smtp_record {
    std::vector<std::string> commands;  // command lines without CRLF (AUTH answers included)
    std::string data;                   // the DATA bytes as received (still dot-stuffed), "." line excluded
    bool data_done = false;
};

class smtp_peer {
public:
    explicit smtp_peer(smtp_rules rules)
        : rules_(std::make_shared<smtp_rules>(std::move(rules))),
          rec_(std::make_shared<smtp_record>()),
          peer_([r = rules_, rec = rec_](peer_conn& c) { serve(*r, *rec, c); }) {}
    int port() const { return peer_.port(); }
    const smtp_record& join() {
        peer_.join();
        return *rec_;
    }

private:
    static std::string chomp(std::string l) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return l;
    }
    static void say(const smtp_rules& r, peer_conn& c, const std::string& line) {
        if (r.bytewise)
            c.send_bytewise(line + "\r\n", 0);
        else
            c.send(line + "\r\n");
    }
    static void serve(const smtp_rules& r, smtp_record& rec, peer_conn& c) {
        // The greeting comes in pieces when it has several lines.
        for (const std::string& g : r.greeting) say(r, c, g);
        for (;;) {
            std::string raw = c.read_line();
            if (raw.empty()) return;
            std::string line = chomp(raw);
            rec.commands.push_back(line);
            std::string lower = line;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.starts_with("ehlo")) {
                for (const std::string& e : r.ehlo) say(r, c, e);
            } else if (lower.starts_with("helo")) {
                say(r, c, r.helo);
            } else if (lower == "auth login") {
                say(r, c, "334 VXNlciBOYW1lAA==");  // "User Name"
                std::string u = chomp(c.read_line());
                rec.commands.push_back(u);
                say(r, c, "334 UGFzc3dvcmQ6");
                std::string p = chomp(c.read_line());
                rec.commands.push_back(p);
                bool ok = b64_decode_str(u) == r.auth_user && b64_decode_str(p) == r.auth_password;
                say(r, c, ok ? "235 authenticated" : "535 bad credentials");
            } else if (lower.starts_with("mail from:")) {
                say(r, c, r.mail);
            } else if (lower.starts_with("rcpt to:")) {
                std::string a = line.substr(8);
                if (a.size() >= 2 && a.front() == '<' && a.back() == '>') a = a.substr(1, a.size() - 2);
                say(r, c, r.rcpt(a));
            } else if (lower == "data") {
                if (r.on_data) r.on_data();
                say(r, c, r.data);
                if (r.data.starts_with("3") && !read_data(r, rec, c)) return;
                if (rec.data_done) say(r, c, r.data_end);
            } else if (lower == "quit") {
                say(r, c, r.quit);
                return;
            } else {
                say(r, c, "500 what");
            }
        }
    }
    // Reads DATA up to the "." line; false when the connection was dropped.
    static bool read_data(const smtp_rules& r, smtp_record& rec, peer_conn& c) {
        for (;;) {
            std::string raw = c.read_line(5000);
            if (raw.empty()) return false;
            if (raw == ".\r\n") {
                rec.data_done = true;
                return true;
            }
            rec.data += raw;
            if (r.drop_after_data_bytes >= 0 && static_cast<long>(rec.data.size()) > r.drop_after_data_bytes) {
                ::shutdown(c.fd, SHUT_RDWR);
                return false;
            }
        }
    }

    std::shared_ptr<smtp_rules> rules_;
    std::shared_ptr<smtp_record> rec_;
    scripted_peer peer_;
};

// The CRLF-separated lines of received text (a last line without CRLF kept).
inline std::vector<std::string> lines_of(const std::string& data) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(data.substr(start));
            break;
        }
        out.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    return out;
}
