#include "lib/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

namespace {

// mktime works in the local zone; pin it so results are fixed.
class Dates : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz) saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

struct date_case {
    const char* text;
    std::time_t want;
};

TEST_F(Dates, ReadsTheUsualFormsAndDeviations) {
    const date_case cases[] = {
        // 1994-11-15 13:12:31 UTC, written in several ways
        {"Tue, 15 Nov 1994 08:12:31 -0500", 784905151},
        {"Tue,15 Nov 1994 08:12:31 -0500", 784905151},
        {"Tue 15 Nov 1994 08:12:31 -0500", 784905151},
        {"15 Nov 1994 08:12:31 -0500", 784905151},
        {"15 nov 1994 13:12:31 GMT", 784905151},
        {"15 NOV 1994 14:12:31 +0100", 784905151},
        {"15 Nov 1994 08:12:31 EST", 784905151},
        {"15 Nov 1994 09:12:31 EDT", 784905151},
        {"15 Nov 1994 15:12:31 cest", 784905151},
        {"15 Nov 1994 13:12:31 z", 784905151},
        {"15 Nov 1994 08:12:31 r", 784905151},       // military: five hours west
        {"15 Nov 1994 16:12:31 c", 784905151},       // three hours east
        {"15 Nov 1994 13:12:31 j", 784905151},       // tenth letter: 0
        {"15 Nov 1994 08:12:31 -05:00", 784905151},
        {"15\tNov\n1994  08:12:31   -0500", 784905151},
        // same instant with a two-digit year, no seconds, zone name
        {"Tue, 15 Nov 94 13:12 gmt", 784905120},
        {"Tue, 15 Nov 1994 08:12:00 -0500", 784905120},
        // numeric offset then a zone name in parentheses: the name adds 0
        {"15 Nov 1994 08:12:31 -0500 (EST)", 784905151},
        // two zone names in a row add up (-1h -1h)
        {"15 Nov 1994 15:12:31 CET MET", 784905151},
        // a third zone token is not read
        {"15 Nov 1994 15:12:31 CET MET CET", 784905151},
        // no zone at all: UTC
        {"15 Nov 1994 13:12:31", 784905151},
        // unknown zone: 0
        {"15 Nov 1994 13:12:31 XYZ", 784905151},
        // zone sum beyond 27 hours counts as 0
        {"15 Nov 1994 13:12:31 -1400 -1400", 784905151},
        {"15 Nov 1994 13:12:31 +1400 +1400", 784905151},
        // exactly 27 hours is still applied
        {"15 Nov 1994 16:12:31 -1400 -1300", 784905151 + 30 * 3600},
        // times without colons
        {"1 Jan 1999 00", 915148800},
        {"1 Jan 1999 0000", 915148800},
        {"1 Jan 1999 012", 915148800},             // three digits: hours from the first
        {"4 Mar 2001 0506", 983682360},
        {"4 Mar 01 05:06", 983682360},
        {"4 Mar 2001 5:6", 983682360},
        // years
        {"1 Jan 99 00:00", 915148800},
        {"1 Jan 1999 00:00", 915148800},
        {"29 Feb 2000 12:00", 951825600},
        {"29 Feb 00 12:00", 951825600},
        {"29 Feb x 12:00", 951825600},             // not a number: 2000
        // overflowing fields are normalised
        {"30 Feb 2000 12:00", 951825600 + 86400},
        {"28 Feb 2000 36:00", 951825600},
        {"1 Jan 1970 00:00 UT", 0},                // the epoch itself
    };
    for (const auto& c : cases) EXPECT_EQ(date_parse(c.text), c.want) << c.text;
}

TEST_F(Dates, UnreadableDatesGiveZero) {
    const char* cases[] = {
        "",
        "   ",
        "Tue,",
        "Tue, 15",
        "Tue, 15 Nov",
        "Tue, 15 Nov 1994",                        // no time
        "Tue, 15 Sept 1994 08:12:31 -0500",        // month names are three letters
        "Tue, 15 January 1994 08:12:31 -0500",
        "Tue, 0 Nov 1994 08:12:31",                // day 0
        "Tue, x Nov 1994 08:12:31",                // day not a number
        "15 Nov 1900 08:12:31",                    // year comes out as 0
        "15 Nov 1994 12345",                       // five-digit time
        "15 Nov 1994 1",                           // one-digit time
        "Tue,,15 Nov 1994 08:12:31",               // ",15" is not a number
        // numbers beyond the int range
        "99999999999 Nov 1994 08:12:31",
        "15 Nov 99999999999 08:12:31",
        "15 Nov -99999999999 08:12:31",
        "15 Nov 1994 99999999999:00",
        "15 Nov 1994 08:99999999999",
        "15 Nov 1994 08:12:99999999999",
        "15 Nov 1994 08:12 -99999999999:00",
        // fields that overflow int once the zone is added
        "15 Nov 1994 2147483647:00 -1200",
        "15 Nov 1994 00:2147483647 -0030",
        // the one instant whose conversion gives mktime's -1
        "31 Dec 1969 23:59:59",
        "Wed, 31 Dec 1969 23:59:59 +0000",
    };
    for (const char* c : cases) EXPECT_EQ(date_parse(c), 0) << c;
}

