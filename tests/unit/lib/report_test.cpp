/*
 * Checks that the reporting interface, whose sinks and captured texts are shared by the whole
 * process, falls back to capturing defaults after report_reset and lets report_install swap in
 * single hooks, which is why each test begins with a reset.
 */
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
    // Only the error sink is set, so the debug text below must still reach the default capture.
    // The sink refers to the local got, so the closing reset must drop it.
    report_install(s);
    report_errorf("%s-%d", "x", 1);
    EXPECT_EQ(got, "x-1");
    report_debug("kept");
    EXPECT_EQ(report_captured_debug().back(), "kept");
    report_reset();
}

TEST(Report, RequestHooksHaveTestDefaultsAndCanBeReplaced) {
    report_reset();
    report_pending_error("E27: x\n");
    ASSERT_EQ(report_captured_pending().size(), 1u);
    EXPECT_EQ(report_captured_pending()[0], "E27: x\n");
    EXPECT_EQ(report_setting(setting::pop_timeout), "");
    report_send_header();  // does nothing by default

    int headers = 0;
    report_sinks s;
    s.send_header = [&] { ++headers; };
    s.setting = [](setting key) {
        const std::string_view n = setting_name(key);
        return n == "pop_timeout" ? std::string("5") : std::string();
    };
    report_install(s);
    report_send_header();
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(report_setting(setting::pop_timeout), "5");
    report_reset();
    EXPECT_TRUE(report_captured_pending().empty());
}
