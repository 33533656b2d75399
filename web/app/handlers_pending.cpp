// Handlers and call points not built yet. Each handler answers with the
// error page "This function is not available"; the module that builds one
// removes its line here.
#include "web/app/handlers.h"

#include "web/core/request_context.h"

#define QB_PENDING(name) \
    int name(request_context& ctx, int) { return handler_not_available(ctx, #name); }
QB_PENDING(f_manager)
QB_PENDING(r_domanager)
#undef QB_PENDING

void auto_purge(request_context&) {}
