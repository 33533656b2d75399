// The names of the filtering rules' actions (translated) and fields (kept
// untranslated: stored rules carry these words).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

constexpr int rule_action_count = 5;
constexpr int rule_field_count = 7;

// "(No action)", "Move", "Copy", "Forward", "Delete", translated.
const std::array<std::string, rule_action_count>& rule_action_names();
// "(No Rule)", "From", "Subject", "To", "Body", "Sender", "CC".
const std::array<std::string, rule_field_count>& rule_field_names();
// Sets both tables at start-up; `translate` gives a message in the user's language.
void rule_names_set(const std::function<std::string(std::string_view)>& translate);
