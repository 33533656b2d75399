#include "mail/pop3/pop3.h"

#include "lib/checks.h"
#include "lib/decimal.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/tcp.h"
#include "mail/pop3/pop3_engine.h"
#include "mail/pop3/pop3_names.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

namespace {


constexpr const char* nouidl_warning = "WARNING: you should use a pop server that supports UIDL";
constexpr const char* bad_uidl_text = "Bad UIDL line";

std::string tr(const char* key) { return lang_get(key); }

void pending(pop3_engine& ms, const std::string& text) { ms.rq().pending_error(text); }

long setting_number(pop3_engine& ms, ::setting key) {
    return dec_long(ms.setting(key));
}

bool setting_bool(pop3_engine& ms, ::setting key) {
    std::string v = ms.setting(key);
    return v == "1" || ascii_casecmp(v, "true") == 0;
}

// Outside text (user names, host names, server replies) inside a message:
// kept on one line and escaped for the page.
std::string outside(pop3_engine& ms, std::string_view text) {
    std::string one_line = line_value_clean(text);
    return ms.rq().html_escape(one_line);
}

// Outside text inside a debug line: kept on one line.
std::string logv(std::string_view text) { return line_value_clean(text); }

pop_account account(pop3_engine& ms, int slot) {
    if (slot < 0 || slot >= k_pop_slots) return {};
    const pophost_slot& p = ms.settings_of_user().pop[static_cast<std::size_t>(slot)];
    return pop_account{p.host, p.user, std::nullopt, p.port};
}

void set_current_slot(pop3_engine& ms, int slot) { ms.settings_of_user().pop_cur = slot; }

bool has_text(const pop_text& t) { return t && !t->empty(); }

const std::string& login_name(pop3_engine& ms) { return ms.login_name; }

void pause_seconds(pop3_engine& ms, int seconds) {
    if (seconds <= 0) return;
    if (ms.calls.sleep)
        ms.calls.sleep(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void reply_debug(pop3_engine& ms, std::string_view word) {
    if (report_log_word(word)) report_debugf("<- %s", logv(ms.pop.reader.line).c_str());
}

// The per-connection state after the connection has gone.
void session_forget(pop3_engine& ms) {
    ms.pop.reader.clear_pending();
    ms.pop.reader.write_failed = false;
    pop_stat_reset(ms);
    ms.pop.conn.dele_sent = false;
    ms.pop.conn.logged_in = false;
    ms.pop.conn.header_pass_pos = 0;
    ms.pop.conn.open_slot = -1;
}

// Drops the connection without QUIT (nothing was said on it yet).
void drop_connection(pop3_engine& ms) {
    if (ms.pop.reader.sock != -1) ::close(ms.pop.reader.sock);
    ms.pop.reader.sock = -1;
    session_forget(ms);
}

// pop_host_allowed with the refusal told to the user.
bool host_allowed(pop3_engine& ms, const std::string& host) {
    const bool ok = pop_host_allowed(ms, host);
    if (!ok) pending(ms, format_string(tr("Invalid POP host %s\n").c_str(), outside(ms, host).c_str()));
    return ok;
}

// Connects the session's reader to host:port. lookup_failed tells the
// caller which message applies.
bool connect_to(pop3_engine& ms, const std::string& host, int port, int& lookup_failed) {
    return ms.pop.reader.connect(host, port, lookup_failed);
}

// connect_to for a session's first connection; a failure leaves the
// pending message for the user and the error in the debug log.
bool connect_or_report(pop3_engine& ms, const std::string& host, int port) {
    int lookup_failed = 0;
    if (connect_to(ms, host, port, lookup_failed)) return true;
    if (lookup_failed)
        pending(ms, format_string(tr("DNS lookup for POP host %s failed").c_str(), outside(ms, host).c_str()));
    else
        pending(ms, format_string(tr("Cannot connect to POP host %s:%d").c_str(), outside(ms, host).c_str(), port));
    report_debugf("Cannot connect to POP host %s Error: %d:%s", logv(host).c_str(), lookup_failed,
                  tcp_strerror().c_str());
    return false;
}

bool credentials_ok(const pop_text& user, const pop_text& password) {
    return (!user || protocol_value_ok(*user)) && (!password || protocol_value_ok(*password));
}

// USER and PASS on the connection; the reply line stays in ms.pop.reader.line.
enum class pass_result { accepted, refused, no_answer };

pass_result user_pass(pop3_engine& ms, const std::string& user, const std::string& password, int delay, bool& user_refused) {
    user_refused = false;
    ms.pop.reader.drain();
    if (!tcp_command(ms.pop.reader, "user %s\r\n", user) || !pop_reply_ok(ms)) {
        user_refused = true;
        return pass_result::refused;
    }
    // The password is checked for CR, LF and NUL before the call and sent
    // by the writer that keeps it out of the send log and the transcript.
    if (!tcp_printf_secret(ms.pop.reader, "pass %s\r\n", password.c_str())) {
        ms.pop.reader.line.clear();
        return pass_result::no_answer;
    }
    if (delay > 0) {
        report_debugf("++ adding delay of %d secs", delay);
        pause_seconds(ms, delay);
    }
    if (!ms.pop.reader.readln()) return pass_result::no_answer;
    return pop_ok(ms.pop.reader.line) ? pass_result::accepted : pass_result::refused;
}

// A "-" reply that turns the user and password down, not one that names a passing cause: a mailbox in
// use by another session ("[IN-USE]") or a fault of the server ("[SYS/TEMP]", "[SYS/PERM]").
bool credentials_refused(std::string_view reply) {
    if (!reply.starts_with("-")) return false;
    const std::size_t code = reply.find('[');
    if (code == std::string_view::npos || code > reply.find_first_not_of("-ERRerr ")) return true;
    const std::string_view rest = reply.substr(code);
    return !rest.starts_with("[IN-USE]") && !rest.starts_with("[SYS/");
}

int login_failed(pop3_engine& ms, const std::string& host, int port, const pop_text& user, const pop_text& password) {
    // A refusal, not a server that stopped answering: the slot's credentials were sent and turned down.
    if (credentials_refused(ms.pop.reader.line)) ms.pop.refused_slot = ms.pop.conn.open_slot;
    ms.rq().logged_out();
    bool query = ms.query_mode;
    if (!setting_bool(ms, setting::hide_host) && !query)
        pending(ms, format_string(tr("W10: Cannot login to host (%s:%d) \n").c_str(), outside(ms, host).c_str(), port));
    if (user)
        pending(ms, format_string(tr("W11: User or Password incorrect for %s (%s)\n").c_str(), outside(ms, *user).c_str(),
                       outside(ms, ms.pop.reader.line).c_str()));
    else
        pending(ms, tr("User or Password incorrect and NULL"));
    if (!has_text(password)) pending(ms, "Zero length password");
    return 0;
}

std::string strip_white(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// The value of a header line for a lower-case prefix ending in ':': the
// text one character after the prefix (normally the blank after the colon).
bool header_value(std::string_view line, std::string_view prefix, std::string& out) {
    std::string_view head = line.substr(0, std::min(line.size(), pop_header_field_max));
    if (head.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(head[i])) != prefix[i]) return false;
    std::size_t from = prefix.size() + 1;
    out = from < line.size() ? std::string(line.substr(from, pop_header_field_max)) : std::string();
    return true;
}

// Splits at blanks and TABs.
std::vector<std::string_view> words(std::string_view line, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        i = line.find_first_not_of(separators, i);
        if (i == std::string_view::npos) break;
        std::size_t end = line.find_first_of(separators, i);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// Reads and drops the rest of a listing up to its "." line.
void skip_to_dot(pop3_engine& ms) {
    while (ms.pop.reader.readln())
        if (ms.pop.reader.line == ".") return;
}

}  // namespace

int pop_ok(std::string_view line) { return !line.empty() && line[0] == '+'; }

int pop_reply_ok(pop3_engine& ms) {
    if (!ms.pop.reader.readln()) return 0;
    return pop_ok(ms.pop.reader.line);
}

int pop_quit(pop3_engine& ms, int pass) {
    if (ms.pop.reader.sock == -1) {
        session_forget(ms);
        return pass;
    }
    report_debug("Pop quit and close\n");
    if (tcp_command(ms.pop.reader, "quit\r\n")) {
        ms.pop.reader.readln();
        if (!ms.pop.reader.line.empty() && !pop_ok(ms.pop.reader.line))
            report_debugf("pop_close: Invalid response to quit: %s\n", logv(ms.pop.reader.line).c_str());
        report_debugf("pop_close: sk=%d\n", ms.pop.reader.sock);
        if (ms.pop.reader.sock != -1) ::close(ms.pop.reader.sock);
        report_debug("pop_close: closed socket\n");
    } else if (ms.pop.reader.sock != -1) {
        ::close(ms.pop.reader.sock);
    }
    ms.pop.reader.sock = -1;
    session_forget(ms);
    report_debug("pop_close: done\n");
    return pass;
}

int pop_open(pop3_engine& ms, int slot) {
    const int retries_setting = static_cast<int>(setting_number(ms, setting::pop_retry));
    const int delay = static_cast<int>(setting_number(ms, setting::pop_delay));
    ms.pop.refused_slot = -1;
    if (ms.pop.reader.sock != -1 && slot == ms.pop.conn.open_slot && ms.pop.conn.logged_in) {
        report_debug("Pop already open\n");
        return 1;
    }
    // Whatever the connection holds now (another slot, a refused login, the
    // child check) is ended first: its DELEs are committed by the QUIT.
    if (ms.pop.reader.sock != -1) pop_quit(ms, 0);

    ms.pop.conn.open_slot = slot;
    std::string host = pophost_name(ms, slot);
    int port = pop_port(ms, slot);
    report_debugf("Open socket to %s:%d\n", logv(host).c_str(), port);
    if (!host_allowed(ms, host)) return 0;

    // The account whose user and password go out: the slot's, or slot 0's
    // when the slot has no POP user.
    pop_account acct = account(ms, slot);
    const bool fallback = !has_text(acct.user);
    pop_account used = fallback ? account(ms, 0) : acct;
    used.password = ms.rq().pop_password(fallback ? 0 : slot);
    if (!credentials_ok(used.user, used.password)) {
        report_debug("pop_open: user or password holds CR, LF or NUL; nothing sent\n");
        ms.pop.reader.line.clear();
        return login_failed(ms, host, port, used.user, used.password);
    }

    if (!connect_or_report(ms, host, port)) return 0;
    if (!ms.rq().token_loads()) {
        pending(ms, "Username or password failed\n");
        return 0;
    }
    if (fallback) {
        ms.pop.conn.open_slot = 0;
        set_current_slot(ms, 0);
        if (!has_text(used.user)) {
            report_debugf("pop_open: No username for pophost %d and no pophost[0] setting", slot);
            pending(ms, "Username or password failed - pophost settings invalid");
            return 0;
        }
        report_debugf("pop_open: No username for pophost %d reverting to %s", 0, logv(*used.user).c_str());
        // Slot 0's user and password go only to slot 0's host.
        drop_connection(ms);
        ms.pop.conn.open_slot = 0;
        host = pophost_name(ms, 0);
        port = pop_port(ms, 0);
        report_debugf("Open socket to %s:%d\n", logv(host).c_str(), port);
        if (!host_allowed(ms, host)) return 0;
        if (!connect_or_report(ms, host, port)) return 0;
    }
    const std::string user = *used.user;
    const std::string password = used.password.value_or("");
    const std::string busy = ms.setting(setting::pop_busy);
    const int open_slot = ms.pop.conn.open_slot;
    int retries = std::max(0, retries_setting);

    for (;;) {
        bool retry = false;
        if (!ms.pop.reader.readln()) {
            pending(ms, tr("W12: No initial response from POP host"));
            retry = true;
        } else {
            bool user_refused = false;
            pass_result r = user_pass(ms, user, password, delay, user_refused);
            if (r == pass_result::accepted) {
                ms.pop.conn.logged_in = true;
                return 1;
            }
            if (user_refused || r == pass_result::no_answer || ms.pop.reader.line.empty())
                retry = true;
            else
                retry = !busy.empty() && ms.pop.reader.line.find(busy) != std::string::npos;
        }
        if (!retry || retries <= 0) return login_failed(ms, host, port, used.user, used.password);
        --retries;
        std::string reply = ms.pop.reader.line;
        report_debugf("pop connection failed for %s (%s) retrying...\n", logv(login_name(ms)).c_str(),
                      logv(reply).c_str());
        pop_quit(ms, 0);
        pause_seconds(ms, pop_retry_pause_seconds);
        ms.pop.conn.open_slot = open_slot;
        int lookup_failed = 0;
        if (!connect_to(ms, host, port, lookup_failed)) {
            if (lookup_failed)
                pending(ms, format_string(tr("DNS lookup for POP host %s failed").c_str(), outside(ms, host).c_str()));
            else
                pending(ms, format_string(tr("Cannot connect to POP host %s\n").c_str(), outside(ms, host).c_str()));
            report_debugf("Can't connect to POP host %s Error: %d:%s", logv(host).c_str(), lookup_failed,
                          tcp_strerror().c_str());
            return 0;
        }
    }
}

int pop_open_check(pop3_engine& ms, const pop_text& user, std::string_view password, std::string_view host_text) {
    const int delay = static_cast<int>(setting_number(ms, setting::pop_delay));
    std::string host(host_text);
    if (!user) {
        if (!host.empty()) report_debugf("Null username for pop_open_check of domain %s", logv(host).c_str());
        return 0;
    }
    if (ms.pop.reader.sock != -1) pop_quit(ms, 0);
    report_debugf("Open socket to %s:%d\n", logv(host).c_str(), pop_check_port);
    if (!host_allowed(ms, host)) return 0;
    pop_text pass = std::string(password);
    if (!credentials_ok(user, pass)) {
        report_debug("pop_open_check: user or password holds CR, LF or NUL; nothing sent\n");
        ms.pop.reader.line.clear();
        pending(ms, format_string(tr("W11: User or Password incorrect for %s (%s)\n").c_str(), outside(ms, *user).c_str(), ""));
        return 0;
    }
    int lookup_failed = 0;
    if (!connect_to(ms, host, pop_check_port, lookup_failed)) {
        if (lookup_failed)
            pending(ms, format_string(tr("DNS lookup for POP host %s failed").c_str(), outside(ms, host).c_str()));
        else
            pending(ms, format_string(tr("Cannot connect to POP host %s Error: %d,%s").c_str(), outside(ms, host).c_str(), lookup_failed,
                           tcp_strerror().c_str()));
        return 0;
    }
    // The child's connection never counts as a slot's.
    ms.pop.conn.open_slot = -1;
    if (!ms.pop.reader.readln()) {
        report_debug("pop_open_check: No initial response from POP host");
        return 0;
    }
    bool user_refused = false;
    return user_pass(ms, *user, *pass, delay, user_refused) == pass_result::accepted ? 1 : 0;
}

void pop_stat_reset(pop3_engine& ms) {
    ms.pop.conn.listing_done = false;
    ms.pop.conn.count = 0;
    ms.pop.conn.stat_empty = false;
}

int pop_stat(pop3_engine& ms) {
    if (ms.pop.conn.listing_done) return ms.pop.conn.count;
    ms.pop.conn.listing_done = true;
    ms.pop.conn.count = 0;
    ms.pop.conn.stat_empty = false;
    if (!tcp_command(ms.pop.reader, "stat\r\n") || !ms.pop.reader.readln()) return 0;
    reply_debug(ms, "stat_reply");
    if (!pop_ok(ms.pop.reader.line)) return 0;
    const std::string& stat = ms.pop.reader.line;
    ms.pop.conn.count = stat.size() > 4 ? dec_int_wrapped(std::string_view(stat).substr(4)) : 0;
    if (ms.pop.conn.count < 0) ms.pop.conn.count = 0;
    if (ms.pop.conn.count == 0) {
        ms.pop.conn.stat_empty = true;
        return 0;
    }

    if (!tcp_command(ms.pop.reader, "uidl\r\n") || !ms.pop.reader.readln()) {
        ms.pop.conn.count = 0;
        return 0;
    }
    if (!pop_ok(ms.pop.reader.line)) {
        ms.rq().set_var("nouidl", nouidl_warning);
        if (!get_mid(ms, ms.pop.conn.count)) ms.pop.conn.count = 0;
        return ms.pop.conn.count;
    }
    std::unordered_map<std::string, int> first_seen;
    while (ms.pop.reader.readln()) {
        const std::string line = ms.pop.reader.line;
        if (line == ".") break;
        reply_debug(ms, "uidl_reply");
        std::vector<std::string_view> w = words(line, " \t");
        long n = w.empty() ? 0 : dec_long(w[0]);
        // An empty line or a number beyond the table ends the entering;
        // the rest of the listing is read so later replies stay in step.
        if (w.empty() || n > pop_uidl_max) {
            skip_to_dot(ms);
            break;
        }
        if (n < 1) continue;
        const int msg = static_cast<int>(n);
        if (w.size() < 2) {
            ms.pop.conn.uidl[msg] = bad_uidl_text;
            report_error(format_string(tr("E8: Bad uidl line in message %d\n").c_str(), msg));
            continue;
        }
        std::string id(w[1]);
        ms.pop.conn.uidl[msg] = id;
        auto [it, fresh] = first_seen.try_emplace(id, msg);
        if (!fresh) {
            if (it->second < msg)
                report_debug(format_string(tr("Faulty POP: Duplicate uidl msgs %d,%d,%s").c_str(), it->second, msg, logv(id).c_str()));
            else
                it->second = msg;
        }
    }
    return ms.pop.conn.count;
}

std::string& mid_sanitize(std::string& text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '@') c = '_';
    return text;
}

int get_mid(pop3_engine& ms, int count) {
    if (count <= 0) return 1;
    const int last = std::min(count, pop_uidl_max);
    for (int n = 1; n <= last; ++n) {
        if (!tcp_command(ms.pop.reader, "top %d 0\r\n", n) || !ms.pop.reader.readln()) {
            report_debugf("get_mid: top %d failed", n);
            return 0;
        }
        reply_debug(ms, "top_reply");
        if (!pop_ok(ms.pop.reader.line)) return 1;
        std::string msgid, date, value;
        bool first = true;
        while (ms.pop.reader.readln()) {
            const std::string& line = ms.pop.reader.line;
            if (line == ".") break;
            if (first && line.starts_with("-ERR")) {
                report_debugf("get_mid: top %d failed", n);
                return 0;
            }
            first = false;
            if (header_value(line, "message-id:", value))
                msgid = value;
            else if (header_value(line, "date:", value))
                date = value;
        }
        std::string id = msgid;
        if (id.empty()) {
            report_debug("Message had no msgid or uidl, you should upgrade your pop server\n");
            id = strip_white(date);
        }
        ms.pop.conn.uidl[n] = mid_sanitize(id);
    }
    return 1;
}

void pop_header_pass_set(pop3_engine& ms, int n) { ms.pop.conn.header_pass_pos = std::max(0, n); }

int uidl_find(pop3_engine& ms, std::string_view id) {
    int last = std::min(ms.pop.conn.count, pop_uidl_max);
    if (ms.pop.conn.header_pass_pos > 0) last = std::min(last, ms.pop.conn.header_pass_pos);
    for (int n = 1; n <= last; ++n)
        if (ms.pop.conn.uidl[n] && *ms.pop.conn.uidl[n] == id) return n;
    return -1;
}

int pop_list_size(pop3_engine& ms, int n) {
    if (!tcp_command(ms.pop.reader, "list %d\r\n", n) || !ms.pop.reader.readln()) return -1;
    reply_debug(ms, "list_reply");
    if (!pop_ok(ms.pop.reader.line)) return -1;
    std::vector<std::string_view> w = words(ms.pop.reader.line, " ");
    if (w.size() < 3) return -1;
    const dec_read third = dec_scan(w[2]);
    const long size = third.value;
    if (third.used == 0) return -1;
    report_debugf("Size %d %d\n", n, static_cast<int>(size));
    return static_cast<int>(size);
}

void pop_delete_item(pop3_engine& ms, int position) {
    if (position < 0 || position >= fld_cur(ms).count()) return;
    const index_rec& r = fld_rec_at(ms, position);
    pop_delete_item(ms, pop_item_ref{r[fi_remote], r[fi_uidl], r[fi_pophost], r[fi_popuser]});
}

bool pop_delete_item(pop3_engine& ms, const pop_item_ref& item, bool missing_noted) {
    if (!item.remote.starts_with("1")) return true;
    const std::string& id = item.uidl;
    if (!ms.rq().token_loads()) return false;
    int slot = pophost_slot_find(ms, item.pophost, item.popuser);
    const std::string not_found = tr("Message not found on pop server (%s) maybe it has been deleted");
    if (slot < 0) {
        if (missing_noted) pending(ms, format_string(not_found.c_str(), outside(ms, id).c_str()));
        return true;
    }
    if (!pop_open(ms, slot)) return false;
    // An empty mailbox (STAT answered "+OK 0") holds no copy.
    if (!pop_stat(ms)) return ms.pop.conn.stat_empty;
    int n = uidl_find(ms, id);
    if (n < 0) {
        if (missing_noted) pending(ms, format_string(not_found.c_str(), outside(ms, id).c_str()));
        return true;
    }
    report_debugf("Deleting message %d %s\n", n, logv(id).c_str());
    int sent = tcp_command(ms.pop.reader, "dele %d\r\n", n);
    ms.pop.conn.dele_sent = true;
    if (!sent || !ms.pop.reader.readln()) return false;
    if (!pop_ok(ms.pop.reader.line)) {
        pending(ms, format_string("Unable to delete item (%s)", outside(ms, ms.pop.reader.line).c_str()));
        return false;
    }
    return true;
}

bool pop_host_allowed(pop3_engine& ms, std::string_view host) {
    std::string lower(host);
    text_downcase(lower);
    std::string list = ms.setting(setting::valid_pop);
    bool ok = !lower.empty() && lower.find(':') == std::string::npos && host_name_ok(lower);
    if (ok && !list.empty()) ok = host_list_match(list, lower, tcp_ipv4_addresses(lower));
    return ok;
}

int pophost_slot_find(pop3_engine& ms, std::string_view host, std::string_view user) {
    for (int s = 0; s < k_pop_slots; ++s) {
        pop_account a = account(ms, s);
        if (a.host && a.user && *a.host == host && *a.user == user) return s;
    }
    return -1;
}

std::string pophost_name(pop3_engine& ms, int slot) {
    pop_account a = account(ms, slot);
    std::string pophost = ms.setting(setting::pophost);
    std::string original = ms.setting(setting::original_pophost);
    std::string host = a.host.value_or("");
    if (slot == 0 && !host.empty() && !original.empty() && original != pophost && host == original) host = pophost;
    if (host.empty()) host = pophost;
    if (host.empty()) host = tcp_hostname();
    return host;
}

int pop_port_default(pop3_engine& ms) {
    if (ms.pop.port_default_cache == 0) {
        std::string v = ms.setting(setting::port);
        ms.pop.port_default_cache = v.empty() ? pop_port_standard : dec_int_wrapped(v);
        if (ms.pop.port_default_cache == 0) return 0;  // not a number: not kept
    }
    return ms.pop.port_default_cache;
}

int pop_port(pop3_engine& ms, int slot) {
    if (slot == 0) return pop_port_default(ms);
    pop_account a = account(ms, slot);
    int port = a.port ? dec_int_wrapped(*a.port) : 0;
    return port == 0 ? pop_port_standard : port;
}

std::string pop_port_str(pop3_engine& ms, int slot) {
    if (slot != 0) {
        pop_account a = account(ms, slot);
        if (has_text(a.port)) return *a.port;
    }
    std::string v = ms.setting(setting::port);
    return v.empty() ? std::to_string(pop_port_standard) : v;
}

void pop_reset(pop3_engine& ms) {
    ms.pop.reader.reset();
    ms.pop.conn = pop_conn_record{};
    ms.pop.refused_slot = -1;
    ms.pop.port_default_cache = 0;
}

void pop3_engine::pop_close() { pop_quit(*this, 0); }
