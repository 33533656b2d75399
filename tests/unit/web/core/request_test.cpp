/*
 * Checks how a request turns into named items. query_read fills the query table from the query
 * string, and the post helper feeds a body to form_read_body, which fills the form table from
 * URL-encoded or multipart data. Items named set_ also become page variables, escaped, while file
 * parts are written to temporary files tracked in a few slots. Form lookups try the form table
 * first and then the query. Tests that store uploads point workarea at the fixture's directory
 * before posting, so that the files can be counted there and removed.
 */
#include "web/core/request.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/unit/web/web_fixture.h"

namespace {

// Feeds a body to the form reader.
int post(web_fixture& f, const std::string& body, const std::string& content_type, long length = -1) {
    // An empty body still opens one byte, because fmemopen may refuse a size of zero. The fgetc
    // below reads that byte away, so the reader starts at end of file.
    std::FILE* in = ::fmemopen(const_cast<char*>(body.data()), body.size() ? body.size() : 1, "rb");
    if (body.empty()) std::fgetc(in);
    // A negative length means the body's true size; a test passes its own to claim a
    // CONTENT_LENGTH that differs from it.
    int r = form_read_body(f.ctx, in, content_type, length < 0 ? static_cast<long>(body.size()) : length);
    std::fclose(in);
    return r;
}

const std::string mp = "multipart/form-data; boundary=XyZ";

// Builds one part, from its opening boundary to the CRLF after the data. That CRLF belongs to the
// next boundary, so the caller must add another part or the closing "--XyZ--".
std::string part(const std::string& name, const std::string& data, const std::string& filename = "",
                 const std::string& type = "") {
    std::string p = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) p += "; filename=\"" + filename + "\"";
    p += "\r\n";
    if (!type.empty()) p += "Content-Type: " + type + "\r\n";
    return p + "\r\n" + data + "\r\n";
}

// Counts the files whose names begin with "at", which upload files do; anything else in the
// directory is passed over.
size_t files_in(const std::filesystem::path& d) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(d))
        if (e.path().filename().string().rfind("at", 0) == 0) ++n;
    return n;
}

}  // namespace

TEST(Request, UrlDecode) {
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b", "a b"},  {"%41%62", "Ab"},        {"%4a%4A", "JJ"},   {"100%", "100%"},
        {"%4", "%4"},    {"%2B+", "+ "},          {"%zz", std::string(1, static_cast<char>((16 * ('Z' - 55) + ('Z' - 55)) & 0xff))},
        {"%00x", std::string("\0x", 2)},
    };
    // Hex digits are not checked. For %zz each letter counts as 'Z' - 55 = 35, so 16 * 35 + 35 =
    // 595, whose low byte is 83, the letter S. An escape cut short by the end of the text stays as
    // it is.
    for (auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

TEST(Request, QueryItems) {
    struct {
        const char* query;
        std::vector<std::pair<std::string, std::string>> items;
    } cases[] = {
        {"cmd=list&amp;fld=2", {{"cmd", "list"}, {"fld", "2"}}},
        {"x%3Dy=1", {{"x", "y=1"}}},
        {"a%26b=1", {{"a&b", "1"}}},
        {"prog?cmd=show", {{"cmd", "show"}}},
        {"a&&b=", {{"a", ""}, {"", ""}, {"b", ""}}},
        {"n%00ame=v%00alue", {{"n", "v"}}},
        {"a=1&set_title=Hello", {{"a", "1"}, {"title", "Hello"}}},
    };
    // The rows fix the order of work: split at &, decode, then split at the first equals sign. So
    // a%26b stays one name, while x%3Dy=1 becomes x with the value y=1. Text up to a question
    // mark, a leading "amp;" and the set_ prefix are dropped, a decoded NUL ends the name or
    // value, and an empty piece still makes an item.
    for (auto& c : cases) {
        web_fixture f;
        ASSERT_EQ(query_read(f.ctx, c.query), 1);
        ASSERT_EQ(f.ctx.items.query.count(), c.items.size()) << c.query;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(f.ctx.items.query.items[i].name, c.items[i].first) << c.query;
            EXPECT_EQ(f.ctx.items.query.items[i].value, c.items[i].second) << c.query;
        }
    }
}

