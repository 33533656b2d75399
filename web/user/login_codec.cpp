/*
 * Packs a number into a digit string framed by two check digits and unpacks it again, accepting
 * only strings that pass each test. It also shortens a login to its mailbox part and draws random
 * login signatures.
 */
#include "web/user/login_codec.h"

#include "lib/checks.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "lib/decimal.h"

namespace {

int digit_sum(std::string_view digits) {
    int s = 0;
    for (char c : digits) s += c - '0';
    return s;
}

char lead_digit(int sum) { return static_cast<char>('1' + sum % 9); }
char tail_digit(int sum) { return static_cast<char>('0' + (sum * 3 + 7) % 10); }

}  // namespace

// Example: 0 gives the middle "0" with digit sum 0, so the result is "107". Numbers outside 0 to
// the bound are wrapped into it and decode to the wrapped value.
std::string tencode(int number) {
    long n = number % k_tcode_bound;
    if (n < 0) n += k_tcode_bound;
    const std::string middle = std::to_string(n * k_tcode_multiple);
    const int sum = digit_sum(middle);
    return std::string(1, lead_digit(sum)) + middle + tail_digit(sum);
}

int tdecode(std::string_view text) {
    if (text.data() == nullptr) {
        report_debug("tdecode bf==NULL, returning");
        return 0;
    }
    // Two check digits need at least one digit between them. Rejected text yields 0, the same as
    // an encoded 0.
    if (text.size() < 3 || text.size() > 9) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    std::string_view middle = text.substr(1, text.size() - 2);
    const int sum = digit_sum(middle);
    if (text.front() != lead_digit(sum) || text.back() != tail_digit(sum)) return 0;
    long value = dec_long(middle);
    if (value % k_tcode_multiple != 0) return 0;
    value /= k_tcode_multiple;
    if (value >= k_tcode_bound) return 0;
    return static_cast<int>(value);
}

// "a@b@c" becomes "a@b" and "a@b" becomes "a".
std::string user_strip_host(std::string_view login) {
    std::size_t at = login.find('@');
    if (at != std::string_view::npos) {
        std::size_t second = login.find('@', at + 1);
        login = login.substr(0, second != std::string_view::npos ? second : at);
    }
    std::string out;
    strncpy0(out, login, k_str_max);
    return out;
}

// Returns 1 to bound - 1, so bound must be at least 2; with 1 the loop would not end.
int login_code_draw(int bound) {
    unsigned char b[4];
    for (;;) {
        if (!os_random_bytes(b, sizeof b)) return 1;
        const unsigned v = (static_cast<unsigned>(b[0]) << 24) | (static_cast<unsigned>(b[1]) << 16) |
                           (static_cast<unsigned>(b[2]) << 8) | b[3];
        const int n = static_cast<int>(v % static_cast<unsigned>(bound));
        if (n != 0) return n;
    }
}
