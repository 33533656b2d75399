#include "web/message/item_display.h"

#include <algorithm>

#include "lib/charset.h"
#include "lib/codecs.h"
#include "lib/strings.h"
#include "mail/message/html_sanitize.h"
#include "mail/message/mime_outline.h"
#include "mail/message/mime_walk.h"
#include "mail/message/attach_name.h"
#include "mail/message/rfc2047.h"
#include "web/page/text_html.h"

#include <cctype>
#include <memory>
#include <vector>

// Picks the opening markup: a paragraph with read_wrap 1, item_pre2 for HTML or font display, else
// item_pre1, with <pre> as the default outside WML. item_post_tag makes the same choices, so both
// must get the same arguments or the tags do not pair.
std::string item_pre_tag(const item_display_settings& s, bool html, bool font) {
    if (s.read_wrap == 1) return "<p>";
    if (font || html) return s.item_pre2;
    if (s.item_pre1.empty() && !s.wml) return "<pre>";
    return s.item_pre1;
}

std::string item_post_tag(const item_display_settings& s, bool html, bool font) {
    if (s.read_wrap == 1) return "</p>";
    if (font || html) return s.item_post2;
    if (s.item_post1.empty() && !s.wml) return "</pre>";
    return s.item_post1;
}

std::size_t paging_cut(std::string_view display, long keep) {
    // A page can be overfull by the time this is called. A negative length would turn into a huge
    // one in the cast, so it counts as nothing kept.
    if (keep <= 0) return 0;
    return html_cut_length(display, static_cast<std::size_t>(keep));
}

// Moves a page start back to a blank so that no word is split. In "hello big world" a start at 8,
// inside "big", goes back to the blank at 5 if paging_back_max allows that many looks. A longer
// word is split where the search gives up.
std::size_t paging_start(std::string_view display, std::size_t from) {
    if (from >= display.size()) return display.size();
    std::size_t p = from;
    for (std::size_t back = 0; p > 0 && back < paging_back_max; ++back) {
        if (display[p] == ' ') return p;
        --p;
    }
    return p;
}

