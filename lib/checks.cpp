/*
 * Decides whether text may go where line ends, NULs or odd characters would change the meaning,
 * compares strings without stopping at the first difference, and fills buffers with random bytes.
 * The text functions keep no state and work on their arguments alone. Random bytes come through
 * one function pointer shared by the whole process, getrandom until os_random_set_source puts
 * another in its place.
 */
#include "lib/checks.h"

#include "lib/decimal.h"
#include "lib/report.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

inline bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

ssize_t real_getrandom(void* buf, std::size_t len, unsigned flags) { return ::getrandom(buf, len, flags); }

os_random_source& source() {
    static os_random_source s = real_getrandom;
    return s;
}

}  // namespace

std::string line_value_clean(std::string_view value, bool tab_too) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0' || (tab_too && c == '\t')) c = ' ';
    return out;
}

bool protocol_value_ok(std::string_view value) {
    // The explicit length 3 is needed: without it the set would end before its NUL.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool user_var_name_ok(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!is_alnum(c) && c != '_') return false;
    return true;
}

bool host_name_ok(std::string_view host) {
    std::string_view name = host;
    std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        std::string_view port = host.substr(colon + 1);
        // At most five digits reach dec_long, so the number stays small; 65535 passes and 65536
        // does not.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (dec_long(port) > 65535) return false;
    }
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return true;
}

bool name_ok(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char c : name)
        if (!is_alnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

bool const_time_equal(std::string_view a, std::string_view b) {
    // Walk a's whole length whatever b holds; a length difference fails at the end.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const std::size_t bn = b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The index wraps when b is shorter: with sizes 5 and 3, positions 3 and 4 read b[0] and
        // b[1]. The result is already false through diff.
        unsigned char cb = bn != 0 ? static_cast<unsigned char>(b[i < bn ? i : i % bn]) : 0;
        diff |= static_cast<unsigned char>(a[i]) ^ cb;
    }
    return diff == 0;
}

bool os_random_bytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // The source may deliver fewer bytes than asked, so each round requests only the
        // remainder.
        ssize_t r = source()(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            report_errorf("getrandom failed: %s", std::strerror(errno));
            return false;
        }
        if (r == 0) {
            report_error("getrandom failed: no bytes");
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Passing nullptr restores getrandom.
void os_random_set_source(os_random_source s) { source() = s != nullptr ? s : real_getrandom; }
