/*
 * Exercises the MIME code from single boundary and header values up to whole messages that are
 * walked, outlined and extracted. Small encoders build base64, uuencoded and random input, so that
 * decoded output can be compared byte for byte with what went in. The nested message is shared by
 * the numbering, event and extraction tests, which rely on its parts being 0 to 7 in order of
 * appearance; adding or moving a part there changes the expected values in all three. Extractions
 * mostly run through one helper that collects the sink's pieces and checks the reported byte
 * count.
 */
#include "mail/message/mime_boundary.h"
#include "mail/message/mime_header.h"
#include "mail/message/mime_outline.h"
#include "mail/message/mime_walk.h"
#include "mail/message/part_extract.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The sink appends each piece and returns true to keep the extraction going, so the return value
// is all pieces joined. Pass result to look at found, content_type, name or errors as well; it is
// overwritten as a whole.
std::string extract(std::string_view text, int part, part_extract_mode mode = part_extract_mode::decoded,
                    part_extract_result* result = nullptr) {
    std::string out;
    part_extract_result r = part_extract_text(text, part, [&](std::string_view b) {
        out.append(b);
        return true;
    }, mode);
    // The reported count has to equal what the sink received, also when the part is missing and
    // both are zero.
    EXPECT_EQ(r.bytes, out.size());
    if (result) *result = r;
    return out;
}

// Packs three bytes into 24 bits and writes them as four characters, then cuts the flat text into
// lines. The bytes ff d8 ff become "/9j/". A line_chars that is not a multiple of 4 splits groups
// across lines, which one test wants. Empty input gives an empty string.
std::string b64(std::string_view bytes, std::size_t line_chars = 76) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xff would
        // otherwise turn negative and spill ones over the other bits of the group.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        flat += abc[(v >> 18) & 63];
        flat += abc[(v >> 12) & 63];
        // A last group of one byte ends in "==", one of two bytes in a single "=".
        flat += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        flat += i + 2 < bytes.size() ? abc[v & 63] : '=';
    }
    std::string out;
    // substr stops at the end of the text, so the last line may be shorter, but it too gets its
    // line end.
    for (std::size_t i = 0; i < flat.size(); i += line_chars) out += flat.substr(i, line_chars) + "\n";
    return out;
}

// Writes the data lines and the closing lines of a block; the caller puts the "begin" line in
// front. Each line holds up to 45 bytes after a character for its length: 100 bytes give lines of
// 45, 45 and 10 bytes, starting with "M", "M" and "*" (10 + 32 = 42).
std::string uuencode(std::string_view bytes) {
    // Values 1 to 63 map to "!" to "_". Zero would map to a blank, so it is written as a backtick
    // instead.
    auto c = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 45) {
        std::string_view chunk = bytes.substr(i, 45);
        out += c(static_cast<unsigned>(chunk.size()));
        for (std::size_t k = 0; k < chunk.size(); k += 3) {
            unsigned b0 = static_cast<unsigned char>(chunk[k]);
            // Bytes missing from the last group count as zero. The length character at the start
            // of the line tells the decoder how many bytes are real.
            unsigned b1 = k + 1 < chunk.size() ? static_cast<unsigned char>(chunk[k + 1]) : 0;
            unsigned b2 = k + 2 < chunk.size() ? static_cast<unsigned char>(chunk[k + 2]) : 0;
            out += c(b0 >> 2);
            out += c(((b0 & 3) << 4) | (b1 >> 4));
            out += c(((b1 & 15) << 2) | (b2 >> 6));
            out += c(b2 & 63);
        }
        out += "\n";
    }
    // A line of length zero and then "end" close the block.
    return out + "`\nend\n";
}

// The generator's sequence for a given seed is fixed by the C++ standard, so a failing comparison
// can be repeated with the same bytes.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(gen() & 0xFF);
    return s;
}

