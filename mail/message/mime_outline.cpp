/*
 * Turns walker events into a table of parts indexed by part number; lookups and the attachment
 * list then read only that table. A part gets its entry when it begins, gains bytes and lines as
 * its body arrives, and receives its headers once they are complete. The table is ready only after
 * finish(), because the walker must first end the parts still open.
 */
#include "mail/message/mime_outline.h"

#include "lib/strings.h"

const mime_part_entry* mime_outline::part(int number) const {
    if (number < 0 || static_cast<std::size_t>(number) >= parts.size()) return nullptr;
    return &parts[static_cast<std::size_t>(number)];
}

mime_outliner::mime_outliner(mime_boundaries& boundaries, mime_settings settings)
    : walker_(std::make_unique<mime_walker>(
          boundaries, [this](const mime_event& e) { on_event(e); }, std::move(settings))) {
    // Part 0 has no part_begin event, so its entry is made here; later entries then land at the
    // index equal to their number. The callback holds this, so the outliner must stay at one
    // address while it is fed.
    outline_.parts.emplace_back();
}

void mime_outliner::on_event(const mime_event& e) {
    const int n = e.part.number;
    if (e.kind == mime_event_kind::part_begin) {
        if (outline_.parts.size() >= mime_outline_parts_max) {
            outline_.truncated = true;
            return;
        }
        mime_part_entry p;
        p.number = n;
        p.parent = e.part.parent;
        p.depth = e.part.depth;
        outline_.parts.push_back(std::move(p));
        return;
    }
    if (static_cast<std::size_t>(n) >= outline_.parts.size()) return;
    mime_part_entry& p = outline_.parts[static_cast<std::size_t>(n)];
    auto count = [&](std::string_view line) {
        p.body_bytes += line.size() + 2;
        ++p.body_lines;
    };
    switch (e.kind) {
    case mime_event_kind::header_end:
    case mime_event_kind::nested_header_end:
    // The headers are copied at part_end too, because a boundary line or the end of the text can
    // cut a part off in its header, with no header_end event.
    case mime_event_kind::part_end:
        p.header = e.part.header;
        p.nested = e.part.nested;
        if (e.kind == mime_event_kind::nested_header_end) count(e.line);
        break;
    case mime_event_kind::nested_header_line:
    case mime_event_kind::body_line:
        count(e.line);
        break;
    case mime_event_kind::uu_begin:
        count(e.line);
        outline_.blocks.push_back({e.block, n, std::string(e.block_name), uu_name_is_image(e.block_name), 0});
        break;
    case mime_event_kind::uu_line:
        count(e.line);
        if (!outline_.blocks.empty()) ++outline_.blocks.back().lines;
        break;
    case mime_event_kind::uu_end:
        if (!e.line.empty()) count(e.line);
        break;
    default:
        break;
    }
}

mime_outline mime_outliner::finish() {
    walker_->finish();
    outline_.last_part = walker_->last_part();
    outline_.errors = walker_->errors();
    return std::move(outline_);
}

mime_outline mime_outline_text(std::string_view text, mime_settings settings) {
    mime_boundaries b(settings.boundaries_max);
    mime_outliner o(b, std::move(settings));
    mime_line_reader r(text);
    while (auto line = r.next()) o.feed(*line);
    return o.finish();
}

int part_find_cid(const mime_outline& outline, std::string_view id) {
    id = strip_angle_brackets(id);
    // Parts without a Content-ID hold "", so an empty id would match the first of them.
    if (id.empty()) return -1;
    for (const mime_part_entry& p : outline.parts)
        if (p.header.content_id == id) return p.number;
    return -1;
}

std::vector<mime_attachment> part_list(const mime_outline& outline) {
    std::vector<mime_attachment> out;
    int messages = 0;
    for (const mime_part_entry& p : outline.parts) {
        if (p.number == 0) continue;
        const bool message = p.header.is_message();
        // Named message parts use up a number too: an unnamed one after a named one is "message
        // 2".
        if (message) ++messages;
        if (p.header.name.empty() && !message) continue;
        mime_attachment a;
        a.part = p.number;
        a.name = p.header.name.empty() ? format_string("message %d", messages)
                                       : std::string(path_basename(p.header.name));
        // A name ending in a separator, such as "docs/", has an empty base name; the whole name is
        // used then.
        if (a.name.empty()) a.name = p.header.name;
        a.media_type = p.header.media_type;
        a.encoding = p.header.encoding;
        a.encoded_bytes = p.body_bytes;
        // Takes the two bytes per line end back off: two base64 lines of 76 characters give 156
        // stored bytes, 152 of text and a size of 114. Padding is not deducted.
        const std::size_t text_bytes = p.body_bytes - std::min(p.body_bytes, 2 * p.body_lines);
        a.size = a.encoding == mime_encoding::base64 ? text_bytes / 4 * 3
                 : a.encoding == mime_encoding::quoted_printable ? text_bytes
                                                                 : p.body_bytes;
        a.message = message;
        a.linkable = p.linkable();
        out.push_back(std::move(a));
    }
    return out;
}
