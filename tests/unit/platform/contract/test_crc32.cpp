/*
 * Checks CRC-32 against the standard check value for "123456789", whole and in two chained calls.
 */
#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string_view>

namespace dropvane::platform {
namespace {

TEST(Crc32, MatchesTheCheckValueWholeAndSplitAtEveryByte) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(crc32(0, text.data(), text.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(0, nullptr, 0), 0u);
    // Splits 0 and 9 leave one part empty, which must not change the running value.
    for (std::size_t split = 0; split <= text.size(); ++split) {
        std::uint32_t crc = crc32(0, text.data(), split);
        EXPECT_EQ(crc32(crc, text.data() + split, text.size() - split), 0xCBF43926u) << split;
    }
}

}  // namespace
}  // namespace dropvane::platform
