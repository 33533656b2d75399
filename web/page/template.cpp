/*
 * Turns template files into page output: a file is read whole, cut into line pieces, and each
 * piece is split into segments that are either one %%...%% directive or plain text. parse_segment
 * classifies a segment, and eval_segment acts on it according to state_, which says whether text
 * is being printed, skipped or collected for a list, folder or rules block. That state belongs to
 * the engine, so it carries over from line to line and between a page and its includes until
 * tpl_set_standard_vars resets it. Variables live in a vector with a name index beside it, and
 * their recorded origin decides whether they may name an include file.
 */
#include "web/page/template.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "lib/checks.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "lib/spawn.h"
#include "lib/strings.h"
#include "web/page/escape.h"
#include "web/page/script_filter.h"
#include "lib/decimal.h"

namespace {

// Offsets throughout the parser add a literal 2 for the length of this mark, so a mark of another
// length would mean changing them all.
constexpr std::string_view mark = "%%";

// ---- directive recognition ---------------------------------------------------

enum class dkind {
    none, ifdef, ifndef, ifequal, ifnequal, ifinstr, ifninstr, set, include, do_cmd,
    else_, endif, show_item, quote_body, quote_sbody, begin_list, end_list,
    begin_flist, end_flist, begin_rules, end_rules, abook, tolist
};

struct fixed_word {
    std::string_view text;
    dkind kind;
};

// These entries include their closing mark, so %%else%% cannot match the start of a longer name.
// directive_len uses them as prefixes of the remaining line, parse_segment as the whole segment.
constexpr fixed_word fixed_words[] = {
    {"%%else%%", dkind::else_},           {"%%endif%%", dkind::endif},
    {"%%abook%%", dkind::abook},          {"%%tolist%%", dkind::tolist},
    {"%%show_item%%", dkind::show_item},  {"%%quote_body%%", dkind::quote_body},
    {"%%quote_sbody%%", dkind::quote_sbody}, {"%%begin_list%%", dkind::begin_list},
    {"%%end_list%%", dkind::end_list},    {"%%begin_flist%%", dkind::begin_flist},
    {"%%end_flist%%", dkind::end_flist},  {"%%begin_rules%%", dkind::begin_rules},
    {"%%end_rules%%", dkind::end_rules},
};

struct prefix_word {
    std::string_view text;
    dkind kind;
    // Counts the opening mark too: %%ifdef%%NAME%% has 3, %%ifequal%%NAME%%TEXT%% has 4.
    int groups;  // number of %% marks of the whole directive
};

// Matched as prefixes: whatever letters follow the keyword.
constexpr prefix_word prefix_words[] = {
    {"%%ifequal", dkind::ifequal, 4},   {"%%ifnequal", dkind::ifnequal, 4},
    {"%%ifinstr", dkind::ifinstr, 4},   {"%%ifninstr", dkind::ifninstr, 4},
    {"%%set", dkind::set, 4},           {"%%ifdef", dkind::ifdef, 3},
    {"%%ifndef", dkind::ifndef, 3},     {"%%include", dkind::include, 3},
};

// No entry is a prefix of another, so the table order does not decide the match; a new keyword has
// to keep that true or stand before the shorter one. Null means no keyword fits.
const prefix_word* prefix_at(std::string_view r) {
    for (const auto& p : prefix_words)
        if (r.starts_with(p.text)) return &p;
    return nullptr;
}

// Length of the complete directive at the start of r, or 0.
std::size_t directive_len(std::string_view r) {
    // every keyword starts with one of these letters
    if (r.size() < 5 || std::string_view("abdeiqst").find(r[2]) == std::string_view::npos) return 0;
    // A new keyword whose first letter is not in the list above never gets as far as these tables.
    for (const auto& f : fixed_words)
        if (r.starts_with(f.text)) return f.text.size();
    // The command runs to the first ")%%", so it may hold single marks of its own variables. For
    // "%%do(ls)%%" the end is found at 7 and the length is 10.
    if (r.starts_with("%%do(")) {
        std::size_t e = r.find(")%%", 5);
        return e == std::string_view::npos ? 0 : e + 3;
    }
    const prefix_word* p = prefix_at(r);
    if (!p) return 0;
    // q stands on the opening mark, and each round moves it to the next one. For "%%ifdef%%x%%" it
    // goes 0, 7, 10, and the length is 12. If a mark is missing from the rest of the line, the
    // result is 0 and the text is not split off as a directive.
    std::size_t q = 0;
    for (int g = 1; g < p->groups; ++g) {
        q = r.find(mark, q + 2);
        if (q == std::string_view::npos) return 0;
    }
    return q + 2;
}

struct directive {
    dkind kind = dkind::none;
    // False with a kind set means that the keyword was recognised but marks are missing or text
    // follows the last one. eval_segment prints such a segment as it stands.
    bool complete = false;
    std::string a, b;  // NAME/FILE/COMMAND and TEXT/VALUE
};

// Stricter than directive_len: the directive has to fill the whole segment, not just begin it.
directive parse_segment(std::string_view seg) {
    directive d;
    for (const auto& f : fixed_words) {
        if (seg == f.text) {
            d.kind = f.kind;
            d.complete = true;
            return d;
        }
    }
    // The size test keeps the subtraction in substr from wrapping; "%%do()%%" with its 8
    // characters is the shortest form. The last test demands that the first ")%%" is also the
    // final one.
    if (seg.starts_with("%%do(") && seg.size() >= 8 && seg.ends_with(")%%") &&
        seg.find(")%%", 5) == seg.size() - 3) {
        d.kind = dkind::do_cmd;
        d.complete = true;
        d.a = std::string(seg.substr(5, seg.size() - 8));
        return d;
    }
    const prefix_word* p = prefix_at(seg);
    if (!p) return d;
    d.kind = p->kind;
    // Letters between the keyword and this mark are ignored. In "%%ifequal%%NAME%%TEXT%%" the
    // marks q1, q2 and q3 are at 9, 15 and 21, so a is NAME, b is TEXT, and 21 + 2 equals the size
    // of 23, which makes it complete.
    std::size_t q1 = seg.find(mark, 2);
    std::size_t q2 = q1 == std::string_view::npos ? q1 : seg.find(mark, q1 + 2);
    if (q2 == std::string_view::npos) return d;
    d.a = std::string(seg.substr(q1 + 2, q2 - q1 - 2));
    if (p->groups == 3) {
        d.complete = q2 + 2 == seg.size();
        return d;
    }
    std::size_t q3 = seg.find(mark, q2 + 2);
    if (q3 == std::string_view::npos) return d;
    d.b = std::string(seg.substr(q2 + 2, q3 - q2 - 2));
    d.complete = q3 + 2 == seg.size();
    return d;
}

// The kinds that open a level closed by %%endif%%. A new condition has to be added here, or its
// %%endif%% would end an outer skip too early.
bool is_condition(dkind k) {
    return k == dkind::ifdef || k == dkind::ifndef || k == dkind::ifequal || k == dkind::ifnequal ||
           k == dkind::ifinstr || k == dkind::ifninstr;
}

// Text past the cap is dropped silently. The early return also keeps cap minus size from wrapping
// around.
void append_capped(std::string& block, std::string_view text, std::size_t cap) {
    if (block.size() >= cap) return;
    block.append(text.substr(0, cap - block.size()));
}

// On failure err holds the errno value. A failed open leaves content untouched, while a failed
// read may leave part of the file in it, so callers use content only after true.
bool read_file(const std::string& path, std::string& content, int& err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    content.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal that interrupts the read is no error; the same read is tried again.
            if (errno == EINTR) continue;
            // Saved before the close, which may change errno itself.
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// The next line piece of a file: at most 510 characters or up to its "\n",
// cut at its first "\n" and its first "\r".
bool next_piece(const std::string& content, std::size_t& pos, std::string& piece, bool& had_end) {
    if (pos >= content.size()) return false;
    std::size_t nl = content.find('\n', pos);
    std::size_t take = nl == std::string::npos ? content.size() - pos : nl - pos + 1;
    // A longer line comes back in several pieces. Only the one that holds the line end reports
    // had_end, so render_line does not put a newline in the middle of the line. A directive is
    // recognised only when it lies within one piece.
    if (take > tpl_line_piece) take = tpl_line_piece;
    piece.assign(content, pos, take);
    pos += take;
    // For "abc\r\n" the piece becomes "abc" with had_end true. pos has already moved past
    // everything taken, so characters behind the cut are not returned by the next call.
    const auto end = std::find_if(piece.begin(), piece.end(), [](char c) { return c == '\n' || c == '\r'; });
    had_end = end != piece.end();
    if (had_end) piece.erase(end, piece.end());
    return true;
}

std::string errno_text(int err) { return std::strerror(err); }

// A translated user-visible text with its one argument (already escaped).
std::string translated(std::string_view format, const std::string& arg = {}) {
    std::string t = lang_get(format);
    // Only the first %s is replaced, and a translation without one leaves the argument out.
    std::size_t p = t.find("%s");
    if (p != std::string::npos) t.replace(p, 2, arg);
    return t;
}

// Decides whose value is starred out when set_value reports a full store. The test is
// case-sensitive and matches "pass" anywhere, as in "newpassword".
bool secret_name(std::string_view name) {
    return name == "utoken" || name.find("pass") != std::string_view::npos;
}

}  // namespace

// ---- commands ---------------------------------------------------------------------

tpl_do_result tpl_spawn_run(const std::vector<std::string>& argv) {
    tpl_do_result r;
    sp_ptr sp(sp_do_argv(argv));
    if (!sp) {
        r.error = sp_last_msg(nullptr);
        while (!r.error.empty() && r.error.back() == '\n') r.error.pop_back();
        return r;
    }
    r.started = true;
    // The first read waits, every later one takes only what is there; the
    // first that finds nothing ends the copying.
    int wait = tpl_do_first_wait;
    for (;;) {
        std::string line;
        const int n = sp_gets(sp.get(), line, sp_in_size, wait);
        // Tested ahead of the general negative case, so that a timeout is not reported as a read
        // error. These two tests are the only ways out of the loop, so a started run has its end
        // recorded by one of them, and a normal run that simply has no more output ready ends as a
        // timeout too.
        if (n == sp_timeout) {
            r.ended = tpl_do_result::end::timeout;
            break;
        }
        if (n < 0) {
            r.ended = tpl_do_result::end::read_error;
            r.error = sp_last_msg(sp.get());
            while (!r.error.empty() && r.error.back() == '\n') r.error.pop_back();
            break;
        }
        r.lines.push_back(std::move(line));
        wait = 0;
    }
    return r;
}

// ---- splitter and separator ------------------------------------------------------

std::string tpl_split_directive(std::string_view line_in, std::string& pending) {
    const std::string line(line_in);  // pending may alias the line
    std::size_t p = line.find(mark);
    std::size_t len = 0;
    while (p != std::string::npos) {
        len = directive_len(std::string_view(line).substr(p));
        if (len) break;
        // Advances by one character, not two, because marks can overlap: in "%%%else%%" position 0
        // gives no directive, but position 1 does.
        p = line.find(mark, p + 1);
    }
    if (p == std::string::npos) {
        pending.clear();
        return line;
    }
    // The returned segment and pending together always make up the line. "a%%else%%b" gives "a",
    // then "%%else%%", then "b" over three calls, and the empty pending after the last one ends
    // the loop in render_line.
    if (p == 0) {
        pending = line.substr(len);
        return line.substr(0, len);
    }
    pending = line.substr(p);
    return line.substr(0, p);
}

std::string tpl_apply_separator(std::string_view line, std::string_view separator) {
    // Only the first two characters of the setting count; a shorter one leaves the line alone.
    if (separator.size() < 2) return std::string(line);
    const std::string_view sep = separator.substr(0, 2);
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0;;) {
        const std::size_t at = line.find(sep, i);
        if (at == std::string_view::npos) {
            out.append(line.substr(i));
            break;
        }
        out.append(line.substr(i, at - i));
        // A separator with a blank on both sides is ordinary text. With "||" as the setting, "a ||
        // b" stays as it is, while "||else||" becomes "%%else%%". The start and the end of the
        // line do not count as blanks.
        const bool blank_before = at > 0 && line[at - 1] == ' ';
        const bool blank_after = at + 2 < line.size() && line[at + 2] == ' ';
        out += (blank_before && blank_after) ? sep : mark;
        i = at + 2;
    }
    return out;
}

