// Limits and options of the MIME reading code, and its error value.
//
// Every observable limit of the boundary stack, the header parser, the
// walker and the part extractor is a named constant here; a caller that
// needs other values (tests, fuzzing) passes a mime_settings of its own.
// Nothing here is process-wide: each walk gets its settings by value.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Boundary values a mime_boundaries holds; a further distinct value is refused.
inline constexpr std::size_t mime_boundaries_max = 200;
// Characters of a boundary value that are kept ("--" comes in front).
inline constexpr std::size_t mime_boundary_value_max = 502;
// Characters of an accepted character set name.
inline constexpr std::size_t mime_charset_max = 99;
// Characters of a part's file name, description and Content-ID.
inline constexpr std::size_t mime_name_max = 511;
// Characters of one unfolded header field that are looked at (longer ones are cut).
inline constexpr std::size_t mime_field_max = 8192;
// Parts an outline keeps; later parts are still numbered and walked.
inline constexpr std::size_t mime_outline_parts_max = 10000;
// Number of the first uuencoded block of a message.
inline constexpr int mime_uu_first_block = 100;
// The part number that stands for the whole body in download addresses.
inline constexpr int mime_whole_body_part = 99;
// MIME parts numbered this or higher get no link or image tag of their own:
// their numbers collide with the whole-body and uuencoded-block numbers.
inline constexpr int mime_linkable_part_max = 98;

struct mime_settings {
    std::size_t boundaries_max = mime_boundaries_max;
    // The text starts with a body (no header), as an edited text does.
    bool headerless = false;
    // A "begin" line naming a ".tif" file counts as a uuencoded image even
    // when the name is too short to count as an attachment (`show_tiff`).
    bool show_tiff = false;
    // Trace lines (the `log` word "mime"); none installed: no tracing.
    std::function<void(const std::string&)> trace;
};

enum class mime_errc {
    too_many_boundaries,  // a distinct boundary value beyond the limit
    corrupt_base64,       // a base64 line that does not decode (left out)
    part_not_found,       // the requested part is not in the message
};

struct mime_error {
    mime_errc code;
    std::string text;  // the log text, ending in "\n"
};
