/*
 * Checks three ways of getting bare addresses out of header text: addr_extract for a single one,
 * addr_list_clean for a whole list, and addr_list_others for a list without the user's own
 * address. Tables pair each input with its result, and a long generated list checks that nothing
 * is cut.
 */
#include "mail/message/addr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AddrExtract, BareAddressOfCommonForms) {
    struct row {
        std::optional<std::string> in;
        std::optional<std::string> out;
    };
    // A blank in front of the whole text is dropped, but one left after a leading comment stays,
    // as in " jo@mail".
    const std::vector<row> rows = {
        {std::nullopt, std::nullopt},
        {"no address", std::nullopt},
        {"Jo Smith <jo@mail>", "jo@mail"},
        {"  jo@mail", "jo@mail"},
        {"a <b> <jo@mail>", "jo@mail"},
        {"<jo@mail", "jo@mail"},
        {"jo@mail (Jo Smith)", "jo@mail"},
        {"(Jo) jo@mail", " jo@mail"},
        {"(jo@mail)", "(jo@mail)"},
        {"jo@mail", "jo@mail"},
    };
    for (const row& r : rows) {
        std::optional<std::string_view> in;
        if (r.in) in = *r.in;
        EXPECT_EQ(addr_extract(in), r.out) << (r.in ? *r.in : "<none>");
    }
}

TEST(AddressLists, OthersAndClean) {
    struct row {
        // Without any address, others is empty while clean gives the text back unchanged.
        std::string list, own, others, clean;
    } rows[] = {
        {"Me <me@x.example>, Amy <amy@y.example>", "me@x.example", "amy@y.example", "me@x.example,amy@y.example"},
        // a comma inside a quoted name does not split; a comment keeps its text out
        {"\"Smith, Jo\" <jo@y.example>, me@x.example (me)", "me@x.example", "jo@y.example",
         "jo@y.example,me@x.example"},
        // the own-address test is exact: another letter case stays
        {"ME@x.example, b@z.example", "me@x.example", "ME@x.example,b@z.example", "ME@x.example,b@z.example"},
        {"plain words", "me@x.example", "", "plain words"},
        {"", "me@x.example", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(addr_list_others(r.list, r.own), r.others) << r.list;
        EXPECT_EQ(addr_list_clean(r.list), r.clean) << r.list;
    }
}

TEST(AddressLists, LongListsKeepEveryAddressWhole) {
    std::string list, want;
    for (int i = 0; i < 200; ++i) {
        // Each address has 32 to 34 characters, so the expected list comes to 6,889 with its
        // commas.
        const std::string a = "person" + std::to_string(i) + "@long-domain-name.example";
        list += (i ? ", " : "") + ("Person " + std::to_string(i) + " <" + a + ">");
        want += (i ? "," : "") + a;
    }
    EXPECT_EQ(addr_list_others(list, "me@x.example"), want);
    EXPECT_EQ(addr_list_clean(list), want);
}
