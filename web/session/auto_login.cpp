/*
 * Passes a login on to another address by a redirect that carries the user name and the name of a
 * short-lived file, with the scrambled password inside that file. ini_auto_login_line fills the
 * table of targets, and send_auto_login picks a slot, writes the file and returns the response
 * header. On the receiving side pass_file_read finds the file by name, deletes it and unscrambles
 * its line. Both sides have to reach the same directory and use the same user name, because that
 * name is the key.
 */
#include "web/session/auto_login.h"

#include "lib/checks.h"
#include "lib/codecs.h"
#include "lib/decimal.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "web/core/output.h"
#include "web/page/escape.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain ASCII ranges, so the result does not depend on the locale as isalnum would.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Decodes form text: "a+b%21" becomes "a b!". A "%" without two hex digits after it is kept as it
// stands.
std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            // "%2C" gives 2 * 16 + 12 = 44, a comma. Together with the loop's own step, the skip
            // of 2 passes the whole group.
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The format comes from the language texts, hence the silenced warning. A translation has to keep
// exactly one %d, and a result longer than 255 characters is cut.
std::string transfer_failed(int n) {
    const std::string fmt = lang_get("Transfer %d failed");
    char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, fmt.c_str(), n);
#pragma GCC diagnostic pop
    return buf;
}

// The name becomes part of a path, so only "pf_" and at least one ASCII letter or digit pass. That
// leaves no room for a slash or a dot.
bool pass_name_ok(std::string_view name) {
    if (name.size() <= 3 || name.substr(0, 3) != "pf_") return false;
    for (char c : name.substr(3))
        if (!is_alnum(c)) return false;
    return true;
}

// Removes pass files older than the limit in the directory.
void remove_old_pass_files(const std::string& dir) {
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0) return;
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : wild_list_dir(dir, "pf_*.tmp", 1000)) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        // A file exactly at the limit stays, and one that vanished since the listing is skipped.
        if (::stat(path.c_str(), &st) == 0 && now - st.st_mtime > k_pass_file_max_age) ::unlink(path.c_str());
    }
}

}  // namespace

// Adds the key to the text byte by byte, repeating the key and wrapping at 256: "a" (97) with key
// byte "b" (98) becomes 195. An empty key returns 0 and leaves the text alone, which also avoids a
// division by zero in the index.
int pass_scramble(std::string& text, std::string_view key) {
    if (key.empty()) return 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(key[i % key.size()]));
    return 1;
}

// Subtracts what pass_scramble added, so 195 with key byte 98 is 97 again. The key has to be the
// same text.
int pass_unscramble(std::string& text, std::string_view key) {
    if (key.empty()) return 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) - static_cast<unsigned char>(key[i % key.size()]));
    return 1;
}

