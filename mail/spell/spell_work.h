// The spelling check's work: the saved compose form and the recorded words
// in "spell.dat", the message text in "spell.msg", both in the user's
// directory; the tokenizers that find the words of a plain or an HTML
// text, the replacement of a word in the text and the wrap of the list
// page's text. Nothing here knows the request: the web layer fills the
// state from the form and shows it.
#pragma once

#include "lib/msg_text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int k_spell_words = 10000;               // words recorded at most (indexes 0..9999)
inline constexpr std::size_t k_spell_value_max = 511;     // characters of a saved form value
inline constexpr std::size_t k_spell_line_max = 511;      // characters of a "spell.dat" line read
inline constexpr std::size_t k_spell_attach_slots = 4;
inline constexpr std::size_t k_spell_word_min = 3;        // plain words shorter are never checked
inline constexpr std::size_t k_spell_word_max = 29;       // plain words longer are never checked
inline constexpr std::size_t k_spell_token_max = 30;      // bytes kept of an HTML separator run
inline constexpr std::size_t k_spell_entity_max = 10;     // bytes kept of a decoded entity
inline constexpr std::size_t k_spell_growth_max = 900;    // bytes a replacement may add
inline constexpr std::size_t k_spell_room = 1000;         // bytes the text may grow past its size as read
inline constexpr char k_spell_lf = '\xfe';                 // LF in an HTML token line
inline constexpr char k_spell_cr = '\xff';                 // CR in an HTML token line

constexpr std::string_view k_spell_dat = "spell.dat";
constexpr std::string_view k_spell_msg = "spell.msg";
constexpr std::string_view k_spell_user_words = "words.usr";

struct spell_word {
    long offset = 0;
    bool known = false;    // HTML editor: the dictionary knows the token
    bool is_word = true;   // HTML editor: a word token (else a separator, entity or tag)
    std::string text;
};

struct spell_state {
    std::string to, cc, bcc, reply, subject, pgpto;
    std::array<std::string, k_spell_attach_slots> attach;
    std::vector<spell_word> words;  // at their indexes
    std::string message;
    std::size_t capacity = 0;       // the text's size as read plus the room
};

// What a read came to: the state, or the message that ended it; debug
// lines for each word line that was dropped.
struct spell_read {
    std::optional<spell_state> state;
    msg_text error;
    std::vector<std::string> debug;
};

// Reads "spell.dat" and "spell.msg" of the directory (the text without the
// line end the writer adds). A word line is kept
// only when its index is 0..9999 and its word lies inside the text (plain:
// the word stands at its offset and not before the end of the previous
// kept word; HTML: its offset lies inside the text).
spell_read read_spell(const std::string& dir, bool html);

// The text of "spell.dat" for the state: the form lines, the attach lines
// and the word lines ("word %d %d %s" for every non-empty plain word, or
// "word %d %d %d %d %s" for every HTML token, LF and CR as bytes 254 and
// 255). Every value has CR, LF and NUL replaced by blanks first.
std::string spell_dat_text(const spell_state& st, bool html);

// Writes "spell.msg" (the text and "\n"; an empty text gives an empty file
// in HTML mode) and "spell.dat", each through a temporary file renamed
// over it. An empty value when both were written, else "Could not write (%s) \n".
msg_text spell_write(const std::string& dir, const spell_state& st, bool html);

// The next plain word at or after pos: its offset and text, pos moved past it.
struct spell_found {
    std::size_t offset;
    std::string word;
};
std::optional<spell_found> spell_next_word(std::string_view text, std::size_t& pos);

// The next HTML token at pos (pos moved past what it consumed).
struct spell_token {
    std::size_t offset;
    std::string text;
    bool is_word;
};
std::optional<spell_token> spell_next_token_html(std::string_view text, std::size_t& pos);

// One entity ("&...;") as the spelling check decodes it; any other stays as written.
std::string spell_entity_decode(std::string_view entity);

// Replaces word w by the new text: the capital of the old word carried
// over, the text changed in place, the later offsets moved. An empty value
// when done; "str_replace failed as ..." or a debug text (in debug) when not.
struct spell_change_result {
    bool changed = false;
    msg_text error;
    std::string debug;
};
spell_change_result spell_change(spell_state& st, int w, std::string value, bool html);

// The list text wrapped at width (no break inside an entity); unchanged
// for width < 0, a short text or one holding an ESC.
std::string spell_wrap(std::string_view text, int width);

// The words of a personal list text split at the given separators.
std::vector<std::string> spell_split(std::string_view text, std::string_view seps);
