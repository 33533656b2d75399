#include "web/abook/pgp_request.h"

#include "mail/pgp/pgp_engine.h"
#include "web/core/config.h"
#include "web/core/request_context.h"

void pgp_init(request_context& ctx) {
    const std::string& device = ini_get(ctx.ini, setting::randomdevice);
    if (!device.empty()) pgp_init(std::string_view(device));
}

void pgp_end(request_context&) { pgp_end(); }
