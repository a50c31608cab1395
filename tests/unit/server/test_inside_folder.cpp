/*
 * Checks which names a request may use to reach an entry inside a shared folder. The first test
 * judges plain names; the second sends percent-encoded path segments through requested_names,
 * which must decode before it judges.
 */
#include "server/inside_folder.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

TEST(InsideFolder, OnlyPlainEntryNamesMayBeAskedFor) {
    // The explicit length 3 keeps the NUL inside the name; built from the literal alone, it would
    // end at "a".
    const std::pair<std::string, bool> cases[] = {
        {"photo.jpg", true}, {"Ảnh 📷", true}, {"..x", true},      {"a b", true},       {"icon", true},
        {"con.d", false},    {"", false},     {".", false},       {"..", false},       {"a/b", false},
        {"/etc", false},     {"a\\b", false}, {"C:", false},      {"a:stream", false}, {std::string("a\0b", 3), false},
        {"\xFF", false},     {"CON", false},  {"nul.txt", false}, {"COM1", false},     {"lpt9.log", false},
    };
    for (const auto& [name, allowed] : cases) EXPECT_EQ(is_requestable_name(name), allowed) << name;
}

TEST(InsideFolder, NamesAreDecodedBeforeTheyAreJudged) {
    const std::vector<std::string_view> fine = {"sub", "%E1%BA%A2nh", "a%20b"};
    EXPECT_EQ(requested_names(fine), (std::vector<std::string>{"sub", "Ảnh", "a b"}));
    for (std::string_view hostile : {"%2E%2E", "a%2Fb", "%5C", "%00", "C%3A", "CO%4E"}) {
        // A good segment stands first, so one bad one must refuse the whole path: "CO%4E" decodes
        // to "CON".
        const std::vector<std::string_view> segments = {"sub", hostile};
        EXPECT_FALSE(requested_names(segments)) << hostile;
    }
}

}  // namespace
}  // namespace dropvane
