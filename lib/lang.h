// Translation file: the program's own texts (the keys) and the texts the
// site's language file gives for them.
//
// The file holds pairs of lines: the text as the program writes it, then
// its translation. "\n" and "\r" (backslash sequences) stand for newline
// and carriage return. Where a first line is expected, a line beginning
// with '#' is a comment and an empty line ends the reading. The table is
// process-wide; reading the same path twice does nothing.
//
// A translation is used as a printf format wherever its key is one, so a
// pair is kept only when its translation has the same conversions as its
// key, in order, and no "%n"; any other pair counts as untranslated.
#pragma once

#include <cstdarg>

#include <cstddef>
#include <string>
#include <string_view>

// At most this many pairs are read.
constexpr std::size_t lang_pairs_max = 1000;
// A line is at most this many characters; the rest of a longer one is
// dropped (the line is not split).
constexpr std::size_t lang_line_max = 511;

// Loads the translation file. An empty path switches translation off and
// answers 0; the path given last answers 1 and changes nothing. Otherwise
// the table is emptied and the file read: 1 when it opened; 0 with the
// error "Could not open language file %s\n" and translation off when not.
int lang_read(const std::string& path);

// Switches translation off: lang_get gives every text unchanged.
void lang_off();

// The text to show for the program's text: itself when translation is
// off; its translation when one is loaded and not empty; else itself.
// Before any lang_read it reports "lang_get was called before lang_read\n"
// at error level and gives the text itself.
std::string lang_get(std::string_view text);

// The translation of text: the first pair whose key equals it exactly
// (possibly an empty translation); "" for an empty text; when nothing
// matches, the debug line "No language translation for %s\n tried %d" and
// the text itself.
std::string lang_lookup(std::string_view text);

// A copy of text with backslash-n and backslash-r turned into newline and
// carriage return; any other backslash is kept.
std::string lang_unescape(std::string_view text);

// The list of printf conversions of a text, as the translation check
// compares them: one entry per conversion (length modifier and letter),
// "*" for each '*' argument, "%%" skipped. For tests and diagnostics.
std::string lang_conversions(std::string_view text);

// The number of pairs loaded.
std::size_t lang_count();

// Back to the state before any load (for tests).
void lang_reset();

// The translation of `key` used as the format of the arguments (a checked
// translation keeps the key's conversions, so the arguments always fit).
std::string lang_vformat(const char* key, va_list ap) __attribute__((format(printf, 1, 0)));
// The same with the arguments given in the call, cut at `max` characters
// (the room of the caller's message buffer).
std::string lang_format(std::size_t max, const char* key, ...) __attribute__((format(printf, 2, 3)));
