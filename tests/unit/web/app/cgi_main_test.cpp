/*
 * Drives the end of a request and the start-up step against a fixture that captures the page
 * output. Each request test reads a query, may record an error, then calls request_finish with one
 * way of ending and checks the return value, the flags left in the context and the text sent. The
 * follow-up commands error_do and process run from inside that call, so their effects show up only
 * afterwards.
 */
#include "web/app/cgi_main.h"

#include <gtest/gtest.h>

#include "tests/unit/web/web_fixture.h"

TEST(RequestEnds, ErrorDoRunsOnceThenTheErrorPage) {
    web_fixture f;
    query_read(f.ctx, "cmd=nosuch&error_do=domanage");
    f_error(f.ctx, "E1: first");
    EXPECT_EQ(request_finish(f.ctx, request_end::normal), 0);
    // domanage ran through the second dispatch and recorded its own error
    // (no administrator password is set), which the error page shows;
    // error_do is not used a second time.
    EXPECT_EQ(f.ctx.env.cmd, "domanage");
    EXPECT_TRUE(f.ctx.page.error_do_used);
    EXPECT_EQ(f.output.find("E1: first"), std::string::npos);
    EXPECT_NE(f.output.find("No manager access allowed."), std::string::npos);
}

TEST(RequestEnds, ProcessRunsOnceAfterTheNormalEnd) {
    web_fixture f;
    query_read(f.ctx, "cmd=x&process=domanage");
    // Stands for a page the first command has already begun.
    f.ctx.page.header_sent = true;
    EXPECT_EQ(request_finish(f.ctx, request_end::normal), 0);
    EXPECT_TRUE(f.ctx.env.process_done);
    EXPECT_EQ(f.ctx.env.cmd, "domanage");
    // The command that followed ran: its own refusal is the page's error.
    EXPECT_NE(f.output.find("No manager access allowed."), std::string::npos);
}

TEST(RequestEnds, ErrorEndIgnoresProcessAndAnswersOne) {
    web_fixture f;
    query_read(f.ctx, "process=manager");
    EXPECT_EQ(request_finish(f.ctx, request_end::error), 1);
    EXPECT_FALSE(f.ctx.env.process_done);
    EXPECT_NE(f.output.find("Error processing command"), std::string::npos);
    EXPECT_TRUE(f.ctx.page.header_sent);
}

TEST(RequestEnds, QueryModeShowsNoErrorPageAtTheNormalEnd) {
    web_fixture f;
    f.ctx.env.query_mode = true;
    f_error(f.ctx, "E2");
    EXPECT_EQ(request_finish(f.ctx, request_end::normal), 0);
    // The output is wholly empty, so in query mode not even a header is written.
    EXPECT_TRUE(f.output.empty());
}

TEST(RequestEnds, EveryEndSendsAHeader) {
    for (request_end e : {request_end::normal, request_end::error, request_end::login, request_end::exit_ok}) {
        // A new fixture for each end, since header_sent stays set once a header went out.
        web_fixture f;
        request_finish(f.ctx, e);
        EXPECT_TRUE(f.ctx.page.header_sent);
        EXPECT_EQ(f.output.rfind("Content-type: ", 0), 0u);
    }
}

TEST(RequestEnds, UploadsRemovedAtTheEnd) {
    web_fixture f;
    // Must be set before the body is read, because the upload's temporary file is created in the
    // work area.
    ini_set(f.ctx.ini, setting::workarea, f.dir.string());
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"a\"; filename=\"x\"\r\n\r\nd\r\n--B--\r\n";
    std::FILE* in = ::fmemopen(body.data(), body.size(), "rb");
    ASSERT_EQ(form_read_body(f.ctx, in, "multipart/form-data; boundary=B", static_cast<long>(body.size())), 1);
    std::fclose(in);
    std::string path = upload_tmpname(f.ctx, 0);
    // Without this check the test would also pass if no file had ever been written.
    ASSERT_TRUE(std::filesystem::exists(path));
    request_finish(f.ctx, request_end::normal);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StartUp, PrepareFromConfiguration) {
    web_fixture f;
    // Here log_file names a directory, so quorbane.log is placed inside it; tqimg falls back to
    // cgi_path, and "TRUE" does not switch debugging on, as just the lower-case word does.
    f.write_file("quorbane.ini", "cgi_path /mail/q\nlog_file " + f.dir.string() + "\ndebug TRUE\n");
    ASSERT_EQ(prog_init(f.ctx, f.path("quorbane")), 1);
    EXPECT_EQ(f.ctx.env.prog_url, "/mail/q");
    EXPECT_EQ(ini_get(f.ctx.ini, setting::tqimg), "/mail/q");
    EXPECT_EQ(f.ctx.log.log_path, f.dir.string() + "/quorbane.log");
    EXPECT_FALSE(f.ctx.log.debug);

    web_fixture g;
    g.write_file("quorbane.ini", "cgi_path /mail/q\ntqimg /img\nlog_file /var/x.log\ndebug true\n");
    ASSERT_EQ(prog_init(g.ctx, g.path("quorbane")), 1);
    EXPECT_EQ(ini_get(g.ctx.ini, setting::tqimg), "/img");
    EXPECT_EQ(g.ctx.log.log_path, "/var/x.log");
    EXPECT_TRUE(g.ctx.log.debug);
}
