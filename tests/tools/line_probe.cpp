// Test tool: drives the reply-line reader against a real server.
//
//   line_probe HOST PORT < script
//
// Script lines: "> TEXT" sends TEXT and CRLF through the checked command
// writer; "<" reads one line (printed "L:" line); "<<" reads a reply,
// multi-line replies to their last line (printed "R:" line); "<." reads
// lines up to the end line "." (each printed "L:" line). A failed read
// prints "FAIL" and ends the run with status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "lib/lang.h"
#include "lib/report.h"
#include "lib/tcp.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: line_probe HOST PORT < script\n";
        return 2;
    }
    lang_off();
    report_sinks s;
    s.debug = [](const std::string& t) { std::cerr << "debug: " << t << "\n"; };
    s.pending_error = [](const std::string& t) { std::cerr << "pending: " << t; };
    report_install(s);

    std::string host = argv[1];
    int lookup_failed = 0;
    line_reader rs;
    rs.sock = tcp_connect(host, std::atoi(argv[2]), lookup_failed);
    if (rs.sock < 0) {
        std::cerr << "connect failed: " << tcp_strerror() << "\n";
        return 1;
    }
    std::string cmd;
    while (std::getline(std::cin, cmd)) {
        if (cmd.rfind("> ", 0) == 0) {
            if (tcp_command(rs, "%s\r\n", cmd.substr(2)) != 1) std::cout << "REFUSED\n";
        } else if (cmd == "<" || cmd == "<.") {
            do {
                if (rs.readln() != 1) {
                    std::cout << "FAIL\n";
                    return 1;
                }
                std::cout << "L:" << rs.line << "\n";
            } while (cmd == "<." && rs.line != ".");
        } else if (cmd == "<<") {
            if (rs.readln_reply() != 1) {
                std::cout << "FAIL\n";
                return 1;
            }
            std::cout << "R:" << rs.line << "\n";
        }
    }
    ::close(rs.sock);
    return 0;
}
