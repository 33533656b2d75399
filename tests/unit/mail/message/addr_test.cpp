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

// Where an address text with a comment inside a comment splits, under the
// separators and the comment rule of each caller: the address lists
// (addr_list_clean), the RCPT addresses (recipient_addresses) and the items
// that fix_local completes.
TEST(AddrTokenizer, CommentRulesOfEachCaller) {
    struct row {
        const char* caller;
        std::string_view text;
        std::string_view separators;
        comment_rule rule;
        std::vector<std::string> tokens;
    };
    const std::string_view nested_text = "a (b (c) d), e";
    const std::string_view comma_inside = "a (b (c), d), e";
    const std::vector<row> rows = {
        {"address lists", nested_text, ", <>", comment_rule::nested, {"a", "(b (c) d)", "e"}},
        {"RCPT addresses", nested_text, ", <>\t\r\n", comment_rule::first_close, {"a", "(b (c)", "d)", "e"}},
        {"fix_local items", nested_text, ",>", comment_rule::first_close, {"a (b (c) d)", " e"}},
        {"fix_local items", comma_inside, ",>", comment_rule::first_close, {"a (b (c)", " d)", " e"}},
        {"nested, commas only", comma_inside, ",>", comment_rule::nested, {"a (b (c), d)", " e"}},
        // Quotes hide parentheses and separators from both rules.
        {"address lists", "\"x (y\" z, w)", ", ", comment_rule::nested, {"\"x (y\"", "z", "w)"}},
        {"RCPT addresses", "\"x (y\" z, w)", ", ", comment_rule::first_close, {"\"x (y\"", "z", "w)"}},
        // A ')' with no comment open ends nothing under either rule.
        {"address lists", "a) b", " ", comment_rule::nested, {"a)", "b"}},
        {"RCPT addresses", "a) (b c", " ", comment_rule::first_close, {"a)", "(b c"}},
    };
    for (const row& r : rows) {
        addr_tokenizer t(r.text, r.separators, r.rule);
        std::vector<std::string> got;
        while (auto tok = t.next()) got.emplace_back(*tok);
        EXPECT_EQ(got, r.tokens) << r.caller << ": " << r.text;
    }
    // The item ends themselves, as fix_local walks them (an empty item included).
    EXPECT_EQ(addr_item_end(nested_text, 0, ",>", comment_rule::first_close), 11u);
    EXPECT_EQ(addr_item_end(",,x", 1, ",>", comment_rule::first_close), 1u);
    EXPECT_EQ(addr_item_end("(a, b", 0, ",", comment_rule::nested), 5u);
}
