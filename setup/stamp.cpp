// Template stamps: the header line near the top of a page (its template
// set, version and whether it was modified) and the checksum line at its
// end; the -header and -checksum dialogues that stamp a directory, and the
// readers the upgrade uses to classify an installed page against the
// distribution's copy.
//
// Every rewrite goes through the one safe writer (a random temporary file
// beside the page, renamed over it) and keeps the page's mode and owner;
// a page that is a link, a directory or anything but a regular file is
// neither read nor stamped.
#include "setup/wizard.h"

#include "lib/line_file.h"
#include "lib/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view header_mark = "||header:";
constexpr std::string_view checksum_mark = "||checksum=";
constexpr std::string_view checksum_skip = "||checksu";  // what the checksum stamping drops
constexpr std::string_view close_mark = "||";
constexpr std::string_view xml_start = "<?xml";

// An open descriptor closed when the value goes.
struct fd_hold {
    int fd = -1;
    explicit fd_hold(int f) : fd(f) {}
    ~fd_hold() {
        if (fd >= 0) ::close(fd);
    }
    fd_hold(const fd_hold&) = delete;
    fd_hold& operator=(const fd_hold&) = delete;
};

// The whole of a regular file opened without following a link (relative
// to dir_fd); errno tells why when there is none.
std::optional<std::string> read_regular_at(int dir_fd, const std::string& name, struct stat* st_out = nullptr) {
    const fd_hold f(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    if (st_out) *st_out = st;
    std::string text;
    char buf[wizard_copy_block];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<std::string> read_regular(const std::string& path) { return read_regular_at(AT_FDCWD, path); }

// The file cut as a line reader of `max` characters a time cuts it: each
// piece ends after a line end or at `max` characters.
std::vector<std::string_view> pieces(std::string_view text, std::size_t max) {
    std::vector<std::string_view> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        std::size_t len = nl == std::string_view::npos ? text.size() - pos : nl - pos + 1;
        len = std::min(len, max);
        out.push_back(text.substr(pos, len));
        pos += len;
    }
    return out;
}

std::uint32_t line_share(std::string_view line, std::size_t offset) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\r' || c == '\n') continue;
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
        sum += v << ((offset + i) % 3);
    }
    return sum;
}

std::string err_text(int e) { return std::strerror(e); }

// The default stamps by product and copy.
std::string default_set(std::string_view product, int which) {
    const std::string p = ascii_lower(product);
    const std::string prefix = p == "brisel" ? "brs_s" : p == "ostrale" ? "ost_s" : "qbn_s";
    return prefix + (which == 0 ? "1" : "2");
}

// A version's leading decimal number (digits, '.', digits).
double version_number(std::string_view v) {
    double whole = 0, scale = 1, frac = 0;
    std::size_t i = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) whole = whole * 10 + (v[i] - '0');
    if (i < v.size() && v[i] == '.')
        for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) frac += (v[i] - '0') * (scale /= 10);
    return whole + frac;
}

const std::string_view stamped_kinds = "*.tpl,*.wml,*.inc";

// The pages of a directory that carry stamps: HTML pages, WML decks and
// the pieces they include.
std::vector<std::string> stamped_files(wizard& w, const std::string& dir) {
    std::vector<std::string> out;
    for (std::string& n : wild_find_dir(w, dir, "*"))
        if (wild_list_match(stamped_kinds, n)) out.push_back(std::move(n));
    return out;
}

// Rewrites one page as `make` turns its text; 'x' or '.' on the console.
template <class Make>
void restamp(wizard& w, int dir_fd, const std::string& dir, const std::string& name, Make make) {
    const std::string path = strip_slash(dir) + "/" + name;
    struct stat st;
    const std::optional<std::string> text = read_regular_at(dir_fd, name, &st);
    if (!text) {
        w.log.error("Can't open " + path + ", " + err_text(errno));
        say(w, "x");
        return;
    }
    replace_options o;
    o.temp_prefix = std::string(wizard_temp_prefix);
    o.mode = st.st_mode & 07777;
    o.owner = std::make_pair(st.st_uid, st.st_gid);
    const replace_result r = replace_file_at(dir_fd, name, make(*text), o);
    if (!r) {
        if (r.failed_step == temp_file::step::open)
            w.log.error("Can't open " + path + ", " + err_text(r.err));
        else
            w.log.error("can't remove " + path + ", " + err_text(r.err));
        say(w, "x");
        return;
    }
    say(w, ".");
}

}  // namespace

std::string tpl_header_line(std::string_view set, std::string_view version) {
    return "||header: modified=false tpl_set=" + std::string(set) + " tpl_version=" + std::string(version) + "||\n";
}

std::int32_t tpl_checksum_line(std::string_view line, std::size_t offset) {
    return static_cast<std::int32_t>(line_share(line, offset));
}

std::string tpl_stamp_header_text(std::string_view text, std::string_view set, std::string_view version) {
    std::string out;
    bool placed = false;
    for (std::string_view p : pieces(text, ini_line_max)) {
        if (!placed && !p.starts_with(xml_start)) {
            out += tpl_header_line(set, version);
            placed = true;
        }
        if (!p.starts_with(header_mark)) out += p;
        if (!placed) {
            // A WML deck's XML declaration must stay its first line.
            if (!out.ends_with('\n')) out += '\n';
            out += tpl_header_line(set, version);
            placed = true;
        }
    }
    if (!placed) out += tpl_header_line(set, version);
    return out;
}

