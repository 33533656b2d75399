/*
 * Splits a text into lines and classifies each one against a chain of open parts, outermost first,
 * reporting the result to the sink as events. feed() tests a line against the open boundaries
 * first, then goes by the section of the innermost part; uuencoded blocks are recognised only in a
 * body. The end of a header decides whether a boundary level opens and which section follows.
 * finish() must come after the last line, since it closes whatever is still open.
 */
#include "mail/message/mime_walk.h"

#include "lib/decimal.h"
#include "lib/strings.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes a line end is looked for in at a time.
constexpr std::size_t line_scan_window = 512;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string> uu_begin_name(std::string_view line, bool show_tiff) {
    if (!line.starts_with("begin ")) return std::nullopt;
    auto is_sep = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    std::size_t i = 6;
    while (i < line.size() && is_sep(line[i])) ++i;
    const std::size_t num_start = i;
    while (i < line.size() && !is_sep(line[i])) ++i;
    const std::string_view number = line.substr(num_start, i - num_start);
    // At most nine digits keep the value within an int.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (dec_int(number) <= 99) return std::nullopt;
    while (i < line.size() && is_sep(line[i])) ++i;
    std::string_view rest = line.substr(i);
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    if (rest.empty()) return std::nullopt;
    std::string name;
    strncpy0(name, rest, mime_name_max);
    text_downcase(name);
    // For example, "begin 644 Photo.JPG" gives "photo.jpg"; "a.gz" has only four characters and is
    // refused, while "ab.gz" is taken.
    if (uu_name_is_image(name, show_tiff) || (has(name, ".") && name.size() > 4)) return name;
    return std::nullopt;
}

// Uuencoded data uses no lower-case letters, so a data line cannot begin with "end".
bool uu_end_line(std::string_view line) { return line.starts_with("end") || has(line, "-----END PGP"); }

bool uu_name_is_image(std::string_view name, bool show_tiff) {
    return has(name, ".wav") || has(name, ".jpg") || has(name, ".jpeg") || has(name, ".gif") ||
           (show_tiff && has(name, ".tif"));
}

// The first match decides, so "a.gif.jpg" is a GIF. Names must come lower-cased, as uu_begin_name
// returns them.
std::string_view uu_content_type(std::string_view name) {
    if (has(name, ".gif")) return "image/GIF";
    if (has(name, ".tif")) return "image/TIFF";
    if (has(name, ".jpeg") || has(name, ".jpg")) return "image/JPEG";
    return "application/octet-stream";
}

std::optional<std::string_view> mime_line_reader::next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    // The first CR or LF, window by window: the window's first LF, then a
    // CR before it (block scans instead of a set test per byte; each byte
    // is looked at twice at most, whatever the line ends are).
    const char* base = text_.data();
    std::size_t end = std::string_view::npos;
    for (std::size_t at = start; at < text_.size();) {
        const std::size_t n = std::min(text_.size() - at, line_scan_window);
        const void* lf = std::memchr(base + at, '\n', n);
        const std::size_t span = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (base + at)) : n;
        if (const void* cr = std::memchr(base + at, '\r', span)) {
            end = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
            break;
        }
        if (lf) {
            end = at + span;
            break;
        }
        at += n;
    }
    if (end == std::string_view::npos) {
        pos_ = text_.size();
        return text_.substr(start);
    }
    pos_ = end + 1;
    // The LF is looked up in the whole text, so a CR LF pair split between two windows still
    // counts as one line end: "a\r\nb" gives "a" and leaves the position at 3, on "b".
    if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return text_.substr(start, end - start);
}

void mime_walk_text(mime_walker& walker, std::string_view text) {
    mime_line_reader r(text);
    while (auto line = r.next()) walker.feed(*line);
    walker.finish();
}

mime_walker::mime_walker(mime_boundaries& boundaries, sink on_event, mime_settings settings)
    : boundaries_(boundaries), sink_(std::move(on_event)), settings_(std::move(settings)) {
    chain_.emplace_back();
    // No header is read then, so no level opens and the whole text stays in part 0.
    if (settings_.headerless) chain_.back().state.section = mime_section::body;
}

bool mime_walker::within(int number) const {
    return std::any_of(chain_.begin(), chain_.end(),
                       [&](const open_part& p) { return p.state.number == number; });
}

void mime_walker::emit(mime_event_kind kind, std::string_view line, const mime_part_state& part) {
    if (!sink_) return;
    mime_event e{kind, line, part, block_, block_name_};
    sink_(e);
}

void mime_walker::note(mime_error e) {
    trace(e.text);
    if (errors_.size() < mime_walk_errors_max) errors_.push_back(std::move(e));
}

void mime_walker::trace(const std::string& text) const {
    if (settings_.trace) settings_.trace(text);
}

void mime_walker::open_level(open_part& p, const mime_header& h) {
    if (h.boundary.empty() || p.state.level >= 0) return;
    boundary_add_result r = boundaries_.add_value(h.boundary);
    if (r.error) note(*r.error);
    if (r.status == boundary_added::stored) trace(format_string("Boundary added (--%s)\n", h.boundary.c_str()));
    // Without an entry the part opens no level, and its boundary lines are read as ordinary text.
    if (r.index < 0) return;
    // A value that an outer level uses already opens no second level: its
    // lines belong to the outer one.
    for (const open_part& o : chain_)
        if (o.state.level == r.index) return;
    p.state.level = r.index;
}

