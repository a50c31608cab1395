#include "util/text.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

TEST(Text, ReplacesEachInvalidSequenceOnce) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"Vi\xE1\xBB\x87t", "Vi\xE1\xBB\x87t"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE1\x80", "\xEF\xBF\xBD"},                    // truncated sequence: one replacement
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.input;
        // Repair must leave valid text untouched and change invalid text, so comparing input with
        // expected also gives the validity answer.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
    }
}

TEST(Text, TrimsUnicodeSpaceButNotByteOrderMark) {
    EXPECT_EQ(trim_unicode_space(" \t\r\nabc\n"), "abc");
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80" "abc" "\xC2\xA0"), "abc");  // ideographic space, no-break space
    // The mark EF BB BF is U+FEFF, which is not white space, so it has to survive.
    EXPECT_EQ(trim_unicode_space("\xEF\xBB\xBF" "abc"), "\xEF\xBB\xBF" "abc");
    EXPECT_EQ(trim_unicode_space("   "), "");
}

// The edges of each range, and neighbours that show: spaces, an emoji's variation selector.
TEST(Text, InvisibleControlsAreTheDirectionAndZeroWidthCharacters) {
    const std::pair<char32_t, bool> cases[] = {
        {U'a', false},   {0x061B, false}, {0x061C, true},  {0x061D, false}, {0x200A, false}, {0x200B, true},
        {0x200D, true},  {0x200F, true},  {0x2010, false}, {0x2029, false}, {0x202A, true},  {0x202E, true},
        {0x202F, false}, {0x205F, false}, {0x2060, true},  {0x2066, true},  {0x2069, true},  {0x206F, true},
        {0x2070, false}, {0xFE0F, false}, {0xFEFE, false}, {0xFEFF, true},  {0x00AD, false},
    };
    for (const auto& [c, invisible] : cases)
        EXPECT_EQ(is_invisible_control(c), invisible) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace dropvane
