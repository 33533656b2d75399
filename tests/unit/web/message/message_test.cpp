// The message page's pieces on plain inputs: header variables, the
// attachment list, the body display (numbering, alternatives, cid images,
// escaping, paging, stub notices) and the download headers; then the item
// commands against a logged-in request with its inbox on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/codecs.h"
#include "mail/message/mime_outline.h"
#include "web/message/item_display.h"
#include "web/message/item_vars.h"
#include "web/message/part_download.h"
#include "web/page/escape.h"
#include "web/page/text_html.h"
#include "web/page/script_filter.h"
#include "mail/store/folder_index.h"
#include "mail/session/mail_session.h"
#include "web/core/request.h"
#include "web/message/message_handlers.h"
#include "web/user/user_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"
#include "tests/unit/web/web_fixture.h"

namespace fs = std::filesystem;

namespace {

// Collects what item_header_vars hands to its callback into a map by name; a name emitted twice
// keeps its last value. Reading an absent name with operator[] gives "" just like an emitted empty
// value, so tests that care about absence use count() instead.
std::map<std::string, std::string> vars_of(std::string_view message, item_record rec = {},
                                           item_vars_settings s = {}) {
    std::map<std::string, std::string> v;
    item_header_vars(item_header_read(message), rec, s,
                     [&](const std::string& n, const std::string& x) { v[n] = x; });
    return v;
}

// Pairs the text written through io.write with the value item_display returned, so a test can
// check the page and the paging or stub results of the same run.
struct shown {
    std::string page;
    item_display_result result;
};

// Runs item_display with the real filter, escape and linkify functions plugged into its io
// callbacks, so the tests see their combined effect. The write and out_count lambdas hold
// references to the local out, so io must not outlive this call. A caller passes state to inspect
// it afterwards or to reuse it for a second display.
shown display(std::string_view message, item_display_settings s = {}, item_display_state* state = nullptr,
              bool quote = false) {
    shown out;
    item_display_io io;
    io.write = [&](std::string_view t) { out.page += t; };
    // Reports the bytes gathered so far, so the count grows with each write and agrees with the
    // page the test sees.
    io.out_count = [&] { return static_cast<long>(out.page.size()); };
    io.script_check = [](std::string_view t) { return script_check(t); };
    io.show_text = [](std::string_view t, bool font) { return html_show_text_as(t, font); };
    io.escape_body = [](std::string_view t, bool font) { return html_escape_body_as(t, font); };
    io.escape = [](std::string_view t) { return html_escape(t); };
    io.linkify = [](std::string_view t) { return text_linkify(t); };
    // Stands in when the caller passes no state, so such a display starts with nothing marked as
    // shown.
    item_display_state own;
    out.result = item_display(message, s, io, state ? *state : own, quote, "\n");
    return out;
}

// An empty part is found in any text, which is why the settings table further down skips its empty
// strings before calling this.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Three parts, numbered 1 to 3 in the tests: the HTML, the image it names by cid:img1, and a pdf.
// The image name holds a blank and the pdf name holds angle brackets, so both the cleaned and the
// escaped forms of a name can be told from the original.
const char* const related =
    "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
    "--r\r\nContent-Type: text/html\r\n\r\n<p>a <img src=\"cid:img1\"> <script>alert(1)</script>"
    "<a href=\"javascript:x()\" onclick=\"y()\">l</a></p>\r\n"
    "--r\r\nContent-Type: image/png; name=\"a b.png\"\r\nContent-ID: <img1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "iVBORw0KGgo=\r\n"
    "--r\r\nContent-Type: application/pdf; name=\"<x>.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--r--\r\n";

}  // namespace

TEST(ItemVars, HeaderValuesDecodedAndEscaped) {
    // Each row is one header line, the variable to look up and its wanted value. Encoded words are
    // decoded before escaping: in =?utf-8?q?caf=C3=A9_<b>?= the underscore becomes a blank, C3 A9
    // stays as UTF-8 and <b> becomes &lt;b&gt;. A subject that already begins with "RE:" gets no
    // second prefix, and a folded one loses the line break but keeps both blanks of the next line.
    struct {
        const char* header;
        const char* name;
        const char* want;
    } cases[] = {
        {"Subject: hello", "h_subject", "Re: hello"},
        {"Subject: RE: hello", "h_subject", "RE: hello"},
        {"Subject: =?utf-8?q?caf=C3=A9_<b>?=", "h_subject_raw", "caf\xc3\xa9 &lt;b&gt;"},
        {"From: \"Ann <x>\" <ann@example.test>", "a_from", "ann@example.test"},
        {"From: \"Ann Lee\" <ann@example.test>", "h_from_trim", "Ann Lee"},
        {"From: ann@example.test (Ann)", "h_from_trim", "Ann"},
        {"Cc: A <a@x.test>, \"B, C\" <b@x.test>", "a_cc", "a@x.test,b@x.test"},
        {"X-Priority: 1 (Highest)", "h_pri", "High"},
        {"Priority: urgent", "h_pri", "High"},
        {"X-Priority: 3", "h_pri", "3"},
        {"Date: Tue, 12 Jan 1999 13:04:05 +0000", "h_date_time", "1:04:05 pm"},
        {"Date: Tue, 12 Jan 1999 13:04:05 +0000", "h_date_t24", "13:04:05"},
        {"Content-Type: text/plain; charset=\"iso-8859-1\"", "h_content-type",
         "text/plain; charset=&quot;iso-8859-1&quot;"},
        {"Subject: folded\r\n  on <two> lines", "h_subject_raw", "folded  on &lt;two&gt; lines"},
    };
    for (const auto& c : cases) {
        // Not const, because operator[] on a map may insert the name it looks up.
        auto v = vars_of(std::string(c.header) + "\r\n\r\nbody\r\n");
        EXPECT_EQ(v[c.name], c.want) << c.header;
    }
    // An empty subject must not turn into a bare "Re: ".
    EXPECT_EQ(vars_of("Subject:\r\n\r\n")["h_subject"], "");
}

