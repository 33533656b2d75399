/*
 * Carries a compose form and its checked words between requests as two files, and works on the
 * message text those words point into. A read parses the word lines, loads the text and then drops
 * the words that do not fit it. The tokenizers walk a text by a position the caller holds, so
 * repeated calls yield one piece after another. A replacement edits the text and moves the offsets
 * behind it, and a write puts both files back. Offsets are byte positions in the message, so the
 * text and its words have to be read, changed and written together.
 */
#include "mail/spell/spell_work.h"

#include "lib/html_entities.h"
#include "lib/line_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// A plain word is found with three sets: these are skipped before it, only blanks end it, and the
// third set is trimmed off its tail. Signs inside a word therefore stay, and "don't" is one word.
constexpr std::string_view k_plain_skip = "/:\"'<>()[]0123456789 \r\n\t";
constexpr std::string_view k_plain_end = " \r\n\t";
constexpr std::string_view k_plain_trim = "!/\"'<>()[]0123456789.,:;?";
// Holds neither '&' nor '<', since these two start tokens of their own. k_html_word_end is this
// set plus those two; a character that ended a word but was in neither group would give an empty
// word token and leave the position standing still.
constexpr std::string_view k_html_seps = "!/\"'>()[]0123456789.,:;? \r\n\t";
constexpr std::string_view k_html_word_end = "&!/\"'<>()[]0123456789.,:;? \r\n\t";

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

std::string path_in(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

// A temporary name beside the target, made with the process id.
std::string temp_for(const std::string& path) { return path + "." + std::to_string(::getpid()) + ".tmp"; }

std::string to_file_token(std::string_view t) {
    std::string s(t);
    for (char& c : s) {
        if (c == '\n') c = k_spell_lf;
        else if (c == '\r') c = k_spell_cr;
    }
    return s;
}

std::string from_file_token(std::string_view t) {
    std::string s(t);
    for (char& c : s) {
        if (c == k_spell_lf) c = '\n';
        else if (c == k_spell_cr) c = '\r';
    }
    return s;
}

// The next blank-separated number of the value; false when there is none.
bool take_number(std::string_view& v, long& n) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    const char* b = v.data();
    auto [p, ec] = std::from_chars(b, b + v.size(), n);
    // A number too large for a long fails here just like a missing one, and the value then keeps
    // what is left of it.
    if (ec != std::errc() || p == b) return false;
    v.remove_prefix(static_cast<std::size_t>(p - b));
    // Just one blank goes with the number, so a token that itself begins with blanks keeps them:
    // of "0   " the number takes "0 " and leaves two blanks.
    if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return true;
}

std::string debug_line(const char* what, long index, long offset) {
    return std::string("spell.dat: ") + what + " word " + std::to_string(index) + " at " + std::to_string(offset) + " dropped\n";
}

}  // namespace

