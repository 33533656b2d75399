/*
 * Checks how decimal text turns into numbers, and what the readers do with text that is empty,
 * followed by other characters or out of range. One table runs each text through several readers,
 * so their different answers to the same overflow stand in one row. The other tests cover the
 * edges of the long range, views that end before the digits do, and the strict reader. The
 * expected values need a 64-bit long and a 32-bit int.
 */
#include "lib/decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

// Every reader of a number shares the atoi rule; only what a number beyond
// the range becomes differs, and each function names its choice.
TEST(Decimal, AtoiRuleAndEachOverflowChoice) {
    // The wrapped column keeps the low 32 bits of the long value: 4294967297 is 2^32 + 1 and gives
    // 1. Beyond the long range that value has already stopped at its limit, so LONG_MAX gives -1
    // and LONG_MIN gives 0. The used column counts leading white space and the sign too, and stays
    // 0 when no digit is found.
    struct row {
        const char* text;
        long as_long;
        int clamped;
        int wrapped;
        bool fits_int;
        std::size_t used;
    } rows[] = {
        {"", 0, 0, 0, true, 0},
        {"x12", 0, 0, 0, true, 0},
        {"-", 0, 0, 0, true, 0},
        {"+ 5", 0, 0, 0, true, 0},       // the sign must touch the digits
        {"42", 42, 42, 42, true, 2},
        {" \t\n\v\f\r42x", 42, 42, 42, true, 8},
        {"+7", 7, 7, 7, true, 2},
        {"-5 apples", -5, -5, -5, true, 2},
        {"007", 7, 7, 7, true, 3},
        {"12.9", 12, 12, 12, true, 2},
        {"2147483647", INT_MAX, INT_MAX, INT_MAX, true, 10},
        {"-2147483648", INT_MIN, INT_MIN, INT_MIN, true, 11},
        {"2147483648", 2147483648L, INT_MAX, INT_MIN, false, 10},
        {"4294967297", 4294967297L, INT_MAX, 1, false, 10},
        {"-2147483649", -2147483649L, INT_MIN, INT_MAX, false, 11},
        {"9223372036854775807", LONG_MAX, INT_MAX, -1, false, 19},
        {"9223372036854775808", LONG_MAX, INT_MAX, -1, false, 19},
        {"-9223372036854775808", LONG_MIN, INT_MIN, 0, false, 20},
        {"99999999999999999999999", LONG_MAX, INT_MAX, -1, false, 23},
        {"-99999999999999999999999", LONG_MIN, INT_MIN, 0, false, 24},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(dec_long(r.text), r.as_long);
        EXPECT_EQ(dec_int(r.text), r.clamped);
        EXPECT_EQ(dec_int_wrapped(r.text), r.wrapped);
        // Only the range empties this result; text without digits still holds 0.
        const std::optional<int> checked = dec_int_checked(r.text);
        EXPECT_EQ(checked.has_value(), r.fits_int);
        if (checked) {
            EXPECT_EQ(*checked, r.clamped);
        }
        EXPECT_EQ(dec_scan(r.text).used, r.used);
    }
}

TEST(Decimal, ScanMarksOverflowAndStopsAtTheEndOfAView) {
    EXPECT_FALSE(dec_scan("9223372036854775807").overflow);
    EXPECT_TRUE(dec_scan("9223372036854775808").overflow);
    EXPECT_FALSE(dec_scan("-9223372036854775808").overflow);
    EXPECT_TRUE(dec_scan("-9223372036854775809").overflow);
    // A view is not a C text: the digits after its end do not count.
    const std::string text = "12345";
    EXPECT_EQ(dec_long(std::string_view(text).substr(0, 3)), 123);
    EXPECT_EQ(dec_long(std::string_view("7\0" "9", 3)), 7);
}

TEST(Decimal, WholeTextAllowsNothingAroundTheDigits) {
    struct row {
        const char* text;
        std::optional<int> value;
    } rows[] = {
        {"0", 0},          {"-12", -12},      {"2147483647", INT_MAX}, {"", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+1", std::nullopt}, {"1x", std::nullopt},
        {"-", std::nullopt}, {"2147483648", std::nullopt},
    };
    // Unlike with dec_int_checked, empty text gives no value here, and of the signs only minus is
    // taken.
    for (const row& r : rows) EXPECT_EQ(dec_int_whole(r.text), r.value) << r.text;
}
