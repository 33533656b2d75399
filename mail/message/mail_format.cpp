/*
 * Builds and reshapes text for mail: mailbox names and addresses, message ids, the date,
 * quoted-printable lines and word wrap. The functions don't call each other and can be used
 * separately. Nearly all return a new string; do_wrap changes its text in place, and
 * make_message_id advances a counter that the caller owns.
 */
#include "mail/message/mail_format.h"

#include <cstdio>

namespace {

// Indexed by tm_wday, where Sunday is 0. The names are fixed here instead of coming from strftime,
// because mail dates use English names in every locale.
constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char hex_digits[] = "0123456789ABCDEF";

}  // namespace

// Cuts the host off first, then the suffix and the prefix. With prefix "x-" and no suffix,
// "x-ann@host" gives "ann". Prefix and suffix are taken off by length without being compared, so
// the login must really carry them.
std::string mailbox_name(std::string_view login, std::string_view prefix, std::string_view suffix) {
    std::string n(login.substr(0, mailbox_name_max));
    std::size_t first = n.find('@');
    if (first != std::string::npos) {
        std::size_t second = n.find('@', first + 1);
        // With two '@' only the part from the second on is cut: "ann@a@b" keeps "ann@a".
        n.resize(second != std::string::npos ? second : first);
    }
    if (!suffix.empty() && n.size() > suffix.size()) n.resize(n.size() - suffix.size());
    // Nothing left behind the prefix gives an empty name.
    if (n.size() <= prefix.size()) return std::string();
    return n.substr(prefix.size());
}

std::string login_address(std::string_view login_user, std::string_view mailbox, std::string_view domain) {
    // A mailbox that already holds an '@' gets no domain added; the login is returned in its
    // place.
    if (mailbox.find('@') != std::string_view::npos) return std::string(login_user);
    return std::string(mailbox) + "@" + std::string(domain);
}

// No value gives an empty string, but an empty text gives "<>". A text that already holds '<' is
// returned whole; the length limit applies only when the brackets are added here.
std::string addr_angle(std::optional<std::string_view> text) {
    if (!text) return std::string();
    if (text->find('<') != std::string_view::npos) return std::string(*text);
    return "<" + std::string(text->substr(0, addr_angle_max)) + ">";
}

// The quote marks go along with what they enclose, and an unclosed quote drops the rest of the
// text. max limits the bytes kept, not the bytes read.
std::string text_drop_quoted(std::string_view text, std::size_t max) {
    std::string out;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (out.size() >= max) break;
        out += c;
    }
    return out;
}

std::optional<std::string> addr_if_at(std::string_view token) {
    if (token.find('@') == std::string_view::npos) return std::nullopt;
    return std::string(token.substr(0, addr_token_max));
}

std::string make_message_id(std::time_t now, long pid, message_id_counter& counter, std::string_view domain) {
    char head[64];
    // Time and process id are written in hex, the counter in decimal: 255, 16 and 3 give
    // "<ff.10.3@". Advancing the counter keeps ids apart that one process makes within the same
    // second. The domain is added outside the buffer, so its length isn't bounded by it.
    std::snprintf(head, sizeof head, "<%lx.%lx.%d@", static_cast<unsigned long>(now), static_cast<unsigned long>(pid),
                  counter.next++);
    return head + std::string(domain) + ">";
}

