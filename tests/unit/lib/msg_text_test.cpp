#include "lib/msg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string brackets(std::string_view t) { return "[" + std::string(t) + "]"; }

}  // namespace

// Each conversion takes the next argument; only outside arguments pass
// the escaper, a precision cuts as printf would, and the translation
// replaces the key only when the value asks for it.
TEST(MsgText, RenderFillsArgumentsAndEscapesOnlyOutsideText) {
    struct row {
        const char* what;
        msg_text t;
        std::string plain, escaped, translated;
    };
    const std::vector<row> rows = {
        {"outside and inside", msg_text_of("Rcpt to %s failed:%s\n", {msg_arg_outside("<a@x>"), msg_arg_inside("<b>")}),
         "Rcpt to <a@x> failed:<b>\n", "Rcpt to [<a@x>] failed:<b>\n", "T(Rcpt to [<a@x>] failed:<b>\n)"},
        {"numbers are inside", msg_text_of("> %d in %ld", {msg_arg_number(3), msg_arg_number(-1)}), "> 3 in -1",
         "> 3 in -1", "T(> 3 in -1)"},
        {"a precision cuts", msg_text_of("(%.3s)", {msg_arg_outside("abcdef")}), "(abc)", "([abc])", "T(([abc]))"},
        {"percent and missing arguments", msg_text_of("100%% %s %s", {msg_arg_outside("x")}), "100% x ", "100% [x] ",
         "T(100% [x] )"},
        {"untranslated key", msg_text_of("%s", {msg_arg_outside("552 big")}, false), "552 big", "[552 big]", "[552 big]"},
    };
    auto tr = [](std::string_view k) { return "T(" + std::string(k) + ")"; };
    for (const row& r : rows) {
        EXPECT_EQ(r.t.render(), r.plain) << r.what;
        EXPECT_EQ(r.t.render({}, brackets), r.escaped) << r.what;
        EXPECT_EQ(r.t.render(tr, brackets), r.translated) << r.what;
    }
    EXPECT_TRUE(msg_text{}.empty());
}
