// What the compose commands share inside this folder: the page shown
// (the request's "page" takes its place, as for every page), the recipient
// pick lists and the fill of the compose page that every compose command
// ends with.
#pragma once

#include "mail/smtp/outgoing.h"

#include <string_view>

struct mail_session;
struct request_context;

// Renders the page (or the request's "page").
void compose_show(request_context& ctx, std::string_view page);
// tolist, toedit and topick.
void compose_pick_lists(request_context& ctx);
// The compose page: sig, rfldlist, the pick lists, h_from and a_from from
// the request's "to", the composing mark written at once, the page, and
// the spelling work files removed.
void compose_page(request_context& ctx);
