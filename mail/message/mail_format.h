// Formatting helpers of outgoing mail: the mailbox name and login address
// of a login, angle brackets, quote stripping, the Message-id and Date values, the test
// whether a text needs encoding, the quoted-printable line encoder and the
// line wrapper. Every helper is a plain function of its arguments; the
// settings it depends on are passed in.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t mailbox_name_max = 511;     // characters of a login taken
inline constexpr std::size_t addr_angle_max = 997;       // characters put between the brackets
inline constexpr std::size_t addr_token_max = 511;       // characters of a token kept by addr_if_at
inline constexpr std::size_t qp_line_max = 76;           // characters of one encoded line, "=" included
inline constexpr std::size_t smtp_line_octets_max = 998; // octets of a line on the wire (CRLF excluded)
inline constexpr int wrap_width_standard = 75;           // do_wrap when the width is 0

// The POP3 mailbox name of a login: cut at its second '@' (or its first),
// then as many characters as `suffix` has dropped from the end (when the
// name is longer), then as many as `prefix` has from the start (a name not
// longer than the prefix gives "").
std::string mailbox_name(std::string_view login, std::string_view prefix, std::string_view suffix);
// The address a login receives mail at: the login without its POP host
// (`login_user`) when the mailbox name holds '@', else mailbox "@" domain.
std::string login_address(std::string_view login_user, std::string_view mailbox, std::string_view domain);

// The text itself when it holds '<', else "<" text ">" (the text cut at
// addr_angle_max characters); none gives "".
std::string addr_angle(std::optional<std::string_view> text);
// The text without its double-quoted sections (quotes included), at most max characters.
std::string text_drop_quoted(std::string_view text, std::size_t max);
// A copy (addr_token_max characters) of a token holding '@'; none otherwise.
std::optional<std::string> addr_if_at(std::string_view token);

// The per-request counter of Message-id values.
struct message_id_counter {
    int next = 0;
};
// "<%x.%x.%d@%s>": time and process id in lower-case hex, the counter (then incremented), the mail domain.
std::string make_message_id(std::time_t now, long pid, message_id_counter& counter, std::string_view domain);

// The Date value: `send_date` when non-empty; else the local time of `now`
// as "Mon, 5 Jan 2026 09:05:07 " followed by `timezone` when non-empty,
// "GMT" at offset 0, else the numeric zone "+0100".
std::string mail_date(std::string_view send_date, std::string_view timezone, std::time_t now);

// false when the text holds a byte of 128 or more, or a control character
// other than CR, LF, TAB and ESC.
bool text_is_plain(std::string_view text);

// The quoted-printable form of one line: bytes 32..127 other than '=' stay
// (as do CR and LF), every other byte becomes "=XX"; a blank at the very
// end becomes "=20" so transports cannot strip it. Soft line breaks
// ("=" CR LF) keep every encoded line within qp_line_max characters.
std::string qp_encode(std::string_view line);

// Wraps text in place for sending: every CR removed; lines broken at
// `width` characters (UTF-8 characters, not bytes; 0 gives
// wrap_width_standard, a negative width stops after the CR removal; a text
// holding ESC is not wrapped). A word longer than the width stays whole and
// its line breaks at the next blank. In html mode
// a break never falls inside a tag or inside double quotes; it goes before
// the tag's '<' instead.
void do_wrap(std::string& text, int width, bool html_mode);