TEST(Request, SetItemsReachVariablesEscaped) {
    web_fixture f;
    ASSERT_EQ(query_read(f.ctx, "set_title=Hello&set_error=%3Cscript%3Ealert(1)%3C/script%3E"), 1);
    EXPECT_EQ(var_get(f.ctx, "title"), "Hello");
    EXPECT_EQ(var_get(f.ctx, "error"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(query_find(f.ctx, "error"), "<script>alert(1)</script>");  // the table keeps raw values
}

TEST(Request, QueryLimits) {
    web_fixture f;
    // A query of exactly query_text_max characters is read; one more makes the call return 0 and
    // leave the table empty.
    std::string q(query_text_max, 'a');
    EXPECT_EQ(query_read(f.ctx, q), 1);
    web_fixture g;
    EXPECT_EQ(query_read(g.ctx, q + "a"), 0);
    EXPECT_EQ(g.ctx.items.query.count(), 0u);

    web_fixture h;  // a 1999-character piece: the character at the cut is dropped
    // The "a=" and the x's fill query_piece_max exactly. The D is lost at the cut, and n=v becomes
    // an item of its own though no & stands before it.
    std::string longpiece = "a=" + std::string(query_piece_max - 2, 'x') + "Dn=v";
    ASSERT_EQ(query_read(h.ctx, longpiece), 1);
    ASSERT_EQ(h.ctx.items.query.count(), 2u);
    EXPECT_EQ(h.ctx.items.query.items[1].name, "n");

    web_fixture m;
    std::string many;
    for (int i = 0; i < 1100; ++i) many += "&";
    // Items past the limit are dropped and the call still succeeds.
    ASSERT_EQ(query_read(m.ctx, many), 1);
    EXPECT_EQ(m.ctx.items.query.count(), cgi_items_max);
}

TEST(Request, NewframeSetsDocmd) {
    // docmd keeps the rest of the query, HTML-escaped, without the newframe item. The & on either
    // side of it both stay, hence the doubled &amp;.
    web_fixture f;
    ASSERT_EQ(query_read(f.ctx, "cmd=list&newframe=1&fld=<2>"), 1);
    EXPECT_EQ(var_get(f.ctx, "docmd"), "cmd=list&amp;&amp;fld=&lt;2&gt;");
}

TEST(Request, Lookups) {
    web_fixture f;
    query_read(f.ctx, "fld=q&only=q&box=ON&b.x=3");
    ASSERT_EQ(post(f, "fld=f&chk=none&c2=on&e=&n5=five", "application/x-www-form-urlencoded"), 1);
    EXPECT_EQ(form_find(f.ctx, "fld"), "f");
    EXPECT_EQ(query_find(f.ctx, "fld"), "q");
    EXPECT_EQ(form_find(f.ctx, "only"), "q");
    EXPECT_EQ(nform_find(f.ctx, "absent"), nullptr);
    // An item with an empty value is found; a null pointer means only that there is no such item.
    ASSERT_NE(nform_find(f.ctx, "e"), nullptr);
    EXPECT_TRUE(form_on(f.ctx, "box"));
    // The _n calls append the number to the name: this one looks for bo0, which was not sent,
    // while "c" with 2 finds c2.
    EXPECT_FALSE(form_on_n(f.ctx, "bo", 0));
    EXPECT_TRUE(form_on(f.ctx, "chk"));
    EXPECT_TRUE(form_on_n(f.ctx, "c", 2));
    // Browsers send an image button as name.x and name.y, so b.x=3 counts as a press of b. An item
    // with an empty value, such as e, does not.
    EXPECT_TRUE(form_pressed(f.ctx, "b"));
    EXPECT_FALSE(form_pressed(f.ctx, "e"));
    EXPECT_EQ(form_only_n(f.ctx, "n", 5), "five");
    EXPECT_EQ(form_find_n(f.ctx, "n", 5), "five");
    ASSERT_NE(form_find_prefix(f.ctx, "ch"), nullptr);
    // The pointer leads to the full name of the item found, not to its value.
    EXPECT_EQ(*form_find_prefix(f.ctx, "ch"), "chk");
    form_put(f.ctx, "fld", "g");
    EXPECT_EQ(form_find(f.ctx, "fld"), "g");
    query_put(f.ctx, "cmd", "x");
    EXPECT_EQ(query_find(f.ctx, "cmd"), "x");
}

TEST(Request, LinesAndLists) {
    web_fixture f;
    ASSERT_EQ(post(f, "to=a%0D%0A%0D%0Ab%0Ac&to=z", "application/x-www-form-urlencoded"), 1);
    std::vector<std::string> lines;
    EXPECT_TRUE(form_lines(f.ctx, "to", lines));
    // The lines come back last first, without the empty one, and the second "to" item adds nothing
    // to them.
    EXPECT_EQ(lines, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(form_list(f.ctx, "to"), (std::vector<std::string>{"z"}));
    EXPECT_FALSE(form_lines(f.ctx, "none", lines));
}

TEST(Request, UrlEncodedBody) {
    web_fixture f;
    // The length of 23 ends just after the third &: 10 characters for a, 2 for &b, 10 for
    // &set_x=%3C and 1 for the &. So c=3 is never read.
    ASSERT_EQ(post(f, "a=1%0D%0A2&b&set_x=%3C&c=3", "application/x-www-form-urlencoded", 23), 1);
    EXPECT_EQ(form_find(f.ctx, "a"), "1\n2");  // CR removed
    ASSERT_NE(nform_find(f.ctx, "b"), nullptr);
    EXPECT_EQ(form_find(f.ctx, "x"), "<");
    EXPECT_EQ(var_get(f.ctx, "x"), "&lt;");
    EXPECT_EQ(nform_find(f.ctx, "c"), nullptr);  // beyond CONTENT_LENGTH

    web_fixture g;  // shorter than CONTENT_LENGTH: what was read is used
    ASSERT_EQ(post(g, "a=1&b=2", "application/x-www-form-urlencoded", 1000), 1);
    EXPECT_EQ(form_find(g.ctx, "b"), "2");

    web_fixture h;
    std::string many;
    for (int i = 0; i < 1200; ++i) many += "i" + std::to_string(i) + "=v&";
    ASSERT_EQ(post(h, many, "application/x-www-form-urlencoded"), 1);
    // The kept items run from i0 to i998, which makes 999; the rest are dropped without failing
    // the request.
    EXPECT_EQ(form_count(h.ctx), cgi_items_max);
    EXPECT_EQ(form_find(h.ctx, "i998"), "v");
    EXPECT_EQ(nform_find(h.ctx, "i999"), nullptr);
}

TEST(Request, MultipartFieldsAndFiles) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::workarea, f.dir.string());
    std::string bin;
    // 7 and 256 share no factor, so every run of 256 steps yields each byte value once, NUL, CR
    // and LF among them. A reader that treated the data as text would damage it.
    for (int i = 0; i < 3000; ++i) bin += static_cast<char>(i * 7 % 256);
    bin += "\r\n\r\n";  // data ending in an empty line
    // The text before the first boundary must be skipped. The length 7 keeps the NUL inside the
    // last value; a plain literal would end there.
    std::string body = "preamble\r\n" + part("cmd", "abc") + part("empty", "") +
                       part("att", bin, "C:\\docs\\a.bin", "application/octet-stream") +
                       part("set_title", "<T>") + part("nul", std::string("be\0fore", 7)) + "--XyZ--\r\n";
    ASSERT_EQ(post(f, body, mp), 1);
    EXPECT_EQ(form_find(f.ctx, "cmd"), "abc");
    ASSERT_NE(nform_find(f.ctx, "empty"), nullptr);
    EXPECT_EQ(form_find(f.ctx, "empty"), "");
    EXPECT_EQ(form_find(f.ctx, "nul"), "be");
    EXPECT_EQ(var_get(f.ctx, "title"), "&lt;T&gt;");
    EXPECT_TRUE(upload_filled(f.ctx, 0));
    EXPECT_EQ(upload_item(f.ctx, 0), "att");
    EXPECT_EQ(upload_filename(f.ctx, 0), "C:\\docs\\a.bin");
    EXPECT_EQ(upload_type(f.ctx, 0), "application/octet-stream");
    // For a file part, the form table holds the path of the temporary file as the item's value.
    EXPECT_EQ(form_find(f.ctx, "att"), upload_tmpname(f.ctx, 0));
    // An index beyond the slots falls back to slot 0.
    EXPECT_EQ(upload_tmpname(f.ctx, 9), upload_tmpname(f.ctx, 0));
    std::string path = upload_tmpname(f.ctx, 0);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, bin);
    EXPECT_FALSE(upload_filled(f.ctx, 1));
    uploads_remove(f.ctx);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Request, MultipartCrAtPieceCut) {
    // Lines of exactly 400 bytes ending in CR, followed by LF or other data.
    struct {
        std::string data;
    } cases[] = {
        {std::string(399, 'a') + "\r"},
        {std::string(399, 'a') + "\r\nmore"},
        {std::string(399, 'a') + "\rxyz"},
        {std::string(398, 'a') + "\r\r\n"},
        {"\r"},
    };
    for (auto& c : cases) {
        web_fixture f;
        ini_set(f.ctx.ini, setting::workarea, f.dir.string());
        // A CR at the end of a piece may be data or the first half of the CRLF before the
        // boundary, which only the next bytes can tell. The first row puts 399 a's, CR, CR, LF
        // before the boundary: only the last two go, and the first CR must stay in the file.
        std::string body = part("f", c.data, "x.bin") + "--XyZ--\r\n";
        ASSERT_EQ(post(f, body, mp), 1);
        std::ifstream in(upload_tmpname(f.ctx, 0), std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, c.data) << c.data.size();
    }
}

