/*
 * Checks get_cookie, which takes a wanted name and the text of a Cookie header and returns the
 * value, or an empty string when there is none to give. The calls need no request context. The
 * first test calls report_reset before its lookups and scans the captured debug lines after them,
 * so the order matters there.
 */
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
    // The limit is inclusive: a value of exactly k_cookie_value_max characters comes back whole,
    // and one character more gives an empty string, not a shortened value.
    const std::string longest(k_cookie_value_max, 'v');
    EXPECT_EQ(get_cookie("a", "a=" + longest), longest);
    EXPECT_EQ(get_cookie("a", "a=" + longest + "v;b=1"), "");
    // No cookie value is ever logged.
    for (const std::string& line : report_captured_debug()) EXPECT_EQ(line.find("jo_abc"), std::string::npos);
}

// Names are compared whole: a cookie whose name ends or begins with the
// wanted name, or holds it in its value, is not it.
TEST(GetCookie, NamesMatchExactly) {
    struct {
        const char* name;
        const char* header;
        const char* expect;
    } cases[] = {
        {"utok", "autok=theirs; utok=mine", "mine"},
        {"utok", "utokc=17; utok=mine", "mine"},
        {"utok", "utokc=17", ""},
        {"utok", "x=utok=evil; utok=mine", "mine"},
        {"utok", "pref=a;utok=mine;utokc=1", "mine"},
        {"utok", "  utok = mine  ;b=2", "mine"},
        {"utok", "\tutok=mine", "mine"},
        {"utok", "utok", ""},
        {"utok", "utok=", ""},
        {"brsid", "brsidx=1; xbrsid=2; brsid=jo", "jo"},
        {"brssig", "brsid=jo; brssig=ab12", "ab12"},
        {"utok", "utok=first; utok=second", "first"},
        {"utok", ";;utok=mine;", "mine"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_cookie(c.name, c.header), c.expect) << c.header;
}