TEST(ItemVars, ItemNumberAndChildButtons) {
    item_vars_settings s;
    // The quote inside the address is there to show that b_reply escapes the program address too,
    // not just the values added to it.
    s.prog_url = "/cgi/q\"";
    s.item = 7;
    s.folder = 2;
    s.token = "u_1";
    item_record rec;
    rec.found = true;
    // Position 1 of 5 gives item_id 4, that is count less position, so the number runs against the
    // order of positions.
    rec.position = 1;
    rec.count = 5;
    rec.flags = "read,unseen,";
    rec.popuser = "<bob>";
    auto v = vars_of("tqflags: 3\r\n\r\n", rec, s);
    EXPECT_EQ(v["item"], "7");
    EXPECT_EQ(v["item_id"], "4");
    EXPECT_EQ(v["h_isread"], "1");
    // A record that was found gets "0" for a flag word it lacks; one that was not found gets no
    // such variable at all, as the end of this test checks.
    EXPECT_EQ(v["h_isreplied"], "0");
    EXPECT_EQ(v["h_popuser"], "&lt;bob&gt;");
    EXPECT_EQ(v["b_reply"], "/cgi/q&quot;?cmd=reply&amp;item=7&amp;utoken=u_1&amp;fld=2");
    // Values 3 and 2 differ in the lowest bit alone, and the accept button comes with the first
    // but not with the second.
    EXPECT_TRUE(v.count("b_child_accept"));
    EXPECT_FALSE(vars_of("tqflags: 2\r\n\r\n", rec, s).count("b_child_accept"));
    // A record that is not in the folder: no state flags, item_id is count + 1.
    item_record none;
    none.count = 5;
    auto w = vars_of("\r\n", none, s);
    EXPECT_EQ(w["item_id"], "6");
    EXPECT_FALSE(w.count("h_isread"));
}

TEST(ItemVars, CapturesStartEmptyAndStubNeedsTheProgramsMark) {
    item_captures c = item_header_read("Content-Type: text/html; charset=\"a b\"\r\nBrisel_flags: rbody,\r\n\r\n");
    EXPECT_TRUE(c.stub);
    EXPECT_EQ(c.charset, "");  // not a plain character-set name
    // Both halves of the mark count: the header name with its capital B and the word rbody in its
    // value. The same name in lower case is an ordinary header, and the mark with "read," alone
    // does not make a stub.
    EXPECT_FALSE(item_header_read("brisel_flags: rbody,\r\n\r\n").stub);
    EXPECT_FALSE(item_header_read("Brisel_flags: read,\r\n\r\n").stub);
    // Read after a message that had a type and a stub mark: the captures of one message must not
    // carry over into those of the next.
    item_captures d = item_header_read("Subject: x\r\n\r\n");
    EXPECT_EQ(d.content_type, "");
    EXPECT_EQ(item_header_read("Content-Type: text/plain; charset=utf-8\r\n\r\n").charset, "utf-8");
}

TEST(ItemVars, AttachmentListNumbersAsTheWalkerAndEscapesNames) {
    item_vars_settings s;
    s.prog_url = "/q";
    s.item = 3;
    s.token = "t";
    const mime_outline o = mime_outline_text(related);
    item_part_links l = item_part_list(o, s);
    // The name appears three times: in the path and at the end of the query as ab.png, with its
    // blank removed, and as the link text with the blank kept.
    EXPECT_TRUE(has(l.links, "<a href=\"/q/ab.png?cmd=item&amp;item=3&amp;utoken=t&amp;part=2&amp;fld=0&amp;/ab.png\">a b.png</a>"))
        << l.links;
    EXPECT_TRUE(has(l.links, "part=3")) << l.links;
    EXPECT_TRUE(has(l.links, "&lt;x&gt;.pdf</a>")) << l.links;
    EXPECT_FALSE(has(l.links, "<x>"));
    // The plain name list uses the cleaned forms, "<x>.pdf" becoming x.pdf, and puts a blank after
    // each name, the last included.
    EXPECT_EQ(l.names, "ab.png x.pdf ");
    // With wml set the same outline yields bare names and a comma between them, with no anchors.
    s.wml = true;
    EXPECT_EQ(item_part_list(o, s).links, "ab.png , x.pdf ");
}

TEST(ItemDisplay, CidImageRewrittenScriptsDroppedAndThePartNotShownAgain) {
    item_display_settings s;
    s.prog_url = "/q";
    s.item = 3;
    s.token = "t";
    s.v_inline = true;
    // Passed in so that the marks left by the display can be read afterwards.
    item_display_state st;
    shown d = display(related, s, &st);
    // cid:img1 matches the Content-ID of part 2, so the source becomes a request for that part. It
    // ends at fld=0, without the "&amp;/name" tail an attachment link carries; the check on part 2
    // below relies on that difference to tell the image from a link.
    EXPECT_TRUE(has(d.page, "src=\"/q?cmd=item&amp;item=3&amp;utoken=t&amp;part=2&amp;fld=0\"")) << d.page;
    // Indexed by part number. This mark goes with the image being left out of the links that
    // follow the body.
    EXPECT_TRUE(st.shown[2]);
    // The element goes together with its content: dropping just the tags would leave alert(1) on
    // the page as text.
    EXPECT_FALSE(has(d.page, "<script"));
    EXPECT_FALSE(has(d.page, "alert(1)"));
    EXPECT_FALSE(has(d.page, "javascript:"));
    EXPECT_FALSE(has(d.page, "onclick"));
    // The image part is not linked again; the pdf is.
    EXPECT_FALSE(has(d.page, "part=2&amp;fld=0&amp;/"));
    EXPECT_TRUE(has(d.page, "part=3")) << d.page;
}

