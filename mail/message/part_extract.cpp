/*
 * Copies one part of a message to a sink while the message arrives line by line. feed hands each
 * line to the walker, whose events come back through on_event; that method decides by part number
 * and event kind whether a line belongs to the wanted part, and the decoders pass their bytes on
 * to put. Line ends are held back in pending_eol_, so that the one before a closing boundary can
 * be dropped. finish comes last and only once, since it flushes what is held and moves the result
 * out.
 */
#include "mail/message/part_extract.h"

#include "lib/codecs.h"
#include "lib/strings.h"

namespace {

// Characters of a quoted-printable line decoded in one piece; longer
// lines are decoded in pieces of about this size (qp_decode_line is bounded).
constexpr std::size_t qp_piece = 1000;

std::string_view trim_b64(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The stack is made in the initializer list, where settings is still whole; the body then moves
// settings into init.
part_extractor::part_extractor(int part, part_sink sink, part_extract_mode mode, mime_settings settings)
    : own_(std::make_unique<mime_boundaries>(settings.boundaries_max)) {
    init(*own_, part, std::move(sink), mode, std::move(settings));
}

part_extractor::part_extractor(mime_boundaries& boundaries, int part, part_sink sink, part_extract_mode mode,
                               mime_settings settings) {
    init(boundaries, part, std::move(sink), mode, std::move(settings));
}

part_extractor::~part_extractor() = default;

void part_extractor::init(mime_boundaries& boundaries, int part, part_sink sink, part_extract_mode mode,
                          mime_settings settings) {
    part_ = part == mime_whole_body_part ? 0 : part;
    sink_ = std::move(sink);
    mode_ = mode;
    // Read now, because settings is moved into the walker just below.
    const bool headerless = settings.headerless;
    // The callback holds this, so the extractor must stay at one address as long as the walker
    // lives.
    walker_ = std::make_unique<mime_walker>(
        boundaries, [this](const mime_event& e) { on_event(e); }, std::move(settings));
    // The whole body counts as found without a part_begin. Its lines belong to it from the start
    // when the header is wanted too (raw) or there is none (headerless); otherwise active_ waits
    // for header_end.
    if (part_ == 0) {
        result_.found = true;
        active_ = mode_ == part_extract_mode::raw || headerless;
    }
}

void part_extractor::feed(std::string_view line) {
    if (!done_) walker_->feed(line);
}

// A refusal by the sink sets done_, so later calls return at the top; the refused bytes are not
// counted. With an empty sink_ the bytes are only counted.
void part_extractor::put(std::string_view bytes) {
    if (done_ || bytes.empty()) return;
    if (sink_ && !sink_(bytes)) {
        result_.sink_failed = true;
        done_ = true;
        return;
    }
    result_.bytes += bytes.size();
}

// Writes the end of the previous line first and keeps this one's back. For the lines "a" and "b"
// the sink gets "a", then "\n" and "b"; the last "\n" waits until complete decides on it.
void part_extractor::line_out(std::string_view text, std::string_view eol) {
    put(pending_eol_);
    put(text);
    pending_eol_.assign(eol);
}

void part_extractor::corrupt(std::string_view line) {
    ++result_.corrupt_lines;
    // Past the limit a line is still counted, but its text is no longer kept.
    if (result_.errors.size() >= mime_walk_errors_max) return;
    std::string shown;
    strncpy0(shown, line, k_str_max);
    result_.errors.push_back(
        {mime_errc::corrupt_base64, format_string("Base 64 encoding is corrupt {%s} \n", shown.c_str())});
}

// Decodes whole groups of four characters and carries the rest over. "QUJDRA" has 4 usable
// characters, sends "ABC" and carries "RA"; a next line "==" makes "RA==", which is "D". With last
// set nothing more will come, so the leftover is decoded as it is.
void part_extractor::base64_line(std::string_view line, bool last) {
    std::string text = carry_;
    text.append(trim_b64(line));
    const std::size_t usable = last ? text.size() : text.size() / 4 * 4;
    std::string out;
    if (sdecode_base64(std::string_view(text).substr(0, usable), out) < 0) {
        // At the end there is no line to show, so the leftover characters are reported instead.
        corrupt(last && line.empty() ? std::string_view(carry_) : line);
        if (last) carry_.clear();
        return;  // the line is left out; an earlier unfinished group stays
    }
    line_out(out, "");
    carry_ = text.substr(usable);
}

void part_extractor::qp_line(std::string_view line) {
    std::string out;
    while (line.size() > qp_piece) {
        // With "=" at index 999 the cut moves to 999, and at index 998 to 998, so that the escape
        // opens the next piece.
        std::size_t cut = qp_piece;
        // Never split an "=XX" escape.
        if (line[cut - 1] == '=') cut -= 1;
        else if (line[cut - 2] == '=') cut -= 2;
        out += qp_decode_line(line.substr(0, cut));
        line.remove_prefix(cut);
    }
    out += qp_decode_line(line);
    // The pieces make up one line, so its line end is asked for once, after the last piece.
    line_out(out, qp_line_end());
}

// Flushes the carry before the held line end and sets done_ last, because put takes nothing once
// it is set. A second call does nothing, so finish may call this after part_end already has.
void part_extractor::complete(bool keep_eol) {
    if (done_) return;
    if (!carry_.empty()) base64_line({}, true);
    if (keep_eol) put(pending_eol_);
    pending_eol_.clear();
    done_ = true;
}

void part_extractor::set_type(std::string_view type) {
    std::size_t cut = 0;
    while (cut < type.size() && static_cast<unsigned char>(type[cut]) >= 0x20 && type[cut] != 0x7F) ++cut;
    result_.content_type = std::string(type.substr(0, cut));
    if (result_.content_type.empty()) result_.content_type = "text/plain";
}

void part_extractor::on_event(const mime_event& e) {
    const mime_part_state& p = e.part;
    using k = mime_event_kind;
    // The message's own type is noted whichever part is wanted, since a part without a type falls
    // back on it. part_end serves a message for which no header_end gave a type.
    if (p.number == 0 && (e.kind == k::header_end || (e.kind == k::part_end && message_type_.empty()))) {
        message_type_ = p.header.content_type;
        message_multipart_ = p.header.is_multipart();
        if (part_ == 0) {
            set_type(message_type_);
            result_.name = p.header.name;
        }
    }
    if (done_) return;
    const std::string_view eol = mode_ == part_extract_mode::raw ? "\r\n" : "\n";

    if (part_ >= mime_uu_first_block) {
        if (e.block != part_) return;
        if (e.kind == k::uu_begin) {
            result_.found = active_ = true;
            set_type(uu_content_type(e.block_name));
            result_.name = std::string(e.block_name);
        } else if (e.kind == k::uu_line && active_) {
            put(uudecode_line(e.line));
        } else if (e.kind == k::uu_end && active_) {
            complete(false);
        }
        return;
    }

    if (p.number == part_) {
        switch (e.kind) {
        case k::part_begin:
            result_.found = true;
            active_ = mode_ == part_extract_mode::raw;
            return;
        case k::header_line:
            if (active_) line_out(e.line, eol);
            return;
        case k::header_end:
            if (part_ != 0) {
                set_type(!p.header.content_type.empty() ? std::string_view(p.header.content_type)
                         : message_multipart_          ? std::string_view("text/plain")
                                                       : std::string_view(message_type_));
                result_.name = p.header.name;
            }
            if (active_) line_out("", eol);
            active_ = true;
            return;
        case k::part_end:
            if (part_ != 0 && result_.content_type.empty()) set_type(p.header.content_type);
            // A boundary line that ends the part takes the held line end with it; during finish
            // the text itself has ended, and the line end is sent.
            complete(finishing_);
            return;
        case k::body_line:
            if (!active_) return;
            if (mode_ == part_extract_mode::raw) line_out(e.line, eol);
            else if (p.header.encoding == mime_encoding::base64) base64_line(e.line, false);
            else if (p.header.encoding == mime_encoding::quoted_printable) qp_line(e.line);
            else line_out(e.line, eol);
            return;
        case k::uu_end:
            if (active_ && !e.line.empty()) line_out(e.line, eol);
            return;
        default:  // nested header, uuencoded lines, the closing line of its own level
            if (active_) line_out(e.line, eol);
            return;
        }
    }
    // A line of a part inside the requested one: as stored.
    if (!active_ || !walker_->within(part_)) return;
    if (e.kind == k::part_end || (e.kind == k::uu_end && e.line.empty())) return;
    line_out(e.line, eol);
}

part_extract_result part_extractor::finish() {
    // Set before the walker's finish, whose events may reach complete through on_event.
    finishing_ = true;
    walker_->finish();
    complete(true);
    if (!result_.found) {
        set_type(message_type_);
        result_.errors.push_back({mime_errc::part_not_found, format_string("part %d not found\n", part_)});
    }
    for (const mime_error& e : walker_->errors()) result_.errors.push_back(e);
    return std::move(result_);
}

part_extract_result part_extract_text(std::string_view text, int part, const part_sink& sink,
                                      part_extract_mode mode, mime_settings settings) {
    part_extractor x(part, sink, mode, std::move(settings));
    mime_line_reader r(text);
    // Stops once the part is complete, so the rest of a long text is not walked.
    while (!x.done()) {
        std::optional<std::string_view> line = r.next();
        if (!line) break;
        x.feed(*line);
    }
    return x.finish();
}
