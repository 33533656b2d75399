// The template source page: a page file of the current set shown as text.
#include "web/app/handlers.h"

#include "web/core/request.h"
#include "web/core/request_context.h"

int tpl_show_source(request_context& ctx, int) {
    ctx.tpl.tpl_show_source(form_find(ctx, "page"));
    return 1;
}