TEST(Request, MultipartSlotsRotate) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::workarea, f.dir.string());
    std::string body;
    // Five files go into four slots, so the fifth takes slot 0 again. attach0's file must be
    // deleted at that point, or five files would be left in the directory.
    for (int i = 0; i < 5; ++i) body += part("attach" + std::to_string(i), "file" + std::to_string(i), "f.txt");
    body += part("text", "t") + "--XyZ--\r\n";
    ASSERT_EQ(post(f, body, mp), 1);
    EXPECT_EQ(upload_item(f.ctx, 0), "attach4");
    EXPECT_EQ(upload_item(f.ctx, 3), "attach3");
    std::ifstream in(upload_tmpname(f.ctx, 0), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "file4");
    EXPECT_EQ(files_in(f.dir), 4u);
    uploads_remove(f.ctx);
    EXPECT_EQ(files_in(f.dir), 0u);
}

TEST(Request, MultipartTextFieldRules) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::text_stdin, "true");
    // Each line ends in CR CR LF. With text_stdin on, this must count as a plain line end in
    // boundaries, headers and data, leaving no stray CR in the value.
    std::string body = "--XyZ\r\r\nContent-Disposition: form-data; name=\"a\"\r\r\n\r\r\nabc\r\r\n--XyZ--\r\r\n";
    ASSERT_EQ(post(f, body, mp), 1);
    EXPECT_EQ(form_find(f.ctx, "a"), "abc");

    web_fixture g;
    std::string big(70000, 'b');
    ASSERT_EQ(post(g, part("big", big) + "--XyZ--\r\n", mp), 1);
    // An overlong field is shortened and the request goes on. The test checks a range because
    // reading stops somewhere between multipart_value_stop and multipart_value_max.
    EXPECT_LE(form_find(g.ctx, "big").size(), multipart_value_max);
    EXPECT_GE(form_find(g.ctx, "big").size(), multipart_value_stop);
}

