// The template variables of a request, kept by the template engine.
// Values are stored as given; request and message text goes in through
// var_set_request, which HTML-escapes it.
#pragma once

#include <string>
#include <string_view>

struct request_context;

void var_set(request_context& ctx, std::string_view name, std::string_view value);
// A value from the request (or a message): stored HTML-escaped.
void var_set_request(request_context& ctx, std::string_view name, std::string_view value);
const std::string& var_get(const request_context& ctx, std::string_view name);
