// A message value (lib/msg_text.h) on the page: translated by the
// request's translation, its outside arguments HTML-escaped, and shown
// through the error log (at once) or as the page's pending error text, as
// the value says. The one place where those two decisions are made.
#pragma once

#include "lib/msg_text.h"

#include <string>

struct request_context;

// The text as the page shows it: translated, outside arguments escaped.
std::string msg_page_text(request_context& ctx, const msg_text& t);
// Shows it on the error page (nothing for an empty value).
void msg_show(request_context& ctx, const msg_text& t);
