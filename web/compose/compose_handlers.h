// The compose pages and the send: the new-message page, the reply, reply-
// to-all and forward-with-editing pages that prepare it from a stored
// message, and the send command that hands the composed form to the SMTP
// engine and files the sent copy. Each handler takes the request and its
// row's number and answers 0 when the session check (or the message load)
// fails, with the error text then pending, else 1.
#pragma once

#include <cstddef>

struct request_context;

// Characters of an address taken from the request's "to" for a_from.
inline constexpr std::size_t k_compose_addr_max = 511;
// Characters of the signer named by "send_sign".
inline constexpr std::size_t k_send_signer_max = 511;

int r_new(request_context& ctx, int arg);
int r_send(request_context& ctx, int arg);
int r_reply(request_context& ctx, int arg);
int r_replyall(request_context& ctx, int arg);
int r_forward_edit(request_context& ctx, int arg);