// A message with nested multiparts, a nested message/rfc822 holding a
// multipart with a cid: image, an 8-bit file name and an epilogue.
const std::string nested_message =
    "From: a@example.org\n"
    "Subject: notes-base64.txt\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"A\"; type=\"text/html\"\n"
    "\n"
    "preamble\n"
    "--A\n"
    "Content-Type: multipart/alternative;\n"
    "\tboundary=B\n"
    "\n"
    "--B\n"
    "Content-Type: text/plain\n"
    "\n"
    "plain\n"
    "--B\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>html <img src=\"cid:img1@x\"></p>\n"
    "--B--\n"
    "--A\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: x@example.org\n"
    "Content-Type: multipart/mixed; boundary=C\n"
    "\n"
    "--C\n"
    "Content-Type: text/plain\n"
    "\n"
    "inner\n"
    "--C\n"
    "Content-Type: image/gif; name=\"=?utf-8?q?caf=C3=A9.gif?=\"\n"
    "Content-ID: <img1@x>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "R0lGODlh\n"
    "--C--\n"
    "--A\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment; filename=\"C:\\docs\\r\xe9sum\xe9.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--A--\n"
    "epilogue\n"
    "--A\n";

}  // namespace

TEST(MimeBoundary, ValueRules) {
    // The parameter name matches in any case. A quoted value runs to the closing quote or, without
    // one, to the end of the line; an unquoted value stops at a semicolon or blank, so "abc def"
    // gives "abc". A missing and an empty parameter look the same to the caller: both give an
    // empty string.
    struct row {
        const char* line;
        const char* value;
    } rows[] = {
        {"Content-Type: multipart/mixed; boundary=\"A b\"; type=\"text/html\"", "A b"},
        {"Content-Type: multipart/related; boundary=----=_P_1; type=\"text/html\"", "----=_P_1"},
        {"Content-Type: multipart/mixed; type=\"text/html\"; boundary=X1", "X1"},
        {"\tBoundary=abc def", "abc"},
        {"BOUNDARY=\"unclosed", "unclosed"},
        {"Content-Type: multipart/mixed; boundary=\"\"", ""},
        {"Content-Type: multipart/mixed; boundary=", ""},
        {"Content-Type: text/plain", ""},
    };
    for (const row& r : rows) EXPECT_EQ(boundary_value(r.line), r.value) << r.line;
    // An overlong value is cut to the maximum, not refused.
    EXPECT_EQ(boundary_value("boundary=" + std::string(600, 'q')).size(), mime_boundary_value_max);
}

TEST(MimeBoundary, StackAddCheckAndLimit) {
    mime_boundaries b(3);
    EXPECT_EQ(b.add("Content-Type: text/plain").status, boundary_added::none);
    EXPECT_EQ(b.add("boundary=\"\"").status, boundary_added::none);
    EXPECT_EQ(b.add("boundary=A").status, boundary_added::stored);
    // Quotes are removed before the comparison, so "A" in quotes is the value already stored. The
    // call returns its index 0 and takes no new slot, which leaves room for the two values added
    // next.
    boundary_add_result again = b.add("boundary=\"A\"");
    EXPECT_EQ(again.status, boundary_added::present);
    EXPECT_EQ(again.index, 0);
    EXPECT_EQ(b.add("boundary=A-1").index, 1);
    EXPECT_EQ(b.add("boundary=C").index, 2);
    // The three slots are taken by A, A-1 and C. A fourth distinct value is refused with an error
    // and the stack stays as it was.
    boundary_add_result full = b.add("boundary=D");
    EXPECT_EQ(full.status, boundary_added::refused);
    ASSERT_TRUE(full.error);
    EXPECT_EQ(full.error->code, mime_errc::too_many_boundaries);
    EXPECT_EQ(full.error->text, "boundary_add: too many boundaries (3>3)\n");
    EXPECT_EQ(b.size(), 3u);
    // Boundaries are kept with the leading "--", in the form in which they appear in the body.
    EXPECT_EQ(*b.get(0), "--A");
    EXPECT_FALSE(b.get(3));
    EXPECT_FALSE(b.get(-1));

    // Matching goes by prefix, and the longer boundary wins: "--A-1" fits both A and A-1 and must
    // give index 1, while "--Ax" fits just A and gives 0. Text after the closing "--" does not
    // stop a line from closing.
    struct row {
        const char* line;
        bool matched, closing;
        int index;
    } rows[] = {
        {"--A", true, false, 0},       {"--A  \r", true, false, 0},   {"--A--", true, true, 0},
        {"--A-1", true, false, 1},     {"--A-1--", true, true, 1},    {"--C", true, false, 2},
        {"--Ax", true, false, 0},      {"text --A", false, false, -1}, {"-A", false, false, -1},
        {"--A--trailer", true, true, 0},
    };
    for (const row& r : rows) {
        boundary_match m = b.check(r.line);
        EXPECT_EQ(m.matched, r.matched) << r.line;
        EXPECT_EQ(m.closing, r.closing) << r.line;
        EXPECT_EQ(m.index, r.index) << r.line;
        // end() reflects the latest check() call, so it has to be read before the next row is
        // checked.
        EXPECT_EQ(b.end(), r.closing) << r.line;
    }
    // The last row is a closing line, and the assertion after the loop depends on that. Clearing
    // the stack drops the boundaries but not this state.
    EXPECT_TRUE(b.last_end());
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.last_end());
}

