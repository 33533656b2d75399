// The sending side of the auto-login hand-over as a request command: the
// `auto_login` lines of the configuration, the user's first account, and
// the redirect that web/hide builds.
#include "web/core/handler.h"

#include "web/core/config.h"
#include "web/session/auto_login.h"
#include "web/session/hide.h"
#include "web/core/output.h"
#include "web/core/request.h"
#include "web/core/request_context.h"
#include "web/user/user_file.h"
#include "web/user/user_glue.h"
#include "mail/core/user_settings.h"

int send_auto_login(request_context& ctx, int) {
    auto_login_table table;
    for (const std::string& line : ctx.ini.auto_login_lines) ini_auto_login_line(table, line);

    auto_login_request req;
    req.n = form_find(ctx, "n");
    req.extra = form_find(ctx, "extra");
    req.settings_read = user_loaded(ctx);
    if (req.settings_read) {
        user_store& st = users_of(ctx);
        const pophost_slot& slot0 = st.s->pop[0];
        req.pop_user = slot0.user.value_or("");
        req.password = user_pop_password(st, 0);
    }
    const std::string& w = ini_get(ctx.ini, setting::workarea);
    req.workarea = w.empty() ? ini_get(ctx.ini, setting::templates) : w;
    req.https = ctx.env.scheme == "https://";
    req.server_name = ctx.env.server;

    std::string error;
    const std::optional<std::string> header = send_auto_login(table, req, error);
    if (!header) {
        f_error_text(ctx, error);  // already translated
        return 1;
    }
    out(ctx, *header);
    http_header_mark_sent(ctx);
    ctx.page.page_shown = true;
    return 1;
}
