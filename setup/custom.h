// The customisation dialogue: the look of an installed flat product (its
// background, logo, scrolling-message box and mail footer) kept as the
// `set` and `body_add` lines of its configuration. No menu entry leads
// here; the dialogue and its helpers are called directly.
#pragma once

#include "setup/wizard.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t custom_line_max = 256;   // a pair written as one line up to this
inline constexpr std::size_t custom_piece_max = 255;  // characters of a continued piece

// The values the dialogue edits.
struct custom_ctx {
    std::vector<std::string> sets, body_adds;
    std::string tqimg_dir, cgi_name, cgi_path, version, prod_name;
};

// The scroll box being edited.
struct scroller {
    std::string height = "40", width = "80%";
    std::vector<std::string> messages, urls;
    int frame3d = 0, shadow = 0, direction = 0, delay = 0, delta = 1;
};

// With a word: the values whose first word is it are dropped and each line
// added as "word line"; without: all values replaced by the lines.
bool set_replace(std::vector<std::string>& values, std::optional<std::string_view> word,
                 const std::vector<std::string>& lines);
std::string last_word(std::string_view text);
bool is_size_value(std::string_view text);
int answer_value(std::string_view text);
std::string yes_no_name(int flag);
std::string scroller_text(const scroller& s);
void scroller_parse(scroller& s, const custom_ctx& c);
// The configuration's lines: every `set` and `body_add` line (and their
// continuations) replaced by the context's; the other lines kept.
std::string ini_rewrite_text(std::string_view old_text, const custom_ctx& c);
std::string ini_write_wrapped(std::string_view text);
bool ini_file_rewrite(wizard& w, const custom_ctx& c);

int custom_background(wizard& w, custom_ctx& c);
int custom_logo(wizard& w, custom_ctx& c);
int custom_scroller(wizard& w, custom_ctx& c);
int custom_footer(wizard& w, custom_ctx& c);