TEST(MimeBoundary, DefaultLimitRefusesTheNextDistinctValue) {
    mime_boundaries b;
    for (std::size_t i = 0; i < mime_boundaries_max; ++i)
        ASSERT_EQ(b.add_value("b" + std::to_string(i)).status, boundary_added::stored);
    // A full stack still recognises a value it holds, since that needs no slot; just a new value
    // is refused.
    EXPECT_EQ(b.add_value("b0").status, boundary_added::present);
    EXPECT_EQ(b.add_value("extra").status, boundary_added::refused);
}

TEST(MimeHeader, ParametersNamesAndCharsets) {
    EXPECT_EQ(mime_param("text/plain; Charset=\"utf-8\"", "charset"), "utf-8");
    // Backslash escapes are resolved inside quotes, and a semicolon there does not end the value.
    EXPECT_EQ(mime_param("a/b; name=\"x \\\"q\\\"; y\"; z=1", "name"), "x \"q\"; y");
    // The parameter name must match as a whole: "name" is not found inside "filename".
    EXPECT_EQ(mime_param("a/b; filename=x.txt", "name"), std::nullopt);
    // The starred form carries its charset in front and percent-encoded bytes after it.
    EXPECT_EQ(mime_param("a/b; name*=utf-8''caf%C3%A9.txt", "name"), "caf\xc3\xa9.txt");
    // Numbered pieces are joined in order. Here the second piece is starred and percent-decoded,
    // so "long " and "%41.txt" give "long A.txt".
    EXPECT_EQ(mime_param("a/b; name*0=\"long \"; name*1*=%41.txt", "name"), "long A.txt");

    // The file name of the disposition wins over the name of the type, so b.gif beats a.gif. Names
    // come back as UTF-8: the lone byte e9 becomes c3 a9, both when its charset is stated and when
    // the name is unlabelled. With neither parameter the name is empty.
    struct name_row {
        const char* type;
        const char* disposition;
        const char* name;
    } names[] = {
        {"image/gif; name=\"=?utf-8?q?caf=C3=A9.gif?=\"", "", "caf\xc3\xa9.gif"},
        {"image/gif; name=a.gif", "attachment; filename=\"b.gif\"", "b.gif"},
        {"application/x; name=\"r\xe9sum\xe9.bin\"", "", "r\xc3\xa9sum\xc3\xa9.bin"},  // unlabelled 8-bit
        {"application/x; name*=iso-8859-1''r%E9sum%E9.bin", "", "r\xc3\xa9sum\xc3\xa9.bin"},  // by its set
        {"application/x; name=\"=?utf-8?b?YQpiDWM=?=\"", "", "a b c"},
        {"text/plain", "inline", ""},
    };
    for (const name_row& r : names) EXPECT_EQ(mime_part_name(r.type, r.disposition), r.name) << r.type;

    // A charset holding a quote, an angle bracket or a blank is dropped whole instead of being
    // trimmed, so the caller gets either a plain name or an empty string.
    struct cs_row {
        const char* type;
        const char* charset;
    } sets[] = {
        {"text/plain; charset=\"ISO-8859-1\"", "ISO-8859-1"},
        {"text/plain; charset=us-ascii; format=flowed", "us-ascii"},
        {"text/plain;charset=utf-8", "utf-8"},
        {"text/plain; charset=\"x\\\"><script>\"", ""},
        {"text/plain; charset=\"a b\"", ""},
        {"text/plain", ""},
    };
    for (const cs_row& r : sets) EXPECT_EQ(mime_charset(r.type), r.charset) << r.type;
    // One character over the limit also gives an empty result, unlike a boundary value, which is
    // cut.
    EXPECT_EQ(mime_charset("text/plain; charset=" + std::string(mime_charset_max + 1, 'a')), "");

    // Backslash, slash and colon all count as separators, even mixed in one path, and the text
    // after the last of them is kept.
    EXPECT_EQ(path_basename("C:\\dir\\sub/x.doc"), "x.doc");
    EXPECT_EQ(path_basename("a:b"), "b");
    EXPECT_EQ(path_basename("plain"), "plain");
    // Text after the closing bracket is ignored, and a value without brackets passes through
    // unchanged.
    EXPECT_EQ(strip_angle_brackets("<id@x> rest"), "id@x");
    EXPECT_EQ(strip_angle_brackets("id@x"), "id@x");
}

