// The filtering rules and the forward command on the request's side: the
// binding of the new-mail check's call points (the rules on each
// downloaded message, the resend of a child's mail to its parent), the
// resend made from the configuration and the user's settings, and the
// forward page with its command.
#pragma once

#include "mail/smtp/resend.h"
#include "mail/core/rule_table.h"

#include <optional>
#include <string>
#include <vector>

struct request_context;

// Binds the request's mail session's rule and parent-forward call points.
void rules_calls_set(request_context& ctx);

// The resend with the request's settings and SMTP server, sent as `sender`
// (or as the user's default reply address).
resend_result resend_of(request_context& ctx, const resend_request& rq, const std::string& sender);
resend_result resend_of(request_context& ctx, const resend_request& rq);
// Shows an engine text on the page (translated when it says so; outside text escaped).
void rules_report(request_context& ctx, const send_text& t);

// The forward page: commands "forward" and the buttons "forward" / "forward.x".
int r_forward_page(request_context& ctx, int arg);
// Forwards the messages of the form's "fwd_list"; command "doforward".
int r_doforward(request_context& ctx, int arg);

// One row of the rules page as posted (texts already cleaned for a line).
struct rule_row_input {
    std::string field, contains, action, folder, forward;
    bool case_sensitive = false;
};
// The rule a row makes: none for a row without a known field or without a
// text (a new row left empty, or a row emptied to remove its rule). An
// unknown action becomes "(No action)", a folder not in `folders` "(none)".
std::optional<rule_entry> rule_row_from(const rule_row_input& in, const std::vector<std::string>& folders);
// Stores the rows of the rules page as the user's rules; button "rules_save".
int r_rules_save(request_context& ctx, int arg);
