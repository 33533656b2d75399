/*
 * Forwards template variable reads and writes to the engine held in ctx.tpl, so callers need only
 * a forward declaration of request_context.
 */
#include "web/core/var_store.h"

#include "web/core/request_context.h"

void var_set(request_context& ctx, std::string_view name, std::string_view value) { ctx.tpl.var_set(name, value); }

void var_set_request(request_context& ctx, std::string_view name, std::string_view value) {
    ctx.tpl.var_set_request(name, value);
}

const std::string& var_get(const request_context& ctx, std::string_view name) { return ctx.tpl.var_get(name); }
