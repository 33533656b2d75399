// The PGP engine around one request: started with the configured random
// device before the command runs, and ended when the command is done.
#pragma once

struct request_context;

// The engine's start-up with the `randomdevice` setting (nothing when it is not set).
void pgp_init(request_context& ctx);
// The engine's request end.
void pgp_end(request_context& ctx);
