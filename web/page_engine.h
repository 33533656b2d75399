// Puts the template engine behind the request's page output: the engine's
// hooks read the request, its settings and the user's options.
#pragma once

struct request_context;

void page_engine_install(request_context& ctx);
