// The compose pages and the send: the new-message page, the reply, reply-
// to-all and forward-with-editing pages that prepare it from a stored
// message, and the send command that hands the composed form to the SMTP
// engine and files the sent copy. Each handler takes the request and its
// row's number and answers 0 when the session check (or the message load)
// fails, with the error text then pending, else 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct request_context;

// Characters of an address taken from the request's "to" for a_from.
inline constexpr std::size_t k_compose_addr_max = 511;
// Characters of a record's flags after item_flag_add.
inline constexpr std::size_t k_flags_text_max = 511;
// Characters of the signer named by "send_sign".
inline constexpr std::size_t k_send_signer_max = 511;

int r_new(request_context& ctx, int arg);
int r_send(request_context& ctx, int arg);
int r_reply(request_context& ctx, int arg);
int r_replyall(request_context& ctx, int arg);
int r_forward_edit(request_context& ctx, int arg);

// The bare addresses of an address list joined by ",", without `own`
// (exact comparison). Every address is kept whole, however long the list.
std::string addr_list_others(std::string_view list, std::string_view own);
// The bare addresses of the list joined by ",", when it holds '@'; else the text itself.
std::string addr_list_clean(std::string_view list);

// Loads the folder's index and appends the flag word to the item's flags
// when it is not there, rewriting the index. Nothing when the folder or
// the item is not found, and no change in a request without the user lock
// (the index is not rewritten behind the lock holder). 1 when rewritten.
int item_flag_add(request_context& ctx, int folder, std::string_view item, std::string_view flag);
