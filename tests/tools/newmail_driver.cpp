// Test driver of the new-mail check for the system tests: runs one check
// (or the list of a folder) for a user directory against a real POP3
// server, like one request would, and prints what came out.
//
//   newmail_driver DIR [name=value ...] COMMAND
//
// DIR holds the folders and "driver.state" (the user's counters kept from
// run to run). Names: slotN=host:port:user:password:del (N 0..5),
// cur=N, popall=1, upto=N (list), and the user's numbers max_download_msgs,
// max_download_kbytes, disk_quota, parent, accept, reject, autoadd;
// "set.NAME=VALUE" gives a setting; folder=N:NAME names a folder slot;
// rules=FILE reads the user's rules (one "rule" value of user.dat a line),
// which then file each downloaded message (Forward sends nothing here).
// COMMAND: check (the current slot, or every slot with popall=1),
// list (the rows of folder 0 as "subject|from|date|kbytes"),
// remote=POS (completes the stub at that position of folder 0).
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/tcp.h"
#include "mail/store/folder_index.h"
#include "mail/store/folder_ops.h"
#include "mail/session/mail_session.h"
#include "mail/newmail/newmail.h"
#include "mail/pop3/pop3.h"
#include "mail/newmail/rule_names.h"
#include "mail/newmail/rules.h"
#include "web/folders/list_blocks.h"
#include "web/page/template.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every configuration lookup ends here: the setting sink below searches this map at the time of
// the call, and a name not in it reads as an empty string.
std::map<std::string, std::string> settings;
user_settings u;
// Carries the counter between the state file and u.nextid. It starts at 1, which is what a first
// run without a state file uses.
int nextid = 1;
std::optional<std::string> upto;  // the request item of a list

// Empty fields are kept and there is always at least one element: "h:110:joe::0" gives five fields
// with the fourth empty, and an empty string gives one empty field. There is no escape for the
// separator, so a value cannot contain it.
std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out;
    std::string cur;
    for (char x : s) {
        if (x == c) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += x;
        }
    }
    out.push_back(cur);
    return out;
}

// With no state file the loop never runs and the initial values stay. Unknown names are skipped,
// and reading stops at the first pair whose value is not a number.
void load_state(const std::string& path) {
    std::ifstream in(path);
    std::string k;
    long v;
    while (in >> k >> v) {
        if (k == "nextid") nextid = static_cast<int>(v);
        if (k == "diskuse") u.diskuse = static_cast<int>(v);
        if (k == "msgs") u.msgs = static_cast<int>(v);
        if (k == "rejected") u.rejected = static_cast<int>(v);
    }
}