TEST_F(Dates, OnlyTheFirst199CharactersAreRead) {
    std::string pad(199 - std::string("15 Nov 1994 13:12:31").size(), ' ');
    // The zone lies just past the cut, so it is not read.
    EXPECT_EQ(date_parse("15 Nov 1994 13:12:31" + pad + "+0100"), 784905151);
    // A time that starts past the cut is missing.
    EXPECT_EQ(date_parse("15 Nov 1994" + std::string(200, ' ') + "13:12:31"), 0);
}

TEST(DateTokens, TimeTokens) {
    struct {
        const char* tok;
        bool ok;
        int h, m, s;
    } cases[] = {
        {"08:12:31", true, 8, 12, 31},
        {"08:12", true, 8, 12, 0},
        {"8:5:3", true, 8, 5, 3},
        {":", true, 0, 0, 0},
        {"ab:cd", true, 0, 0, 0},
        {"12", true, 12, 0, 0},
        {"123", true, 1, 0, 0},
        {"1234", true, 12, 34, 0},
        {"1", false, 0, 0, 0},
        {"12345", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"99999999999:00", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int h = 7, m = 7, s = 7;
        EXPECT_EQ(time_parse(c.tok, h, m, s), c.ok) << c.tok;
        if (c.ok) {
            EXPECT_EQ((std::tuple{h, m, s}), (std::tuple{c.h, c.m, c.s})) << c.tok;
        }
    }
    // A colon past the first 190 characters is not seen.
    int h, m, s;
    EXPECT_FALSE(time_parse(std::string(190, '1') + ":00", h, m, s));
}

TEST(DateTokens, ZoneTokens) {
    struct {
        const char* tok;
        long long west;
    } cases[] = {
        {"-0500", 5 * 3600},     {"+0100", -3600},      {"0500", 5 * 3600},
        {"+-0100", -3600},       {"+ 0100", -3600},     {" 0100", -3600},
        {"-05:30", 19800},       {"+0", 0},             {"-05000", 0},
        {"gmt", 0},              {"EST", 5 * 3600},     {"EDT", 4 * 3600},
        {"cest", -2 * 3600},     {"msd", -4 * 3600},    {"wadt", -9 * 3600},
        {"nzdt", -13 * 3600},    {"nst", 210 * 60},     {"cadt", -570 * 60 - 3600},
        {"kdt", -10 * 3600},     {"(EST)", 0},          {"", 0},
        {"+", 0},                {"a", -3600},          {"i", -9 * 3600},
        {"j", 0},                {"k", -10 * 3600},     {"m", -12 * 3600},
        {"n", 3600},             {"y", 12 * 3600},      {"Z", 0},
        {"1", 0},                {"-99999999999:00", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zone_parse(c.tok), c.west) << c.tok;
}

TEST(DateTokens, ZoneTable) {
    auto t = zone_table();
    ASSERT_EQ(t.size(), zone_table_rows);
    EXPECT_STREQ(t.front().name, "gmt");
    EXPECT_STREQ(t.back().name, "nzdt");
    for (const auto& z : t) EXPECT_EQ(zone_lookup(z.name), z.minutes_west * 60 - z.dst * 3600) << z.name;
    // Case is folded, only the first 30 characters count.
    EXPECT_EQ(zone_lookup("PsT"), 8 * 3600);
    EXPECT_EQ(zone_lookup("pst" + std::string(40, 'x')), 0);
}

TEST(DateTokens, MonthNames) {
    const char* names[] = {"jan", "FEB", "Mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "DeC"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(month_index(names[i]), i) << names[i];
    for (const char* bad : {"", "ja", "janu", "January", "Sept", "dec.", " jan"}) EXPECT_EQ(month_index(bad), -1) << bad;
}

}  // namespace
