// Fuzzes the query decoder and the form decoders (URL-encoded and
// multipart). The first byte picks the decoder; the rest is the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/core/request_context.h"

namespace {

const std::string& work_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qbfuzzXXXXXX";
        const char* d = ::mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    request_context ctx;
    ctx.page.write = [](std::string_view) {};
    ctx.log.log_path = "/dev/null";
    ini_set(ctx.ini, setting::workarea, work_dir());
    ini_set(ctx.ini, setting::log, "form,query");
    // The first byte is the selector, so the decoders get the input from the second byte on.
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        query_read(ctx, input);
        query_log(ctx);
        (void)query_masked(input);
        break;
    case 1:
    case 2:
    case 3: {
        // The top bit of the selector is independent of the decoder choice: 0x82 is 130, 130 % 4
        // is 2, so it gives the boundary B and turns text_stdin on as well.
        std::string type = data[0] % 4 == 1 ? "application/x-www-form-urlencoded"
                           : data[0] % 4 == 2 ? "multipart/form-data; boundary=B"
                                              : "multipart/form-data; boundary=\"a b\"";
        if (data[0] & 0x80) ini_set(ctx.ini, setting::text_stdin, "true");
        // The extra byte is the string's own terminating NUL. It keeps the stream size above zero
        // for an empty body, while form_read_body still gets the true length.
        std::FILE* in = ::fmemopen(input.data(), input.size() + 1, "rb");
        if (!in) return 0;
        form_read_body(ctx, in, type, static_cast<long>(input.size()));
        std::fclose(in);
        break;
    }
    }
    // The work directory is shared by all runs in the process, so uploads go before the next
    // input.
    uploads_remove(ctx);
    return 0;
}