TEST(MimeHeader, EncodingOnlyFromTransferEncodingField) {
    mime_header_reader r;
    // These three fields mention encodings in a subject, a description and a file name. None of
    // them may switch on decoding, or a plain body would be garbled.
    r.line("Subject: notes-base64.txt");
    r.line("Content-Description: quoted-printable notes");
    r.line("Content-Type: text/plain; name=\"x-base64.txt\"");
    EXPECT_EQ(r.finish().encoding, mime_encoding::none);
    // The reader is used again after finish(). The value is trimmed and lower-cased, and the first
    // transfer encoding field wins over the second.
    r.line("Content-Transfer-Encoding:  BASE64 ");
    r.line("Content-Transfer-Encoding: quoted-printable");
    mime_header h = r.finish();
    EXPECT_EQ(h.encoding, mime_encoding::base64);
    EXPECT_EQ(h.transfer_encoding, "base64");
}

TEST(MimeWalk, NestedNumberingAndOutline) {
    const mime_outline o = mime_outline_text(nested_message);
    // Numbers follow the order in which parts open. The multipart inside the enclosed message gets
    // no number of its own: its children 5 and 6 have the message/rfc822 part 4 as parent, and its
    // header is kept in that part's nested field.
    struct row {
        int number, parent, depth;
        const char* type;
    } rows[] = {
        {0, -1, 0, "multipart/mixed"},   {1, 0, 1, "multipart/alternative"}, {2, 1, 2, "text/plain"},
        {3, 1, 2, "text/html"},          {4, 0, 1, "message/rfc822"},        {5, 4, 2, "text/plain"},
        {6, 4, 2, "image/gif"},          {7, 0, 1, "application/octet-stream"},
    };
    ASSERT_EQ(o.parts.size(), std::size(rows));
    EXPECT_EQ(o.last_part, 7);  // the "--A" in the epilogue is text
    for (const row& r : rows) {
        const mime_part_entry* p = o.part(r.number);
        ASSERT_TRUE(p) << r.number;
        EXPECT_EQ(p->parent, r.parent) << r.number;
        EXPECT_EQ(p->depth, r.depth) << r.number;
        EXPECT_EQ(p->header.media_type, r.type) << r.number;
    }
    EXPECT_EQ(o.part(4)->nested.media_type, "multipart/mixed");
    EXPECT_EQ(o.part(0)->header.boundary, "A");
    // Angle brackets around the identifier make no difference, but case does. An empty identifier
    // finds nothing, although many parts have no Content-ID.
    EXPECT_EQ(part_find_cid(o, "<img1@x>"), 6);
    EXPECT_EQ(part_find_cid(o, "img1@x"), 6);
    EXPECT_EQ(part_find_cid(o, "IMG1@x"), -1);
    EXPECT_EQ(part_find_cid(o, ""), -1);

    // Three of the eight parts are listed. The multiparts and the plain and HTML texts without a
    // name are left out.
    const std::vector<mime_attachment> list = part_list(o);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].part, 4);
    // The enclosed message has no name, so it gets a generated one.
    EXPECT_EQ(list[0].name, "message 1");
    EXPECT_TRUE(list[0].message);
    EXPECT_EQ(list[1].part, 6);
    EXPECT_EQ(list[1].name, "caf\xc3\xa9.gif");
    // The size is that of the decoded data: eight base64 characters stand for six bytes.
    EXPECT_EQ(list[1].size, 6u);
    EXPECT_EQ(list[2].part, 7);
    EXPECT_EQ(list[2].name, "r\xc3\xa9sum\xc3\xa9.bin");
    EXPECT_EQ(list[2].encoding, mime_encoding::base64);
}

