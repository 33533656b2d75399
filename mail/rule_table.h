// The user's filtering rules as stored in the settings: up to 1000 rules,
// each a field name, a match text, an action, a folder, a forward address
// and a case flag. Absent texts are kept apart from empty ones.
#pragma once

#include <array>
#include <optional>
#include <string>

inline constexpr int k_rule_max = 1000;

struct rule_entry {
    std::optional<std::string> field;    // rule field name ("From", "Subject", ...)
    std::optional<std::string> match;    // text searched for
    std::optional<std::string> action;   // translated action name
    std::optional<std::string> folder;   // target folder of Move and Copy
    std::optional<std::string> forward;  // target address of Forward
    int case_flag = 0;                   // not 0: case-sensitive match
};

struct rule_rec {
    std::array<rule_entry, k_rule_max> rules{};
    int count = 0;  // highest rule number read + 1
};
