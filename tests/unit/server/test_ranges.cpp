/*
 * Checks how a Range header is read against a file's size. parse_range gives one of three answers:
 * a range with both ends included, unsatisfiable, or the whole file when the header is empty or
 * names another unit. asks_from_position_on looks at the header alone and tells whether its first
 * range has a start and an open end.
 */
#include "server/ranges.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

using Kind = RangeRequest::Kind;

TEST(ParseRange, OnAHundredByteFile) {
    struct Case {
        std::string value;
        RangeRequest expected;
    };
    const RangeRequest unsatisfiable{Kind::unsatisfiable};
    // An end past the file is cut to its last byte, 99. A value without a start counts from the
    // end: "-30" gives 100 - 30 = 70 to 99, and "-500" the whole file as a range.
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
        {"bytes=5", unsatisfiable},  // no dash
        {"bytes=", unsatisfiable},
        {"bytes=0-9,20-29", {Kind::range, 0, 9}},  // only the first range counts
        {"bytes=,0-9", unsatisfiable},
        {" \tbytes= 5-9 \xC2\xA0", {Kind::range, 5, 9}},  // Unicode white space trimmed
        {"bytes=5 -9", unsatisfiable},                    // the numbers themselves are not trimmed
        {"bytes=+5-+9", {Kind::range, 5, 9}},
        {"bytes=0005-0009", {Kind::range, 5, 9}},
        {"bytes=-5-9", unsatisfiable},
        {"bytes=0-18446744073709551615", {Kind::range, 0, 99}},
        {"bytes=0-18446744073709551616", unsatisfiable},  // above 64 bits
        {"Bytes=0-9", {Kind::whole}},                     // another unit: ignored
        {"items=0-9", {Kind::whole}},
        {"", {Kind::whole}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_range(c.value, 100), c.expected) << c.value;
    }
}

TEST(ParseRange, AsksFromAPositionOnOnlyWithAnOpenEnd) {
    // In "bytes=7-,0-1" the first range decides here too.
    for (std::string_view value : {"bytes=100-", " bytes=0-", "bytes=7-,0-1"}) EXPECT_TRUE(asks_from_position_on(value)) << value;
    for (std::string_view value : {"bytes=-100", "bytes=5-9", "bytes=-", "bytes=a-", "items=5-", ""})
        EXPECT_FALSE(asks_from_position_on(value)) << value;
}

TEST(ParseRange, EmptyFileHasNoSatisfiableRange) {
    EXPECT_EQ(parse_range("bytes=0-", 0).kind, Kind::unsatisfiable);
    EXPECT_EQ(parse_range("bytes=-1", 0).kind, Kind::unsatisfiable);
    EXPECT_EQ(parse_range("bytes=0", 0).kind, Kind::unsatisfiable);
    // Another unit is ignored even for an empty file, so the answer is the whole file and not an
    // error.
    EXPECT_EQ(parse_range("other", 0).kind, Kind::whole);
}

}  // namespace
}  // namespace dropvane
