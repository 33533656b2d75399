#include "mail/message/addr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AddrExtract, BareAddressOfCommonForms) {
    struct row {
        std::optional<std::string> in;
        std::optional<std::string> out;
    };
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
