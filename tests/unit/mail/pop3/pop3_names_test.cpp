/*
 * Runs user_dirname_sanitize over a table: bytes outside the allowed set become one underscore
 * apiece, and three separate switches let dot, dash and slash through. Space, tab, backslash, byte
 * 0xe9 and line feed are replaced even with all three on.
 */
#include "mail/pop3/pop3_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(UserDirnameSanitize, KeepsOnlyAllowedBytes) {
    struct row {
        std::string in;
        dirname_allow allow;
        std::string out;
    };
    const std::vector<row> rows = {
        {"jo@mail%x", {}, "jo@mail%x"},
        {"a.b-c/d", {}, "a_b_c_d"},
        {"a.b-c/d", {true, false, false}, "a.b_c_d"},
        {"a.b-c/d", {false, true, false}, "a_b-c_d"},
        {"a.b-c/d", {false, false, true}, "a_b_c/d"},
        {"x y\t\\\xe9\n", {true, true, true}, "x_y____"},
    };
    for (const row& r : rows) {
        std::string t = r.in;
        EXPECT_EQ(user_dirname_sanitize(t, r.allow), r.out) << r.in;
    }
}