// Rewrites the whole file, using the same names load_state compares with. Only the end of main
// calls it, so a run that returns early leaves the previous counters in place.
void save_state(const std::string& path) {
    std::ofstream out(path);
    out << "nextid " << nextid << "\ndiskuse " << u.diskuse << "\nmsgs " << u.msgs << "\nrejected " << u.rejected
        << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: newmail_driver DIR [name=value ...] COMMAND\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string command = argv[argc - 1];
    settings["pop_timeout"] = "10";
    settings["mcache_kbytes"] = "10";
    u.max_download_msgs = 1000;
    u.max_download_kbytes = 100000;
    u.disk_quota = 0;
    u.page_size = 10;
    u.folders.names[0] = "Inbox";
    u.folders.names[1] = "Trash";
    u.folders.count = 2;
    u.folders.trash = 1;
    for (int i = 2; i < argc - 1; ++i) {
        std::string a = argv[i];
        std::size_t eq = a.find('=');
        if (eq == std::string::npos) continue;
        std::string k = a.substr(0, eq), v = a.substr(eq + 1);
        if (k.starts_with("set.")) {
            settings[k.substr(4)] = v;
        } else if (k.starts_with("slot") && k.size() == 5) {
            auto f = split(v, ':');
            if (f.size() < 5) return 2;
            pophost_slot& p = u.pop[static_cast<std::size_t>(k[4] - '0')];
            p.host = f[0];
            p.port = f[1];
            p.user = f[2];
            p.password.set(f[3]);
            p.del = std::atoi(f[4].c_str());
            if (k[4] == '0') settings["port"] = f[1];
        } else if (k == "upto") {
            upto = v;
        } else if (k == "cur") {
            u.pop_cur = std::atoi(v.c_str());
        } else if (k == "popall") {
            u.popall = std::atoi(v.c_str());
        } else if (k == "max_download_msgs") {
            u.max_download_msgs = std::atoi(v.c_str());
        } else if (k == "max_download_kbytes") {
            u.max_download_kbytes = std::atoi(v.c_str());
        } else if (k == "disk_quota") {
            u.disk_quota = std::atoi(v.c_str());
        } else if (k == "parent") {
            u.parent = v;
        } else if (k == "accept") {
            u.accept.push_back(v);
        } else if (k == "reject") {
            u.reject.push_back(v);
        } else if (k == "autoadd") {
            u.autoadd = std::atoi(v.c_str());
        } else if (k == "folder") {
            auto f = split(v, ':');
            if (f.size() != 2) return 2;
            add_folder(u.folders, f[0] + " " + f[1]);
        } else if (k == "rules") {
            std::ifstream in(v);
            std::string line;
            while (std::getline(in, line))
                if (!line.empty()) rule_parse(u.rules, line);
        }
    }
    const std::string state = dir + "/driver.state";
    load_state(state);
    lang_off();
    std::vector<std::string> infos;
    report_sinks sinks;
    sinks.error = [](const std::string& t) { std::cout << "error: " << t << "\n"; };
    sinks.pending_error = [](const std::string& t) { std::cout << "pending: " << t << "\n"; };
    sinks.debug = [](const std::string& t) {
        if (std::getenv("QB_DRIVER_DEBUG")) std::cerr << "debug: " << t << "\n";
    };
    sinks.setting = [](setting key) {
        const std::string_view n = setting_name(key);
        auto it = settings.find(std::string(n));
        return it == settings.end() ? std::string() : it->second;
    };
    report_install(sinks);
    // The request's side: infos collected, passwords from the command line (they open without a key),
    // outside text as it came.
    struct driver_request : mail_request {
        std::vector<std::string>* infos = nullptr;
        void info(const std::string& t) override { infos->push_back(t); }
        std::string html_escape(std::string_view t) override { return std::string(t); }
        pop_text pop_password(int s) override { return u.pop[static_cast<std::size_t>(s)].password.open("", ""); }
    } rq;
    rq.infos = &infos;
    mail_session ms;
    ms.request = &rq;
    ms.user = &u;
    ms.folder_cfg.user_dir = dir;
    u.nextid = nextid;
    rule_names_set([](std::string_view t) { return std::string(t); });
    if (u.rules.count > 0)
        ms.calls.do_rules = [&ms](int pos) {
            const rules_result r = do_rules(ms, pos, rule_env{});
            for (const send_text& t : r.errors) std::cout << "rules: " << t.render() << "\n";
        };

    int rc = 0;
    if (command == "check") {
        int opened = 0;
        if (u.popall) {
            const int keep = u.pop_cur;
            for (int s = 0; s < k_pop_slots; ++s) {
                if (!u.pop[static_cast<std::size_t>(s)].host) continue;
                u.pop_cur = s;
                if (pop_open(ms, s)) {
                    ++opened;
                    pop_read(ms);
                    pop_quit(ms, 0);
                }
            }
            u.pop_cur = keep;
        } else if (pop_open(ms, u.pop_cur)) {
            ++opened;
            pop_read(ms);
        }
        pop_quit(ms, 0);
        rc = opened ? 0 : 1;
        std::cout << "opened=" << opened << "\nnnew=" << ms.newmail.nnew << "\nnrej="
                  << ms.newmail.nrej << "\ndiskuse=" << u.diskuse << "\n";
        for (const auto& i : infos) std::cout << "info: " << i << "\n";
        if (u.rules.count > 0)
            std::cout << "rule_actions=" << std::count(ms.rule_log.begin(), ms.rule_log.end(), '\n') << "\n";
        for (const auto& r : u.recent)
            if (r) std::cout << "recent: " << *r << "\n";
    } else if (command == "list") {
        if (!fld_readxov(ms, 0, false)) return 1;
        tpl_host th;
        th.write = [](std::string_view s) { std::cout << s; };
        tpl_engine engine(th);
        list_env le;
        le.ms = &ms;
        le.tpl = &engine;
        le.program_url = "/q";
        le.token = "t";
        struct list_items : driver_request {
            std::optional<std::string> item(std::string_view n) override {
                if (n == "upto") return upto;
                return std::nullopt;
            }
        } lrq;
        lrq.infos = &infos;
        ms.request = &lrq;
        tpl_render_list(le, "%%list_m%%|%%h_subject%%|%%h_from_trim%%|%%h_date_trim%%|%%h_kbytes%%");
    } else if (command.starts_with("remote=")) {
        if (!fld_readxov(ms, 0, false)) return 1;
        int quota = 0;
        int pos = std::atoi(command.c_str() + 7);
        int ok = fetch_remote_body(ms, pos, quota);
        if (ok) fld_write(ms, 0);
        pop_quit(ms, 0);
        std::cout << "fetched=" << ok << "\nquota=" << quota << "\n";
        rc = ok ? 0 : 1;
    } else {
        return 2;
    }
    nextid = u.nextid;
    save_state(state);
    return rc;
}
