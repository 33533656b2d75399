/*
 * Answers a command that cannot run with a pending error and records its name.
 */
#include "web/core/handler.h"

#include "web/core/request_context.h"

int handler_not_available(request_context& ctx, const char* name) {
    debug_log(ctx, "Not available: %s", name);
    ctx.unavailable = name;
    f_error_text(ctx, translate(ctx, "This function is not available"));
    return 1;
}
