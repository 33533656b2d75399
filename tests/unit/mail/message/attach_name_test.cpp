/*
 * Checks attach_name_safe by pairs: unwanted characters are dropped, an empty name or one of dots
 * becomes "attach", one left without characters comes out empty, and 600 characters are cut to
 * 511.
 */
#include "mail/message/attach_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(AttachName, KeepsOnlySafeCharacters) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"report.pdf", "report.pdf"}, {"my file (1).txt", "myfile1.txt"}, {"", "attach"},
        {"\xe9\xe8 ()", ""},          {"..", "attach"},                   {"./.", "attach"},
        {"../etc/passwd", "..etcpasswd"}};
    for (const auto& [in, want] : names) EXPECT_EQ(attach_name_safe(in), want) << in;
    EXPECT_EQ(attach_name_safe(std::string(600, 'a')).size(), 511u);
}
