// Test driver of the outgoing mail engine for the system tests: sends one
// message described in a file to a real SMTP server and prints the outcome.
//
//   smtp_send_driver DESC
//
// DESC holds one "name<TAB>value" per line; in a value "\n", "\r", "\t",
// "\\" and "\xHH" stand for those bytes. Names: host, port, auth (1: AUTH
// LOGIN), auth_user, auth_password, helo, from, login, mailbox, domain,
// real_name, remote_addr, to, cc, bcc, autocc, subject, priority,
// send_date, content_type, add_br, line_break, message, html (present:
// an HTML part), editor, addsig, sig, body_add_form, copy (the sent-copy
// path), upload (path|client name|type, repeatable), max_attach_kb,
// forward (a stored message file whose named parts are forwarded), and
// the settings fix_from, no_sender, poplist_reply, no_wrap_to,
// hide_x_mailer, hide_ip, no_quoted_printable, valid_to, body_add,
// template_dir, max_sends, wrap, advert, timezone; "set.NAME"
// gives a configuration setting (pop_timeout, log).
//
// Output lines: "status N", "message TEXT", "note TEXT" (each), "error_var
// TEXT", "h_to TEXT", "sends N", "copy PATH LINES ATTACHMENTS", "reply
// LINE" (each).
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "mail/smtp/outgoing.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string unescape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out += v[i];
            continue;
        }
        char c = v[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x' && i + 2 < v.size()) {
            out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out(1);
    for (char x : s) {
        if (x == c)
            out.emplace_back();
        else
            out.back() += x;
    }
    return out;
}

// A boundary stack good enough for the forwarded test message.
struct boundaries {
    std::vector<std::string> stack;
    void add(std::string_view l) {
        std::size_t at = l.find("boundary=");
        if (at == std::string_view::npos) return;
        std::string_view v = l.substr(at + 9);
        if (!v.empty() && v[0] == '"') {
            v.remove_prefix(1);
            v = v.substr(0, v.find('"'));
        } else {
            v = v.substr(0, v.find_first_of("; \t"));
        }
        stack.push_back("--" + std::string(v));
    }
    bool check(std::string_view l) const {
        for (const std::string& b : stack)
            if (l.starts_with(b)) return true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: smtp_send_driver DESC\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::multimap<std::string, std::string> desc;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        desc.emplace(line.substr(0, tab), unescape(line.substr(tab + 1)));
    }
    auto get = [&](const std::string& k, const std::string& d = "") {
        auto it = desc.find(k);
        return it == desc.end() ? d : it->second;
    };
    auto flag = [&](const std::string& k) { return get(k) == "1"; };

    std::map<std::string, std::string> settings;
    for (const auto& [k, v] : desc)
        if (k.starts_with("set.")) settings[k.substr(4)] = v;
    lang_off();
    report_sinks sinks;
    sinks.setting = [&settings](setting key) {
        const std::string_view n = setting_name(key);
        auto it = settings.find(std::string(n));
        return it == settings.end() ? std::string() : it->second;
    };
    sinks.log_word = [&settings](std::string_view w) {
        return settings["log"].find(std::string(w)) != std::string::npos;
    };
    sinks.debug = [](const std::string& t) { std::cerr << "debug: " << t << "\n"; };
    sinks.error = [](const std::string& t) { std::cerr << "error: " << t << "\n"; };
    sinks.pending_error = [](const std::string& t) { std::cerr << "pending: " << t << "\n"; };
    report_install(sinks);
    smtp_target t;
    t.host = get("host", "127.0.0.1");
    t.port = std::stoi(get("port", "25"));
    t.helo_domain = get("helo", get("domain", "mail.example"));
    t.auth = flag("auth");
    t.auth_user = get("auth_user");
    t.auth_password = get("auth_password");

    outgoing_settings s;
    s.fix_from = flag("fix_from");
    s.no_sender = flag("no_sender");
    s.poplist_reply = flag("poplist_reply");
    s.no_wrap_to = flag("no_wrap_to");
    s.hide_x_mailer = flag("hide_x_mailer");
    s.hide_ip = flag("hide_ip");
    s.no_quoted_printable = flag("no_quoted_printable");
    s.valid_to = get("valid_to");
    s.body_add = get("body_add");
    s.template_dir = get("template_dir");
    s.max_sends = std::stol(get("max_sends", "500"));
    s.wrap_width = std::stoi(get("wrap", "75"));
    s.advert = get("advert");
    s.timezone = get("timezone");

    outgoing_message m;
    m.sender.from_address = get("from", "bob@mail.example");
    m.sender.login_address = get("login", m.sender.from_address);
    m.sender.mailbox = get("mailbox", "bob");
    m.sender.mail_domain = get("domain", "mail.example");
    m.sender.real_name = get("real_name");
    m.sender.remote_addr = get("remote_addr", "192.0.2.1");
    m.to = get("to");
    m.cc = get("cc");
    m.bcc = get("bcc");
    m.autocc = flag("autocc");
    m.subject = get("subject");
    m.priority = get("priority");
    m.send_date = get("send_date");
    m.content_type = get("content_type");
    m.add_br = flag("add_br");
    m.line_break = get("line_break", "<br>");
    m.message = get("message");
    if (desc.count("html")) m.message_html = get("html");
    m.html_editor = flag("editor");
    m.addsig = flag("addsig");
    m.sig = get("sig");
    m.body_add_form = get("body_add_form");
    m.copy_path = get("copy");
    m.max_attach_kb = std::stoi(get("max_attach_kb", "0"));
    int slot = 0;
    auto range = desc.equal_range("upload");
    for (auto it = range.first; it != range.second; ++it) {
        std::vector<std::string> p = split(it->second, '|');
        p.resize(3);
        m.uploads.push_back({slot++, p[0], p[1], p[2]});
    }
    std::vector<std::string> fwd_lines;
    std::size_t fwd_pos = 0;
    boundaries fwd_b;
    if (desc.count("forward")) {
        std::ifstream f(get("forward"), std::ios::binary);
        std::string l;
        while (std::getline(f, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            fwd_lines.push_back(l);
        }
        forward_source src;
        src.next_line = [&]() -> std::optional<std::string> {
            if (fwd_pos >= fwd_lines.size()) return std::nullopt;
            return fwd_lines[fwd_pos++];
        };
        src.boundary_add = [&](std::string_view l) { fwd_b.add(l); };
        src.boundary_check = [&](std::string_view l) { return fwd_b.check(l); };
        src.boundary_seen = [&] { return !fwd_b.stack.empty(); };
        m.forward = src;
    }

    send_result r = send_mail(m, s, t);

    auto one_line = [](std::string text) {
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        return text;
    };
    std::cout << "status " << static_cast<int>(r.status) << "\n";
    std::cout << "message " << one_line(r.message.render()) << "\n";
    for (const send_text& n : r.notes) std::cout << "note " << one_line(n.render()) << "\n";
    std::cout << "error_var " << r.error_var << "\n";
    std::cout << "h_to " << one_line(r.h_to) << "\n";
    std::cout << "sends " << r.counter.sends << "\n";
    if (r.copy) std::cout << "copy " << r.copy->path << " " << r.copy->lines << " " << r.copy->attachments << "\n";
    for (const std::string& l : r.replies) std::cout << "reply " << l << "\n";
    return r.ok() ? 0 : 1;
}