std::string mail_date(std::string_view send_date, std::string_view timezone, std::time_t now) {
    // A date handed in wins and is returned unchanged, without the time zone text.
    if (!send_date.empty()) return std::string(send_date);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d ", day_names[tm.tm_wday % 7], tm.tm_mday,
                          month_names[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    if (!timezone.empty()) return out + std::string(timezone);
    long off = tm.tm_gmtoff / 60;  // minutes east of UTC
    if (off == 0) return out + "GMT";
    // The sign is written separately, because division and remainder of a negative offset would
    // both carry a minus. An offset of -210 minutes gives "-0330".
    long abs = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02ld%02ld", off < 0 ? '-' : '+', abs / 60, abs % 60);
    return out + buf;
}

bool text_is_plain(std::string_view text) {
    for (char ch : text) {
        // Where char is signed, bytes of 128 and above would be negative and pass the next test.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 128) return false;
        if (c < 32 && c != '\r' && c != '\n' && c != '\t' && c != 27) return false;
    }
    return true;
}

std::string qp_encode(std::string_view line) {
    std::string out;
    out.reserve(line.size() + line.size() / 4 + 8);
    std::size_t col = 0;  // characters on the current encoded line
    for (std::size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\r' || c == '\n') {
            out += static_cast<char>(c);
            col = 0;
            continue;
        }
        // A space at the end of a line is written as "=20", since mail transport may strip
        // trailing blanks.
        const bool last = i + 1 == line.size() || line[i + 1] == '\r' || line[i + 1] == '\n';
        char piece[4];
        std::size_t len;
        // '=' starts an escape, so it must itself be written as "=3D". A tab is below 32 and is
        // escaped wherever it stands.
        if (c >= 32 && c <= 127 && c != '=' && !(last && c == ' ')) {
            piece[0] = static_cast<char>(c);
            len = 1;
        } else {
            piece[0] = '=';
            piece[1] = hex_digits[c >> 4];
            piece[2] = hex_digits[c & 15];
            len = 3;
        }
        // Room for the piece and, unless it ends the line, a soft break "=".
        const std::size_t room = last ? qp_line_max : qp_line_max - 1;
        // The piece is measured whole, so a soft break never splits an escape.
        if (col + len > room) {
            out += "=\r\n";
            col = 0;
        }
        out.append(piece, len);
        col += len;
    }
    return out;
}

// Scans once with a column count and remembers the last place where the line may break. When a
// character would pass the width, the break goes there and the scan resumes behind it. With width
// 5, "ab cde fg" becomes three lines: ab, cde and fg. A negative width or a text holding ESC is
// left unwrapped, but carriage returns are removed in either case.
void do_wrap(std::string& text, int width, bool html_mode) {
    std::erase(text, '\r');
    if (width == 0) width = wrap_width_standard;
    if (width < 0) return;
    if (text.find('\x1b') != std::string::npos) return;
    const std::size_t w = static_cast<std::size_t>(width);
    constexpr std::size_t none = std::string::npos;

    std::size_t col = 0;       // characters (not bytes) of the line before text[i]
    bool overlong = false;     // a word runs past the width: break at the next blank
    std::size_t cand = none;
    // The candidate is a '<', which must be kept: the line feed is inserted before it, whereas a
    // blank is replaced.
    bool cand_lt = false;
    bool quoted = false, tag = false;
    // The state at the candidate, needed again when the scan goes back there.
    bool cand_quoted = false, cand_tag = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;  // inside a UTF-8 character
        if (overlong && c == ' ' && (!html_mode || (!quoted && !tag))) {
            text[i] = '\n';
            col = 0;
            overlong = false;
            cand = none;
            continue;
        }
        if (!continuation && col == w && c != '\n') {
            // A blank right behind a full line becomes the break itself, so the line keeps all w
            // characters.
            if (c == ' ' && (!html_mode || (!quoted && !tag))) {
                text[i] = '\n';
                col = 0;
                cand = none;
                continue;
            }
            // A break at the start of a line would only make an empty one. For a '<' this check
            // also ends the loop: after the insertion the same '<' is a candidate again, and a tag
            // wider than the line would get line feeds without end.
            const bool usable = cand != none && cand != 0 && text[cand - 1] != '\n';
            if (usable) {
                if (cand_lt) {
                    text.insert(cand, 1, '\n');
                } else {
                    text[cand] = '\n';
                }
                i = cand;  // the new LF; the scan resumes after it
                col = 0;
                quoted = cand_quoted;
                tag = cand_tag;
                cand = none;
                continue;
            }
            // A word longer than the width stays whole.
            overlong = true;
        }
        if (!continuation) ++col;
        if (c == '\n') {
            col = 0;
            overlong = false;
            cand = none;
            // quoted and tag are kept over the line feed, since a tag or a quoted value may span
            // lines.
            continue;
        }
        if (!html_mode) {
            if (c == ' ') {
                cand = i;
                cand_lt = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            cand = i;
            cand_lt = true;
            // Saved before tag is set, because the scan reads this '<' again after a break.
            cand_quoted = quoted;
            cand_tag = tag;
            tag = true;
        } else if (!quoted && c == '>') {
            tag = false;
        } else if (c == ' ' && !quoted && !tag) {
            cand = i;
            cand_lt = false;
            cand_quoted = quoted;
            cand_tag = tag;
        }
    }
}
