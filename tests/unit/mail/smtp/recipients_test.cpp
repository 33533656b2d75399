/*
 * Table-driven checks of the recipient handling a send relies on: completing bare names with a
 * local domain, cutting a long recipient text, splitting a list into addresses, screening single
 * addresses, and counting against the daily limit. The calls need no server or files. Rows hold
 * input and expected outcome side by side, and the alias lookup is passed in as a function made
 * from a map.
 */
#include "mail/smtp/recipients.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The map is captured by value, so the returned lookup stays valid after the argument is gone.
// Names are matched exactly, which is why " team" with its leading space finds nothing.
alias_lookup book(std::map<std::string, std::string> aliases) {
    return [aliases](std::string_view name) -> std::optional<std::string> {
        auto it = aliases.find(std::string(name));
        if (it == aliases.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(FixLocal, CompletesBareNames) {
    struct row {
        std::string in;
        std::string out;
    };
    const std::vector<row> rows = {
        {"bob", "bob@mail.example"},
        {"bob,\"Smith, Jo\" <jo@x.example>,<amy>", "bob@mail.example,\"Smith, Jo\" <jo@x.example>,<amy@mail.example>"},
        {"a@b.example", "a@b.example"},
        {"team", "ann@x.example, tom@x.example"},
        {"bob, team", "bob@mail.example, team@mail.example"},  // " team" is not the alias
        {"", ""},
        {"x,,y,", "x@mail.example,,y@mail.example,"},  // empty items stay empty
        // Any ')' ends a comment here, so the comma after "d)" ends an item.
        {"a (b (c), d), e", "a (b (c)@mail.example, d)@mail.example, e@mail.example"},
    };
    for (const row& r : rows)
        EXPECT_EQ(fix_local(r.in, "mail.example", book({{"team", "ann@x.example, tom@x.example"}})).text, r.out)
            << r.in;
}

TEST(FixLocal, StopsCompletingWhenTheWorkTextIsFull) {
    std::string list;
    while (list.size() < fix_local_work_size - 20) list += "somebody,";
    list += "last";
    fix_local_result r = fix_local(list, "a-rather-long-domain.example", {});
    EXPECT_LE(r.text.size(), fix_local_work_size - 1);
    EXPECT_NE(r.note.find("fix_local: buffer too small"), std::string::npos);
    EXPECT_EQ(fix_local("x,y", "d", {}, 4).text, "x@d");  // the caller's size
}

TEST(RecipientTextRead, CutsAfterTheLastWholeEntry) {
    EXPECT_FALSE(recipient_text_read("a@b, c@d", 100).cut);
    // The second entry would end at byte 33, past the limit of 30, so the text falls back to the
    // comma that closed the first entry.
    recipient_text r = recipient_text_read("a@b.example, \"x, y\" <c@d.example>, e@f.example", 30);
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(r.text, "a@b.example");  // the comma inside quotes is no entry end
    r = recipient_text_read("a@b,c@d,e@f", 8);
    EXPECT_EQ(r.text, "a@b,c@d");  // a comma right at the limit ends an entry too
    EXPECT_EQ(recipient_text_read(std::string(40, 'x'), 30).text, "");
}

TEST(RecipientAddresses, SplitsAtSeparatorsAndFolds) {
    auto id = header_encoder{};
    EXPECT_EQ(recipient_addresses("Jo Smith <jo@x>, \"a@quoted\" b@y", id), (std::vector<std::string>{"jo@x", "b@y"}));
    // CR and LF separate like commas; RCPT and TO: hold no address and yield nothing.
    EXPECT_EQ(recipient_addresses("a@x\r\nRCPT TO:<evil@y>", id),
              (std::vector<std::string>{"a@x", "evil@y"}));
    // The encoder's fold is white space.
    auto folding = [](std::string_view t) { return std::string(t.substr(0, 3)) + "\n " + std::string(t.substr(3)); };
    EXPECT_EQ(recipient_addresses("a@x,b@y", folding), (std::vector<std::string>{"a@x", "b@y"}));
}

TEST(AddressChecks, ControlBytesAndValidTo) {
    EXPECT_FALSE(address_has_control("a@b.example"));
    EXPECT_TRUE(address_has_control("a\x01@b"));
    EXPECT_TRUE(address_has_control("a\x7f@b"));
    EXPECT_TRUE(valid_to_ok("a@b.example", ""));
    EXPECT_TRUE(valid_to_ok("a@b.example", "*@b.example"));
    EXPECT_FALSE(valid_to_ok("a@c.example", "*@b.example"));
    // The later !-pattern takes back what * allowed.
    EXPECT_FALSE(valid_to_ok("a@b.example", "*,!*@b.example"));
}

TEST(SendLimit, TakesAMessageWholeOrNotAtAllAndANewDayResetsFirst) {
    struct row {
        const char* what;
        send_counter before;
        long max_sends;
        int today;
        long count;
        bool refused;
        send_counter after;
    };
    const std::vector<row> rows = {
        {"the last recipient the limit allows", {499, 10}, 500, 10, 1, false, {500, 10}},
        {"one past it the same day", {500, 10}, 500, 10, 1, true, {500, 10}},
        {"a message that would cross it counts nothing", {498, 10}, 500, 10, 3, true, {498, 10}},
        {"a message that fills it exactly", {498, 10}, 500, 10, 2, false, {500, 10}},
        {"a new day resets before counting", {500, 10}, 500, 11, 1, false, {1, 11}},
        {"a new day below the limit resets too", {3, 10}, 500, 11, 2, false, {2, 11}},
        {"a new day: more than the limit at once", {500, 10}, 500, 11, 501, true, {0, 11}},
        {"no sends allowed", {0, 0}, 0, 0, 1, true, {0, 0}},
        {"a negative stored count is no credit", {-100, 4}, 5, 4, 6, true, {0, 4}},
    };
    for (const row& r : rows) {
        // The check updates the counter it is given, so each row works on a copy. A refusal adds
        // nothing but keeps a reset: 501 on a new day ends at {0, 11}, and a stored -100 becomes 0
        // before 0 + 6 is held against 5.
        send_counter c = r.before;
        EXPECT_EQ(send_limit_check(c, r.max_sends, r.today, r.count), r.refused) << r.what;
        EXPECT_EQ(c.sends, r.after.sends) << r.what;
        EXPECT_EQ(c.send_day, r.after.send_day) << r.what;
    }
}
