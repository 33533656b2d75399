// The spelling check of the compose page: the check that saves the form
// and records the unknown words, the list page with each unknown word as a
// link, the suggestions, the replacement, the personal word list (add,
// edit, save) and the return to the compose page with the corrected text.
// Each handler takes the request and its row's number and answers 0 when
// the session check or the work files fail (the error text then pending),
// else 1.
#pragma once

#include <cstddef>

struct request_context;

// Bytes of the suggestion list on the suggestion page.
inline constexpr std::size_t k_spell_alt_max = 512;
// Characters of the form's "attachment_names" carried in a word's link.
inline constexpr std::size_t k_spell_names_max = 502;
// Words a line of the personal list shown under `old_spell_save`.
inline constexpr int k_spell_old_per_line = 4;

int r_spell_check(request_context& ctx, int arg);
int r_spell_fix(request_context& ctx, int arg);
int r_spell_set(request_context& ctx, int arg);
int r_spell_alt(request_context& ctx, int arg);
int r_spell_add(request_context& ctx, int arg);
int r_spell_back(request_context& ctx, int arg);
int r_spell_edit(request_context& ctx, int arg);
int r_spell_save(request_context& ctx, int arg);
int r_spell_done(request_context& ctx, int arg);
// The -spell test of the command line: the words of "words.dat" in the
// working directory looked up as typed on standard input.
void spell_test(request_context& ctx);
