/*
 * Checks how file paths are built from the workarea and templates settings, how res_value reads
 * name:value lines from res.dat, and how links are escaped with exclamation marks and restored.
 * workarea_path uses workarea, then templates if that is empty, then the bare file name;
 * dir_file_path does the same when given no directory.
 */
#include "web/core/link_escape.h"
#include "web/core/paths.h"
#include "web/core/res_file.h"

#include <gtest/gtest.h>

#include "tests/unit/web/web_fixture.h"

TEST(Paths, WorkareaAndDirPaths) {
    struct {
        const char* workarea;
        const char* templates;
        const char* expect;
    } cases[] = {
        {"", "/srv/t/", "/srv/t/out.log"}, {"", "", "out.log"},          {"C:\\qb", "", "C:/qb/out.log"},
        {"/w", "/t", "/w/out.log"},        {"/w\\", "", "/w/out.log"},
    };
    for (auto& c : cases) {
        web_fixture f;
        ini_set(f.ctx.ini, setting::workarea, c.workarea);
        ini_set(f.ctx.ini, setting::templates, c.templates);
        EXPECT_EQ(workarea_path(f.ctx, "out.log"), c.expect);
        EXPECT_EQ(dir_file_path(f.ctx, "", "out.log"), c.expect);
    }
    web_fixture f;
    ini_set(f.ctx.ini, setting::templates, "C:\\tpl");
    EXPECT_EQ(tpl_file_path(f.ctx, "res.dat"), "C:\\tpl/res.dat");  // backslashes kept
    EXPECT_EQ(dir_file_path(f.ctx, "a\\b", "c"), "a/b/c");
    // A result that would be too long is cut to path_max_text characters.
    EXPECT_EQ(workarea_path(f.ctx, std::string(600, 'n')).size(), path_max_text);
}

TEST(Paths, ResValue) {
    web_fixture f;
    ini_set(f.ctx.ini, setting::templates, f.dir.string());
    // With no res.dat in the directory yet, advert has a built-in value and other names give an
    // empty one.
    EXPECT_EQ(res_value(f.ctx, "advert"), builtin_advert);
    EXPECT_EQ(res_value(f.ctx, "other"), "");
    f.write_file("res.dat", "advert:\nmailer:Quick mail\r\nx:a:b\nname\n");
    // Once the file has an advert line with nothing after the colon, the result is "noaddress",
    // not the built-in text.
    EXPECT_EQ(res_value(f.ctx, "advert"), "noaddress");
    EXPECT_EQ(res_value(f.ctx, "mailer"), "Quick mail");  // no CR left for a mail header
    EXPECT_EQ(res_value(f.ctx, "x"), "a:b");
    EXPECT_EQ(res_value(f.ctx, "name"), "");
    EXPECT_EQ(res_value(f.ctx, "missing"), "");
}

TEST(Paths, LinkEscapeRoundTrip) {
    struct {
        const char* url;
        const char* escaped;
    } cases[] = {
        {"http://example.org/a", "http://example.org/a"},
        {"http://x/?a=1&b=2", "http://x/?a=1!26b=2"},
        {"http://x/!%+#", "http://x/!21!25!2B!23"},
    };
    for (auto& c : cases) {
        std::string e = url_bang_escape(c.url, 512);
        EXPECT_EQ(e, c.escaped);
        EXPECT_EQ(url_bang_unescape(e), c.url);
    }
    // Lower-case hex digits are accepted, so !4a gives J. A mark without two hex digits after it
    // stays as it is.
    EXPECT_EQ(url_bang_unescape("a!4a!zz!4"), "aJ!zz!4");
    // Four characters may be written; a second !26 would make six, so it is left out whole.
    EXPECT_EQ(url_bang_escape("&&&", 5), "!26");  // never more than n - 1 characters
}
