// The answers that send message bytes instead of a page: one part, the
// whole body or one uuencoded block of the stored message (decoded, with
// its own type and length), the raw dump of the whole message, and the
// image files of the template directory. Every header written for message
// bytes keeps the browser from running or sniffing them in the program's
// origin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters of an image service path that are looked at.
inline constexpr std::size_t image_path_max = 200;
// Bytes copied at a time from an image file.
inline constexpr std::size_t image_copy_block = 4000;
// Bytes of a decoded part held to be sent after one walk; a larger part is
// walked twice (counted, then streamed).
inline constexpr std::size_t download_hold_max = 1u << 20;

// The header lines every download of message bytes carries, each ending in "\n".
inline constexpr std::string_view download_policy_lines =
    "X-Content-Type-Options: nosniff\n"
    "Content-Security-Policy: sandbox; frame-ancestors 'self'\n"
    "Referrer-Policy: no-referrer\n"
    "Cache-Control: no-store\n"
    "X-Frame-Options: SAMEORIGIN\n";

// A type a browser may show in place: text/plain, image/gif, image/jpeg,
// image/png, image/webp, image/bmp, audio/* and video/* (the media type,
// lower-cased, before ';'). Everything else downloads as an attachment.
bool download_shows_inline(std::string_view content_type);
// The type as sent: cut at its first control byte; "text/plain" when empty.
std::string download_type(std::string_view content_type);
// The whole header of a download, ended by the empty line.
std::string download_header(std::string_view content_type, std::size_t length);

// The file name of an image path (the text after its last '/', the path
// cut to image_path_max characters), or "" when the path names no ".gif"
// or ".jpg" file or the name is not a plain file name.
std::string image_file_name(std::string_view path_info);
