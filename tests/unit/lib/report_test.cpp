#include "lib/report.h"

#include <gtest/gtest.h>

TEST(Report, DefaultsCaptureDebugAndKnowNoLogWords) {
    report_reset();
    report_debugf("line %d", 7);
    ASSERT_EQ(report_captured_debug().size(), 1u);
    EXPECT_EQ(report_captured_debug()[0], "line 7");
    EXPECT_FALSE(report_log_word("base64"));
}

TEST(Report, InstalledSinksReplaceOnlyWhatIsGiven) {
    report_reset();
    std::string got;
    report_sinks s;
    s.error = [&](const std::string& t) { got = t; };
    report_install(s);
    report_errorf("%s-%d", "x", 1);
    EXPECT_EQ(got, "x-1");
    report_debug("kept");
    EXPECT_EQ(report_captured_debug().back(), "kept");
    report_reset();
}