// Reads slot number, URL, path and an optional extra word. "2 $(server)/x $(workarea) a=1" fills
// table[1]; a later line for the same slot replaces it. Returns 0 and leaves the table unchanged
// when the number is out of range or the URL or path is missing.
int ini_auto_login_line(auto_login_table& table, std::string_view value) {
    // Cuts the next word off the front of `value`, so the order of the calls is the order of the
    // fields. It returns an empty string once nothing is left.
    auto next_word = [&value](std::string_view seps) {
        std::size_t b = value.find_first_not_of(seps);
        if (b == std::string_view::npos) {
            value = {};
            return std::string();
        }
        std::size_t e = value.find_first_of(seps, b);
        std::string w(value.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        value = e == std::string_view::npos ? std::string_view() : value.substr(e);
        return w;
    };
    const std::string num = next_word(" \t");
    const int n = dec_int_wrapped(num);
    if (n < 1 || n > k_auto_login_slots) {
        report_debugf("faulty auto_login line n = %d", n);
        return 0;
    }
    auto_login_entry e;
    e.url = next_word(" \t\r\n");
    e.path = next_word(" \t\r\n");
    if (e.url.empty() || e.path.empty()) return 0;
    e.extra = next_word(" \t\r\n");
    table[n - 1] = std::move(e);
    return 1;
}

// All checks of the slot and the request come before the directory is touched, so a refused
// request leaves no file behind. Each failure sets `error` to the text for the user and puts the
// detail in the debug report.
std::optional<std::string> send_auto_login(const auto_login_table& table, const auto_login_request& req,
                                           std::string& error) {
    const int n = dec_int_wrapped(req.n);
    if (n < 1 || n > k_auto_login_slots) {
        report_debugf("Invalid send_auto_login n=%d", n);
        error = transfer_failed(n);
        return std::nullopt;
    }
    const std::optional<auto_login_entry>& entry = table[n - 1];
    if (!entry || entry->url.empty()) {
        report_debugf("no url for send_auto_login %d", n);
        error = transfer_failed(n);
        return std::nullopt;
    }
    if (!req.settings_read) {
        report_debugf("no user_info for send_auto_login %d", n);
        error = transfer_failed(n);
        return std::nullopt;
    }
    if (req.pop_user.empty() || req.password.empty()) {
        report_debug("No user or pass for send_auto_login");
        error = transfer_failed(n);
        return std::nullopt;
    }
    const std::string form_extra = url_decode(req.extra);
    // Checked after decoding, because "%0A" becomes a line break only then, and a line break would
    // end the Location line early. The unsigned type keeps bytes above 127 from counting as
    // negative and so as control characters.
    for (unsigned char c : form_extra)
        if (c < 0x20 || c == 0x7f) {
            report_debugf("send_auto_login %d: control character in extra", n);
            error = transfer_failed(n);
            return std::nullopt;
        }
    // A search limited to position 0 is a prefix test. The marker is 9 characters long, which is
    // what substr(9) drops further down.
    const bool on_server = entry->url.rfind("$(server)", 0) == 0;
    std::string server = req.server_name;
    text_downcase(server);
    // The server name matters only when it goes into the URL, so a fixed URL does not need a valid
    // one.
    if (on_server && !host_name_ok(server)) {
        report_debugf("send_auto_login %d: bad server name", n);
        error = transfer_failed(n);
        return std::nullopt;
    }
    std::string user, password;
    strncpy0(user, req.pop_user, k_str_max);
    strncpy0(password, req.password, k_pass_max);
    // The key is the same copy of the user name that the URL carries, so the receiver can undo
    // this with the name it is given.
    pass_scramble(password, user);

    // "$(workarea)" is 11 characters long, and whatever follows it is appended to the work area's
    // path.
    std::string dir = entry->path.rfind("$(workarea)", 0) == 0 ? req.workarea + entry->path.substr(11) : entry->path;
    remove_old_pass_files(dir);
    std::string path;
    int fd = -1;
    // Only a name already in use leads to another try, up to ten. Any other open error fails at
    // once, and missing random bytes leave fd at -1 for the check after the loop.
    for (int tries = 0; tries < 10 && fd < 0; ++tries) {
        static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        unsigned char rnd[k_pass_name_random];
        if (!os_random_bytes(rnd, sizeof rnd)) break;
        std::string name = "pf_";
        // The remainder is 0 to 61, one for each of the 62 characters: byte 130 gives 6, which is
        // "G".
        for (unsigned char b : rnd) name += alnum[b % 62];
        path = dir + "/" + name + ".tmp";
        // O_EXCL refuses an existing file instead of reusing it, and mode 0600 keeps the password
        // file to its owner.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            report_debugf("Open %s failed: %s", path.c_str(), std::strerror(errno));
            error = transfer_failed(n);
            return std::nullopt;
        }
    }
    if (fd < 0) {
        report_debugf("Can't make temp file based on %s", dir.c_str());
        error = transfer_failed(n);
        return std::nullopt;
    }
    const std::string line = password + "\n";
    // A partial write counts as failure too, and the file is then removed.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        report_debugf("Open %s failed: %s", path.c_str(), std::strerror(errno));
        error = transfer_failed(n);
        return std::nullopt;
    }
    // "/w/pf_Ab1.tmp" becomes "pf_Ab1", the form pass_name_ok accepts; pass_file_read puts ".tmp"
    // back.
    std::string base = path.substr(path.find_last_of("/\\") + 1);
    base = base.substr(0, base.find('.'));

    // An extra that starts with a comma belongs to the command and follows "auto_login" directly.
    // Any other extra is added later as a parameter of its own.
    const std::string inline_extra = !entry->extra.empty() && entry->extra[0] == ',' ? entry->extra : "";
    std::string out = "Content-type: text/html\n";
    if (on_server)
        out += "Location: " + std::string(req.https ? "https://" : "http://") + server + entry->url.substr(9) +
               "?cmd=auto_login" + inline_extra + "&user=" + url_escape(user) +
               "&pass_file=" + url_escape(base);
    else
        out += "Location: " + entry->url + "?cmd=auto_login" + inline_extra + "&user=" + url_escape(user) +
               "&pass_file=" + url_escape(base);
    if (!entry->extra.empty() && entry->extra[0] != ',') out += "&" + entry->extra;
    if (!form_extra.empty()) out += form_extra[0] == ',' ? form_extra.substr(1) : "&" + form_extra;
    out += "&&\n";
    out += page_policy_lines;
    // The empty line ends the header block, so every header has to be added before it.
    out += "\n";
    return out;
}

// A pass file works once: it is deleted after the read, and if the deletion fails the password is
// withheld, since the file could be used again. Every failure returns an empty string.
std::string pass_file_read(std::string_view name, std::string_view user, const std::string& workarea) {
    if (name.empty() || user.empty()) return "";
    if (!pass_name_ok(name)) {
        // The refused name is outside text, so it is cut to 200 characters and cleaned before it
        // goes into the report.
        report_debugf("pass_file name contains invalid characters %s", line_value_clean(name.substr(0, 200)).c_str());
        return "";
    }
    std::string path = workarea;
    if (!path.empty() && path.back() != '/') path += '/';
    path += std::string(name) + ".tmp";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        report_debugf("Can't open pass_file %s Error: %s", path.c_str(), std::strerror(errno));
        return "";
    }
    struct stat st {};
    // The age is taken from the open file, so it belongs to the same file that is read.
    const bool too_old = ::fstat(fileno(f), &st) == 0 && std::time(nullptr) - st.st_mtime > k_pass_file_max_age;
    // One byte more than the longest password, for the terminating null that fgets writes.
    char buf[k_pass_max + 1] = {};
    std::string line;
    if (!too_old) {
        if (std::fgets(buf, sizeof buf, f))
            line = buf;
        else if (std::ferror(f))
            report_debugf("Read error on pass_file %s Error: %s", path.c_str(), std::strerror(errno));
    }
    std::fclose(f);
    line = line.substr(0, line.find_first_of("\r\n"));
    if (::unlink(path.c_str()) != 0) {
        report_debugf("Failed to remove pass_file %s Error: %s", path.c_str(), std::strerror(errno));
        return "";
    }
    // Tested only after the deletion, so an expired file is removed as well.
    if (too_old) return "";
    pass_unscramble(line, user);
    return line;
}