// Moves the gathered fields into the part and picks the next section. One reader serves both
// headers, since finish() leaves it empty.
void mime_walker::end_header(open_part& p, bool nested) {
    mime_header h = p.reader.finish();
    if (nested) {
        h.seen = true;  // a nested header counts even when empty
        p.state.nested = std::move(h);
        open_level(p, p.state.nested);
        p.state.section = mime_section::body;
        return;
    }
    p.state.header = std::move(h);
    open_level(p, p.state.header);
    const mime_header& own = p.state.header;
    // A carried header is read only when it is stored as plain lines and the part has no level of
    // its own; otherwise the part goes straight to its body. open_level must run before this test,
    // as it sets the level.
    p.state.section = own.is_nested_message() && own.encoding == mime_encoding::none && p.state.level < 0
                          ? mime_section::nested_header
                          : mime_section::body;
}

void mime_walker::end_block(std::string_view line) {
    if (!block_) return;
    // The event carries block_ and block_name_, so they are cleared only afterwards.
    emit(mime_event_kind::uu_end, line, current());
    block_ = 0;
    block_name_.clear();
}

void mime_walker::end_part() {
    open_part& p = chain_.back();
    if (p.state.section == mime_section::header) end_header(p, false);
    else if (p.state.section == mime_section::nested_header) end_header(p, true);
    // end_header may have chosen nested_header, but the part gets no more lines, so it is reported
    // as standing in its body.
    p.state.section = mime_section::body;
    emit(mime_event_kind::part_end, {}, p.state);
    chain_.pop_back();
}

void mime_walker::feed(std::string_view line) {
    if (finished_) return;
    // A boundary line of an open level?
    levels_.clear();
    for (const open_part& p : chain_)
        if (p.state.level >= 0) levels_.push_back(p.state.level);
    // Boundaries are tested before sections, so such a line also ends a header or a uuencoded
    // block.
    if (!levels_.empty()) {
        const boundary_match m = boundaries_.match(line, levels_);
        if (m.matched) {
            std::size_t d = 0;
            while (chain_[d].state.level != m.index) ++d;
            end_block({});
            while (chain_.size() > d + 1) end_part();
            open_part& holder = chain_[d];
            if (m.closing) {
                trace(m.index == 0 ? "end of the LAST boundary\n" : "end of boundary\n");
                emit(mime_event_kind::boundary_close, line, holder.state);
                // The part itself stays open for its epilogue; only its level is gone.
                holder.state.level = -1;
                return;
            }
            trace("Boundary found\n");
            open_part next;
            next.state.number = ++last_part_;
            next.state.parent = holder.state.number;
            next.state.depth = static_cast<int>(d) + 1;
            // push_back may move the chain's elements, so holder must not be used after it.
            chain_.push_back(std::move(next));
            emit(mime_event_kind::part_begin, line, chain_.back().state);
            return;
        }
    }
    open_part& p = chain_.back();
    switch (p.state.section) {
    case mime_section::header:
        if (line.empty()) {
            end_header(p, false);
            emit(mime_event_kind::header_end, line, p.state);
        } else {
            p.reader.line(line);
            emit(mime_event_kind::header_line, line, p.state);
        }
        return;
    case mime_section::nested_header:
        if (line.empty()) {
            end_header(p, true);
            emit(mime_event_kind::nested_header_end, line, p.state);
        } else {
            p.reader.line(line);
            emit(mime_event_kind::nested_header_line, line, p.state);
        }
        return;
    case mime_section::body:
        break;
    }
    if (block_) {
        if (uu_end_line(line)) {
            end_block(line);
        } else {
            emit(mime_event_kind::uu_line, line, p.state);
        }
        return;
    }
    // The encoding is the nested header's once one has been read, else the part's own. A "begin"
    // line that uu_begin_name refuses is reported as a body_line.
    if (p.state.body_encoding() == mime_encoding::none && line.starts_with("begin ")) {
        if (std::optional<std::string> name = uu_begin_name(line, settings_.show_tiff)) {
            // Numbers start at 100, which leaves 0 free to mean that no block is open.
            block_ = next_block_++;
            block_name_ = std::move(*name);
            trace(format_string("Found uuencoded file %s\n", block_name_.c_str()));
            emit(mime_event_kind::uu_begin, line, p.state);
            return;
        }
    }
    emit(mime_event_kind::body_line, line, p.state);
}

void mime_walker::finish() {
    if (finished_) return;
    // The block goes first because its event describes the innermost part, which must still be in
    // the chain; the parts then end from the inside out.
    end_block({});
    while (chain_.size() > 1) end_part();
    // Part 0 stays in the chain, so current() still describes the message.
    open_part& top = chain_.back();
    if (top.state.section == mime_section::header) end_header(top, false);
    else if (top.state.section == mime_section::nested_header) end_header(top, true);
    top.state.section = mime_section::body;
    emit(mime_event_kind::part_end, {}, top.state);
    finished_ = true;
}
