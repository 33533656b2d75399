// The outline of a message: every part with its header fields and size,
// the uuencoded blocks, the attachment list and the search of a part by
// its Content-ID, all from one walk (mime_walk.h numbers the parts).
//
// The display builds the outline once before it prints a body, so a
// "cid:" reference to a later part is found without a second walk; the
// attachment list is data (part number, name, type, encoding, size) that
// the page code turns into links. Part numbers of mime_linkable_part_max
// and above are listed but flagged: they get no link of their own.
#pragma once

#include "mail/message/mime_boundary.h"
#include "mail/message/mime_header.h"
#include "mail/message/mime_settings.h"
#include "mail/message/mime_walk.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct mime_part_entry {
    int number = 0;
    int parent = -1;
    int depth = 0;
    mime_header header;  // the part's own header
    mime_header nested;  // message/rfc822: the carried message's header
    // Bytes and lines of the part's own body as stored (line ends counted
    // as CR LF); the lines of inner parts are not counted.
    std::size_t body_bytes = 0;
    std::size_t body_lines = 0;
    bool linkable() const { return number <= mime_linkable_part_max; }
};

struct mime_uu_block {
    int number = 0;       // mime_uu_first_block, ...
    int part = 0;         // the part whose body holds it
    std::string name;     // lower-cased file name of the "begin" line
    bool image = false;   // shown as an image or sound (uu_name_is_image)
    std::size_t lines = 0;
};

struct mime_attachment {
    int part = 0;
    std::string name;         // the base name of the decoded file name, or "message N"
    std::string media_type;   // lower-cased type/subtype, "" when the part has no type
    mime_encoding encoding = mime_encoding::none;
    std::size_t encoded_bytes = 0;  // bytes of the body as stored
    std::size_t size = 0;           // about the bytes a download gives
    bool message = false;           // a message/... part
    bool linkable = true;           // part < mime_linkable_part_max + 1
};

struct mime_outline {
    std::vector<mime_part_entry> parts;  // by number: parts[n].number == n
    std::vector<mime_uu_block> blocks;
    std::vector<mime_error> errors;      // from the walk
    int last_part = 0;                   // the highest part number met
    bool truncated = false;              // more than mime_outline_parts_max parts

    // The part, or nullptr when there is none of that number (or it was not kept).
    const mime_part_entry* part(int number) const;
    // The message is multipart: its header declares a boundary.
    bool multipart() const { return !parts.empty() && parts[0].header.is_multipart(); }
};

// Builds an outline from lines fed one at a time.
class mime_outliner {
public:
    explicit mime_outliner(mime_boundaries& boundaries, mime_settings settings = {});
    void feed(std::string_view line) { walker_->feed(line); }
    mime_outline finish();

private:
    void on_event(const mime_event& e);
    mime_outline outline_;
    std::unique_ptr<mime_walker> walker_;
};

// The outline of a whole text, with a boundary stack of its own.
mime_outline mime_outline_text(std::string_view text, mime_settings settings = {});

// The number of the part whose Content-ID (angle brackets stripped) equals
// the id (its angle brackets stripped too; exact case), or -1.
int part_find_cid(const mime_outline& outline, std::string_view id);

// The attachment list: every part after part 0 that has a file name, and
// every message/... part (an unnamed one is called "message N", counting
// the message parts from 1), in part order.
std::vector<mime_attachment> part_list(const mime_outline& outline);