TEST(ItemDisplay, AlternativeShowsOneSide) {
    const char* alt =
        "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nplain <side>\r\n"
        "--a\r\nContent-Type: text/html\r\n\r\n<b>html side</b>\r\n--a--\r\n";
    item_display_settings s;
    // With default settings the HTML side is chosen and the plain side is left out entirely, not
    // shown as an extra part.
    shown web = display(alt, s);
    EXPECT_TRUE(has(web.page, "<b>html side</b>")) << web.page;
    EXPECT_FALSE(has(web.page, "plain"));
    s.wml = true;
    shown wml = display(alt, s);
    EXPECT_TRUE(has(wml.page, "plain &lt;side&gt;")) << wml.page;
    EXPECT_FALSE(has(wml.page, "html side"));
    // Reset so that the plain side in the next display is due to quoting and not to wml, which
    // would choose it as well.
    s.wml = false;
    shown quoted = display(alt, s, nullptr, true);
    EXPECT_TRUE(has(quoted.page, "plain &lt;side&gt;")) << quoted.page;
    // One part only: shown as an ordinary multipart.
    shown one = display("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
                        "only\r\n--a--\r\n",
                        s);
    EXPECT_TRUE(has(one.page, "only"));
}

TEST(ItemDisplay, TextIsEscapedAlsoUnderTheAsIsViewAndNamesAreEscaped) {
    item_display_settings s;
    // A message without a Content-Type is treated as plain text, so its markup is shown as
    // characters.
    shown t = display("Subject: x\r\n\r\n<script>alert(1)</script> & more\r\n", s);
    EXPECT_TRUE(has(t.page, "&lt;script&gt;alert(1)&lt;/script&gt; &amp; more")) << t.page;
    // This view lets markup of a plain message through but still runs the filter: <b> survives,
    // its onclick does not, and the script goes with its content.
    s.v_asis = true;
    shown a = display("Subject: x\r\n\r\n<b onclick=\"x()\">bold</b><script>alert(1)</script>\r\n", s);
    EXPECT_TRUE(has(a.page, "<b>bold</b>")) << a.page;
    EXPECT_FALSE(has(a.page, "alert(1)"));
    EXPECT_FALSE(has(a.page, "onclick"));
    // Part names come from the message and end up in link text, so a tag inside a name must arrive
    // there escaped.
    shown n = display("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/x; "
                      "name=\"<img src=x onerror=y>.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b--\r\n",
                      item_display_settings{});
    EXPECT_FALSE(has(n.page, "<img")) << n.page;
    EXPECT_TRUE(has(n.page, "&lt;img")) << n.page;
}

TEST(ItemDisplay, UuencodedBlocksNumberedFromOneHundred) {
    item_display_settings s;
    s.prog_url = "/q";
    // Both blocks carry the same data and differ in name alone, so the "Image" and "Attachment"
    // labels checked below can come from nothing but the names a.gif and b.txt.
    const std::string m = "Subject: uu\r\n\r\nbegin 644 a.gif\r\n#86)C\r\n`\r\nend\r\nbetween\r\n"
                          "begin 644 b.txt\r\n#86)C\r\n`\r\nend\r\n";
    shown d = display(m, s);
    // Numbers from 100 up belong to uuencoded blocks; MIME parts are linked up to 98, as the next
    // test shows, so one part number cannot mean two things.
    EXPECT_TRUE(has(d.page, "part=100&amp;") && has(d.page, "part=101&amp;")) << d.page;
    EXPECT_TRUE(has(d.page, "UUencoded Image a.gif"));
    EXPECT_TRUE(has(d.page, "UUencoded Attachment b.txt"));
    // Each display starts again at 100.
    item_display_state st;
    // Called for what it leaves in st: numbering carried on from there would give the second
    // display 102 and 103.
    display(m, s, &st);
    EXPECT_TRUE(has(display(m, s, &st).page, "part=100&amp;"));
}

TEST(ItemDisplay, PartsNinetyNineAndUpGetNoLinks) {
    std::string m = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    // Makes parts f1.bin to f100.bin, numbered by their place, which crosses both the last linked
    // number and the first uuencoded one.
    for (int i = 1; i <= 100; ++i)
        m += "--b\r\nContent-Type: application/x; name=\"f" + std::to_string(i) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n";
    m += "--b--\r\n";
    shown d = display(m, item_display_settings{});
    EXPECT_TRUE(has(d.page, "part=98&amp;"));
    // A link to MIME part 100 would be the same as one to the first uuencoded block. The trailing
    // &amp; in these patterns pins the whole number, so 10 is not taken for 100.
    EXPECT_FALSE(has(d.page, "part=99&amp;"));
    EXPECT_FALSE(has(d.page, "part=100&amp;"));
    // A part past the limit loses its link but is still named on the page.
    EXPECT_TRUE(has(d.page, "f100.bin"));
}

