// The message page's commands: opening a message (its page, one part of
// it, or its raw text), the message after a move or delete, the view
// options, the two ways a decoded PGP section is served, and the image
// service; with the request's display state and the call points the
// template engine and the compose pages use (the body, the header
// variables, the edit-again text).
#pragma once

#include "web/message/item_display.h"
#include "web/message/item_vars.h"

#include <string>
#include <string_view>

struct mail_session;
struct request_context;

// Bytes of the random value in the item pages' script nonce.
inline constexpr std::size_t csp_nonce_bytes = 16;

// The message state of one request.
struct message_view {
    item_display_state display;
    item_captures captures;
    bool raw = false;      // the raw command
    bool keysave = false;  // a decoded PGP section is served as a download
    int v_exec = -1;       // the request's v_exec (-1: none given)
    std::string csp_nonce;
    // The outline of the message buffer's text, made once per text: the
    // attachment list and the body display both read it.
    mime_outline outline;
    unsigned long long outline_of = 0;  // the buffer version it was made from
    bool outline_made = false;
};

// The outline of the message in the buffer (made when the text changed).
const mime_outline& message_outline(request_context& ctx, mail_session& ms);

message_view& message_of(request_context& ctx);

// A fresh nonce: csp_nonce_bytes random bytes in hex ("" when the OS random source fails).
std::string csp_nonce_new();
// The page's script nonce (outside WML mode): made once per request, set as
// "csp_nonce" and named in the page's script policy, so the template set's
// own script elements carrying it run. Before the HTTP header only.
void page_script_nonce(request_context& ctx);
// The header lines of a message page (outside WML mode): the script
// policy with the nonce, no referrer, no sniffing, no storing; unless the
// request asks for remote content ("remote=1"), images only from the
// program, the template set's image address and data: addresses.
void item_page_headers(request_context& ctx);

// Reads the header of the message in the buffer, sets the page's variables
// and sends the HTTP header.
void item_set_header_vars(request_context& ctx, mail_session& ms);
// The body of the message in the buffer (show_item, quote_body, quote_sbody).
void tpl_show_item(request_context& ctx, bool quote, std::string_view line_end);
// The same with the request's mail session.
void item_show(request_context& ctx, mail_session& ms, bool quote, std::string_view line_end);
// The edit-again text: the next display shows it (unquoted, no header) in
// place of the message.
void item_edit_again_set(request_context& ctx, std::string text);
// Sends one part of the message in the buffer (99: the whole body; 100..: a uuencoded block).
int show_part(request_context& ctx, mail_session& ms, int part);

int f_item(request_context& ctx, int arg);
// The message at position pos - 1 of the loaded folder, after the record at pos was moved or deleted.
int f_nitem(request_context& ctx, int pos);
int r_raw(request_context& ctx, int arg);
int r_setview(request_context& ctx, int arg);
int r_keyread(request_context& ctx, int arg);
int r_keysave(request_context& ctx, int arg);
// The image service for PATH_INFO: 1 when the request was answered.
int image_serve(request_context& ctx);