// ---- engine -------------------------------------------------------------------------

struct tpl_engine::file_ctx {
    // Set once output containing "<head" has been written; header_done then limits the add_header
    // text to once per file. Each include begins with both flags false.
    bool head_seen = false;
    bool header_done = false;
};

// set_value never lets the store grow past this reservation, so adding variables does not move the
// elements and references from var_get stay valid. release() gives the reservation up.
tpl_engine::tpl_engine(tpl_host host) : host_(std::move(host)) { vars_.reserve(tpl_max_vars); }

tpl_engine::~tpl_engine() { escape_release(this); }

void tpl_engine::install_escape_hooks() const {
    // Copies of the host's hooks, which capture what the host captured (the
    // request context): the engine's end takes them back (~tpl_engine).
    escape_hooks h;
    h.wml_mode = host_.wml_mode;
    h.setting = host_.setting;
    h.u_eight_bit = host_.u_eight_bit;
    h.v_font = host_.v_font;
    h.v_asis = host_.v_asis;
    escape_install(h, this);
}

// The type is written ::setting because the member function of the same name hides it inside the
// class. Without a host hook each setting reads as empty.
std::string tpl_engine::setting(::setting key) const {
    return host_.setting ? host_.setting(key) : std::string();
}

// Only "1" and "true" in any letter case count; "yes" or "on" is false.
bool tpl_engine::setting_true(::setting key) const {
    std::string v = setting(key);
    return v == "1" || ascii_casecmp(v, "true") == 0;
}