TEST(ItemDisplay, PagingCutsAndResumes) {
    item_display_settings s;
    // The first line takes 17 bytes with its line end and the ampersand is the 30th byte of the
    // body, so a limit of 40 falls near the escaped reference and tests where the cut is made.
    s.body_limit = 40;
    const std::string m = "Subject: p\r\n\r\nfirst line here\r\nsecond line &amp; more words here\r\nthird\r\n";
    shown d = display(m, s);
    // An assertion that stops the test, since the offset is dereferenced below.
    ASSERT_TRUE(d.result.roffset.has_value());
    EXPECT_TRUE(has(d.page, "...")) << d.page;
    EXPECT_FALSE(has(d.page, "third"));
    // No character reference is cut in half.
    EXPECT_FALSE(has(d.page, "&am..."));
    item_display_settings next;
    // The returned offset is the one thing carried into the second display, so it must be enough
    // by itself to go on after the text already shown.
    next.roffset = *d.result.roffset;
    shown rest = display(m, next);
    EXPECT_TRUE(has(rest.page, "third")) << rest.page;
    EXPECT_FALSE(has(rest.page, "first line")) << rest.page;
}

TEST(ItemDisplay, StubNoticeRepairedOnlyForRealStubs) {
    const std::string m = "Subject: s\r\n\r\nI10: Disk quota exceeded leaving rest on POP server\r\n";
    item_display_settings s;
    // Anyone can write such a line in a letter, so its wording alone must not set off a repair;
    // the text is then shown as it stands.
    shown plain = display(m, s);
    EXPECT_FALSE(plain.result.stub_repair);
    EXPECT_TRUE(has(plain.page, "I10: Disk quota"));
    // The same message now counts as a stub: the notice replaces the raw line, and the result
    // tells the caller both that a repair is wanted and that the quota was the cause.
    s.real_stub = true;
    shown stub = display(m, s);
    EXPECT_TRUE(stub.result.stub_repair && stub.result.quota_line);
    EXPECT_TRUE(has(stub.page, "Sorry, couldn't download this message")) << stub.page;
}

TEST(ItemDisplay, HeaderLinesShownEscapedWithTheView) {
    item_display_settings s;
    s.v_headers = true;
    // The subject is decoded first and escaped second: =3C becomes < and then &lt;. In the other
    // order the decoded < would reach the page as markup.
    shown d = display("X-Odd: <i>\r\nSubject: =?utf-8?q?a=3Cb?=\r\n\r\nbody\r\n", s);
    EXPECT_TRUE(has(d.page, "X-Odd: &lt;i&gt;")) << d.page;
    EXPECT_TRUE(has(d.page, "Subject: a&lt;b")) << d.page;
}

TEST(PartDownload, HeadersKeepMessageBytesFromRunning) {
    // HTML, XHTML and SVG can carry script, so they are sent as attachments, SVG in spite of its
    // image/ prefix. The type is compared without regard to case, as the IMAGE/PNG row shows, and
    // an empty type is not forced to download.
    struct {
        const char* type;
        bool attachment;
    } cases[] = {{"text/plain; charset=utf-8", false}, {"IMAGE/PNG", false}, {"audio/ogg", false},
                 {"text/html", true}, {"image/svg+xml", true}, {"application/xhtml+xml", true}, {"", false}};
    for (const auto& c : cases) {
        const std::string h = download_header(c.type, 12);
        EXPECT_EQ(has(h, "Content-Disposition: attachment\n"), c.attachment) << c.type;
        EXPECT_TRUE(has(h, "X-Content-Type-Options: nosniff\n") && has(h, "Content-Security-Policy: sandbox; frame-ancestors 'self'\n"));
        EXPECT_TRUE(has(h, "Content-length: 12\n"));
        // The blank line ends the headers; without it the first bytes of the part would be read as
        // further header lines.
        EXPECT_TRUE(h.ends_with("\n\n"));
    }
    // The type comes from the message, so it is cut at the line break; otherwise the rest would
    // become a header of its own. A type that starts with a control character is replaced by
    // text/plain.
    EXPECT_EQ(download_type("text/html\r\nX-Evil: 1"), "text/html");
    EXPECT_EQ(download_type("\x01text"), "text/plain");
}

TEST(PartDownload, ImageNamesOnlyFromTheTemplateDirectory) {
    EXPECT_EQ(image_file_name("/a/b/logo.gif"), "logo.gif");
    EXPECT_EQ(image_file_name("/x.jpg"), "x.jpg");
    // The last path component decides, here "evil", so an image ending earlier in the path does
    // not help. The cases below turn down other endings, a name starting with dots and one with a
    // blank.
    EXPECT_EQ(image_file_name("/a.gif/evil"), "");
    EXPECT_EQ(image_file_name("/notes.txt"), "");
    EXPECT_EQ(image_file_name("/..gif"), "");
    EXPECT_EQ(image_file_name("/a b.gif"), "");
}

// ---- the commands against a logged-in request with its inbox on disk ----

