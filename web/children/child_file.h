// A child account's settings file as its parent sees it: the recorded
// parent and the accept and reject lists read from the file's lines as the
// child's own reader takes them (the last "parent" line counts; each list
// entry is the bare address of its value, none twice), and the lines the
// parent writes (the lists, the parent line), as values for the user.dat
// line layer (web/user/user_dat.h). No request, no files: the child page's
// commands read and write through the line layer.
#pragma once

#include "lib/line_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The keys of the lines a parent writes into the child's file.
inline constexpr std::string_view k_child_accept_key = "af:";
inline constexpr std::string_view k_child_reject_key = "rf:";
inline constexpr std::string_view k_child_parent_key = "parent";

struct child_file_view {
    std::optional<std::string> parent;  // the value of the last "parent" line
    std::vector<std::string> accept, reject;  // bare addresses in file order
};

// The parent and lists of the child's lines.
child_file_view child_file_parse(const std::vector<kv_line>& lines);

// The bare address of an address text ("A. Sender <a@x>" gives "a@x"); "" when it has none.
std::string child_bare(std::string_view text);

// True when the recorded parent names the own address: both taken bare, compared exactly; false when
// either has no address.
bool child_parent_is(const child_file_view& v, std::string_view own);

// The lines a save writes after the copy of the child's other lines: "af:" for each accept entry, "rf:"
// for each reject entry, then "parent" with the sender address; nothing when releasing.
std::vector<kv_line> child_save_lines(const std::vector<std::string>& accept, const std::vector<std::string>& reject,
                                      std::string_view parent, bool release);

// The keys a save or a release drops from the child's file.
std::vector<std::string> child_owned_keys();

// A child text as the parent typed it: without an '@' it gets '@' and the POP host ("kid" -> "kid@host").
std::string child_complete(std::string_view text, std::string_view pophost);

// The POP user and host of a child's bare address, split at its last '@' ("a@b@host" -> "a@b", "host");
// none without an '@' or with an empty part.
std::optional<std::pair<std::string, std::string>> child_pop_login(std::string_view bare);
