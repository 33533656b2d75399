#include "web/core/cookies.h"

#include "lib/report.h"

#include <gtest/gtest.h>

#include <string>

TEST(GetCookie, FindsValuesAndRefusesLongOnes) {
    report_reset();
    EXPECT_EQ(get_cookie("utok", "utok=jo_abc; utokc=17"), "jo_abc");
    EXPECT_EQ(get_cookie("utokc", "utok=jo_abc; utokc=17"), "17");
    EXPECT_EQ(get_cookie("brsid", "utok=jo_abc; utokc=17"), "");
    EXPECT_EQ(get_cookie("utok", ""), "");
    EXPECT_EQ(get_cookie("utokc", ""), "");
    EXPECT_EQ(get_cookie("a", "a=" + std::string(99, 'v')), std::string(99, 'v'));
    EXPECT_EQ(get_cookie("a", "a=" + std::string(100, 'v') + ";b=1"), "");
    // No cookie value is ever logged.
    for (const std::string& line : report_captured_debug()) EXPECT_EQ(line.find("jo_abc"), std::string::npos);
}
