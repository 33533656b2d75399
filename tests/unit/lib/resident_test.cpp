#include "lib/resident.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Freed heap memory that cannot shrink the heap's top (a block still in use
// lies above it) stays resident until it is released; the code pages that
// are dropped come back on use, so the program goes on as before.
TEST(Resident, FreedHeapGoesBackAndTheProgramGoesOn) {
    constexpr int blocks = 40000;
    constexpr std::size_t block_bytes = 256;
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(blocks);
    for (int i = 0; i < blocks; ++i) {
        held.emplace_back(new char[block_bytes]);
        std::memset(held.back().get(), 1, block_bytes);
    }
    auto fence = std::make_unique<char[]>(block_bytes);
    held.clear();
    const long before = resident_kbytes();
    ASSERT_GT(before, 0);
    resident_release();
    const long after = resident_kbytes();
    ASSERT_GT(after, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // About 10 MB were freed; at least half of it leaves.
    EXPECT_LT(after, before - 5000) << "before " << before << " kB, after " << after << " kB";
#endif
    EXPECT_EQ(std::to_string(blocks), "40000");
    fence[0] = 2;
    EXPECT_EQ(fence[0], 2);
}
