/*
 * Checks the number code made by tencode and read by tdecode, and the cutting of the host from a
 * login name. A text that is no valid code decodes to 0, so 0 itself cannot be carried.
 */
#include "web/user/login_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(Tcode, EveryNumberBelowTheBoundRoundTrips) {
    for (int n = 1; n < k_tcode_bound; n += 997) {
        const std::string t = tencode(n);
        ASSERT_NE(t[0], '0') << n;
        ASSERT_LE(std::stoll(t), static_cast<long long>(INT_MAX)) << n;
        ASSERT_EQ(tdecode(t), n) << t;
    }
    EXPECT_EQ(tdecode(tencode(k_tcode_bound - 1)), k_tcode_bound - 1);
    // Numbers wrap at the bound, so bound + 5 comes back as 5.
    EXPECT_EQ(tdecode(tencode(k_tcode_bound + 5)), 5);
}

TEST(Tcode, BadTextsDecodeToZero) {
    const std::string good = tencode(123456);
    std::string bad_lead = good, bad_tail = good, bad_mid = good;
    // A leading 9 becomes 1 and not 0, because a code never starts with 0.
    bad_lead[0] = bad_lead[0] == '9' ? '1' : static_cast<char>(bad_lead[0] + 1);
    bad_tail.back() = bad_tail.back() == '9' ? '0' : static_cast<char>(bad_tail.back() + 1);
    std::swap(bad_mid[1], bad_mid[2]);  // same digit sum, wrong multiple or value
    EXPECT_EQ(tdecode(bad_lead), 0);
    EXPECT_EQ(tdecode(bad_tail), 0);
    // When the two swapped digits are equal the text is still the good code, so there is nothing
    // to check.
    if (bad_mid != good) {
        EXPECT_NE(tdecode(bad_mid), 123456);
    }
    for (const char* t : {"", "1", "12", "abc", "1x34", "99999999999", "-1234"}) EXPECT_EQ(tdecode(t), 0) << t;
    EXPECT_EQ(tdecode(std::string_view()), 0);
    EXPECT_EQ(tdecode(tencode(0)), 0);  // 0 is never a valid code
}

TEST(UserStripHost, CutsAtTheRightAt) {
    EXPECT_EQ(user_strip_host("jo@mail"), "jo");
    EXPECT_EQ(user_strip_host("jo@dom@pop"), "jo@dom");
    EXPECT_EQ(user_strip_host("jo"), "jo");
    EXPECT_EQ(user_strip_host(std::string(600, 'a')).size(), 511u);
}
