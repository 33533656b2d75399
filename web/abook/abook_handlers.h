// The commands of the address-book page (template "pick") and of the PGP
// key pages, as the dispatcher calls them: each takes the request and its
// row's number and answers 0 when the session check fails (or, for the
// numbered key buttons, when the button is not there), else 1 as stated.
#pragma once

#include <cstddef>

struct request_context;

// Characters of the book list kept when a book moves to its front.
inline constexpr std::size_t k_addr_books_max = 511;
// Characters of the book option lists, and of a book name shown in them.
inline constexpr std::size_t k_book_select_max = 3999;
inline constexpr std::size_t k_book_show_max = 90;

// Address-book page.
int r_pick_edit(request_context& ctx, int arg);
int r_pick_del(request_context& ctx, int arg);
int r_pick_set(request_context& ctx, int arg);
int r_edit_abook(request_context& ctx, int arg);
int r_del_abook(request_context& ctx, int arg);
// Sets addr_books and addr_booksa (the book option lists) and abook_only.
void abk_select_lists(request_context& ctx);

// PGP pages.
int f_item_pgp(request_context& ctx, int arg);
int f_keymake(request_context& ctx, int arg);
int f_keylist(request_context& ctx, int arg);
int r_keylist(request_context& ctx, int arg);
int r_keysig(request_context& ctx, int arg);
int r_keydel(request_context& ctx, int arg);
int r_keymake(request_context& ctx, int arg);
int r_keyadd(request_context& ctx, int arg);
