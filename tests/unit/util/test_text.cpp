/*
 * Checks that UTF-8 repair puts U+FFFD in place of malformed bytes and that trimming takes Unicode
 * white space off both ends.
 */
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

}  // namespace
}  // namespace dropvane
