#include "mail/smtp/recipients.h"

#include "lib/patterns.h"
#include "mail/message/addr.h"
#include "mail/message/mail_format.h"

#include <ctime>

namespace {

// The work text of fix_local: appends within the room left.
struct work_text {
    std::string text;
    std::size_t cap = 0;  // characters it may hold
    bool full = false;
    std::string note;

    // The comparison comes first because the unsigned subtraction would wrap if the text were ever
    // longer than cap.
    std::size_t room() const { return text.size() < cap ? cap - text.size() : 0; }
    void stop(int which) {
        if (full) return;
        full = true;
        note = "fix_local: buffer too small " + std::to_string(which) + ", truncating at " +
               std::to_string(fix_local_work_size) + " chars\n";
    }
    void put(std::string_view s) { text.append(s.substr(0, room())); }
};

}  // namespace

fix_local_result fix_local(std::string_view list, std::string_view domain, const alias_lookup& lookup, std::size_t n) {
    if (list.empty() || n == 0) return {std::string(list.substr(0, n ? n - 1 : 0)), {}};
    work_text w;
    w.cap = fix_local_work_size - 1;
    const std::string suffix = "@" + std::string(domain);

    // Completes the item that ends at `end` (exclusive); `last` for the final one.
    auto complete = [&](std::size_t start, std::size_t end, bool last) {
        std::string_view item = list.substr(start, end - start);
        if (w.full || item.empty() || item.find('@') != std::string_view::npos) {
            w.put(item);
            return;
        }
        std::optional<std::string> alias = lookup ? lookup(item) : std::nullopt;
        if (alias) {
            if (alias->size() > w.room()) {
                if (!last) {
                    w.stop(2);
                    w.put(item);
                    return;
                }
                w.stop(2);  // the last item's alias is cut to the room left
            }
            w.put(*alias);
            return;
        }
        if (item.size() + suffix.size() > w.room()) {
            w.stop(last ? 3 : 1);
            w.put(item);
            return;
        }
        w.put(item);
        w.put(suffix);
    };

    std::size_t start = 0;
    for (;;) {
        const std::size_t end = addr_item_end(list, start, fix_local_separators, comment_rule::first_close);
        if (end == list.size()) break;
        complete(start, end, false);
        w.put(list.substr(end, 1));
        start = end + 1;
    }
    complete(start, list.size(), true);
    fix_local_result r{std::move(w.text), std::move(w.note)};
    if (r.text.size() > n - 1) r.text.resize(n - 1);
    return r;
}

// For "a@x,b@y,c", a max of 6 gives "a@x", while 7 gives "a@x,b@y" because the comma sits right at
// the limit.
recipient_text recipient_text_read(std::string_view text, std::size_t max) {
    if (text.size() <= max) return {std::string(text), false};
    std::size_t last_comma = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < max; ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ',' && !quoted)
            last_comma = i;
    }
    // A comma right at the limit also ends a whole entry.
    if (!quoted && text[max] == ',') last_comma = max;
    // A single entry longer than max yields empty text, not a partial address.
    if (last_comma == std::string_view::npos) return {std::string(), true};
    return {std::string(text.substr(0, last_comma)), true};
}

std::vector<std::string> recipient_addresses(std::string_view completed, const header_encoder& encode) {
    std::string encoded = encode ? encode(completed) : std::string(completed);
    const std::string unquoted = text_drop_quoted(encoded, encoded.size());
    addr_tokenizer scan(unquoted, recipient_separators, comment_rule::first_close);
    std::vector<std::string> out;
    while (std::optional<std::string_view> token = scan.next())
        if (std::optional<std::string> a = addr_if_at(*token)) out.push_back(std::move(*a));
    return out;
}

bool address_has_control(std::string_view address) {
    for (char ch : address) {
        // Without the cast, bytes above 127 would be negative where char is signed and would count
        // as control bytes.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) return true;
    }
    return false;
}

bool valid_to_ok(std::string_view address, std::string_view valid_to) {
    return valid_to.empty() || pattern_list_match(valid_to, address);
}

bool send_limit_check(send_counter& counter, long max_sends, int today, long count) {
    if (today != counter.send_day) {
        counter.send_day = today;
        counter.sends = 0;
    }
    if (counter.sends < 0) counter.sends = 0;
    if (count < 0) count = 0;
    if (static_cast<long long>(counter.sends) + count > max_sends) return true;
    counter.sends += static_cast<int>(count);
    return false;
}

int local_day_of_year() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Counts from 0 for 1 January, in local time.
    return tm.tm_yday;
}
