// Handlers and call points not built yet. Each handler answers with the
// error page "This function is not available"; the module that builds one
// removes its line here.
#include "web/app/handlers.h"

#include "web/core/request_context.h"

#define QB_PENDING(name) \
    int name(request_context& ctx, int) { return handler_not_available(ctx, #name); }
QB_PENDING(r_spell_check)
QB_PENDING(r_spell_fix)
QB_PENDING(r_spell_set)
QB_PENDING(r_spell_add)
QB_PENDING(r_spell_alt)
QB_PENDING(r_spell_done)
QB_PENDING(r_spell_save)
QB_PENDING(r_spell_back)
QB_PENDING(r_spell_edit)
#undef QB_PENDING

void spell_test(request_context&) {}