// The state is set only at the very end, so every early return leaves it empty with the error
// filled in.
spell_read read_spell(const std::string& dir, bool html) {
    spell_read r;
    const std::string dat = path_in(dir, k_spell_dat);
    line_file f(dat);
    if (!f) {
        r.error = msg_text_of("Could not read (%s) \n", {msg_arg_inside(dat)}, false);
        return r;
    }
    spell_state st;
    std::string line;
    while (f.next(line)) {
        if (line.size() > k_spell_line_max) line.resize(k_spell_line_max);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const kv_line kv = kv_split(line);
        const std::string& v = kv.value;
        if (kv.key == "to") st.to = v;
        else if (kv.key == "cc") st.cc = v;
        else if (kv.key == "bcc") st.bcc = v;
        else if (kv.key == "reply") st.reply = v;
        else if (kv.key == "subject") st.subject = v;
        else if (kv.key == "pgpto") st.pgpto = v;
        else if (kv.key == "attach") {
            std::string_view rest = v;
            long slot = -1;
            // A slot outside 0..3 is ignored and the rest of the file is still read.
            if (take_number(rest, slot) && slot >= 0 && slot < static_cast<long>(k_spell_attach_slots))
                st.attach[static_cast<std::size_t>(slot)] = std::string(rest);
        } else if (kv.key == "word") {
            std::string_view rest = v;
            long index = 0, offset = 0, known = 0, is_word = 1;
            // Bad indexes are treated in three ways: a line without a number is skipped, a
            // negative index ends the reading of the file, and one of 10000 or more refuses the
            // whole message.
            if (!take_number(rest, index)) continue;
            if (index < 0) break;
            if (index >= k_spell_words) {
                r.error = msg_text_of("Message too long to spell check: (%d words)", {msg_arg_number(index)});
                return r;
            }
            // An offset of -1 marks the word as unusable. The slot is still filled, and the check
            // against the text below drops it with a debug line.
            if (!take_number(rest, offset)) offset = -1;
            if (html && !(take_number(rest, known) && take_number(rest, is_word))) offset = -1;
            spell_word w;
            w.offset = offset;
            w.known = known != 0;
            w.is_word = is_word != 0;
            w.text = html ? from_file_token(rest) : std::string(rest);
            const auto i = static_cast<std::size_t>(index);
            // Indexes may leave gaps or come out of order: the list grows to the index at hand,
            // slots in between hold empty words, and a repeated index overwrites the earlier word.
            if (st.words.size() <= i) st.words.resize(i + 1);
            st.words[i] = std::move(w);
        }
    }
    const std::string msg = path_in(dir, k_spell_msg);
    std::ifstream m(msg, std::ios::binary);
    if (!m) {
        r.error = msg_text_of("Could not read (%s) \n", {msg_arg_inside(msg)}, false);
        return r;
    }
    st.message.assign(std::istreambuf_iterator<char>(m), std::istreambuf_iterator<char>());
    // Taken before the final LF is removed: a file of 101 bytes gives a text of 100 and a capacity
    // of 1101.
    st.capacity = st.message.size() + k_spell_room;
    // The line end the writer added after the text.
    if (!st.message.empty() && st.message.back() == '\n') st.message.pop_back();
    // Keep only words that lie where their line says.
    const long size = static_cast<long>(st.message.size());
    // End of the last kept plain word. Words have to come in text order without overlapping, so
    // each one must start here or later.
    long prev_end = 0;
    for (std::size_t i = 0; i < st.words.size(); ++i) {
        spell_word& w = st.words[i];
        // An empty plain slot is only a gap between indexes. An empty HTML token is real, as most
        // tags give one, and is checked like the others.
        if (w.text.empty() && !html) continue;
        bool ok;
        if (html) {
            ok = w.offset >= 0 && w.offset < size;
        } else {
            const long len = static_cast<long>(w.text.size());
            // The length is subtracted from the size rather than added to the offset, so a huge
            // offset cannot overflow. The two range tests also have to come before compare, which
            // throws for a start past the end.
            ok = w.offset >= prev_end && w.offset <= size - len &&
                 st.message.compare(static_cast<std::size_t>(w.offset), w.text.size(), w.text) == 0;
            if (ok) prev_end = w.offset + len;
        }
        if (!ok) {
            r.debug.push_back(debug_line(html ? "token outside the text:" : "misplaced", static_cast<long>(i), w.offset));
            // The slot is emptied but not removed, because the words behind it are known by their
            // index. In HTML mode it must not pass for a word either.
            w = spell_word{};
            w.is_word = !html;
        }
    }
    r.state = std::move(st);
    return r;
}

// Each word line carries its own index, so plain mode can leave out empty slots and a read still
// puts the others back in place.
std::string spell_dat_text(const spell_state& st, bool html) {
    std::string out;
    out += kv_format("to", st.to);
    out += kv_format("cc", st.cc);
    out += kv_format("bcc", st.bcc);
    out += kv_format("reply", st.reply);
    out += kv_format("subject", st.subject);
    out += kv_format("pgpto", st.pgpto);
    for (std::size_t i = 0; i < k_spell_attach_slots; ++i) out += kv_format("attach", std::to_string(i) + " " + st.attach[i]);
    for (std::size_t i = 0; i < st.words.size(); ++i) {
        const spell_word& w = st.words[i];
        if (html) {
            out += kv_format("word", std::to_string(i) + " " + std::to_string(w.offset) + " " + (w.known ? "1" : "0") + " " +
                                         (w.is_word ? "1" : "0") + " " + to_file_token(w.text));
        } else if (!w.text.empty()) {
            out += kv_format("word", std::to_string(i) + " " + std::to_string(w.offset) + " " + w.text);
        }
    }
    return out;
}