namespace {

struct inbox : web_fixture {
    fs::path folder;
    inbox() {
        ini_set(ctx.ini, setting::workarea, dir.string());
        ctx.session.login = "ann@pop.example";
        ctx.session.outcome = session_outcome::passed;
        ctx.login.session_passed = true;
        ctx.calls.show_item = tpl_show_item;
        ctx.calls.f_nitem = f_nitem;
        user_store& st = users_of(ctx);
        st.read_done = true;
        folder = fs::path(user_store_dir(st)) / "0";
        // An ofstream does not create directories, and the helpers below write without checking
        // for failure.
        fs::create_directories(folder);
    }
    // Messages by id with their flags, in index order.
    void messages(const std::vector<std::pair<int, std::string>>& list) {
        std::string index;
        for (const auto& [id, flags] : list) {
            // The stream is a temporary that closes at the end of the statement, so the file is
            // complete before a handler reads it.
            std::ofstream(folder / ("m_" + std::to_string(id) + ".dat"))
                << "From: Sender " << id << " <s@x>\nSubject: Letter " << id << "\n\nbody of " << id << "\n";
            std::string line = std::to_string(id) + "\tuid" + std::to_string(id) + "\t" + flags;
            // The two tabs already in the line make three fields, id, uid and flags; each round
            // adds one empty field until there are index_field_count. With a count of 5, rounds 3
            // and 4 would add two tabs.
            for (int i = 3; i < index_field_count; ++i) line += "\t";
            index += line + "\n";
        }
        std::ofstream(folder / "index.dat") << index;
    }
    std::string index() const {
        std::ifstream f(folder / "index.dat");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void read_only() { user_session_of(ctx).lock.read_only = true; }
};

}  // namespace

TEST(ItemCommands, NextItemShowsTheMessageBeforeTheGoneOneAndMarksItRead) {
    // The record shown is the one at pos - 1. Ids 1 to 3 sit at positions 0 to 2, so pos 2 shows
    // id 2 with neighbours 1 and 3, while pos 0 and pos 9 point outside the folder.
    struct {
        int pos;                  // the position the moved or deleted record had
        std::string shown;        // "" when the list page comes instead
        std::string prev, next;   // the neighbours the navigation gets
    } rows[] = {
        {2, "Letter 2", "1", "3"},  // the record at position 1 (id 2) is shown
        {1, "Letter 1", "", "2"},
        {3, "Letter 3", "2", ""},
        {0, "", "", ""},            // no record before it: the list
        {9, "", "", ""},
    };
    for (const auto& r : rows) {
        // A new inbox for each row, because showing a message changes its flags in the index.
        inbox f;
        f.messages({{1, ""}, {2, "unseen,"}, {3, ""}});
        mail_session& ms = mail_of(f.ctx);
        // Loads the index just written for folder 0 before the command runs; going on without it
        // would make the later failures misleading.
        ASSERT_EQ(fld_readxov(ms, 0, true), 1);
        f_nitem(f.ctx, r.pos);
        if (r.shown.empty()) {
            EXPECT_EQ(f.output.find("body of"), std::string::npos) << r.pos;
            continue;
        }
        EXPECT_NE(f.output.find("<h1>" + r.shown + "</h1>"), std::string::npos) << r.pos << f.output;
        // "Letter " is 7 characters long, so what is left is the id.
        EXPECT_NE(f.output.find("body of " + r.shown.substr(7)), std::string::npos) << r.pos;
        user_settings& s = *users_of(f.ctx).s;
        // An unset neighbour counts as "", so the rows can write "" for the first and last
        // message.
        EXPECT_EQ(s.pi.value_or(""), r.prev) << r.pos;
        EXPECT_EQ(s.ni.value_or(""), r.next) << r.pos;
        const std::string idx = f.index();
        // Starts at the record's own line: "2\tuid" fits the id field but not "uid2", which is
        // followed by a tab and the flags. If the record were gone, substr would throw and the
        // test would fail.
        const std::string line = idx.substr(idx.find(r.shown.substr(7) + "\tuid"));
        EXPECT_NE(line.substr(0, line.find('\n')).find("read,"), std::string::npos) << idx;
    }
}

TEST(ItemCommands, ReadOnlyRequestShowsAStubAsStoredAndWritesNothing) {
    inbox f;
    f.messages({{4, "rbody,unseen,"}, {5, ""}});
    const std::string before = f.index();
    f.read_only();
    // Asks for "unseen," to be dropped on reading, which gives the read-only request one more
    // index change it must leave undone.
    ini_set(f.ctx.ini, setting::old_on_read, "true");
    form_put(f.ctx, "item", "4");
    form_put(f.ctx, "fld", "0");
    // The lack of the lock must not hide the message: the page carries the busy error and still
    // shows the body.
    f_item(f.ctx, 0);
    EXPECT_NE(f.ctx.page.error_text.find("Server busy, please try again."), std::string::npos)
        << f.ctx.page.error_text;
    EXPECT_EQ(f.index(), before);  // neither "read," nor the stub's completion, nor "unseen," dropped
    EXPECT_NE(f.output.find("body of 4"), std::string::npos) << f.output;

    // The same message with the lock: the flag words are stored.
    inbox g;
    g.messages({{4, "unseen,"}});
    ini_set(g.ctx.ini, setting::old_on_read, "true");
    form_put(g.ctx, "item", "4");
    form_put(g.ctx, "fld", "0");
    f_item(g.ctx, 0);
    EXPECT_TRUE(g.ctx.page.error_text.empty()) << g.ctx.page.error_text;
    // The tab in the pattern means "read," is the first word of the flag field, so "unseen," no
    // longer stands before it.
    EXPECT_NE(g.index().find("\tread,"), std::string::npos) << g.index();
}

namespace {

// An HTML letter with a picture and a table background of another site
// and a related picture of its own.
const char* const remote_letter =
    "From: Shop <news@shop.example>\nSubject: Offers\nContent-Type: multipart/related; boundary=\"r\"\n\n"
    "--r\nContent-Type: text/html\n\n"
    "<p>Offers <img src=\"http://pics.example.org/track.png?u=ann\" alt=\"Banner\">"
    "<img src=\"cid:logo1\" alt=\"Logo\"></p><table background=\"https://pics.example.org/bg.gif\"><tr><td>t</td></tr></table>\n"
    "--r\nContent-Type: image/png\nContent-ID: <logo1>\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r--\n";

// An inbox with the single message 8, its flag field empty, and the form already asking for it, so
// a test just adds its settings and calls f_item. The base constructor has run by then, so the
// folder exists.
struct letter_box : inbox {
    explicit letter_box(const std::string& text) {
        std::ofstream(folder / "m_8.dat") << text;
        std::string line = "8\tuid8\t";
        for (int i = 3; i < index_field_count; ++i) line += "\t";
        std::ofstream(folder / "index.dat") << line << "\n";
        form_put(ctx, "item", "8");
        form_put(ctx, "fld", "0");
    }
    // Adding 1 keeps the line end of the last header. If the output has no blank line, npos + 1
    // wraps to 0 and the result is empty.
    std::string head() const { return output.substr(0, output.find("\n\n") + 1); }
    // Gives the first policy line without its line end, or "" when there is none, so a missing
    // policy fails the comparisons instead of throwing.
    std::string policy() const {
        const std::string h = head();
        const std::size_t at = h.find("Content-Security-Policy: ");
        return at == std::string::npos ? "" : h.substr(at, h.find('\n', at) - at);
    }
};

}  // namespace

TEST(ItemCommands, RemotePicturesHeldBackUntilAskedFor) {
    letter_box held(remote_letter);
    f_item(held.ctx, 0);
    // Searches the whole output, so this covers the table background as well as the image.
    EXPECT_EQ(held.output.find("pics.example.org"), std::string::npos) << held.output;
    // The address is removed but the tag and its alt text stay, so the reader can see that a
    // picture belongs there.
    EXPECT_NE(held.output.find("<img alt=\"Banner\">"), std::string::npos) << held.output;
    EXPECT_NE(held.output.find("part=2&amp;fld=0\" alt=\"Logo\""), std::string::npos) << held.output;  // the related part shows
    EXPECT_TRUE(held.policy().ends_with("; img-src 'self' data:; frame-ancestors 'self'")) << held.head();
    const std::string head = held.head();
    // First and last match are the same place, so there is one policy line. Two misses would
    // compare equal too, but the policy check above rules that out.
    EXPECT_EQ(head.find("Content-Security-Policy"), head.rfind("Content-Security-Policy")) << "one policy line";
    // The link repeats the request with remote=1 added. Its utoken is empty because this test sets
    // none.
    const std::string link = "<a href=\"/cgi-bin/quorbane?cmd=item&amp;item=8&amp;utoken=&amp;fld=0&amp;remote=1\">"
                             "Show remote pictures</a>";
    EXPECT_NE(held.output.find(link), std::string::npos) << held.output;

    letter_box shown(remote_letter);
    // The choice arrives in the query, as it does when the link above is followed; the item and
    // folder stay in the form.
    query_put(shown.ctx, "remote", "1");
    f_item(shown.ctx, 0);
    EXPECT_NE(shown.output.find("<img src=\"http://pics.example.org/track.png?u=ann\" alt=\"Banner\">"),
              std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("background=\"https://pics.example.org/bg.gif\""), std::string::npos);
    // Once asked for, the pictures must also be free of the img-src limit, or the browser would
    // still refuse them with their addresses back in the page.
    EXPECT_EQ(shown.policy().find("img-src"), std::string::npos) << shown.head();
    EXPECT_TRUE(shown.policy().starts_with("Content-Security-Policy: script-src 'nonce-")) << shown.head();
    EXPECT_EQ(shown.output.find("Show remote pictures"), std::string::npos);
}

TEST(ItemCommands, RemotePictureNoticeOnlyWhenSomethingWasHeldBack) {
    // A link loads nothing by itself and a data: image brings its own bytes, so neither counts as
    // held back. An address in plain text is no picture either.
    struct {
        const char* name;
        std::string text;
        bool notice;
    } cases[] = {
        {"plain text with an address", "Subject: s\n\nsee http://pics.example.org/a.png\n", false},
        {"HTML with a remote link only", "Subject: s\nContent-Type: text/html\n\n<a href=\"http://pics.example.org/\">x</a>\n", false},
        {"HTML with inline data", "Subject: s\nContent-Type: text/html\n\n<img src=\"data:image/gif;base64,R0lG\">\n", false},
        {"HTML with a remote background", "Subject: s\nContent-Type: text/html\n\n<table background=\"http://pics.example.org/b.gif\"></table>\n", true},
    };
    for (const auto& c : cases) {
        letter_box f(c.text);
        f_item(f.ctx, 0);
        EXPECT_EQ(f.output.find("Show remote pictures") != std::string::npos, c.notice) << c.name << f.output;
        // The tight policy holds in each row, with or without a notice: it follows from the
        // reader's choice, not from what the filter found.
        EXPECT_TRUE(f.policy().ends_with("; img-src 'self' data:; frame-ancestors 'self'")) << c.name << f.head();
    }
}

// The template set's own images may come from an address of the site's:
// the policy names that origin, and only a plain one.
TEST(ItemCommands, ImagePolicyNamesTheTemplateImageOrigin) {
    struct {
        const char* tqimg;
        const char* img_src;
    } cases[] = {
        {"/cgi-bin/quorbane", "img-src 'self' data:"},
        {"https://Img.Example.NET:8443/set1/", "img-src 'self' data: https://img.example.net:8443"},
        {"http://img.example.net", "img-src 'self' data: http://img.example.net"},
        {"http://img.example.net;script-src *", "img-src 'self' data:"},
        {"http:// img.example.net/", "img-src 'self' data:"},
        {"javascript:alert(1)", "img-src 'self' data:"},
    };
    for (const auto& c : cases) {
        letter_box f(remote_letter);
        ini_set(f.ctx.ini, setting::tqimg, c.tqimg);
        f_item(f.ctx, 0);
        EXPECT_TRUE(f.policy().ends_with(std::string("; ") + c.img_src + "; frame-ancestors 'self'")) << c.tqimg << "\n" << f.head();
    }
}

// A long letter shown in pages keeps remote content as the user chose it.
TEST(ItemCommands, PagedLetterKeepsTheRemoteChoice) {
    std::string text = "Subject: s\nContent-Type: text/html\n\n<img src=\"http://pics.example.org/a.png\">\n";
    // The paragraphs come to 17890 bytes, well past the 12000 given as wbl below, so the letter
    // must be split.
    for (int i = 0; i < 600; ++i) text += "<p>line " + std::to_string(i) + " of the letter</p>\n";
    letter_box shown(text);
    query_put(shown.ctx, "remote", "1");
    form_put(shown.ctx, "wbl", "12000");
    f_item(shown.ctx, 0);
    const std::size_t more = shown.output.find("More of this message");
    ASSERT_NE(more, std::string::npos) << shown.output;
    // Searches backwards from the link's words to reach its address, which stands before them.
    EXPECT_NE(shown.output.rfind("&amp;remote=1\">", more), std::string::npos) << shown.output.substr(more - 200, 250);

    letter_box held(text);
    form_put(held.ctx, "wbl", "12000");
    // The link that brings the pictures back must also keep the reader's place, so it carries the
    // offset along with remote=1.
    form_put(held.ctx, "roffset", "40");
    f_item(held.ctx, 0);
    EXPECT_NE(held.output.find("&amp;fld=0&amp;roffset=40&amp;remote=1\">Show remote pictures"), std::string::npos)
        << held.output;
}

TEST(ItemDisplay, TextPartsInAnyEncodingAndSetShowInUtf8) {
    // The literal is split after \x9f because a hex escape takes as many hex digits as follow, and
    // the e would be read as part of it. Later rows split theirs before a b for the same reason.
    const std::string b64_utf8 = sencode_base64("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\nzweite Zeile\r\n", 2000);
    // A character split between two base64 lines comes out whole.
    const std::string split = "4pyTIGNoZWNr\r\nIOKckw==\r\n";  // "✓ check ✓" as 12 + 4 characters
    // Each row is a whole message and the UTF-8 strings its page must hold, whatever the transfer
    // encoding or character set. Text without a label is read as Windows-1252 when it has 8-bit
    // bytes, and two bad bytes in a row give a single replacement character.
    struct row {
        const char* what;
        std::string message;
        std::vector<std::string> shown;
    } rows[] = {
        {"single-part base64 UTF-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64_utf8,
         {"Grüße aus Köln\nzweite Zeile"}},
        {"single-part base64 without a type",
         "Content-Transfer-Encoding: base64\r\n\r\n" + sencode_base64("plain ascii", 200) + "\r\n", {"plain ascii"}},
        {"a character split between base64 lines",
         "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + split,
         {"\xe2\x9c\x93 check \xe2\x9c\x93"}},
        {"quoted-printable ISO-8859-1, soft break inside a word",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Gr=FC=DFe aus K=\r\n=F6ln\r\n",
         {"Grüße aus Köln"}},
        {"8bit KOI8-R", "Content-Type: text/plain; charset=koi8-r\r\n\r\n\xf0\xd2\xc9\xd7\xc5\xd4\r\n", {"Привет"}},
        {"8bit ISO-2022-JP", "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B\r\n",
         {"こんにちは"}},
        {"unlabelled 8-bit as Windows-1252", "Subject: x\r\n\r\n\x93quoted\x94 \x80\r\n", {"“quoted” €"}},
        {"a bad UTF-8 run is one replacement", "Content-Type: text/plain; charset=utf-8\r\n\r\na\xff\xfe" "b\r\n",
         {"a\xef\xbf\xbd" "b"}},
        {"base64 text inside a multipart",
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=windows-1251\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + sencode_base64("\xcf\xf0\xe8\xe2\xe5\xf2", 100) +
         "\r\n--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b--\r\n",
         {"Привет", "a.pdf</a>"}},
    };
    for (const row& r : rows) {
        shown d = display(r.message);
        for (const std::string& want : r.shown) EXPECT_TRUE(has(d.page, want)) << r.what << "\n" << d.page;
        // Text must appear in the body itself and not be offered as a link with that label.
        EXPECT_FALSE(has(d.page, ">attachment<")) << r.what << "\n" << d.page;
    }
}

TEST(ItemDisplay, QuoteWrapsAtBlanksAndKeepsLongWordsWhole) {
    // At width 9, "one two" takes 7; adding "three" would make 13, and "three four" is 10, so each
    // stands alone. A word longer than the width is left whole, an existing quote mark is repeated
    // on each piece and counts towards the width, and width 0 turns wrapping off. Width counts
    // characters: the accented line is 7 of them but 13 bytes.
    struct row {
        std::string line;
        std::size_t width;
        std::vector<std::string> pieces;
    } rows[] = {
        {"short line", 20, {"short line"}},
        {"one two three four", 9, {"one two", "three", "four"}},
        {"please check this", 8, {"please", "check", "this"}},  // never "c" + "heck"
        {"a https://example.org/a/very/long/address b", 10, {"a", "https://example.org/a/very/long/address", "b"}},
        {"> > old text to wrap", 12, {"> > old text", "> > to wrap"}},
        {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9", 7, {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9"}},  // characters, not bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9", 6, {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"}},
        {"anything", 0, {"anything"}},
    };
    for (const row& r : rows) EXPECT_EQ(quote_wrap(r.line, r.width), r.pieces) << r.line;

