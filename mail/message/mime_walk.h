// The MIME walker: a push parser that is fed a stored message one line at
// a time and reports what each line is, so that the message display, the
// attachment list, the part download and forwarding number parts alike.
//
// Numbering. Part 0 is the message itself: its header, and its body (the
// preamble when the message is multipart). Every opening boundary line at
// any depth starts the next part, 1, 2, 3, ... in the order the lines
// come; a multipart part and a message/rfc822 part get a number like any
// other, and the parts inside them follow. Uuencoded blocks in the body of
// a part that is neither base64 nor quoted-printable are numbered from
// mime_uu_first_block (100) on, in order, whatever part holds them.
//
// Structure. A header (of the message, of a part, or of the message that a
// message/rfc822 part carries) that declares a boundary opens a level.
// Only the boundaries of the open levels make boundary lines, so a line
// "--x" in an epilogue after "--x--" is text. A boundary line of an outer
// level also ends the inner levels whose closing line is missing; the end
// of the text ends every open part. A part's header ends at its first
// empty line; a boundary line may end a part while it is still in its
// header (the part then has no body).
//
// Lines are fed without their line end (CR LF, CR or LF). Events refer to
// the line and to the part's state; both are valid only during the call.
//
// Use:
//     mime_boundaries b;
//     mime_walker w(b, [&](const mime_event& e) { ... });
//     mime_line_reader r(text);
//     while (auto line = r.next()) w.feed(*line);
//     w.finish();
#pragma once

#include "mail/message/mime_boundary.h"
#include "mail/message/mime_header.h"
#include "mail/message/mime_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the walker stands in a part.
enum class mime_section {
    header,         // the part's own header (part 0: the message header)
    nested_header,  // the header of the message a message/rfc822 part carries
    body,           // the body (also the preamble and epilogue of a multipart)
};

struct mime_part_state {
    int number = 0;
    int parent = -1;  // the part that holds it; -1 for part 0
    int depth = 0;    // 0 for part 0
    mime_section section = mime_section::header;
    mime_header header;  // complete once the header has ended
    mime_header nested;  // message/rfc822: the carried message's header
    // The boundary entry of the level this part opened, -1 when none is open.
    int level = -1;

    // The header whose type and encoding the body lines follow: the nested
    // one after a nested header, else the part's own.
    const mime_header& body_header() const {
        return nested.seen ? nested : header;
    }
    mime_encoding body_encoding() const { return body_header().encoding; }
};

enum class mime_event_kind {
    part_begin,          // an opening boundary line (line) starts this part
    header_line,         // a line of the part's own header
    header_end,          // the empty line that ends it; part.header is complete
    nested_header_line,  // a line of the carried message's header
    nested_header_end,   // the empty line that ends it; part.nested is complete
    body_line,           // a body line outside uuencoded blocks
    uu_begin,            // a "begin" line (line) opens block `block` named `block_name`
    uu_line,             // a line inside the block
    uu_end,              // the block ends; line is its "end" line, or "" when cut short
    boundary_close,      // a closing boundary line (line) of the level this part opened
    part_end,            // the part ends (before the line that ends it, or at finish)
};

struct mime_event {
    mime_event_kind kind;
    std::string_view line;
    const mime_part_state& part;
    int block = 0;                // uu_begin, uu_line, uu_end
    std::string_view block_name;  // uu_begin, uu_line, uu_end
};

// The file name of a line that opens a uuencoded block: the line begins
// "begin ", its second word is a number above 99 and a name follows (the
// rest up to a CR or LF, lower-cased, at most mime_name_max characters);
// the name ends in an image or sound type (".wav", ".jpg", ".jpeg", ".gif";
// ".tif" with show_tiff) or holds a '.' and is longer than 4 characters.
std::optional<std::string> uu_begin_name(std::string_view line, bool show_tiff = false);
// A line that ends a uuencoded block: it begins "end" or holds "-----END PGP".
bool uu_end_line(std::string_view line);
// The block is shown as an image (or sound) rather than an attachment link.
bool uu_name_is_image(std::string_view name, bool show_tiff = false);
// The download type of a block by its name: "image/GIF", "image/TIFF",
// "image/JPEG" or "application/octet-stream".
std::string_view uu_content_type(std::string_view name);

class mime_walker {
public:
    using sink = std::function<void(const mime_event&)>;

    mime_walker(mime_boundaries& boundaries, sink on_event, mime_settings settings = {});

    // One line of the message, without its line end.
    void feed(std::string_view line);
    // The end of the message: ends an open block and every open part.
    void finish();

    // The open parts: 0 the message, depth() the innermost.
    int depth() const { return static_cast<int>(chain_.size()) - 1; }
    const mime_part_state& part_at(int depth) const { return chain_[static_cast<std::size_t>(depth)].state; }
    const mime_part_state& current() const { return chain_.back().state; }
    // The part is open: the innermost one or one that holds it.
    bool within(int number) const;
    // The highest part number met so far (0 before any boundary line).
    int last_part() const { return last_part_; }
    // Uuencoded blocks met so far.
    int blocks() const { return next_block_ - mime_uu_first_block; }
    bool in_block() const { return block_ != 0; }
    // Problems met on the way (a refused boundary, ...); the walk goes on.
    const std::vector<mime_error>& errors() const { return errors_; }
    bool finished() const { return finished_; }

private:
    struct open_part {
        mime_part_state state;
        mime_header_reader reader;
    };
    void emit(mime_event_kind kind, std::string_view line, const mime_part_state& part);
    void end_header(open_part& p, bool nested);
    void open_level(open_part& p, const mime_header& h);
    void end_block(std::string_view line);
    void end_part();
    void note(mime_error e);
    void trace(const std::string& text) const;

    mime_boundaries& boundaries_;
    sink sink_;
    mime_settings settings_;
    std::vector<open_part> chain_;
    std::vector<int> levels_;  // scratch: the open levels' entries
    int last_part_ = 0;
    int next_block_ = mime_uu_first_block;
    int block_ = 0;  // the open block's number, 0 outside
    std::string block_name_;
    std::vector<mime_error> errors_;
    bool finished_ = false;
};

// Errors a walker keeps; later ones are dropped.
inline constexpr std::size_t mime_walk_errors_max = 100;

// A line reader over a text with its own position: a line ends at CR (an
// LF right after it belongs to the same line end) or at LF. A text that
// ends with a line end gives no further, empty line.
class mime_line_reader {
public:
    explicit mime_line_reader(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();
    void reset() { pos_ = 0; }
    std::size_t position() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Feeds every line of the text to the walker and finishes it.
void mime_walk_text(mime_walker& walker, std::string_view text);
