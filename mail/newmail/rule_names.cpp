#include "mail/newmail/rule_names.h"

namespace {
std::array<std::string, rule_action_count> actions = {"(No action)", "Move", "Copy", "Forward", "Delete"};
const std::array<std::string, rule_field_count> fields = {"(No Rule)", "From", "Subject", "To",
                                                          "Body",      "Sender", "CC"};
}  // namespace

const std::array<std::string, rule_action_count>& rule_action_names() { return actions; }
const std::array<std::string, rule_field_count>& rule_field_names() { return fields; }

void rule_names_set(const std::function<std::string(std::string_view)>& translate) {
    static const char* const untranslated[rule_action_count] = {"(No action)", "Move", "Copy", "Forward", "Delete"};
    for (int i = 0; i < rule_action_count; ++i) actions[static_cast<size_t>(i)] = translate(untranslated[i]);
}
