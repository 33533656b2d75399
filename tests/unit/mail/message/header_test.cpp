/*
 * Checks the header helpers in one sequence of calls, where out carries its value from each step
 * to the next.
 */
#include "mail/message/header.h"

#include <gtest/gtest.h>

#include <string>

TEST(Header, CaptureAndContinuationHelpers) {
    std::string out = "old";
    EXPECT_EQ(hdr_capture("subject:", out, "SUBJECT: Mixed Case"), 1);
    EXPECT_EQ(out, "Mixed Case");
    EXPECT_EQ(hdr_field_append(out, " more"), 1);
    EXPECT_EQ(out, "Mixed Case more");
    EXPECT_EQ(hdr_capture("subject:", out, "Subject:"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(hdr_capture("subject:", out, "From: x"), 0);
    std::string field = "kept";
    // Unlike hdr_capture above, an empty value leaves the field alone.
    EXPECT_EQ(hdr_capture_dup("subject:", field, "Subject: "), 0);
    EXPECT_EQ(field, "kept");
    std::string f(500, 'a');
    // 500 + 11 reaches 511 exactly; one more byte is refused whole.
    EXPECT_EQ(hdr_field_append(f, std::string(11, 'b')), 1);
    EXPECT_EQ(hdr_field_append(f, "c"), 0);
    EXPECT_EQ(f.size(), 511u);
}