std::string tpl_engine::line_break() const { return host_.line_break ? host_.line_break() : "<br>"; }

void tpl_engine::emit(std::string_view text) const {
    if (host_.write && !text.empty()) host_.write(text);
}

void tpl_engine::error_message(const std::string& text) const {
    if (host_.error_message)
        host_.error_message(text);
    else
        report_error(text);
}

void tpl_engine::log_message(const std::string& text) const {
    if (host_.log_message)
        host_.log_message(text);
    else
        report_debug(text);
}

void tpl_engine::add_error(const std::string& text) const {
    if (host_.add_error) host_.add_error(text);
}

std::string tpl_engine::ext() const { return (host_.wml_mode && host_.wml_mode()) ? "wml" : "tpl"; }

// A set forced by open_page wins over the host's choice, so after a fallback the includes come
// from the main set as well. A number out of range also means set 0.
int tpl_engine::user_set() const {
    if (set_in_use_ >= 0) return set_in_use_;
    int s = host_.tpl_set ? host_.tpl_set() : 0;
    return (s < 0 || s > tpl_set_max) ? 0 : s;
}

// Without the host hook the set number has no effect, and each set maps to the same templates
// directory.
std::string tpl_engine::dir_of(int set) const {
    if (host_.tpl_dir) return host_.tpl_dir(set);
    return setting(setting::templates);
}

