/*
 * Reads and writes both scan the entry list linearly, and var_set turns a refused write into an
 * emsg on the request.
 */
#include "web/var_store.h"

#include "web/request_context.h"

bool var_store::set(std::string_view name, std::string_view value) {
    for (auto& e : entries) {
        if (e.first == name) {
            e.second = std::string(value);
            return true;
        }
    }
    // Checked after the scan, so a store holding 500 names still accepts new values for them.
    if (entries.size() >= var_store_max) return false;
    entries.emplace_back(std::string(name), std::string(value));
    return true;
}

const std::string& var_store::get(std::string_view name) const {
    // Static, so the returned reference outlives the call.
    static const std::string empty;
    for (const auto& e : entries)
        if (e.first == name) return e.second;
    return empty;
}

void var_set(request_context& ctx, std::string_view name, std::string_view value) {
    if (name.empty()) {
        emsg(ctx, "Attempt to set NULL variable \n");
        return;
    }
    // The %.*s lengths are needed because a string_view may lack a terminating null.
    if (!ctx.vars.set(name, value))
        emsg(ctx, "Too many var_sets %d %.*s=%.*s \n", static_cast<int>(ctx.vars.entries.size()),
             static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()), value.data());
}

const std::string& var_get(const request_context& ctx, std::string_view name) { return ctx.vars.get(name); }
