/*
 * Pins the exact text that the header formatting functions return for priorities, address names,
 * dates, times and sizes. Most tests walk a table of inputs and wanted results, and stream the
 * input into the failure message so that the broken row can be found. Only date_vars also fills a
 * caller's date_parts, so its tests check both the returned text and the fields left behind.
 */
#include "mail/message/item_format.h"

#include <gtest/gtest.h>

#include <string>

// The whole leading number decides, with or without a label after it: "2 (High)" is High, but "12"
// is not taken for 1 and comes back unchanged, as 3 does.
TEST(PriorityText, NumbersWordsAndEmpty) {
    struct row {
        const char* in;
        const char* out;
    } rows[] = {
        {"1", "High"}, {"2 (High)", "High"}, {" 1 (Highest)", "High"}, {"4", "Low"}, {"5 (Lowest)", "Low"},
        {"3", "3"}, {"3 (Normal)", "3 (Normal)"}, {"", "Normal"}, {"URGENT", "High"}, {"non-Urgent", "High"},
        {"Bulk", "Bulk"}, {"12", "12"},
    };
    for (const auto& r : rows) EXPECT_EQ(priority_text(r.in), r.out) << r.in;
    // Unrecognised text is passed through, but cut to priority_copy_max.
    EXPECT_EQ(priority_text(std::string(600, 'x')).size(), priority_copy_max);
}

// A quoted or parenthesised name wins over the address. Empty quotes are passed over, so the text
// after them or the address is used. An unquoted name keeps its blank before the bracket, and an
// unclosed delimiter returns the whole input.
TEST(AddrDisplayName, Forms) {
    struct row {
        const char* in;
        const char* out;
    } rows[] = {
        {"\"Ann Smith\" <ann@example.org>", "Ann Smith"},
        {"ann@example.org (Ann Smith)", "Ann Smith"},
        {"Ann Smith <ann@example.org>", "Ann Smith "},
        {"<ann@example.org>", "ann@example.org"},
        {"  ann@example.org  trailing", "ann@example.org"},
        {"\"\" <ann@example.org>", "ann@example.org"},
        {"\"\" Bob <bob@x>", "Bob "},
        {"(unclosed comment", "(unclosed comment"},
        {"\"unclosed quote", "\"unclosed quote"},
        {"<no-close", "<no-close"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(addr_display_name(r.in), r.out) << r.in;
}

TEST(DateShort, DayMonthYear) {
    EXPECT_EQ(date_short("Tue, 12 Jan 1999 13:04:05 +0000"), "12 Jan 1999");
    EXPECT_EQ(date_short("12 Jan 1999 13:04:05"), "12 Jan 1999");
    EXPECT_EQ(date_short("12 Jan"), "12 Jan");
    EXPECT_EQ(date_short(""), "");
}

// Three letters are enough and case is ignored; 0 means that no month was recognised.
TEST(MonthNumber, NamesAnyCase) {
    EXPECT_EQ(month_number("Jan"), 1);
    EXPECT_EQ(month_number("DECEMBER"), 12);
    EXPECT_EQ(month_number("sep 1999"), 9);
    EXPECT_EQ(month_number("xyz"), 0);
    EXPECT_EQ(month_number(""), 0);
}

TEST(DateVars, FormatsAndParts) {
    const char* d = "Tue, 12 Jan 1999 13:04:05 +0100";
    date_parts p;
    EXPECT_EQ(date_vars(d, "dmy", p), "12/1/99");
    EXPECT_TRUE(p.set);
    EXPECT_EQ(p.day, 12);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.month_name, "jan");
    // 1999 is shortened to 99 in both text and field, while 2001 below stays whole.
    EXPECT_EQ(p.year, 99);
    EXPECT_EQ(date_vars(d, "ymd", p), "99/1/12");
    EXPECT_EQ(date_vars(d, "mdy", p), "1/12/99");
    // An empty order gives the same result as "mdy".
    EXPECT_EQ(date_vars(d, "", p), "1/12/99");
    EXPECT_EQ(date_vars("1 Mar 2001 00:00", "dmy", p), "1/3/2001");
    EXPECT_EQ(p.year, 2001);
}

// An unknown month name still counts as a complete date: "12 Foo 1999" gives month 0, an empty
// name and "0/12/99".
TEST(DateVars, IncompleteDatesSetNoParts) {
    struct row {
        const char* in;
        const char* out;
        bool set;
        int month;
    } rows[] = {
        {"Tue, 12", "12", false, 0},
        {"12 Jan", "12 Jan", false, 0},
        {"12/01/1999 10:00", "12", false, 0},
        {"12 Foo 1999", "0/12/99", true, 0},
        {"", "", false, 0},
    };
    for (const auto& r : rows) {
        date_parts p;
        // Starts as true so that a false afterwards proves date_vars cleared it.
        p.set = true;
        EXPECT_EQ(date_vars(r.in, "", p), r.out) << r.in;
        EXPECT_EQ(p.set, r.set) << r.in;
        EXPECT_EQ(p.month, r.month) << r.in;
        if (r.set) {
            EXPECT_EQ(p.month_name, "");
        }
    }
}

// The clock is shown as written, with no zone conversion: 13:04:05 +0100 stays 13:04:05. Text
// without a time gives empty strings.
TEST(Times, TwelveAndTwentyFourHour) {
    struct row {
        const char* in;
        const char* h12;
        const char* h24;
        const char* hm;
    } rows[] = {
        {"Tue, 12 Jan 1999 13:04:05 +0100", "1:04:05 pm", "13:04:05", "13:04"},
        {"Tue, 12 Jan 1999 09:30:00 GMT", "9:30:00 am", "9:30:00", "9:30"},
        {"12 Jan 1999 9:05:01 GMT", "9:05:01 am", "9:05:01", "9:05"},
        {"12 Jan 1999 12:00:00", "12:00:00 pm", "12:00:00", "12:00"},
        {"00:15:00", "0:15:00 am", "0:15:00", "0:15"},
        {"12 Jan 1999 13:04 GMT", "1:04 pm", "13:04", "13:04"},
        {"no time here", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(time_12h(r.in), r.h12) << r.in;
        EXPECT_EQ(time_24h(r.in), r.h24) << r.in;
        EXPECT_EQ(time_hm(r.in), r.hm) << r.in;
    }
}

TEST(SizeText, OneUnitForPeople) {
    // From 1000 KB the next unit takes over: 1000 / 1024 is 0.98, shown as "1 MB". TB is the
    // largest unit, hence 5120 TB.
    const std::pair<unsigned long long, const char*> rows[] = {
        {0, "0 bytes"},         {1, "1 byte"},         {360, "360 bytes"},     {1023, "1023 bytes"},
        {1024, "1 KB"},         {1536, "1.5 KB"},      {10 * 1024, "10 KB"},   {999 * 1024, "999 KB"},   {1000 * 1024, "1 MB"},
        {1023 * 1024, "1 MB"},  {1468006, "1.4 MB"},   {3ull << 30, "3 GB"},   {5ull << 40, "5 TB"},
        {5ull << 50, "5120 TB"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(size_text(in), want) << in;
}
