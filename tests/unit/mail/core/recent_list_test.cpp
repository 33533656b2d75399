// The recent-address list: an address already present under another
// spelling is not added again, with or without the memo of bare addresses,
// and a slot changed behind the memo's back is judged by its new text.
#include "mail/core/user_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> slots(const user_settings& s) {
    std::vector<std::string> out;
    for (const opt_text& r : s.recent)
        if (r) out.push_back(*r);
    return out;
}

TEST(RecentList, SameResultWithAndWithoutMemo) {
    const std::vector<std::string> adds = {
        "Ann <ann@example.test>", "ANN@Example.Test", "bob@example.test", "no address here",
        "\"Bob B\" <BOB@example.test>", "carl@example.test", "<ann@example.test>", "dora@example.test"};
    user_settings plain, memoised;
    recent_bare_memo memo;
    for (const std::string& a : adds) {
        SCOPED_TRACE(a);
        EXPECT_EQ(recent_add(plain, a), recent_add(memoised, a, &memo));
    }
    EXPECT_EQ(slots(plain), (std::vector<std::string>{"Ann <ann@example.test>", "bob@example.test",
                                                      "carl@example.test", "dora@example.test"}));
    EXPECT_EQ(slots(plain), slots(memoised));
}

TEST(RecentList, SlotChangedBehindTheMemo) {
    user_settings s;
    recent_bare_memo memo;
    ASSERT_TRUE(recent_add(s, "ann@example.test", &memo));
    ASSERT_TRUE(recent_add(s, "bob@example.test", &memo));
    s.recent[0] = "erin@example.test";  // an editor replaced the first entry
    EXPECT_TRUE(recent_add(s, "ann@example.test", &memo));
    EXPECT_FALSE(recent_add(s, "Erin <ERIN@example.test>", &memo));
    s.recent[1].reset();
    EXPECT_TRUE(recent_add(s, "bob@example.test", &memo));
}

}  // namespace