TEST(MimeWalk, EventsOfOnePart) {
    mime_boundaries b;
    std::vector<std::string> seen;
    // Events of parts 5 and 6 carry their own numbers, so they are filtered out although those
    // parts lie inside part 4. The names array is indexed by the numeric value of the event kind
    // and must keep the order of that enum.
    mime_walker w(b, [&](const mime_event& e) {
        if (e.part.number != 4) return;
        static const char* names[] = {"begin", "hdr", "hdr_end", "nhdr", "nhdr_end", "body",
                                      "uu_begin", "uu", "uu_end", "close", "end"};
        seen.push_back(std::string(names[static_cast<int>(e.kind)]) + ":" + std::string(e.line));
    });
    mime_walk_text(w, nested_message);
    // Boundary C was declared in the nested header, so its closing line is reported for part 4.
    // The end event that follows has no line.
    const std::vector<std::string> expected = {
        "begin:--A", "hdr:Content-Type: message/rfc822", "hdr_end:", "nhdr:From: x@example.org",
        "nhdr:Content-Type: multipart/mixed; boundary=C", "nhdr_end:", "close:--C--", "end:",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(w.finished());
    // Once the parts are closed, the walker is back at the message itself, which owns the
    // epilogue.
    EXPECT_EQ(w.current().number, 0);
}

TEST(MimeExtract, NestedPartsWholeAndDecoded) {
    // Decoded mode drops the part's header; raw mode keeps it, with CRLF line ends, and leaves the
    // body encoded. For the containers 1 and 4 the inner parts come out as written, so the image
    // inside part 4 is still base64 text. The line end before a boundary line is not part of the
    // content.
    struct row {
        int part;
        part_extract_mode mode;
        std::string bytes;
        const char* type;
    } rows[] = {
        {2, part_extract_mode::decoded, "plain", "text/plain"},
        {3, part_extract_mode::decoded, "<p>html <img src=\"cid:img1@x\"></p>", "text/html"},
        {6, part_extract_mode::decoded, "GIF89a", "image/gif; name=\"=?utf-8?q?caf=C3=A9.gif?=\""},
        {7, part_extract_mode::decoded, std::string("\0\1\2", 3), "application/octet-stream"},
        {1, part_extract_mode::decoded,
         "--B\nContent-Type: text/plain\n\nplain\n--B\nContent-Type: text/html\n\n"
         "<p>html <img src=\"cid:img1@x\"></p>\n--B--",
         "multipart/alternative; boundary=B"},
        {4, part_extract_mode::decoded,
         "From: x@example.org\nContent-Type: multipart/mixed; boundary=C\n\n--C\nContent-Type: text/plain\n\n"
         "inner\n--C\nContent-Type: image/gif; name=\"=?utf-8?q?caf=C3=A9.gif?=\"\nContent-ID: <img1@x>\n"
         "Content-Transfer-Encoding: base64\n\nR0lGODlh\n--C--",
         "message/rfc822"},
        {2, part_extract_mode::raw, "Content-Type: text/plain\r\n\r\nplain", "text/plain"},
        {6, part_extract_mode::raw,
         "Content-Type: image/gif; name=\"=?utf-8?q?caf=C3=A9.gif?=\"\r\nContent-ID: <img1@x>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh",
         "image/gif; name=\"=?utf-8?q?caf=C3=A9.gif?=\""},
    };
    for (const row& r : rows) {
        part_extract_result res;
        EXPECT_EQ(extract(nested_message, r.part, r.mode, &res), r.bytes) << r.part;
        EXPECT_TRUE(res.found) << r.part;
        EXPECT_EQ(res.content_type, r.type) << r.part;
    }
    part_extract_result res;
    // Part 0 is the whole body, from the preamble to the epilogue, with its last "--A" line kept
    // as text.
    const std::string whole = extract(nested_message, 0, part_extract_mode::decoded, &res);
    EXPECT_TRUE(whole.starts_with("preamble\n--A\nContent-Type: multipart/alternative;\n\tboundary=B\n\n--B\n"));
    EXPECT_TRUE(whole.ends_with("--A--\nepilogue\n--A\n"));
    EXPECT_EQ(extract(nested_message, mime_whole_body_part), whole);
    // The first line takes 19 characters and its CRLF two, which leaves five of the 26 for
    // "Subje".
    EXPECT_EQ(extract(nested_message, 0, part_extract_mode::raw).substr(0, 26), "From: a@example.org\r\nSubje");
    EXPECT_EQ(extract(nested_message, 6, part_extract_mode::decoded, &res), "GIF89a");
    EXPECT_EQ(res.name, "caf\xc3\xa9.gif");

    // Part 8 is one past the last. The sink gets nothing, and the type falls back to that of the
    // message, so callers have to test found and not the type.
    EXPECT_EQ(extract(nested_message, 8, part_extract_mode::decoded, &res), "");
    EXPECT_FALSE(res.found);
    EXPECT_EQ(res.content_type, "multipart/mixed; boundary=\"A\"; type=\"text/html\"");
    // Stops the test here on an empty list, since reading errors[0] would then be undefined.
    ASSERT_FALSE(res.errors.empty());
    EXPECT_EQ(res.errors[0].code, mime_errc::part_not_found);
}

TEST(MimeExtract, BrokenAndMissingBoundaries) {
    // last_part is the highest number the outline reaches, and part is the one extracted. A line
    // end before a boundary belongs to the boundary, so "in" comes back without it; where the text
    // just ends, "last\n" keeps it. An outer boundary line ends the inner levels too, even when
    // their closing line is missing.
    struct row {
        const char* name;
        std::string text;
        int last_part;
        int part;
        std::string bytes;
    } rows[] = {
        {"multipart without a boundary", "Content-Type: multipart/mixed\n\n--A\nx\n", 0, 0, "--A\nx\n"},
        {"boundary never used", "Content-Type: multipart/mixed; boundary=Q\n\none\ntwo\n", 0, 0, "one\ntwo\n"},
        {"empty boundary is not stored", "Content-Type: multipart/mixed; boundary=\"\"\n\n--\nx\n", 0, 0, "--\nx\n"},
        {"closing line missing: the end keeps the line end",
         "Content-Type: multipart/mixed; boundary=A\n\n--A\n\nfirst\n--A\n\nlast\n", 2, 2, "last\n"},
        {"inner closing missing: the outer line ends both",
         "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/mixed; boundary=B\n\n"
         "--B\n\nin\n--A\n\nout\n--A--\n", 3, 2, "in"},
        {"inner boundary that begins with the outer one",
         "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/mixed; boundary=A-1\n\n"
         "--A-1\n\nin\n--A-1--\n--A\n\nout\n--A--\n", 3, 3, "out"},
        {"header ended by the next boundary line",
         "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain\n--A\n\nx\n--A--\n", 2, 1, ""},
        {"later empty lines are content",
         "Content-Type: multipart/mixed; boundary=A\n\n--A\n\na\n\n\nb\n--A--\n", 1, 1, "a\n\n\nb"},
        {"unquoted boundary followed by another quoted parameter",
         "Content-Type: multipart/related; boundary=----=_P_1; type=\"text/html\"\n\n--"
         "----=_P_1\n\nx\n------=_P_1--\n", 1, 1, "x"},
        {"a reused inner boundary belongs to the outer level",
         "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/mixed; boundary=A\n\n"
         "--A\n\nx\n--A--\n", 2, 2, "x"},
    };
    for (const row& r : rows) {
        const mime_outline o = mime_outline_text(r.text);
        EXPECT_EQ(o.last_part, r.last_part) << r.name;
        part_extract_result res;
        EXPECT_EQ(extract(r.text, r.part, part_extract_mode::decoded, &res), r.bytes) << r.name;
        // Holds for the part with an empty body as well: no bytes is not the same as not found.
        EXPECT_TRUE(res.found) << r.name;
    }
}

TEST(MimeExtract, RefusedBoundaryIsReported) {
    const std::string text =
        "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/mixed; boundary=B\n\n"
        "--B\n\nin\n--B--\n--A--\n";
    mime_settings s;
    // A takes the one slot and B is refused. The "--B" lines are then plain content of part 1, so
    // no part 2 appears, and the refusal is reported once.
    s.boundaries_max = 1;
    const mime_outline o = mime_outline_text(text, s);
    EXPECT_EQ(o.last_part, 1);
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0].code, mime_errc::too_many_boundaries);
}

