// Test tool: runs the POP3 session against a real server.
//
//   pop_probe HOST PORT USER PASSWORD [NAME=VALUE ...] [-delete ID]
//
// Logs in to that account (slot 0), lists the mailbox, optionally deletes
// the stored message with that unique id on the server, and ends with QUIT.
// Stdout: "open=R", then after a login "count=N" and "uid N ID" lines,
// "pending: TEXT" for every pending error. Debug lines (the send log
// included) go to stderr. NAME=VALUE pairs are settings.
#include <iostream>
#include <map>
#include <string>

#include "lib/lang.h"
#include "lib/report.h"
#include "mail/session/mail_session.h"
#include "mail/pop3/pop3.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: pop_probe HOST PORT USER PASSWORD [NAME=VALUE ...] [-delete ID]\n";
        return 2;
    }
    std::map<std::string, std::string> settings;
    std::string delete_id;
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-delete" && i + 1 < argc) {
            delete_id = argv[++i];
        } else if (auto eq = a.find('='); eq != std::string::npos) {
            settings[a.substr(0, eq)] = a.substr(eq + 1);
        }
    }
    settings["port"] = argv[2];
    lang_off();
    report_sinks s;
    s.debug = [](const std::string& t) { std::cerr << "debug: " << t << (t.ends_with('\n') ? "" : "\n"); };
    s.pending_error = [](const std::string& t) {
        std::string one = t;
        while (!one.empty() && (one.back() == '\n' || one.back() == '\r')) one.pop_back();
        std::cout << "pending: " << one << "\n";
    };
    s.log_word = [](std::string_view w) { return w == "send" || w.ends_with("_reply"); };
    s.setting = [&settings](setting key) {
        const std::string_view n = setting_name(key);
        auto it = settings.find(std::string(n));
        return it == settings.end() ? std::string() : it->second;
    };
    report_install(s);

    user_settings u;
    u.pop[0].host = argv[1];
    u.pop[0].user = argv[3];
    u.pop[0].password.set(argv[4]);
    u.pop[0].port = argv[2];
    // The password comes from the command line, so it opens without a key.
    struct probe_request : mail_request {
        user_settings* u = nullptr;
        pop_text pop_password(int slot) override {
            return slot == 0 ? pop_text(u->pop[0].password.open("", "")) : std::nullopt;
        }
    } rq;
    rq.u = &u;
    mail_session ms;
    ms.request = &rq;
    ms.user = &u;

    int open = pop_open(ms, 0);
    std::cout << "open=" << open << "\n";
    if (open == 1) {
        int count = pop_stat(ms);
        std::cout << "count=" << count << "\n";
        for (int n = 1; n <= count && n <= pop_uidl_max; ++n)
            if (ms.pop.conn.uidl[static_cast<std::size_t>(n)])
                std::cout << "uid " << n << " " << *ms.pop.conn.uidl[static_cast<std::size_t>(n)] << "\n";
        if (!delete_id.empty()) {
            pop_delete_item(ms, pop_item_ref{"1", delete_id, argv[1], argv[3]});
            std::cout << "dele_sent=" << ms.pop.conn.dele_sent << "\n";
        }
    }
    pop_quit(ms, 0);
    return 0;
}
