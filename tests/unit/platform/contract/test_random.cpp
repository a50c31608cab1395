#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace dropvane::platform {
namespace {

TEST(Random, FillsEveryByteDifferentlyEachTime) {
    std::array<std::uint8_t, 4096> a{}, b{};
    fill_random(a);
    fill_random(b);
    EXPECT_NE(a, b);
    std::set<std::uint8_t> values(a.begin(), a.end());
    EXPECT_GT(values.size(), 200u);  // 4096 random bytes miss fewer than a handful of values
    fill_random(std::span<std::uint8_t>{});
}

}  // namespace
}  // namespace dropvane::platform
