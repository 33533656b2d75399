// The variables every page may use, set before each page is rendered.
#pragma once

#include <string>

#include "web/core/product.h"

struct request_context;

void tpl_set_standard_vars(request_context& ctx);
// "%s?cmd=send&amp;utoken=%s&amp;to=" for the mail-address linker.
std::string compose_link_prefix(request_context& ctx);