namespace {

std::size_t char_count(std::string_view t) {
    std::size_t n = 0;
    for (char c : t)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::vector<std::string> quote_wrap(std::string_view line, std::size_t width) {
    std::vector<std::string> out;
    if (width == 0 || char_count(line) <= width) {
        out.emplace_back(line);
        return out;
    }
    std::size_t marks = 0;  // the line's own quote marks and the blanks among them
    if (!line.empty() && line.front() == '>')
        while (marks < line.size() && (line[marks] == '>' || line[marks] == ' ')) ++marks;
    const std::string lead(line.substr(0, marks));
    std::string cur = lead;
    std::size_t cur_chars = char_count(lead);
    bool has_word = false;
    std::size_t i = marks;
    while (i < line.size()) {
        std::size_t blank_end = i;
        while (blank_end < line.size() && line[blank_end] == ' ') ++blank_end;
        std::size_t word_end = line.find(' ', blank_end);
        if (word_end == std::string_view::npos) word_end = line.size();
        const std::string_view blanks = line.substr(i, blank_end - i);
        const std::string_view word = line.substr(blank_end, word_end - blank_end);
        const std::size_t wc = char_count(word);
        if (has_word && cur_chars + blanks.size() + wc > width) {
            out.push_back(cur);
            cur = lead;
            cur_chars = char_count(lead);
        } else {
            cur.append(blanks);
            cur_chars += blanks.size();
        }
        cur.append(word);
        cur_chars += wc;
        has_word = has_word || !word.empty();
        i = word_end;
    }
    out.push_back(cur);
    return out;
}

namespace {

bool contains(std::string_view t, std::string_view w) { return t.find(w) != std::string_view::npos; }

// A part whose body is text to show (a single body without a type is text).
bool text_type(const mime_header& h) {
    return h.media_type.empty() || h.media_type == "text/plain" || h.media_type == "text/html";
}

// Both skip and hidden print no body lines. A part starts as skip until its headers are read, and
// an attachment shown as a link or image becomes hidden.
enum class part_mode { skip, text, html, hidden };

struct part_view {
    int number = 0;
    part_mode mode = part_mode::text;
    mime_encoding encoding = mime_encoding::none;
    std::string charset;      // the set its text declares
    bool html = false;        // the part is HTML (markup of its kind)
    bool opened = false;      // a pre tag was printed
    bool hr_after = false;    // an HTML part shown by the single-body rules
};

class display {
public:
    display(std::string_view message, const item_display_settings& s, item_display_io& io, item_display_state& st,
            bool quote, std::string_view line_end, const mime_outline* outline)
        : s_(s), io_(io), st_(st), quote_(quote), line_end_(line_end.empty() ? "\n" : std::string(line_end)),
          given_(outline) {
        edit_ = st.edit_again;
        // Editing again works on the saved text instead of the message and switches quoting off.
        // text_ is a view of own_text_, so own_text_ is filled first and must not change
        // afterwards.
        if (edit_) {
            own_text_ = st.edit_text + "\r\n";
            text_ = own_text_;
            quote_ = false;
        } else {
            text_ = message;
        }
        font_ = s.v_font && !quote_ && !edit_;
        ms_.headerless = edit_;
        ms_.show_tiff = s.show_tiff;
    }

    item_display_result run();

private:
    void debug(const std::string& t) const {
        if (io_.debug) io_.debug(t);
    }
    // Empty text never reaches the callback.
    void write(std::string_view t) {
        if (!t.empty()) io_.write(t);
    }
    // The display's own markup: whatever the sanitizer holds goes first.
    void own(std::string_view t) {
        flush_html();
        write(t);
    }
    void html_out(const std::string& t) {
        if (t.empty()) return;
        write(io_.script_check ? io_.script_check(t) : t);
    }
    // Must run before markup that does not pass through the sanitizer, or text it still holds
    // would come out after that markup.
    void flush_html() {
        if (san_ && san_->pending()) html_out(san_->flush());
        fed_ = 0;
    }
    // Text given to the sanitizer may still be held there and missing from the output count, so it
    // is added for the comparison with body_limit.
    long page_count() const { return (io_.out_count ? io_.out_count() : 0) + static_cast<long>(fed_); }

    void plan();
    void show_headers();
    void single_base64_attachment();
    void on_event(const mime_event& e);
    void part_setup(const mime_part_state& p, const mime_header& h, bool nested);
    void part_finish();
    void present_attachment(const mime_header& h, int number);
    void present_uu(int block, std::string_view name);
    void body_line(std::string_view line);
    void decoded_line(std::string_view line);
    void flush_decoded();
    void text_line(std::string_view line);
    void html_line(std::string_view line);
    bool first_line_check(std::string_view line);
    // Paging of one display form; false when the display stops.
    enum class pg { show, skip, stop };
    pg paging(std::string_view d, long reserve, std::size_t& start);
    html_sanitizer& sanitizer();

    const item_display_settings& s_;
    item_display_io& io_;
    item_display_state& st_;
    bool quote_;
    std::string line_end_;
    bool edit_ = false;
    bool font_ = false;
    std::string own_text_;
    std::string_view text_;
    mime_settings ms_;
    const mime_outline* given_;  // the caller's outline of the text, or nullptr
    mime_outline own_outline_;
    const mime_outline* outline_ = &own_outline_;
    std::vector<char> skip_;  // by part number
    std::vector<int> alt_parent_;  // the alternative a chosen part belongs to, -1 else
    bool multipart_ = false;
    bool single_html_ = false;
    std::string prefix_;
    item_display_result result_;
    bool stopped_ = false;
    bool first_line_ = true;
    long C_ = 0;
    part_view cur_;
    std::unique_ptr<html_sanitizer> san_;
    std::size_t fed_ = 0;  // bytes fed to the sanitizer since its last flush
    // The body of the shown part decoded from its transfer encoding: bytes
    // of a line not yet complete (soft breaks, base64), and base64
    // characters of a group not yet complete.
    std::string pending_;
    std::string b64_carry_;
    bool pending_open_ = false;
};

html_sanitizer& display::sanitizer() {
    if (!san_) {
        html_sanitize_settings hs;
        hs.server_name = s_.server_name;
        hs.http_host = s_.http_host;
        const mime_outline* o = outline_;
        hs.find_cid = [o](std::string_view cid) -> std::optional<int> {
            int n = part_find_cid(*o, cid);
            if (n < 0) return std::nullopt;
            return n;
        };
        hs.program_url = s_.prog_url;
        hs.item = std::to_string(s_.item);
        hs.token = s_.token;
        hs.folder = s_.folder;
        item_display_state* st = &st_;
        hs.part_shown = [st](int part) {
            if (part >= 0 && part < shown_flags_count) st->shown[static_cast<std::size_t>(part)] = true;
        };
        hs.remote_content = s_.remote_content;
        hs.remote_held = [st] { st->remote_held = true; };
        hs.script_notice = s_.script_notice;
        hs.form_notice = s_.form_notice;
        hs.app_notice = s_.app_notice;
        hs.notice_seen = [st](const std::string& n) {
            if (std::find(st->notices.begin(), st->notices.end(), n) == st->notices.end()) st->notices.push_back(n);
        };
        san_ = std::make_unique<html_sanitizer>(std::move(hs));
    }
    return *san_;
}

// Which parts the walk leaves out: of an alternative with two or more
// parts, only the one this page can show best.
void display::plan() {
    const std::size_t n = outline_->parts.size();
    skip_.assign(n, 0);
    alt_parent_.assign(n, -1);
    std::vector<char> has_html(n, 0), has_plain(n, 0);
    for (const mime_part_entry& p : outline_->parts) {
        const std::string& t = p.header.media_type;
        const bool html = t == "text/html" || p.nested.media_type == "text/html";
        const bool plain = t == "text/plain" || p.nested.media_type == "text/plain";
        // Marks the part and all its ancestors, so a container counts as having HTML when
        // something deep inside it does. If related part 3 holds HTML part 4, then 4, 3 and the
        // alternative around them are marked.
        for (int q = p.number; q >= 0 && static_cast<std::size_t>(q) < n; q = outline_->parts[static_cast<std::size_t>(q)].parent) {
            if (html) has_html[static_cast<std::size_t>(q)] = 1;
            if (plain) has_plain[static_cast<std::size_t>(q)] = 1;
        }
    }
    // HTML is preferred only where it can be shown: not in WML, not when disabled, and in a quote
    // only if the editor is wysiwyg.
    const bool prefer_html = !s_.wml && !s_.disable_html && (!quote_ || s_.wysiwyg);
    for (const mime_part_entry& a : outline_->parts) {
        if (a.header.media_type != "multipart/alternative") continue;
        std::vector<int> kids;
        for (const mime_part_entry& p : outline_->parts)
            if (p.parent == a.number) kids.push_back(p.number);
        // With fewer than two parts there is no choice to make, and the part is shown as it comes.
        if (kids.size() < 2) continue;
        // HTML takes the last fitting part, plain text the first, and with neither the first part
        // is taken. Given plain part 2 and related part 3 with HTML inside, reading chooses 3 and
        // skips 2, while a plain quote chooses 2 and skips 3.
        int chosen = -1;
        if (prefer_html)
            for (int k : kids)
                if (has_html[static_cast<std::size_t>(k)]) chosen = k;
        if (chosen < 0)
            for (int k : kids)
                if (has_plain[static_cast<std::size_t>(k)]) {
                    chosen = k;
                    break;
                }
        if (chosen < 0) chosen = kids.front();
        for (int k : kids) {
            if (k != chosen) skip_[static_cast<std::size_t>(k)] = 1;
            else alt_parent_[static_cast<std::size_t>(k)] = a.number;
        }
    }
    // Passes the skip mark down to everything inside a skipped part. One pass is enough only if
    // each container stands before its parts in the outline.
    for (const mime_part_entry& p : outline_->parts)
        if (p.parent >= 0 && skip_[static_cast<std::size_t>(p.parent)]) skip_[static_cast<std::size_t>(p.number)] = 1;
}

void display::show_headers() {
    write(item_pre_tag(s_, false, font_) + "\n");
    // Reads the header block on its own, up to the first empty line. The walk prints nothing for
    // top header lines, so they do not appear twice.
    mime_line_reader r(text_);
    while (auto line = r.next()) {
        if (line->empty()) break;
        write(io_.show_text(hdr_decode(*line), font_) + "\n");
    }
    write(item_post_tag(s_, false, font_) + "\n");
}

// Handles a message whose whole body is one base64 block and not HTML. It is offered as an image
// or a link in place of a text body; in a quote at most its name appears.
void display::single_base64_attachment() {
    const mime_header& h = outline_->parts[0].header;
    std::string name = h.name.empty() ? h.description : h.name;
    const bool image = h.media_type.starts_with("image/");
    const bool jpeg = contains(h.media_type, "jpg") || contains(h.media_type, "jpeg");
    const std::string br = s_.line_break;
    // Builds the item link. The first argument puts a file name into the path and the second
    // appends it after the query; no_slash_filename empties the first.
    auto addr = [&](std::string_view slash, std::string_view tail) {
        std::string a = io_.escape(s_.prog_url);
        if (!slash.empty()) a += "/" + std::string(slash);
        a += format_string("?cmd=item&amp;item=%d&amp;utoken=%s&amp;part=%d&amp;fld=%d", s_.item, s_.token.c_str(),
                           mime_whole_body_part, s_.folder);
        if (!tail.empty()) a += "&amp;/" + std::string(tail);
        return a;
    };
    if (s_.v_inline && image && !quote_) {
        if (name.empty()) name = jpeg ? "view.jpg" : "view.gif";
        const std::string safe = attach_name_safe(path_basename(name));
        if (s_.wml)
            own("Attached image " + safe);
        else
            own("<img src=\"" + addr(s_.no_slash_filename ? "" : safe, "") + "\" alt=\"" + io_.escape(path_basename(name)) +
                "\">" + br);
        return;
    }
    if (name.empty()) name = "attachment";
    // Only the last path component of the name is used; it is escaped where it is shown and made
    // safe where it goes into the link.
    const std::string base(path_basename(name));
    const std::string safe = attach_name_safe(base);
    if (quote_) {
        if (s_.quote_attached) own("Attachment: " + io_.escape(base) + (s_.wysiwyg ? "<br>" : "") + "\n");
        return;
    }
    own("<a href=\"" + addr(s_.no_slash_filename ? "" : safe, safe) + "\">" + io_.escape(base) + "</a>" + br);
}

void display::present_attachment(const mime_header& h, int number) {
    std::string name = h.name.empty() ? h.description : h.name;
    const std::string base(path_basename(name));
    const std::string safe = attach_name_safe(base);
    if (quote_) {
        if (s_.quote_attached) own("Attachment: " + io_.escape(base) + (s_.wysiwyg ? "<br>" : "") + "\n");
        return;
    }
    const std::string br = s_.line_break;
    std::string shown = base.empty() ? (h.is_message() ? "message" : "attachment") : base;
    // Parts above the highest linkable number are only named, since no link is made for them.
    if (number > mime_linkable_part_max) {
        own(io_.escape(shown) + br);
        return;
    }
    auto addr = [&](std::string_view slash, std::string_view tail) {
        std::string a = io_.escape(s_.prog_url);
        if (!slash.empty()) a += "/" + std::string(slash);
        a += format_string("?cmd=item&amp;item=%d&amp;utoken=%s&amp;part=%d&amp;fld=%d", s_.item, s_.token.c_str(),
                           number, s_.folder);
        if (!tail.empty()) a += "&amp;" + std::string(tail);
        return a;
    };
    const bool image = h.media_type.starts_with("image/");
    const bool sound = contains(h.media_type, "audio/wav");
    const bool html = h.media_type == "text/html";
    if (s_.v_inline && !s_.wml && image) {
        own("<img src=\"" + addr(s_.no_slash_filename ? "" : safe, "") + "\" alt=\"" + io_.escape(shown) + "\">" + br);
        return;
    }
    // Nothing is printed here for inline HTML, because part_setup can show the body lines of such
    // a part themselves.
    if (s_.v_inline && !s_.wml && html) return;
    if (s_.v_inline && !s_.wml && sound) {
        std::string ua = s_.user_agent;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can be.
        for (char& c : ua) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // These browsers get the bgsound tag, all others the audio element.
        if (contains(ua, "msie") || contains(ua, "opera"))
            own("<bgsound src=\"" + addr("", safe) + "\" loop=false>" + br);
        else
            own("<audio controls src=\"" + addr("", safe) + "\"></audio>" + br);
        return;
    }
    own("<a href=\"" + addr(s_.no_slash_filename ? "" : safe, "/" + safe) + "\">" + io_.escape(shown) + "</a>" + br);
}

void display::present_uu(int block, std::string_view name) {
    const std::string base(path_basename(name));
    if (quote_ || s_.wml) {
        if (s_.quote_attached) own("Attachment: " + io_.escape(base) + (s_.wysiwyg ? "<br>" : "") + "\n");
        return;
    }
    const std::string safe = attach_name_safe(base);
    const std::string a = io_.escape(s_.prog_url) +
                          format_string("?cmd=item&amp;item=%d&amp;part=%d&amp;fld=%d&amp;utoken=%s", s_.item, block,
                                        s_.folder, s_.token.c_str());
    if (uu_name_is_image(name, s_.show_tiff)) {
        if (s_.v_inline)
            own("<img src=\"" + a + "\" alt=\"" + io_.escape(base) + "\">");
        else
            own("<a href=\"" + a + "&amp;/" + safe + "\"> Click for UUencoded Image " + io_.escape(base) + "</a>");
    } else {
        own("<a href=\"" + a + "&amp;/" + safe + "\"> Click for UUencoded Attachment " + io_.escape(base) + "</a>");
    }
}

// Decides for one line of display text whether it belongs to this page. With show, start is the
// first byte to print; with stop, it is the number of bytes still kept.
display::pg display::paging(std::string_view d, long reserve, std::size_t& start) {
    const long L = s_.body_limit, R = s_.roffset;
    const long n = static_cast<long>(d.size());
    start = 0;
    if (L != 0) {
        const long S = page_count();
        if (S > L) {
            debug("+item page too big or body_limit too small no room for body");
            result_.roffset = C_ + 1;
            return pg::stop;
        }
        // With a limit of 1000, 900 bytes out, a line of 80 and a reserve of 50, the sum 1030
        // reaches the limit. At most 50 bytes are kept, and result_.roffset records the place in
        // the body where the cut fell.
        if (S + n + reserve >= L) {
            const std::size_t keep = paging_cut(d, L - S - reserve);
            start = keep;  // the kept length
            result_.roffset = C_ + static_cast<long>(keep);
            return pg::stop;
        }
    }
    pg r = pg::skip;
    // With roffset 500, a line from 300 to 400 is skipped, while one from 450 to 550 is shown from
    // about its byte 50, moved back to a blank.
    if (C_ + n >= R) {
        r = pg::show;
        if (R - C_ > 0 && R - C_ < n) start = paging_start(d, static_cast<std::size_t>(R - C_));
    }
    // Skipped lines count too, so positions mean the same on every page.
    C_ += n;
    return r;
}

// Recognises a stub message by the opening of its first body line, compared over at most
// stub_notice_compare bytes. Later lines are never tested, so the same words further down are
// ordinary text.
bool display::first_line_check(std::string_view line) {
    if (!first_line_) return false;
    first_line_ = false;
    if (!s_.real_stub) return false;
    auto starts = [&](const std::string& notice) {
        const std::size_t n = std::min(stub_notice_compare, notice.size());
        return line.size() >= n && line.substr(0, n) == std::string_view(notice).substr(0, n);
    };
    if (starts(s_.i10_text)) {
        result_.stub_repair = result_.quota_line = true;
        return true;
    }
    if (starts(s_.i9_text)) {
        result_.stub_repair = true;
        return true;
    }
    return false;
}

void display::text_line(std::string_view line) {
    st_.body_shown = true;
    const bool single = !multipart_;
    std::string end = s_.wml && !quote_ ? "<br/>\n" : line_end_;
    if (quote_) {
        if (!single && line == "This is a multi-part message in MIME format.") return;
        if (s_.wysiwyg && !line_end_.starts_with("\n")) {
            write(io_.linkify(io_.escape_body(line, false)) + "<br>\n");
            return;
        }
        const std::size_t prefix_chars = char_count(s_.reply_prefix);
        const std::size_t width = s_.quote_width > 0 && static_cast<std::size_t>(s_.quote_width) > prefix_chars
                                      ? static_cast<std::size_t>(s_.quote_width) - prefix_chars
                                      : 0;
        for (const std::string& piece : quote_wrap(line, width))
            write((s_.wml ? "" : prefix_) + io_.escape_body(piece, false) + end);
        return;
    }
    if (edit_) {
        write(io_.escape_body(line, false) + end);
        return;
    }
    // marks: which bytes of d come from the message (empty: all are checked)
    std::string marks;
    std::string d = io_.script_check && io_.show_text_marked ? io_.show_text_marked(line, font_, marks)
                                                              : io_.show_text(line, font_);
    if (single && first_line_check(line)) {
        d = io_.escape(result_.quota_line ? s_.quota_notice : s_.repair_notice);
        marks.clear();
    }
    first_line_ = false;
    std::size_t start = 0;
    switch (paging(d, single ? paging_reserve_single : paging_reserve_walk, start)) {
    case pg::stop:
        write(d.substr(0, start) + "...");
        stopped_ = true;
        return;
    case pg::skip:
        return;
    case pg::show:
        if (!io_.script_check)
            write(d.substr(start));
        else if (!marks.empty())
            write(filter_marked(d, marks, start, io_.script_check));  // the link markup is the program's own
        else
            write(io_.script_check(d.substr(start)));
        write(end);
        return;
    }
}

void display::html_line(std::string_view line) {
    st_.body_shown = true;
    first_line_ = false;
    html_sanitizer& san = sanitizer();
    if (!multipart_ && s_.body_limit != 0) {
        std::size_t start = 0;
        if (paging(line, paging_reserve_single, start) == pg::stop) {
            html_out(san.feed(line.substr(0, start)));
            flush_html();
            write("...");
            stopped_ = true;
            return;
        }
    }
    // Lines come whole (decoded and joined at soft breaks before they get here).
    fed_ += line.size() + 1;
    html_out(san.feed_line(line));
}

// One line of a shown part's body: decoded from its transfer encoding and
// converted from its set to UTF-8 a whole line at a time, so a character
// is never cut between two lines of base64 or two soft-broken lines.
void display::body_line(std::string_view line) {
    if (cur_.mode != part_mode::text && cur_.mode != part_mode::html) return;
    if (cur_.encoding == mime_encoding::quoted_printable) {
        pending_ += qp_decode_line(line);
        pending_open_ = true;
        if (!qp_line_end().empty()) flush_decoded();
        return;
    }
    if (cur_.encoding == mime_encoding::base64) {
        for (char c : line)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') b64_carry_ += c;
        const std::size_t whole = b64_carry_.size() / 4 * 4;
        std::string bytes;
        sdecode_base64(std::string_view(b64_carry_).substr(0, whole), bytes);
        b64_carry_.erase(0, whole);
        pending_ += bytes;
        std::size_t nl;
        while (!stopped_ && (nl = pending_.find('\n')) != std::string::npos) {
            std::string one = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!one.empty() && one.back() == '\r') one.pop_back();
            decoded_line(one);
        }
        pending_open_ = !pending_.empty();
        return;
    }
    decoded_line(line);
}

// The rest of a part's decoded text, shown as its last line.
void display::flush_decoded() {
    if (!b64_carry_.empty()) {
        std::string bytes;
        sdecode_base64(b64_carry_, bytes);
        pending_ += bytes;
        pending_open_ = pending_open_ || !bytes.empty();
        b64_carry_.clear();
    }
    if (!pending_open_) return;
    std::string one = std::move(pending_);
    pending_.clear();
    pending_open_ = false;
    if (!stopped_) decoded_line(one);
}

void display::decoded_line(std::string_view line) {
    // A decoded NUL ends the text of its line, as the codecs' texts end.
    line = line.substr(0, line.find('\0'));
    const std::string text = to_utf8(line, cur_.charset);
    switch (cur_.mode) {
    case part_mode::skip:
    case part_mode::hidden:
        return;
    case part_mode::text:
        text_line(text);
        return;
    case part_mode::html:
        html_line(text);
        return;
    }
}

void display::part_setup(const mime_part_state& p, const mime_header& h, bool nested) {
    const int n = p.number;
    const std::string& type = h.media_type;
    cur_.encoding = h.encoding;
    cur_.charset = h.charset;
    cur_.html = type == "text/html" && !s_.wml && !s_.disable_html;
    const bool as_is = !s_.wml && !s_.disable_html && (s_.v_asis || s_.v_exec);
    const bool shown_inline = n < shown_flags_count && st_.shown[static_cast<std::size_t>(n)];
    if ((static_cast<std::size_t>(n) < skip_.size() && skip_[static_cast<std::size_t>(n)]) || shown_inline) {
        cur_.mode = part_mode::skip;
        return;
    }
    if (quote_ && cur_.html && !s_.wysiwyg) {
        cur_.mode = part_mode::skip;
        return;
    }
    if (!nested && n > 0 && h.is_multipart()) {
        cur_.mode = part_mode::hidden;
        return;
    }
    const bool base64 = h.encoding == mime_encoding::base64;
    const bool attach = h.is_attachment();
    const bool named = !h.name.empty();
    const bool in_alt = static_cast<std::size_t>(n) < alt_parent_.size() && alt_parent_[static_cast<std::size_t>(n)] >= 0;
    const bool separator = type.empty() || type.starts_with("text/") || type.starts_with("message/");
    if (!nested && separator && !quote_ && !edit_) {
        if (!cur_.html) {
            write(item_pre_tag(s_, false, font_) + "\n");
            cur_.opened = true;
        } else if (in_alt) {
            write(item_pre_tag(s_, true, font_) + "\n");
            cur_.opened = true;
        } else if (!s_.no_hr) {
            write("<hr>");
        }
    }
    // A base64 text or HTML body that is no attachment is the message's text.
    if (base64 && text_type(h) && !attach && !named) {
        cur_.mode = (cur_.html || as_is) ? part_mode::html : part_mode::text;
        return;
    }
    if (base64 || attach) {
        if (!nested || attach) present_attachment(h, n);
        if (cur_.html && s_.v_inline && !s_.wml) {
            cur_.mode = part_mode::html;
            cur_.hr_after = multipart_ && !s_.no_hr;
        } else {
            cur_.mode = part_mode::hidden;
        }
        return;
    }
    cur_.mode = (cur_.html || as_is) ? part_mode::html : part_mode::text;
}

void display::part_finish() {
    flush_decoded();
    flush_html();
    if (stopped_) return;
    if (cur_.opened) write(item_post_tag(s_, cur_.html, font_) + "\n");
    if (cur_.hr_after) write("<hr>");
    cur_ = part_view{};
}

void display::on_event(const mime_event& e) {
    if (stopped_) return;
    const mime_part_state& p = e.part;
    switch (e.kind) {
    case mime_event_kind::part_begin:
        cur_ = part_view{};
        cur_.number = p.number;
        cur_.mode = part_mode::skip;
        return;
    case mime_event_kind::header_line:
        return;
    case mime_event_kind::header_end:
        if (p.number == 0) {
            if (multipart_) {
                cur_.mode = p.header.media_type.empty() ? part_mode::text : part_mode::text;
                cur_.encoding = mime_encoding::none;
            } else {
                cur_.encoding = p.header.encoding;
                cur_.charset = p.header.charset;
                cur_.mode = single_html_ ? part_mode::html : part_mode::text;
                cur_.html = single_html_;
            }
            return;
        }
        part_setup(p, p.header, false);
        return;
    case mime_event_kind::nested_header_line:
        if (cur_.mode == part_mode::text || cur_.mode == part_mode::html) {
            const part_mode m = cur_.mode;
            const mime_encoding enc = cur_.encoding;
            cur_.encoding = mime_encoding::none;
            cur_.mode = part_mode::text;
            if (m == part_mode::html) flush_html();
            text_line(hdr_decode(e.line));
            cur_.mode = m;
            cur_.encoding = enc;
        }
        return;
    case mime_event_kind::nested_header_end:
        if (cur_.mode == part_mode::text || cur_.mode == part_mode::html) {
            if (!p.nested.is_multipart()) {
                flush_decoded();
                cur_.encoding = p.nested.encoding;
                const part_mode before = cur_.mode;
                part_setup(p, p.nested, true);
                if (before == part_mode::text && cur_.mode == part_mode::html) flush_html();
            } else {
                cur_.mode = part_mode::hidden;
            }
        }
        return;
    case mime_event_kind::body_line:
        if (p.number == 0 && multipart_ && quote_) return;
        body_line(e.line);
        return;
    case mime_event_kind::uu_begin:
        if (cur_.mode == part_mode::text || cur_.mode == part_mode::html) present_uu(e.block, e.block_name);
        return;
    case mime_event_kind::uu_line:
    case mime_event_kind::uu_end:
    case mime_event_kind::boundary_close:
        return;
    case mime_event_kind::part_end:
        part_finish();
        return;
    }
}

item_display_result display::run() {
    if (given_ && !edit_) {
        outline_ = given_;
    } else {
        own_outline_ = mime_outline_text(text_, ms_);
        outline_ = &own_outline_;
    }
    const mime_header& top = outline_->parts[0].header;
    multipart_ = outline_->multipart();
    if (quote_ && top.media_type == "text/html") quote_ = false;
    prefix_ = edit_ ? "" : s_.reply_prefix;
    if (!line_end_.starts_with("\n")) prefix_ = io_.show_text(prefix_, false);
    debug(format_string("tpl_show_item - content={%s} quote_body=%d", top.content_type.c_str(), quote_ ? 1 : 0));
    single_html_ = !s_.wml && !s_.disable_html &&
                   (top.media_type == "text/html" || s_.v_asis || s_.v_exec);
    if (s_.v_headers && !s_.wml && !quote_ && !edit_) show_headers();
    if (!multipart_ && !edit_ && top.encoding == mime_encoding::base64 && !single_html_ &&
        !(text_type(top) && !top.is_attachment() && top.name.empty())) {
        single_base64_attachment();
        return result_;
    }
    plan();
    if (edit_ && s_.wysiwyg) {
        cur_.mode = part_mode::html;
        single_html_ = true;
    }
    if (!multipart_ && !quote_ && !edit_) write(item_pre_tag(s_, single_html_, font_) + "\n");
    mime_boundaries b;
    mime_walker w(b, [this](const mime_event& e) { on_event(e); }, ms_);
    mime_line_reader r(text_);
    while (auto line = r.next()) {
        w.feed(*line);
        if (stopped_) break;
    }
    if (!stopped_) w.finish();
    flush_decoded();
    flush_html();
    if (stopped_ && cur_.opened) write(item_post_tag(s_, cur_.html, font_) + "\n");
    if (!multipart_ && !quote_ && !edit_) write(item_post_tag(s_, single_html_, font_) + "\n");
    debug("Search item done\n");
    return result_;
}

}  // namespace

item_display_result item_display(std::string_view message, const item_display_settings& s, item_display_io& io,
                                 item_display_state& st, bool quote, std::string_view line_end,
                                 const mime_outline* outline) {
    display d(message, s, io, st, quote, line_end, outline);
    return d.run();
}
