/*
 * Checks the small parsers and encoders behind a download: the Range header, the item id and the
 * Content-Disposition header. They are called directly with text and, for ranges, a file size, so
 * no server or file is needed. Each table pairs an input with its exact result, and the input is
 * printed when a case fails.
 */
#include "server/downloads.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace dropvane {
namespace {

using Kind = RangeRequest::Kind;

// Both ends of a range are inclusive, so the last valid position is 99. "-30" means the last
// thirty bytes, 100 - 30 = 70 up to 99; "-500" asks for more than there is and gets the whole file
// as a range. An end past the file is cut to 99, but a start past it cannot be satisfied.
TEST(ParseRange, OnAHundredByteFile) {
    struct Case {
        std::string value;
        RangeRequest expected;
    };
    const RangeRequest unsatisfiable{Kind::unsatisfiable};
    const Case cases[] = {
        {"bytes=0-0", {Kind::range, 0, 0}},
        {"bytes=10-999999", {Kind::range, 10, 99}},
        {"bytes=-500", {Kind::range, 0, 99}},
        {"bytes=-30", {Kind::range, 70, 99}},
        {"bytes=99-", {Kind::range, 99, 99}},
        {"bytes=100-", unsatisfiable},
        {"bytes=-0", unsatisfiable},
        {"bytes=50-40", unsatisfiable},
        {"bytes=a-b", unsatisfiable},
        {"bytes=-", unsatisfiable},
        {"bytes=5", unsatisfiable},                        // no dash
        {"bytes=", unsatisfiable},
        {"bytes=0-9,20-29", {Kind::range, 0, 9}},          // only the first range counts
        {"bytes=,0-9", unsatisfiable},
        {" \tbytes= 5-9 \xC2\xA0", {Kind::range, 5, 9}},   // Unicode white space trimmed
        {"bytes=5 -9", unsatisfiable},                     // the numbers themselves are not trimmed
        {"bytes=+5-+9", {Kind::range, 5, 9}},
        {"bytes=0005-0009", {Kind::range, 5, 9}},
        {"bytes=-5-9", unsatisfiable},
        {"bytes=0-18446744073709551615", {Kind::range, 0, 99}},
        {"bytes=0-18446744073709551616", unsatisfiable},   // above 64 bits
        {"Bytes=0-9", {Kind::whole}},                      // another unit: ignored
        {"items=0-9", {Kind::whole}},
        {"", {Kind::whole}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_range(c.value, 100), c.expected) << c.value;
    }
}

// Without a byte 0 even "0-" has nothing to give, while an unknown unit is still ignored.
TEST(ParseRange, EmptyFileHasNoSatisfiableRange) {
    EXPECT_EQ(parse_range("bytes=0-", 0).kind, Kind::unsatisfiable);
    EXPECT_EQ(parse_range("bytes=-1", 0).kind, Kind::unsatisfiable);
    EXPECT_EQ(parse_range("bytes=0", 0).kind, Kind::unsatisfiable);
    EXPECT_EQ(parse_range("other", 0).kind, Kind::whole);
}

// Zero doubles as the answer for unreadable text, so it cannot name an item. 4294967295 is the
// largest 32-bit value, and one more gives 0 instead of wrapping round.
TEST(ParseItemId, DecimalThirtyTwoBitOrZero) {
    struct Case {
        std::string text;
        std::uint32_t id;
    };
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

// The fallback puts one "_" for a whole character, the encoded form one %XX for each byte.
TEST(ContentDisposition, FallbackAndEncodedNames) {
    struct Case {
        std::string name, fallback, encoded;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf", "report.pdf"},
        {"a b.txt", "a b.txt", "a%20b.txt"},
        {"Vi\xE1\xBB\x87t.txt", "Vi_t.txt", "Vi%E1%BB%87t.txt"},          // one "_" per character
        {"caf\xC3\xA9", "caf_", "caf%C3%A9"},
        {"say \"hi\"\\.txt", "say _hi__.txt", "say%20%22hi%22%5C.txt"},
        {"tab\there\x7F", "tab_here_", "tab%09here%7F"},
        {"-._~!*'();", "-._~!*'();", "-._~%21%2A%27%28%29%3B"},
        {"\xF0\x9F\x93\xB7.jpg", "_.jpg", "%F0%9F%93%B7.jpg"},             // four bytes, one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_fallback_name(c.name), c.fallback) << c.name;
        EXPECT_EQ(percent_encode(c.name), c.encoded) << c.name;
    }
    // The fallback is quoted and keeps its space; the encoded name needs %20.
    EXPECT_EQ(content_disposition("caf\xC3\xA9 1.txt"),
              "attachment; filename=\"caf_ 1.txt\"; filename*=UTF-8''caf%C3%A9%201.txt");
}

}  // namespace
}  // namespace dropvane
