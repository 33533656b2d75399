// The user's filtering rules on a message just downloaded into folder 0:
// the matching of a rule's field (or the message body) against its text,
// the four actions (Move, Copy, Forward, Delete) and the rule log that
// tells the user what the rules did in this request. The rules themselves
// are the user's rule table (mail/core/rule_table.h); the resend of Forward is
// the caller's (mail/smtp/resend.h), handed in with the rule environment.
#pragma once

#include "mail/smtp/resend.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct newmail_engine;

inline constexpr std::size_t rule_text_max = 511;      // characters of a match text and of a field compared
inline constexpr std::size_t rule_piece_max = 510;     // characters of one piece of the body searched
inline constexpr std::size_t rule_log_max = 9999;      // characters the rule log keeps
inline constexpr std::size_t rule_log_line_max = 509;  // characters of one rule-log line
inline constexpr const char* rule_body_field = "Body";

// What the rules take from the caller.
struct rule_env {
    // Resends the message in the buffer (Forward); none: Forward sends nothing.
    std::function<resend_result(const resend_request&)> resend;
};

struct rules_result {
    int result = 1;                // 1 all rules ran or a Move or Delete ended them; 0 an action failed
    std::vector<send_text> errors; // for the page (a failed stub fetch, a failed resend)
};

// Runs the rules on the record at pos of the loaded folder 0 (whose message
// file is the last one the check wrote, ms.newmail.last_file).
rules_result do_rules(newmail_engine& ms, int pos, const rule_env& env);

// The actions on the record at pos with rule n: 1 done, 0 failed.
int rule_move(newmail_engine& ms, int pos, int n);
int rule_copy(newmail_engine& ms, int pos, int n);
int rule_forward(newmail_engine& ms, int pos, int n, const rule_env& env, rules_result& out);
int rule_delete(newmail_engine& ms, int pos, int n);

// The pieces of a message file as the Body rules search them: each line,
// or each rule_piece_max characters of a longer one; a text that spans two
// pieces is not found. Loaded once for all rules of a message.
class body_pieces {
public:
    // false when the file cannot be read (debug line "Failed to open ...").
    bool load(const std::string& path);
    // true when a piece holds the text (lower-cased unless case-sensitive).
    bool contains(std::string_view text, bool case_sensitive) const;

private:
    std::string raw_, low_;
    std::vector<std::size_t> starts_;  // piece starts; the end is the next start
};

// Appends a line to the request's rule log (at most rule_log_max characters kept).
void rule_log_add(newmail_engine& ms, std::string_view text);
// The rule log without its final line end; "" when nothing was logged.
std::string rule_log_var(const newmail_engine& ms);