// ---- variable store ------------------------------------------------------------------

void tpl_engine::set_value(std::string_view name, std::string value, var_origin origin) {
    if (name.empty()) {
        error_message("Attempt to set NULL variable \n");
        return;
    }
    // An existing variable keeps its place, and the latest writer also replaces the origin, which
    // include_file tests.
    auto it = index_.find(name);
    if (it != index_.end()) {
        vars_[it->second].value = std::move(value);
        vars_[it->second].origin = origin;
        return;
    }
    // The limit applies to new names only; known variables can still be changed when the store is
    // full.
    if (vars_.size() >= tpl_max_vars) {
        const std::string shown = secret_name(name) ? std::string("****") : html_escape(value);
        error_message("Too many var_sets " + std::to_string(vars_.size()) + " " + html_escape(name) + "=" + shown +
                     " \n");
        return;
    }
    // Has to come before the push_back: the size at this moment is the position the new variable
    // will get.
    index_.emplace(std::string(name), vars_.size());
    vars_.push_back(tpl_var{std::string(name), std::move(value), origin});
}

// As set_value, with the value copied into the variable's own string (a
// variable set again, as row variables are for every row, keeps its storage).
void tpl_engine::set_view(std::string_view name, std::string_view value, var_origin origin) {
    // An empty name falls through to set_value, which reports it.
    if (!name.empty()) {
        auto it = index_.find(name);
        if (it != index_.end()) {
            vars_[it->second].value.assign(value);
            vars_[it->second].origin = origin;
            return;
        }
    }
    set_value(name, std::string(value), origin);
}

// Stores the value without escaping it, so markup in it reaches the page as markup, subject to the
// script filter in tpl_subst_vars.
void tpl_engine::var_set(std::string_view name, std::string_view value) {
    set_view(name, value, var_origin::program);
}

// Escaped on storing, because tpl_subst_vars does not escape on output. Conditions such as
// %%ifequal%% therefore compare with the escaped text.
void tpl_engine::var_set_request(std::string_view name, std::string_view value) {
    set_value(name, html_escape(value), var_origin::request);
}

// Differs from var_set only in the origin, which stops include_file from taking a file name from
// the variable.
void tpl_engine::var_set_user(std::string_view name, std::string_view value) {
    set_view(name, value, var_origin::user_file);
}

// Swapping with empty containers gives the memory back, which clear() need not do. References from
// var_get end here. set_in_use_ and suppressed_ keep their values.
void tpl_engine::release() {
    std::vector<tpl_var>().swap(vars_);
    name_index().swap(index_);
    state_ = tpl_state{};
}

// An unset variable and one set to an empty value look the same here; var_origin_of tells them
// apart.
const std::string& tpl_engine::var_get(std::string_view name) const {
    static const std::string empty;
    auto it = index_.find(name);
    return it == index_.end() ? empty : vars_[it->second].value;
}

// Gives the matches in the order in which they were first set, leaving out empty values.
std::vector<std::pair<std::string, std::string>> tpl_engine::var_prefixed(std::string_view prefix) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const tpl_var& v : vars_)
        if (!v.value.empty() && std::string_view(v.name).substr(0, prefix.size()) == prefix) out.emplace_back(v.name, v.value);
    return out;
}

std::optional<var_origin> tpl_engine::var_origin_of(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return vars_[it->second].origin;
}

void tpl_engine::var_set_list(std::string_view name, const std::vector<std::string>& items) {
    // Tested before the items are escaped and joined, so that no work is spent on a value
    // set_value would turn down.
    if (vars_.size() >= tpl_max_vars && !index_.contains(name)) {
        error_message("Too many var_sets " + std::to_string(vars_.size()) + " " + html_escape(name) + "\n");
        return;
    }
    std::string value;
    // Each item is escaped by itself and the newline added afterwards, so "a" and "b" are stored
    // as "a\nb\n". An empty list stores an empty value.
    for (const auto& item : items) {
        value += html_escape(item);
        value += '\n';
    }
    set_value(name, std::move(value), var_origin::program);
}

