// The forward command's work on a folder: the ids of the form's list, and
// forwarding them one after the other (a stub's body fetched first, each
// message loaded into the buffer, marked "forwarded," and resent by the
// caller's resend), then, when asked, deleting them on their servers and
// in the folder. What went wrong comes back as a value.
#pragma once

#include "mail/smtp/resend.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

struct newmail_engine;

inline constexpr std::size_t fwd_list_max = 1000;  // ids taken from one list

// The ids of a list such as "12,5,9," (split at commas and blanks; texts
// that are not numbers are left out), at most fwd_list_max.
std::vector<int> fwd_list_ids(std::string_view list);

struct forward_job {
    int folder = 0;
    std::vector<int> ids;
    bool delete_after = false;  // "action_senddel": delete on the server and in the folder once all went
    // Resends the message in the buffer (forward_msg).
    std::function<resend_result()> forward_one;
};

struct forward_outcome {
    bool ok = false;
    int forwarded = 0;              // messages sent before the end
    std::vector<send_text> errors;  // in order, for the page
};

forward_outcome forward_items(newmail_engine& ms, const forward_job& job);