std::int32_t tpl_checksum_text(std::string_view text, bool verify) {
    std::uint32_t sum = 0, stored = 0;
    std::size_t offset = 0;
    for (std::string_view p : pieces(text, tpl_checksum_piece - 1)) {
        const std::size_t at = p.find(checksum_mark);
        if (at == std::string_view::npos) {
            sum += line_share(p, offset);
        } else {
            std::size_t i = at + checksum_mark.size();
            bool negative = false;
            if (i < p.size() && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
            std::uint32_t n = 0;
            for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i) n = n * 10 + static_cast<std::uint32_t>(p[i] - '0');
            stored = negative ? 0u - n : n;
            // Text after the closing "||" counts as if it began the line;
            // a number left open ends what the line gives.
            if (p.substr(i).starts_with(close_mark)) sum += line_share(p.substr(i + close_mark.size()), offset);
        }
        offset += p.size();
    }
    return static_cast<std::int32_t>(verify ? sum - stored : sum);
}

std::string tpl_stamp_checksum_text(std::string_view text) {
    const std::int32_t n = tpl_checksum_text(text, false);
    std::string out;
    for (std::string_view p : pieces(text, ini_line_max))
        if (!p.starts_with(checksum_skip)) out += p;
    out += "\n||checksum=" + std::to_string(n) + "||\n";
    return out;
}

std::int32_t tpl_checksum_file(wizard& w, const std::string& path, bool verify) {
    const std::optional<std::string> text = read_regular(path);
    if (!text) {
        w.log.error("can't open " + path + ", " + err_text(errno));
        return 0;
    }
    return tpl_checksum_text(*text, verify);
}

int tpl_read_header(wizard& w, tpl_info& rec, const std::string& path, int which) {
    const std::optional<std::string> text = read_regular(path);
    if (!text) {
        w.log.error("Can't open " + rec.name + ", header information unobtainable");
        return 0;
    }
    const std::vector<std::string_view> ps = pieces(*text, ini_line_max);
    std::string_view found;
    for (std::size_t i = 0; i < std::min<std::size_t>(ps.size(), tpl_header_lines); ++i) {
        const std::size_t at = ps[i].find(header_mark);
        if (at != std::string_view::npos) {
            found = ps[i].substr(at);
            break;
        }
    }
    if (found.empty()) return 0;
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.remove_suffix(1);
    // Up to the next `stop` from pos: the text, and pos after the stop.
    std::size_t pos = 0;
    auto upto = [&](char stop) {
        if (pos > found.size()) return std::string();
        const std::size_t e = found.find(stop, pos);
        const std::size_t end = e == std::string_view::npos ? found.size() : e;
        std::string piece(found.substr(pos, end - pos));
        pos = e == std::string_view::npos ? found.size() + 1 : e + 1;
        return piece;
    };
    upto('=');
    const std::string modified = upto('=');
    const std::string set = upto(' ');
    upto('=');
    const std::string version = upto('|');
    if (which == 0) {
        rec.modified = ascii_lower(modified).starts_with("true") ? 1 : 0;
        rec.cur_set = set;
        rec.cur_version = version;
    } else {
        rec.dist_set = set;
        rec.dist_version = version;
    }
    return 1;
}

int tpl_get_header(wizard& w, tpl_info& rec, const std::string& path, std::string_view product, int which) {
    if (tpl_read_header(w, rec, path, which)) {
        if (which == 0 && rec.modified == 0 && tpl_checksum_file(w, path, true) != 0) rec.modified = 1;
        return 1;
    }
    if (which == 0) {
        w.log.debug("Old header info not found");
        rec.cur_version = "1.0a";
        rec.cur_set = default_set(product, 0);
        rec.modified = 1;
    } else {
        w.log.debug("New header info not found");
        rec.dist_version = "2.0a";
        rec.dist_set = default_set(product, 1);
    }
    return 0;
}

int tpl_category(const tpl_info& rec) {
    if (rec.cur_set.substr(0, 5) != rec.dist_set.substr(0, 5)) return 3;
    bool upgrade;
    if (rec.cur_set != rec.dist_set) {
        upgrade = rec.cur_set < rec.dist_set;
    } else {
        const double cur = version_number(rec.cur_version), dist = version_number(rec.dist_version);
        upgrade = dist > cur || (dist == cur && rec.cur_version < rec.dist_version);
    }
    if (!upgrade) return 0;
    return rec.modified ? 2 : 1;
}

namespace {

template <class Make>
int stamp_dir(wizard& w, const std::string& dir, std::string_view banner, Make make) {
    const std::vector<std::string> files = stamped_files(w, dir);
    if (files.empty()) {
        show_info(w, "No files found in " + dir);
        return 0;
    }
    say(w, banner);
    const fd_hold d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& f : files) {
        if (d.fd < 0) {
            w.log.error("Can't open " + strip_slash(dir) + "/" + f + ", " + err_text(errno));
            say(w, "x");
            continue;
        }
        restamp(w, d.fd, dir, f, make);
    }
    say(w, "\nUpdate complete.\n");
    return 1;
}

}  // namespace

int tpl_stamp_headers(wizard& w) {
    const std::string dir = ask(w, 10, "./tpl");
    const std::string set = ask(w, 53, "brs_s2");
    const std::string version = ask(w, 54, "2.0a");
    return stamp_dir(w, dir, "\nUpdating headers",
                     [&](const std::string& text) { return tpl_stamp_header_text(text, set, version); });
}

int tpl_stamp_checksums(wizard& w) {
    const std::string def = "./tpl";
    say(w, "Directory for tempates [" + def.substr(0, 200) + "]?");
    char buf[wizard_text_max + 2];
    std::string dir;
    if (std::fgets(buf, sizeof buf, w.in)) dir = buf;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    if (dir.empty()) dir = def;
    return stamp_dir(w, dir, "\nUpdating checksums",
                     [](const std::string& text) { return tpl_stamp_checksum_text(text); });
}
