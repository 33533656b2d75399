// What a command handler is: a function of the request and the small
// number its dispatch row gives (a slot, a mode, a flag), answering
// non-zero when it acted; and the one answer of a command that this
// installation does not offer.
#pragma once

struct request_context;

using handler_fn = int (*)(request_context& ctx, int arg);

// Answers with the error page "This function is not available".
int handler_not_available(request_context& ctx, const char* name);
