#include "web/abook/abook_request.h"

#include "web/core/config.h"
#include "web/core/msg_show.h"
#include "web/core/output.h"
#include "web/core/request_context.h"
#include "web/page/escape.h"
#include "web/user/user_context.h"
#include "web/user/user_dir.h"
#include "web/user/user_glue.h"

abook_env abook_env_of(request_context& ctx) {
    user_store& st = users_of(ctx);
    abook_env env;
    env.user_dir = user_store_dir(st);
    const user_dir_settings dirs = st.cfg.dirs;
    env.work_area = dirs.workarea;
    env.owner_dir = [dirs](std::string_view login) { return user_dir(dirs, login); };
    env.nosortaddr = st.s->nosortaddr != 0;
    env.pid = ctx.env.pid;
    return env;
}

abk_cache& abook_cache_of(request_context& ctx) { return user_session_of(ctx).books; }

user_settings& abook_user(request_context& ctx) { return *users_of(ctx).s; }

void abook_report(request_context& ctx, const abk_error& error) {
    if (error && error.code != abk_code::group_missing && error.code != abk_code::io_failed)
        msg_show(ctx, error.message);
}

std::string abk_load(request_context& ctx, std::string_view book) {
    abk_text t = abk_load(abook_cache_of(ctx), abook_env_of(ctx), book);
    abook_report(ctx, t.error);
    return std::move(t.text);
}

namespace {

abk_append_result appended(request_context& ctx, std::string_view text, bool list) {
    const std::string book = abook_user(ctx).add_book.value_or("");
    request_context* c = &ctx;
    const abk_book_text current = [c](const std::string& name) { return abk_load(*c, name); };
    abk_append_result r = list ? abk_append_list(abook_env_of(ctx), book, text, current)
                               : abk_append(abook_env_of(ctx), book, text, current);
    for (const abk_error& e : r.refused) abook_report(ctx, e);
    return r;
}

}  // namespace

int abk_append(request_context& ctx, std::string_view text, int& count) {
    const abk_append_result r = appended(ctx, text, false);
    count = r.present;
    return r.appended;
}

int abk_append_list(request_context& ctx, std::string_view text, int& count) {
    const abk_append_result r = appended(ctx, text, true);
    count += r.present;
    return r.appended;
}

std::string abk_load_group(request_context& ctx, std::string_view group_name) {
    // The error is dropped, so callers see just an empty text.
    return abk_load_group(abook_cache_of(ctx), abook_env_of(ctx), group_name).text;
}

std::optional<std::string> abk_alias_lookup(request_context& ctx, std::string_view name) {
    const user_settings& s = abook_user(ctx);
    abk_error error;
    std::optional<std::string> v = abk_alias_lookup(abook_cache_of(ctx), abook_env_of(ctx), s.addr_books.value_or(""),
                                                    s.gaddr_books.value_or(""), name, &error);
    abook_report(ctx, error);
    return v;
}
