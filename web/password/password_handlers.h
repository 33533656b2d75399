// The password page: a logged-in user changes the password of one of their
// POP accounts through the mail server's password service (poppassd on
// port 106, the NET client's POPPASS channel); once the service accepts the
// new password, every account slot of that host and user stores it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct request_context;

// The form page "ch_pass" for POP account slot 0..3 (buttons pass0..pass3).
int r_set_pass(request_context& ctx, int slot);
// The form's submit (button do_ch_pass): checks the form, talks to the
// password service, stores the new password; the folder list or "frame"
// follows a change, the form again anything else.
int r_do_ch_pass(request_context& ctx, int arg);

// The longest info text a failed change shows.
inline constexpr std::size_t pass_fail_text_max = 511;

// Cuts page text (already escaped) to at most `max` bytes, never inside an
// entity ("&...;") nor inside a UTF-8 character.
std::string page_text_cut(std::string_view text, std::size_t max);
