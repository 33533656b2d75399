// Fills a request context's calls into the higher folders: every context
// the program (or a whole-program test) makes gets them once, right after it
// is made.
#pragma once

struct request_context;

void app_calls_set(request_context& ctx);