// The text is written before the word list. When the second write fails, the new text stands
// beside the old list, and a plain read then drops the words that no longer match at their
// offsets.
msg_text spell_write(const std::string& dir, const spell_state& st, bool html) {
    const std::string msg = path_in(dir, k_spell_msg);
    // The added LF is the one read_spell takes off again, so a text that itself ends in LF comes
    // back unchanged.
    const std::string text = html && st.message.empty() ? std::string() : st.message + "\n";
    if (!replace_file(msg, temp_for(msg), text)) return msg_text_of("Could not write (%s) \n", {msg_arg_inside(msg)}, false);
    const std::string dat = path_in(dir, k_spell_dat);
    if (!replace_file(dat, temp_for(dat), spell_dat_text(st, html)))
        return msg_text_of("Could not write (%s) \n", {msg_arg_inside(dat)}, false);
    return {};
}

// For the text "Hello," in double quotes, the opening quote is skipped, the comma and closing
// quote are trimmed, and the result is offset 1 with "Hello"; pos is left at 6.
std::optional<spell_found> spell_next_word(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        while (pos < text.size() && in(k_plain_skip, text[pos])) ++pos;
        if (pos >= text.size()) break;
        std::size_t end = pos;
        while (end < text.size() && !in(k_plain_end, text[end])) ++end;
        std::size_t kept = end;
        while (kept > pos && in(k_plain_trim, text[kept - 1])) --kept;
        // The length is in bytes, so a letter outside ASCII counts as two or more: "åk" has length
        // 3 and is accepted.
        const std::size_t len = kept - pos;
        if (len >= k_spell_word_min && len <= k_spell_word_max) {
            spell_found f{pos, std::string(text.substr(pos, len))};
            // Continues at the trimmed tail and not behind it. That tail holds only trim
            // characters, so the next call reduces it to length 0 and passes over it.
            pos = kept;
            return f;
        }
        // This can step one past the end of the text; the assignment after the loop brings pos
        // back to the size.
        pos = end + 1;
    }
    pos = text.size();
    return std::nullopt;
}

