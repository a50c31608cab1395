/*
 * Checks that an item id is read as a 32-bit decimal number, with 0 for text that is not one.
 */
#include "server/downloads.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

TEST(ParseItemId, DecimalThirtyTwoBitOrZero) {
    struct Case {
        std::string text;
        std::uint32_t id;
    };
    // One plus sign and leading zeros are accepted; 4294967296 gives 0 instead of wrapping round.
    const Case cases[] = {
        {"7", 7},          {"+7", 7},        {"0007", 7},       {"4294967295", 4294967295u},
        {"0", 0},          {"4294967296", 0}, {"-1", 0},         {"+", 0},
        {"++7", 0},        {"7a", 0},         {"abc", 0},        {"", 0},
        {"%37", 0},        {" 7", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_item_id(c.text), c.id) << c.text;
    }
}

}  // namespace
}  // namespace dropvane