    item_display_settings s;
    s.reply_prefix = "> ";
    // The reply prefix counts too, leaving 10 of the 12 characters. "please check" needs 12 and is
    // broken, while "check this" fits exactly.
    s.quote_width = 12;
    shown d = display("Subject: x\r\n\r\nplease check this line\r\n", s, nullptr, true);
    EXPECT_TRUE(has(d.page, "> please\n> check this\n> line\n")) << d.page;
}

// Each display setting seen on the message page: the same letter shown
// without and with it, the effect seen only with it.
TEST(ItemCommands, EachDisplaySettingShowsOnThePage) {
    std::string long_letter = "Subject: s\n\n";
    for (int i = 0; i < 200; ++i) long_letter += "line " + std::to_string(i) + " of a long letter\n";
    const std::string attached =
        "Subject: s\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nsee the file\n"
        "--b\nContent-Type: application/pdf; name=\"plan.pdf\"\nContent-Transfer-Encoding: base64\n\nAAAA\n--b--\n";
    const std::string text_then_html =
        "Subject: s\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nfirst part\n"
        "--b\nContent-Type: text/html\n\n<p>second <b>part</b></p>\n--b--\n";
    const std::string alternative =
        "Subject: s\nContent-Type: multipart/alternative; boundary=\"a\"\n\n--a\nContent-Type: text/plain\n\nplain side\n"
        "--a\nContent-Type: text/html\n\n<p>html <b>side</b></p>\n--a--\n";
    const std::string uuencoded = "Subject: s\n\nscan follows\nbegin 644 scan.tif\n#86)C\n`\nend\n";
    // Each row names a letter on which its setting makes a difference, a function that sets it,
    // and text to look for. The uuencoded file ends in .tif because that name gets the image label
    // just when show_tiff is on; no_slash_filename takes the file name out of the link's path;
    // disable_html shows the HTML part as escaped source.
    struct row {
        const char* name;
        std::string letter;
        std::function<void(letter_box&)> set;
        std::string with;     // on the page only with the setting ("" none)
        std::string without = "";  // on the page only without it ("" none)
    } rows[] = {
        {"no_hr", text_then_html, [](letter_box& f) { ini_set(f.ctx.ini, setting::no_hr, "true"); }, "", "<hr>"},
        {"item_pre1", "Subject: s\n\nplain words\n",
         [](letter_box& f) {
             ini_set(f.ctx.ini, setting::item_pre1, "<div class=\"pre-one\">");
             ini_set(f.ctx.ini, setting::item_post1, "</div>");
         },
         "<div class=\"pre-one\">"},
        {"item_pre2", alternative,
         [](letter_box& f) {
             ini_set(f.ctx.ini, setting::item_pre2, "<div class=\"pre-two\">");
             ini_set(f.ctx.ini, setting::item_post2, "</div>");
         },
         "<div class=\"pre-two\">"},
        {"wbl", long_letter, [](letter_box& f) { form_put(f.ctx, "wbl", "300"); }, "More of this message"},
        {"v_exec", "Subject: s\n\nsome <b>bold</b> words\n", [](letter_box& f) { form_put(f.ctx, "v_exec", "on"); },
         "some <b>bold</b> words"},
        {"no_slash_filename", attached, [](letter_box& f) { ini_set(f.ctx.ini, setting::no_slash_filename, "true"); },
         "<a href=\"/cgi-bin/quorbane?cmd=item&amp;item=8&amp;"},
        {"show_tiff", uuencoded, [](letter_box& f) { ini_set(f.ctx.ini, setting::show_tiff, "true"); },
         "UUencoded Image"},
        {"disable_html", text_then_html, [](letter_box& f) { ini_set(f.ctx.ini, setting::disable_html, "true"); },
         "&lt;b&gt;part&lt;/b&gt;", "<b>part</b>"},
    };
    for (const row& r : rows) {
        // Two separate boxes, since a setting stays in the request and showing the letter alters
        // the index.
        letter_box without(r.letter);
        f_item(without.ctx, 0);
        letter_box with(r.letter);
        r.set(with);
        f_item(with.ctx, 0);
        // Compares from <main on, so matches in the headers or the page head do not count. If the
        // element were missing, substr would throw and the test would fail.
        const std::string a = without.output.substr(without.output.find("<main")), b = with.output.substr(with.output.find("<main"));
        if (!r.without.empty()) {
            EXPECT_TRUE(has(a, r.without)) << r.name << " without it:\n" << a;
            EXPECT_FALSE(has(b, r.without)) << r.name << " with it:\n" << b;
        }
        // Rows such as no_hr have an effect that shows through absence alone, already checked
        // above.
        if (r.with.empty()) continue;
        EXPECT_TRUE(has(b, r.with)) << r.name << " with it:\n" << b;
    }

    // The HTML editor ("iswysiwyg") quotes the HTML side of a letter for a
    // reply; the plain editor quotes the plain side.
    item_display_settings plain, formatted;
    formatted.wysiwyg = true;
    // Calls item_display directly with quoting on, so nothing but the wysiwyg setting differs
    // between the two results.
    const std::string quoted_plain = display(alternative, plain, nullptr, true).page;
    const std::string quoted_html = display(alternative, formatted, nullptr, true).page;
    EXPECT_TRUE(has(quoted_plain, "plain side") && !has(quoted_plain, "html")) << quoted_plain;
    EXPECT_TRUE(has(quoted_html, "<b>side</b>") && !has(quoted_html, "plain side")) << quoted_html;
}