// Matching is done on a lower-cased copy, and whatever cannot be decoded is returned from the
// original, so its capitals survive.
std::string spell_entity_decode(std::string_view entity) {
    std::string low(entity);
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The length test asks for at least one character between "&#" and ";". Only decimal numbers
    // are read: "&#xe5;" fails in from_chars and stays as written.
    if (low.size() > 3 && low.starts_with("&#") && low.back() == ';') {
        unsigned long n = 0;
        const char* b = low.data() + 2;
        const char* e = low.data() + low.size() - 1;
        auto [p, ec] = std::from_chars(b, e, n);
        if (ec == std::errc() && p == e) {
            // The character of that number, written in UTF-8 as the page's text is.
            std::string out;
            if (n < 0x80) out += static_cast<char>(n);
            else if (n < 0x800) {
                // For 229 (0xE5) the top bits are 3 and the low six 0x25, which gives C3 A5, the
                // same bytes as "&aring;" below.
                out += static_cast<char>(0xC0 | (n >> 6));
                out += static_cast<char>(0x80 | (n & 0x3F));
            } else if (n < 0x10000) {
                out += static_cast<char>(0xE0 | (n >> 12));
                out += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (n & 0x3F));
            } else if (n < 0x110000) {
                out += static_cast<char>(0xF0 | (n >> 18));
                out += static_cast<char>(0x80 | ((n >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (n & 0x3F));
            } else {
                // Numbers from 0x110000 up lie beyond Unicode and have no UTF-8 form.
                return std::string(entity);
            }
            return out;
        }
        return std::string(entity);
    }
    if (low == "&nbsp;") return " ";
    if (low == "&aring;") return "\xc3\xa5";
    if (low == "&auml;") return "\xc3\xa4";
    if (low == "&ouml;") return "\xc3\xb6";
    const std::string d = html_entity_decode(low, entities_xml);
    // A result equal to the input means the name was not known to the decoder.
    return d != low ? d : std::string(entity);
}

// The first character picks the kind of token: separator run, entity, tag or word. Each call
// consumes at least one byte, so a loop over the text ends.
std::optional<spell_token> spell_next_token_html(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const std::size_t start = pos;
    const char c = text[pos];
    if (in(k_html_seps, c)) {
        std::size_t end = pos;
        while (end < text.size() && in(k_html_seps, text[end])) ++end;
        pos = end;
        // The whole run is consumed although only its first 30 bytes are kept, so the next token's
        // offset can lie beyond this offset plus the text's length.
        return spell_token{start, std::string(text.substr(start, std::min(end - start, k_spell_token_max))), false};
    }
    if (c == '&') {
        const std::size_t semi = text.find(';', pos);
        // With no ';' left in the text the '&' stands alone, and what follows is cut into tokens
        // as usual.
        if (semi == std::string_view::npos) {
            pos = start + 1;
            return spell_token{start, "&", false};
        }
        pos = semi + 1;
        std::string d = spell_entity_decode(text.substr(start, semi + 1 - start));
        if (d.size() > k_spell_entity_max) d.resize(k_spell_entity_max);
        return spell_token{start, d, false};
    }
    if (c == '<') {
        const std::size_t gt = text.find('>', pos);
        // A tag that is never closed swallows the rest of the text.
        const std::size_t end = gt == std::string_view::npos ? text.size() : gt;
        pos = gt == std::string_view::npos ? text.size() : gt + 1;
        // The '>' is left out, so the comparison below is with "<br" and "</p": "<BR>" gives a
        // line end, "<b>" an empty token.
        std::string tag(text.substr(start, end - start));
        for (char& t : tag)
            if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
        return spell_token{start, tag == "<br" || tag == "</p" ? "\n" : "", false};
    }
    // A word longer than 29 bytes is cut there and goes on as the next token.
    std::size_t end = pos;
    while (end < text.size() && !in(k_html_word_end, text[end]) && end - pos < k_spell_word_max) ++end;
    pos = end;
    return spell_token{start, std::string(text.substr(start, end - start)), true};
}

// The message and the words change only after every test has passed; a refused call leaves both as
// they were.
spell_change_result spell_change(spell_state& st, int w, std::string value, bool html) {
    (void)html;
    spell_change_result r;
    const std::size_t cut = value.find_first_of("\r\n");
    // A word has to fit on one line of the word file, so the new text ends at its first line
    // break.
    if (cut != std::string::npos) value.resize(cut);
    if (w < 0 || w >= k_spell_words || static_cast<std::size_t>(w) >= st.words.size()) {
        r.debug = "spell_change: w=" + std::to_string(w) + " value invalid";
        return r;
    }
    spell_word& word = st.words[static_cast<std::size_t>(w)];
    // A reference, not a copy: word.text may be assigned only after the last use of old.
    const std::string& old = word.text;
    // Stays right after the capital is carried over, because that step swaps bytes one for one.
    const long diff = static_cast<long>(value.size()) - static_cast<long>(old.size());
    r.debug = "str replace,  diff " + std::to_string(diff) + " val=" + value + "\n";
    // The capital of the old word carried over (an ASCII letter, or a
    // Latin-1 letter written in UTF-8).
    if (!old.empty() && old[0] >= 'A' && old[0] <= 'Z' && !value.empty()) {
        const auto b0 = static_cast<unsigned char>(value[0]);
        if (b0 >= 'a' && b0 <= 'z') value[0] = static_cast<char>(b0 - 'a' + 'A');
        else if (b0 == 0xC3 && value.size() > 1) {
            const auto b1 = static_cast<unsigned char>(value[1]);
            // In Latin-1 the capital lies 0x20 below the small letter: å (C3 A5) becomes Å (C3
            // 85). B7 is the division sign, and BF is ÿ, whose capital is not in this block.
            if (b1 >= 0xA0 && b1 <= 0xBE && b1 != 0xB7) value[1] = static_cast<char>(b1 - 0x20);
        }
    }
    const auto off = static_cast<std::size_t>(word.offset);
    // The old word must still stand at its offset. Otherwise the replacement would overwrite other
    // text.
    if (word.offset < 0 || old.empty() || off + old.size() > st.message.size() ||
        st.message.compare(off, old.size(), old) != 0) {
        r.error = msg_text_of("str_replace failed as old word missing\n", {}, false);
        return r;
    }
    // Two limits hold: one replacement adds at most 900 bytes, and the text stays below the
    // capacity fixed when it was read, however many replacements follow.
    if (diff > static_cast<long>(k_spell_growth_max) ||
        static_cast<long>(st.message.size()) + diff >= static_cast<long>(st.capacity)) {
        r.error = msg_text_of("str_replace failed as new word too long\n", {}, false);
        return r;
    }
    st.message.replace(off, old.size(), value);
    // If "wrld" at 6 becomes "world", a word at 11 moves to 12. Words at the same or a smaller
    // offset stay.
    for (std::size_t i = static_cast<std::size_t>(w) + 1; i < st.words.size(); ++i)
        if (st.words[i].offset > word.offset) st.words[i].offset += diff;
    word.text = std::move(value);
    r.changed = true;
    return r;
}

// Width is counted in characters: UTF-8 continuation bytes and whole tags count nothing, while
// each character of an entity counts. The output is built byte by byte, and a line is broken as
// soon as it passes the width.
std::string spell_wrap(std::string_view text, int width) {
    if (text.empty() || width < 0 || text.size() <= static_cast<std::size_t>(width) ||
        text.find('\x1b') != std::string_view::npos)
        return std::string(text);
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    std::string out;
    out.reserve(text.size() + text.size() / static_cast<std::size_t>(width + 1) + 1);
    std::size_t line_start = 0;
    long count = 0;
    bool entity = false, tag = false;
    // The break of a line that passed the width: at its last blank outside
    // a tag, else before the character just added.
    auto break_line = [&] {
        // With width 5, "abc defg" passes the limit at 'e'; the blank at 3 becomes the line end
        // and "de" opens the next line with a count of 2.
        std::size_t k = std::string::npos;
        bool in_tag = false;
        for (std::size_t i = line_start; i < out.size(); ++i) {
            if (out[i] == '<') in_tag = true;
            else if (out[i] == '>') in_tag = false;
            else if (!in_tag && is_space(out[i])) k = i;
        }
        if (k == std::string::npos) {
            // The last byte is the first byte of the character just counted, as its continuation
            // bytes have not been added yet, so no character is split.
            out.insert(out.size() - 1, 1, '\n');
            line_start = out.size() - 1;
            count = 1;
            return;
        }
        out[k] = '\n';
        line_start = k + 1;
        count = 0;
        in_tag = false;
        // The tail carried to the new line is counted afresh by the same rules as in the main
        // loop.
        for (std::size_t i = line_start; i < out.size(); ++i) {
            if (out[i] == '<') in_tag = true;
            else if (out[i] == '>') in_tag = false;
            else if (!in_tag && !continuation(out[i])) ++count;
        }
    };
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            out += c;
            line_start = out.size();
            count = 0;
            // An unclosed '<' or '&' loses its effect at the line end, so it cannot stop the
            // wrapping of later lines.
            entity = tag = false;
            continue;
        }
        out += c;
        if (tag) {
            if (c == '>') tag = false;
            continue;
        }
        if (c == '<') {
            tag = true;
            continue;
        }
        if (continuation(c)) continue;
        ++count;
        if (entity) {
            if (c == ';') entity = false;
            // The width is not tested inside an entity; a line that passes it there is broken at
            // the next ordinary character.
            continue;
        }
        if (c == '&') {
            entity = true;
            continue;
        }
        if (count > width) break_line();
    }
    return out;
}

// Runs of separators, also at either end, give no empty words.
std::vector<std::string> spell_split(std::string_view text, std::string_view seps) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && in(seps, text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !in(seps, text[j])) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}