TEST(MimeExtract, PartTypeFallback) {
    const std::string multi = "Content-Type: multipart/mixed; boundary=A\n\n--A\n\nx\n--A--\n";
    const std::string single = "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n" + b64("\xff\xd8\xff") ;
    part_extract_result res;
    extract(multi, 1, part_extract_mode::decoded, &res);
    EXPECT_EQ(res.content_type, "text/plain");
    // A message without parts is decoded by its own transfer encoding when its whole body is
    // requested.
    EXPECT_EQ(extract(single, mime_whole_body_part, part_extract_mode::decoded, &res), "\xff\xd8\xff");
    EXPECT_EQ(res.content_type, "image/jpeg");
    EXPECT_EQ(res.bytes, 3u);
    // The type is cut at the control character, so nothing after it reaches the caller.
    extract("Content-Type: text/html\x01<x>\n\nhi\n", 0, part_extract_mode::decoded, &res);
    EXPECT_EQ(res.content_type, "text/html");
    extract("Subject: none\n\nhi\n", 0, part_extract_mode::decoded, &res);
    EXPECT_EQ(res.content_type, "text/plain");
}

TEST(MimeExtract, Base64AndQuotedPrintableByteForByte) {
    // 5000 is 3 * 1666 + 2, so the encoded data also ends in a padded group.
    const std::string data = random_bytes(5000, 7);
    struct row {
        const char* name;
        std::string body;
    } rows[] = {
        {"76-character lines", b64(data)},
        {"lines not a multiple of 4", b64(data, 70)},
        {"CR, blanks and TABs after the lines", [&] {
             std::string s;
             const std::string lines = b64(data);
             mime_line_reader r(lines);
             while (auto l = r.next()) s += std::string(*l) + " \t\r\n";
             return s;
         }()},
    };
    // With 70 characters a line holds 17 groups and two characters over, so the decoder has to
    // carry a partial group into the next line. Trailing blanks, TABs and CRs must not count as
    // corruption, nor the empty line before the boundary.
    for (const row& r : rows) {
        const std::string text = "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: application/x\n"
                                 "Content-Transfer-Encoding: base64\n\n" + r.body + "\n--A--\n";
        part_extract_result res;
        const std::string got = extract(text, 1, part_extract_mode::decoded, &res);
        EXPECT_EQ(got.size(), data.size()) << r.name;
        // Compared as a plain condition so that a failure does not print thousands of random
        // bytes; the size check above gives a readable hint.
        EXPECT_TRUE(got == data) << r.name;
        EXPECT_EQ(res.corrupt_lines, 0u) << r.name << (res.errors.empty() ? "" : res.errors[0].text);
    }

    // The bad middle line is dropped whole and counted, and decoding goes on after it: "QUJD"
    // gives ABC and "REVG" gives DEF.
    const std::string corrupt = "Content-Transfer-Encoding: base64\n\nQUJD\nQU*D\nREVG\n";
    part_extract_result res;
    EXPECT_EQ(extract(corrupt, 0, part_extract_mode::decoded, &res), "ABCDEF");
    EXPECT_EQ(res.corrupt_lines, 1u);
    ASSERT_FALSE(res.errors.empty());
    EXPECT_EQ(res.errors[0].code, mime_errc::corrupt_base64);
    EXPECT_EQ(res.errors[0].text, "Base 64 encoding is corrupt {QU*D} \n");

    const std::string qp =
        "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n\n"
        "caf=E9 a=3Db soft=\nbreak\n\nlast line\n--A--\n";
    // Extraction undoes the transfer encoding but does not convert the charset, so "=E9" stays the
    // single byte e9. The "=" at a line end joins the two lines.
    EXPECT_EQ(extract(qp, 1), "caf\xe9 a=b softbreak\n\nlast line");
    std::string long_line;
    // Makes one line of 3600 characters that decodes to 1800, to show that long lines are neither
    // cut nor split inside an escape.
    for (int i = 0; i < 900; ++i) long_line += "=41b";
    EXPECT_EQ(extract("Content-Transfer-Encoding: quoted-printable\n\n" + long_line + "\n", 0),
              [] {
                  std::string s;
                  for (int i = 0; i < 900; ++i) s += "Ab";
                  return s + "\n";
              }());
}

