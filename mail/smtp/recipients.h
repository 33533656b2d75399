// Recipients of outgoing mail: completing bare names with the mail domain
// or an address-book alias (fix_local), cutting an over-long recipient
// text after its last whole entry, splitting a recipient text into the
// addresses that go into RCPT commands, the `valid_to` filter and the
// per-user daily limit on recipients. Shared by the send and the resend.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t fix_local_work_size = 25000;   // fix_local's work text, terminator included
inline constexpr std::size_t recipient_text_max = 24999;    // characters of a To, Cc or Bcc text read
inline constexpr const char* recipient_separators = ", <>\t\r\n";
inline constexpr const char* fix_local_separators = ",>";  // where fix_local's items end
inline constexpr long max_sends_standard = 500;

// An address-book alias for a bare name, none when there is none.
using alias_lookup = std::function<std::optional<std::string>(std::string_view name)>;

struct fix_local_result {
    std::string text;
    // The debug note when the work text ran out of room (completion stopped there).
    std::string note;
};
// Completes every item of a recipient list that holds no '@': an alias
// found by `lookup` (the item as written, leading blanks included) replaces
// it, else "@" domain is added at its end (inside angle brackets when it is
// written "<name>"). Items end at ',' or '>' outside quotes and comments
// (comment_rule::first_close).
// The result holds at most n - 1 characters.
fix_local_result fix_local(std::string_view list, std::string_view domain, const alias_lookup& lookup,
                           std::size_t n = fix_local_work_size);

struct recipient_text {
    std::string text;
    bool cut = false;  // the text was longer than the limit
};
// The text when it fits `max` characters; else cut after its last whole
// entry (a ',' outside double quotes) within the limit, never inside one.
recipient_text recipient_text_read(std::string_view text, std::size_t max = recipient_text_max);

// The addresses of an already completed recipient text, in order: the
// text passed through the header encoder (identity when empty), its
// double-quoted sections dropped, split at ", <>" and TAB, CR, LF outside
// quotes and comments (comment_rule::first_close); the tokens holding '@'
// are the addresses.
using header_encoder = std::function<std::string(std::string_view)>;
std::vector<std::string> recipient_addresses(std::string_view completed, const header_encoder& encode);

// true when an address holds a control byte (below 32, or 127), which no
// command may carry.
bool address_has_control(std::string_view address);

// true when `valid_to` is empty or the address matches that pattern list.
bool valid_to_ok(std::string_view address, std::string_view valid_to);

// The user's daily count of recipients (`sends`, `send_day` of the settings).
struct send_counter {
    int sends = 0;
    int send_day = 0;  // day of the year (0..365) of the last reset
};
// Counts the `count` recipients of one message before any of them is
// named to the server. A day other than the counter's (by day of the year)
// first resets the count to 0 for today. false: the message may go and
// the count holds its recipients; true: they would pass max_sends today,
// nothing is counted and the message must not go at all.
bool send_limit_check(send_counter& counter, long max_sends, int today, long count = 1);
// Today's day of the year in local time (0..365).
int local_day_of_year();
