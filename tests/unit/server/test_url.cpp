/*
 * Checks the URL helpers on literal inputs: url_decode for escapes, parse_query for key and value
 * pairs, split_segments for path pieces.
 */
#include "server/url.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

TEST(UrlDecode, DecodesValidEscapesOnly) {
    struct Case {
        const char* input;
        bool plus_means_space;
        std::string expected;
    };
    // A % that begins no valid escape stays as it is, and reading resumes at the next character:
    // "%%41" gives "%A".
    const Case cases[] = {
        {"%41%2x%4", true, "A%2x%4"},
        {"a+b", true, "a b"},
        {"a+b", false, "a+b"},
        {"%e1%BA%A1", false, "\xE1\xBA\xA1"},  // either letter case
        {"%", false, "%"},
        {"%4", false, "%4"},
        {"x%41", false, "xA"},                 // an escape ending the text
        {"%ff", false, "\xEF\xBF\xBD"},        // invalid UTF-8 becomes U+FFFD
        {"%00", false, std::string(1, '\0')},
        {"%%41", false, "%A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_decode(c.input, c.plus_means_space), c.expected) << c.input;
    }
}

TEST(ParseQuery, LaterPiecesWinAndEmptyKeysAreDropped) {
    EXPECT_EQ(parse_query("a=1&&=2&b&a=3"), (Query{{"a", "3"}, {"b", ""}}));
    EXPECT_EQ(parse_query(""), Query{});
    // The first = splits; later ones belong to the value.
    EXPECT_EQ(parse_query("k=a=b"), (Query{{"k", "a=b"}}));
    // Decoding follows the split, so %26 yields an & inside the value instead of starting a new
    // pair.
    EXPECT_EQ(parse_query("n%61me=x+y%26"), (Query{{"name", "x y&"}}));
    EXPECT_EQ(parse_query("%3D=1"), (Query{{"=", "1"}}));  // the key is tested before decoding
}

TEST(SplitSegments, DropsEmptyPiecesAndKeepsEscapes) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_segments("/"), V{});
    EXPECT_EQ(split_segments(""), V{});
    EXPECT_EQ(split_segments("//tok//f/3/"), (V{"tok", "f", "3"}));
    // Still encoded, %2F cannot be taken for a separator.
    EXPECT_EQ(split_segments("/a%2Fb/c"), (V{"a%2Fb", "c"}));
}

}  // namespace
}  // namespace dropvane