TEST(MimeExtract, UuencodedBlocksNumberedFrom100) {
    const std::string gif = random_bytes(100, 3), doc = random_bytes(50, 4);
    // Two decoys come first, one with a name that is too short and one with a mode below 100.
    // Neither may take a number, so the first real block is still 100.
    const std::string text = "Subject: files\n\nintro\n"
                             "begin 644 ab\nnot a block: the name is too short\n"
                             "begin 44 x.gif\nnot a block: the mode is below 100\n"
                             "begin 644 Pic.GIF\n" + uuencode(gif) +
                             "between\nbegin 600 notes.txt\n" + uuencode(doc) + "after\n";
    const mime_outline o = mime_outline_text(text);
    ASSERT_EQ(o.blocks.size(), 2u);
    EXPECT_EQ(o.blocks[0].number, 100);
    // The name is lower-cased, while the type derived from it below keeps the case of the
    // extension as written, "image/GIF".
    EXPECT_EQ(o.blocks[0].name, "pic.gif");
    EXPECT_TRUE(o.blocks[0].image);
    EXPECT_EQ(o.blocks[1].number, 101);
    EXPECT_FALSE(o.blocks[1].image);

    part_extract_result res;
    EXPECT_TRUE(extract(text, 100, part_extract_mode::decoded, &res) == gif);
    EXPECT_EQ(res.content_type, "image/GIF");
    EXPECT_TRUE(extract(text, 101, part_extract_mode::decoded, &res) == doc);
    EXPECT_EQ(res.content_type, "application/octet-stream");
    EXPECT_EQ(res.name, "notes.txt");
    extract(text, 102, part_extract_mode::decoded, &res);
    EXPECT_FALSE(res.found);
    // The text part itself still holds the block lines.
    EXPECT_TRUE(extract(text, 0).find("begin 600 notes.txt\n") != std::string::npos);

    // A "begin" line inside a base64 part is no block.
    const std::string enc = "Content-Transfer-Encoding: base64\n\nbegin 644 a.gif\n";
    // Without the encoding field this line would look like the start of a block.
    EXPECT_TRUE(mime_outline_text(enc).blocks.empty());
}