void tpl_engine::var_set_list(std::string_view name, list_rec* list) {
    if (!list) {
        error_message("Attempt to use NULL link list \n");
        return;
    }
    std::vector<std::string> items;
    // Walks from oldest to newest to keep the list's order and passes over nodes without data. The
    // texts are copied, so the variable does not depend on the list afterwards.
    for (list_node* n = list->oldest; n; n = n->newer)
        if (n->data) items.emplace_back(static_cast<const char*>(n->data));
    var_set_list(name, items);
}

void tpl_engine::var_set_lines(std::string_view name, const std::vector<std::string>& entries) {
    std::string joined;
    for (const auto& e : entries) {
        joined += e;
        joined += '\n';
    }
    // Here the newlines pass through html_escape together with the text, whereas var_set_list adds
    // its own after escaping.
    set_value(name, html_escape(joined), var_origin::program);
}

// ---- substitution ----------------------------------------------------------------------

std::string tpl_engine::tpl_subst_vars(std::string_view text) const {
    // The result is built in one pass: text before a reference is copied,
    // the reference's value appended, and the scan goes on after the
    // reference (never inside a value).
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    // Read once for the whole text, which is why script_filter is called below and not
    // script_check, which would look the setting up for each value.
    const bool filter = !setting_true(setting::allow_script_var);
    std::size_t i = 0;       // where the next reference is looked for
    std::size_t copied = 0;  // text before this is in out
    for (;;) {
        const std::size_t a = text.find(mark, i);
        if (a == std::string_view::npos) break;
        const std::size_t b = text.find(mark, a + 2);
        if (b == std::string_view::npos) break;
        const std::string_view name = text.substr(a + 2, b - a - 2);
        if (name.size() > tpl_var_name_max) {
            report_debug("variable name too long");
            // copied stays where it is, so the text goes out unchanged later. The closing mark of
            // this failed reference is tried next as an opening one.
            i = a + 2;
            continue;
        }
        // Begins at the closing mark of the name, which doubles as the opening mark of a modifier.
        // In "%%q%%esc%%" b is 3 and the reference ends at 10.
        const std::string_view rest = text.substr(b);
        std::size_t ref_end;
        std::string value;
        if (rest.starts_with("%%esc%%")) {
            ref_end = b + 7;
            value = url_escape(var_get(name));
        } else if (rest.starts_with("%%left+%%") || rest.starts_with("%%left%%")) {
            const bool dots = rest[6] == '+';
            const std::size_t num_start = b + (dots ? 9 : 8);
            const std::size_t num_end = text.find(mark, num_start);
            // With no closing mark, or too many characters for the number, substitution stops for
            // the whole text and the rest is copied as it stands.
            if (num_end == std::string_view::npos || num_end - num_start > tpl_left_digits_max) {
                out.append(text.substr(copied));
                return out;
            }
            // A negative number becomes 0 before the cast, which would otherwise turn it into a
            // huge length.
            const std::size_t n = static_cast<std::size_t>(
                std::max(0L, dec_long(text.substr(num_start, num_end - num_start))));
            const std::string& v = var_get(name);
            value = v.substr(0, std::min(n, v.size()));
            // The dots replace the last three characters kept, so the result still has n:
            // "abcdefghij" with left+ 5 gives "ab...". A value exactly n long gets them too, while
            // n of 3 or less gets none.
            if (dots && v.size() >= n && n > 3) value.replace(value.size() - 3, 3, "...");
            ref_end = num_end + 2;
        } else {
            ref_end = b + 2;
            value = var_get(name);
        }
        out.append(text.substr(copied, a - copied));
        // The filter works on the value after escaping or shortening, that is, on the text that
        // will actually be written.
        if (filter)
            out += script_filter(value);
        else
            out += value;
        copied = i = ref_end;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- pages ---------------------------------------------------------------------------------

void tpl_engine::tpl_set_standard_vars() {
    // Drops a skip or block that the previous page left open, which would otherwise swallow the
    // start of this one.
    state_ = tpl_state{};
    if (host_.standard_vars) host_.standard_vars();
}

bool tpl_engine::open_page(const std::string& page, std::string& path, std::string& content) {
    const bool frames = host_.frames && host_.frames();
    int set = user_set();
    int err = 0;
    // With frames on, "inbox" is first looked for as "inboxf.tpl"; if that cannot be read, the
    // plain name is tried without any message.
    if (frames && page != "frame") {
        path = dir_of(set) + "/" + page + "f." + ext();
        if (read_file(path, content, err)) return true;
    }
    // Pages name a template by its name within the set; its full path goes only to the log.
    std::string name = page + "." + ext();
    path = dir_of(set) + "/" + name;
    if (read_file(path, content, err)) return true;
    if (set >= 1 && set <= tpl_set_max) {
        // The frame page may be missing from a set while frames are on, so falling back for it is
        // not reported.
        if (!(page == "frame" && frames)) {
            log_message("Can't open " + path + ": " + errno_text(err));
            error_message("Can't open " + html_escape(name) + " from template set " + std::to_string(set) +
                          ".. Reverting to main templates. File Error: " + errno_text(err) + "\n");
        }
        // From here on user_set() answers 0, so later includes and pages use the main set too.
        set_in_use_ = 0;
        if (host_.set_tpl_set) host_.set_tpl_set(0);
        path = dir_of(0) + "/" + name;
        if (read_file(path, content, err)) return true;
    }
    log_message("Cannot open template " + path + ": " + errno_text(err));
    emit("Cannot open {" + html_escape(name) +
         "} check your templates setting in your .ini file is correct and that this file is readable by the web "
         "server user code \n");
    emit(errno_text(err) + line_break());
    return false;
}

void tpl_engine::tpl_show(std::string_view page_in) {
    try {
        std::string page(page_in);
        if (page.empty()) {
            add_error(translated("Null template file name"));
            return;
        }
        // Once a followup has taken the place of a page, suppressed_ keeps later calls from asking
        // again, and they show their page. The error page never asks.
        if (!suppressed_ && page != "error" && host_.process_followup && host_.process_followup()) {
            suppressed_ = true;
            return;
        }
        // The request may replace the page the caller named, except for "error" and "frame". Its
        // name has to pass name_ok, while the caller's own is tested only for "..".
        if (page != "error" && page != "frame" && host_.request_item) {
            std::optional<std::string> item = host_.request_item("page");
            if (item && !item->empty()) {
                if (!name_ok(*item)) {
                    add_error(translated("Invalid template file name %s", html_escape(*item)));
                    return;
                }
                page = *item;
            }
        }
        if (page.find("..") != std::string::npos) {
            add_error(translated("Invalid template file name %s", html_escape(page)));
            return;
        }
        if (host_.send_header) host_.send_header();
        // Comes before "error" and "page" are set, so that those two override anything the host's
        // standard variables put there.
        tpl_set_standard_vars();
        const std::string pending = host_.pending_error ? host_.pending_error() : std::string();
        if (!pending.empty()) var_set("error", pending);
        var_set("page", page);

        std::string path, content;
        if (!open_page(page, path, content)) return;

        if (setting_true(setting::stats)) {
            const std::string sp = setting(setting::stats_path);
            std::string stat = !sp.empty() ? sp + "/" + page + "_tpl.s"
                                           : (host_.workarea_path ? host_.workarea_path("stat_" + page + "_tpl.s")
                                                                  : "stat_" + page + "_tpl.s");
            // Each view appends one "+", so the size of the file is the number of views. O_APPEND
            // places every byte at the current end even when several processes write. A failure is
            // only logged and the page is still shown.
            int fd = ::open(stat.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) {
                report_debug("Can't log stat access to " + stat);
            } else {
                if (::write(fd, "+", 1) != 1) report_debug("Can't log stat access to " + stat);
                ::close(fd);
            }
        }
        render_content(content, false, 0);
        if (host_.page_shown) host_.page_shown();
    } catch (const std::bad_alloc&) {
        add_error(translated("tpl_show: stradd failed\n"));
        // std::exit does not run the destructors of objects on the stack, so the lock is released
        // explicitly first.
        if (host_.user_unlock) host_.user_unlock();
        std::exit(1);
    }
}

void tpl_engine::render_content(const std::string& content, bool include, int depth) {
    // Only these flags are new for each file. state_ is shared, so a condition or block opened in
    // an include stays open in the file that included it.
    file_ctx ctx;
    std::size_t pos = 0;
    std::string piece;
    bool had_end = false;
    while (next_piece(content, pos, piece, had_end)) render_line(piece, had_end, include, depth, ctx);
}

void tpl_engine::render_line(const std::string& raw, bool had_end, bool include, int depth, file_ctx& ctx) {
    // Applied to the raw template line only, before any substitution, so separator characters
    // inside variable values are left alone.
    std::string rest = tpl_apply_separator(raw, setting(setting::separator));
    const std::string add_header = setting(setting::add_header);
    for (;;) {
        std::string pending;
        const std::string seg = tpl_split_directive(rest, pending);
        const std::string result = eval_segment(seg, depth);
        if (!result.empty()) {
            // The text goes in front of the first output after the segment that held "<head", not
            // directly behind the tag. If nothing more is printed in this file, it is not written.
            if (ctx.head_seen && !ctx.header_done && !add_header.empty()) {
                emit(add_header + "\n");
                ctx.header_done = true;
            }
            emit(result);
            if (result.find("<head") != std::string::npos) ctx.head_seen = true;
        }
        // An include ends every segment with a newline, even one that printed nothing:
        // "a%%endif%%b" gives three. A page gets its newline once, at the real end of the line.
        if (include) emit("\n");
        if (pending.empty()) break;
        rest = std::move(pending);
    }
    if (!include && had_end) emit("\n");
}

std::string tpl_engine::eval_segment(const std::string& seg, int depth) {
    const directive d = parse_segment(seg);
    switch (state_.state) {
    case tpl_mode::skipping:
        // Only complete conditions count, since an incomplete one is mere text and has no
        // %%endif%% of its own. Skipping starts at depth 1; a nested condition makes it 2, its
        // %%endif%% brings it back to 1, and only then can an %%else%% switch printing on again.
        if (d.complete && is_condition(d.kind)) {
            ++state_.depth;
        } else if (d.kind == dkind::endif) {
            if (--state_.depth <= 0) {
                state_.depth = 0;
                state_.state = tpl_mode::output;
            }
        } else if (d.kind == dkind::else_ && state_.depth == 1) {
            state_.depth = 0;
            state_.state = tpl_mode::output;
        }
        return {};
    case tpl_mode::list_block:
        // Up to the end word everything is collected unevaluated, other directives included, with
        // a newline after each segment and not just after each line. Without an end word the block
        // takes the rest of the page and nothing of it is shown.
        if (d.kind == dkind::end_list) {
            // Switched back before the host is called, so that engine calls made from the hook
            // find the normal state.
            state_.state = tpl_mode::output;
            if (host_.render_list) host_.render_list(state_.block);
        } else {
            append_capped(state_.block, seg, tpl_list_block_max);
            append_capped(state_.block, "\n", tpl_list_block_max);
        }
        return {};
    case tpl_mode::folder_block:
        if (d.kind == dkind::end_flist) {
            state_.state = tpl_mode::output;
            if (host_.render_folders) host_.render_folders(state_.block);
        } else {
            append_capped(state_.block, seg, tpl_folder_block_max);
            append_capped(state_.block, "\n", tpl_folder_block_max);
        }
        return {};
    case tpl_mode::rules_block:
        if (d.kind == dkind::end_rules) {
            state_.state = tpl_mode::output;
            if (host_.render_rules) host_.render_rules(state_.rules_block);
        } else {
            // Rules text has its own buffer, and no newline is added between its segments.
            append_capped(state_.rules_block, seg, tpl_rules_block_max);
        }
        return {};
    case tpl_mode::output:
        break;
    }

    if (d.kind != dkind::none && !d.complete) return seg;  // printed unchanged
    bool shown = true;
    switch (d.kind) {
    case dkind::else_:
        // An %%else%% met while printing ends the branch that was shown, so what follows is
        // skipped up to the matching %%endif%%.
        state_.state = tpl_mode::skipping;
        state_.depth = 1;
        return {};
    // A condition that holds changes no state; one that fails starts the skip after the switch.
    case dkind::ifdef: shown = is_defined(d.a); break;
    case dkind::ifndef: shown = !is_defined(d.a); break;
    case dkind::ifequal: shown = var_get(d.a) == d.b; break;
    case dkind::ifnequal: shown = var_get(d.a) != d.b; break;
    // An empty text is found in every value, so %%ifinstr%% with one always holds.
    case dkind::ifinstr: shown = var_get(d.a).find(d.b) != std::string::npos; break;
    case dkind::ifninstr: shown = var_get(d.a).find(d.b) == std::string::npos; break;
    case dkind::set:
        // The text is stored without substitution and with program origin, so a variable set by a
        // template can name an include file.
        var_set(d.a, d.b);
        return {};
    case dkind::include:
        // The included file writes its own output. Order is kept because render_line has already
        // emitted the earlier segments of the line.
        include_file(d.a, depth);
        return {};
    case dkind::do_cmd:
        run_do(d.a);
        return {};
    case dkind::show_item:
        if (host_.show_item) host_.show_item(false, "");
        return {};
    case dkind::quote_body:
        if (host_.show_item) host_.show_item(true, "\n");
        return {};
    case dkind::quote_sbody: {
        // A body sent with the request is quoted, escaped, in preference to the stored item.
        std::optional<std::string> sbody = host_.request_item ? host_.request_item("sbody") : std::nullopt;
        if (sbody && !sbody->empty()) return html_escape_br(*sbody);
        if (host_.show_item) host_.show_item(true, "<br>");
        return {};
    }
    case dkind::begin_list:
        state_.state = tpl_mode::list_block;
        state_.block.clear();
        return {};
    case dkind::begin_flist:
        state_.state = tpl_mode::folder_block;
        state_.block.clear();
        return {};
    case dkind::begin_rules:
        state_.state = tpl_mode::rules_block;
        return {};
    case dkind::abook: {
        if (!host_.session_passed || !host_.session_passed()) return {};
        const std::string& book = var_get("abook_edit");
        if (book.empty() || !host_.abk_load) return {};
        return html_escape(host_.abk_load(book));
    }
    case dkind::tolist:
        return var_get("tolist");
    default:  // text, and the end words outside their blocks
        // A stray %%endif%% is looked up here as a variable called "endif" and prints nothing
        // unless one is set. This is how the end of a shown condition disappears.
        return tpl_subst_vars(seg);
    }
    if (!shown) {
        state_.state = tpl_mode::skipping;
        state_.depth = 1;
    }
    return {};
}

void tpl_engine::include_file(std::string_view name_in, int depth) {
    std::string name(name_in);
    bool refused = false;
    // With menu set to "side.tpl" by the program, %%include%%$menu%% opens side.tpl. An unset
    // variable gives an empty name, which ends in the message below.
    if (name.starts_with("$")) {
        const std::string var = name.substr(1);
        std::optional<var_origin> origin = var_origin_of(var);
        if (origin && *origin != var_origin::program)
            refused = true;  // a name from the request or the user's file never picks a file
        else
            name = var_get(var);
    }
    // Tested after the variable is resolved, so its value has to meet the same rules as a name
    // written in the template.
    if (name.find("..") != std::string::npos || name.starts_with("/")) refused = true;
    // Pages start at depth 0 and each include adds one, which stops a file that includes itself.
    if (depth >= tpl_include_depth_max) refused = true;
    const std::string path = dir_of(user_set()) + "/" + name;
    std::string content;
    int err = 0;
    // A refused name is never opened, and it gets the same message as a missing file.
    if (refused || name.empty() || !read_file(path, content, err)) {
        emit("Include file missing {" + html_escape(path) + "} " + line_break() + "\n");
        return;
    }
    render_content(content, true, depth + 1);
}

void tpl_engine::run_do(std::string_view command) {
    const std::string cmd(command);
    std::vector<std::string> words;
    // Words are split at blanks and tabs only; quotes have no special meaning.
    for (std::size_t i = 0; i < cmd.size();) {
        while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < cmd.size() && cmd[j] != ' ' && cmd[j] != '\t') ++j;
        if (j > i) words.push_back(cmd.substr(i, j - i));
        i = j;
    }
    auto failed = [&](const std::string& why) { error_message("||do(" + cmd + ")|| failed: " + why); };
    if (words.empty()) return failed("no program named");
    if (words[0].find(mark) != std::string::npos) return failed("the program name may not hold a variable");
    std::vector<std::string> argv;
    argv.reserve(words.size());
    argv.push_back(words[0]);
    // Substituted after the split, so each value stays one argument: "finger %%user%%" with user
    // set to "a b" gives "finger" and "a b". The script filter applies here as well.
    for (std::size_t k = 1; k < words.size(); ++k) argv.push_back(tpl_subst_vars(words[k]));
    const tpl_do_result r = host_.spawn ? host_.spawn(argv) : tpl_spawn_run(argv);
    if (!r.started) return failed(r.error);
    // The program's output goes into the page as it is, without escaping or substitution.
    for (const auto& line : r.lines) emit(line);
    if (r.ended == tpl_do_result::end::timeout)
        report_debug("Timeout waiting for output from ||do(" + cmd + ")||");
    else if (r.ended == tpl_do_result::end::read_error)
        report_debug("Error " + r.error + " reading from ||do(" + cmd + ")||");
}

void tpl_engine::tpl_show_source(std::string_view page_in) {
    const std::string page(page_in);
    if (page.empty()) {
        add_error(translated("Null template file name"));
        return;
    }
    // Unlike tpl_show, this applies name_ok to the caller's own name as well.
    if (!name_ok(page)) {
        add_error(translated("Invalid template file name %s", html_escape(page)));
        return;
    }
    if (host_.send_header) host_.send_header();
    const int set = user_set();
    // Only the current set is tried; there is no fallback to the main templates and no frame
    // variant.
    const std::string path = dir_of(set) + "/" + page + "." + ext();
    std::string content;
    int err = 0;
    if (!read_file(path, content, err)) {
        error_message("Can't open " + html_escape(path) + " from template set " + std::to_string(set) +
                      " Error: " + errno_text(err) + "\n");
        return;
    }
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t nl = content.find('\n', pos);
        std::size_t take = nl == std::string::npos ? content.size() - pos : nl - pos + 1;
        // Pieces have the same limit as in next_piece but keep their line end, so html_escape_br
        // sees it. The directives are shown, not carried out.
        if (take > tpl_line_piece) take = tpl_line_piece;
        emit(html_escape_br(std::string_view(content).substr(pos, take)));
        pos += take;
    }
}
