// The part extractor: streams the bytes of one part of a stored message,
// decoded from base64, quoted-printable or uuencoding, or as stored, to a
// sink, while the message is fed to it one line at a time.
//
// Part numbers are those of mime_walk.h: 0 (or mime_whole_body_part) is the
// message's whole body, 1.. a MIME part, mime_uu_first_block.. a uuencoded
// block. A part's content runs from the empty line that ends its own header
// to the boundary line that ends it; the parts inside a multipart or a
// message/rfc822 part are part of its content (as stored, boundary lines
// included), so such a part downloads whole. The line end before the
// boundary line belongs to the boundary and is not sent; at the end of the
// text the last line end is sent.
//
// Decoded text lines end in "\n" (quoted-printable soft breaks join lines);
// base64 lines lose trailing blanks, TABs and CR before they are decoded, a
// group split over two lines is joined, and a line that still does not
// decode is left out and reported. The raw mode sends the part's header,
// the empty line and the content as stored, every line ended by CR LF.
#pragma once

#include "mail/message/mime_boundary.h"
#include "mail/message/mime_settings.h"
#include "mail/message/mime_walk.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class part_extract_mode { decoded, raw };

// Takes the next bytes; false stops the extraction (a failed write).
using part_sink = std::function<bool(std::string_view bytes)>;

struct part_extract_result {
    bool found = false;        // the part or block was met
    bool sink_failed = false;  // the sink refused bytes; nothing more was sent
    std::size_t bytes = 0;     // bytes given to the sink
    // The type to send: the part's own Content-Type value, else the
    // message's when it is not multipart, else "text/plain"; for a block the
    // type its name gives (uu_content_type). Cut at its first control byte;
    // "text/plain" when that leaves nothing.
    std::string content_type;
    std::string name;  // the part's decoded file name, or the block's name
    std::vector<mime_error> errors;  // corrupt base64 lines (at most mime_walk_errors_max), walk errors
    std::size_t corrupt_lines = 0;   // base64 lines left out
};

class part_extractor {
public:
    part_extractor(int part, part_sink sink, part_extract_mode mode = part_extract_mode::decoded,
                   mime_settings settings = {});
    part_extractor(mime_boundaries& boundaries, int part, part_sink sink,
                   part_extract_mode mode = part_extract_mode::decoded, mime_settings settings = {});
    ~part_extractor();

    void feed(std::string_view line);
    // The part is complete (or the sink failed): later lines change nothing.
    bool done() const { return done_; }
    part_extract_result finish();

private:
    void on_event(const mime_event& e);
    void put(std::string_view bytes);
    void line_out(std::string_view text, std::string_view eol);
    void base64_line(std::string_view line, bool last);
    void qp_line(std::string_view line);
    void complete(bool keep_eol);
    void set_type(std::string_view type);
    void corrupt(std::string_view line);

    void init(mime_boundaries& boundaries, int part, part_sink sink, part_extract_mode mode,
              mime_settings settings);

    std::unique_ptr<mime_boundaries> own_;  // when the caller gives none
    std::unique_ptr<mime_walker> walker_;
    int part_ = 0;
    part_sink sink_;
    part_extract_mode mode_ = part_extract_mode::decoded;
    part_extract_result result_;
    std::string pending_eol_;
    std::string carry_;  // base64 characters of an unfinished group
    std::string message_type_;
    bool message_multipart_ = false;
    bool active_ = false;  // lines now belong to the part
    bool done_ = false;
    bool finishing_ = false;
};

// The part of a whole text, through a boundary stack of its own.
part_extract_result part_extract_text(std::string_view text, int part, const part_sink& sink,
                                      part_extract_mode mode = part_extract_mode::decoded,
                                      mime_settings settings = {});
