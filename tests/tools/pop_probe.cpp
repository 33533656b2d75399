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
#include "mail/pop3.h"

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
    s.setting = [&settings](std::string_view n) {
        auto it = settings.find(std::string(n));
        return it == settings.end() ? std::string() : it->second;
    };
    report_install(s);

    pop_account account{argv[1], argv[3], argv[4], argv[2]};
    pop_hooks h;
    h.account = [&account](int slot) { return slot == 0 ? account : pop_account{}; };
    pop_install(h);

    int open = pop_open(0);
    std::cout << "open=" << open << "\n";
    if (open == 1) {
        int count = pop_stat();
        std::cout << "count=" << count << "\n";
        for (int n = 1; n <= count && n <= pop_uidl_max; ++n)
            if (pop_conn.uidl[static_cast<std::size_t>(n)])
                std::cout << "uid " << n << " " << *pop_conn.uidl[static_cast<std::size_t>(n)] << "\n";
        if (!delete_id.empty()) {
            pop_delete_item(pop_item_ref{"1", delete_id, argv[1], argv[3]});
            std::cout << "dele_sent=" << pop_conn.dele_sent << "\n";
        }
    }
    pop_quit(0);
    return 0;
}