TEST(Request, MalformedMultipartEndsClearlyWithoutFiles) {
    // This head has a file name and the empty line that ends the headers, so the truncated case
    // breaks off inside file data. The count below then shows that no partial file is left.
    std::string file_head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
    struct {
        const char* what;
        std::string content_type;
        std::string body;
        const char* error;
    } cases[] = {
        {"no boundary", "multipart/form-data", part("a", "1") + "--XyZ--\r\n", ""},
        {"truncated part", mp, file_head + "partial data", "closing boundary"},
        {"truncated after field", mp, part("a", "1"), "closing boundary"},
        {"missing CRLF after headers", mp,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\ndata\n--XyZ--\r\n", "inside its headers"},
        {"part without a name", mp,
         "--XyZ\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\ndata\r\n--XyZ--\r\n", "no name"},
        {"part without a name, no disposition", mp, "--XyZ\r\nContent-Type: text/plain\r\n\r\ndata\r\n--XyZ--\r\n",
         "no name"},
    };
    for (auto& c : cases) {
        web_fixture f;
        ini_set(f.ctx.ini, setting::workarea, f.dir.string());
        EXPECT_EQ(post(f, c.body, c.content_type), 0) << c.what;
        EXPECT_EQ(files_in(f.dir), 0u) << c.what;
        // An empty error text marks the row without a boundary parameter, whose message is looked
        // for in the memory log instead of the pending errors.
        if (*c.error) {
            EXPECT_NE(error_text(f.ctx).find("Malformed form data"), std::string::npos) << c.what;
            EXPECT_NE(error_text(f.ctx).find(c.error), std::string::npos) << c.what << ": " << error_text(f.ctx);
        } else {
            EXPECT_NE(f.ctx.log.mem_log.find("E9: Can't find boundary"), std::string::npos);
        }
    }
}

TEST(Request, UploadFileCannotBeCreated) {
    web_fixture f;
    // The directory does not exist, so opening the upload file fails. The request still succeeds,
    // but no slot is filled.
    ini_set(f.ctx.ini, setting::temp_area, f.path("no/such/dir"));
    ASSERT_EQ(post(f, part("f", "data", "x.txt") + "--XyZ--\r\n", mp), 1);
    EXPECT_EQ(form_find(f.ctx, "f"), "data");  // read as a text field
    EXPECT_FALSE(upload_filled(f.ctx, 0));
    EXPECT_EQ(upload_tmpname(f.ctx, 0), "");
}

TEST(Request, SecretsMaskedInLogs) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::log, "form,query");
    // A name is masked when it contains "pass" in any case, as xPASSword does, or is utoken. Names
    // stay readable.
    EXPECT_EQ(query_masked("cmd=login&pass=hunter2&utoken=al_99&xPASSword=z&user=bob"),
              "cmd=login&pass=****&utoken=****&xPASSword=****&user=bob");
    // The amp; and set_ prefixes do not hide a name from masking, and an item without an equals
    // sign is left alone.
    EXPECT_EQ(query_masked("amp;set_password=s&a"), "amp;set_password=****&a");
    query_read(f.ctx, "pass=hunter2&user=bob");
    query_log(f.ctx);
    post(f, "password=topsecret&x=1", "application/x-www-form-urlencoded");
    post(f, part("pass0", "multisecret") + "--XyZ--\r\n", mp);
    std::string log;
    for (auto& l : f.ctx.log.mem_log) log += l;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
    EXPECT_EQ(log.find("multisecret"), std::string::npos) << log;
    // Finding the harmless item proves that logging was on; without it the checks above would also
    // pass on an empty log.
    EXPECT_NE(log.find("user =  bob"), std::string::npos) << log;
}

TEST(Request, UserPrefixCopies) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::user_prefix, "u_");
    query_read(f.ctx, "u_name=%3Cb%3E&u_bad-name=x&other=y&clear_uvars=u_gone,u_name%20zz");
    // Only u_name is copied, escaped: u_bad-name has a hyphen in it, and the other names lack the
    // prefix.
    EXPECT_EQ(query_set_uvars(f.ctx), 1);
    EXPECT_EQ(var_get(f.ctx, "u_name"), "&lt;b&gt;");
    EXPECT_EQ(var_get(f.ctx, "u_bad-name"), "");
    // The list splits at commas and spaces into u_gone, u_name and zz. The two with the prefix are
    // counted, u_gone too although it was never set.
    EXPECT_EQ(form_clear_uvars(f.ctx), 2);
    EXPECT_EQ(var_get(f.ctx, "u_name"), "");
}