TEST(MimeExtract, SinkFailureStops) {
    const std::string text = "Subject: x\n\none\ntwo\nthree\n";
    int calls = 0;
    // The sink accepts the first piece and refuses the second. Exactly two calls show that it is
    // not called again after a refusal, although a third line is left.
    part_extract_result r = part_extract_text(text, 0, [&](std::string_view) { return ++calls < 2; });
    EXPECT_TRUE(r.sink_failed);
    EXPECT_EQ(calls, 2);
}

TEST(MimeOutline, PartsFrom99HaveNoLinks) {
    std::string text = "Content-Type: multipart/mixed; boundary=A\n\n";
    for (int i = 1; i <= 100; ++i)
        text += "--A\nContent-Type: application/x; name=\"f" + std::to_string(i) + ".bin\"\n\nx\n";
    text += "--A--\n";
    const std::vector<mime_attachment> list = part_list(mime_outline_text(text));
    // All 100 parts stay listed; being linkable is a separate flag. Part n sits at index n - 1, so
    // the limit falls between indexes 97 and 98.
    ASSERT_EQ(list.size(), 100u);
    EXPECT_TRUE(list[97].linkable);  // part 98
    EXPECT_FALSE(list[98].linkable);  // part 99
    EXPECT_EQ(list[99].name, "f100.bin");
}
