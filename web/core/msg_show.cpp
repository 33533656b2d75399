#include "web/core/msg_show.h"

#include "web/core/log.h"
#include "web/core/output.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"

std::string msg_page_text(request_context& ctx, const msg_text& t) {
    return t.render([&ctx](std::string_view key) { return translate(ctx, key); },
                    [](std::string_view text) { return html_escape(text); });
}

void msg_show(request_context& ctx, const msg_text& t) {
    if (t.empty()) return;
    const std::string text = msg_page_text(ctx, t);
    if (t.error_log)
        emsg(ctx, "%s", text.c_str());
    else
        f_error_text(ctx, text);
}
