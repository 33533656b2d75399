// The user's filtering rules as stored in the settings: up to 1000 rules,
// each a field name, a match text, an action, a folder, a forward address
// and a case flag. Absent texts are kept apart from empty ones.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

inline constexpr int k_rule_max = 1000;

struct rule_entry {
    std::optional<std::string> field;    // rule field name ("From", "Subject", ...)
    std::optional<std::string> match;    // text searched for
    std::optional<std::string> action;   // translated action name
    std::optional<std::string> folder;   // target folder of Move and Copy
    std::optional<std::string> forward;  // target address of Forward
    int case_flag = 0;                   // not 0: case-sensitive match
};

// Rule numbers 0..k_rule_max-1. The table holds only the entries up to the
// highest number set; every other number reads as an empty entry.
struct rule_rec {
    std::vector<rule_entry> rules;
    int count = 0;  // highest rule number read + 1

    // Rule n (0 <= n < k_rule_max), added with the empty ones below it when not yet held.
    rule_entry& put(int n) {
        const auto k = static_cast<std::size_t>(n);
        if (rules.size() <= k) rules.resize(k + 1);
        return rules[k];
    }
    // Rule n; an empty entry when none is held.
    const rule_entry& get(int n) const {
        static const rule_entry empty{};
        const auto k = static_cast<std::size_t>(n);
        return n >= 0 && k < rules.size() ? rules[k] : empty;
    }
};
