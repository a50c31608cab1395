/*
 * Checks how a text of ids joined by dashes is read into a sorted list without repeats, and how
 * the chosen items get top-level names that do not clash.
 */
#include "server/chosen_download.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

TEST(ChosenIds, TheSameChoiceAlwaysReadsTheSameAndAnythingElseIsRefused) {
    using Ids = std::vector<std::uint32_t>;
    // Order and repeats vanish: "3-3-7-3" gives 3, 7. Leading zeros and a plus sign are taken.
    // 4294967295 is the largest id; one more is refused instead of wrapping to 0.
    const std::pair<std::string, std::optional<Ids>> cases[] = {
        {"3", Ids{3}},
        {"7-3-12", Ids{3, 7, 12}},
        {"3-3-7-3", Ids{3, 7}},
        {"007-+8", Ids{7, 8}},
        {"4294967295", Ids{4294967295u}},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"3-", std::nullopt},
        {"3--4", std::nullopt},
        {"0", std::nullopt},
        {"4294967296", std::nullopt},
        {"3,4", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_chosen_ids(text), expected) << text;

    std::string most = "1", too_many = "1";
    // A thousand ids is the limit; one more refuses the whole text.
    for (int i = 2; i <= 1000; ++i) most += "-" + std::to_string(i);
    too_many = most + "-1001";
    EXPECT_EQ(parse_chosen_ids(most)->size(), 1000u);
    EXPECT_FALSE(parse_chosen_ids(too_many));
}

TEST(ChosenIds, EachItemKeepsItsNameUnlessAnEarlierOneTookIt) {
    auto file = [](std::string name) { return ShareItem{{}, std::move(name), std::nullopt, 1, false}; };
    auto folder = [](std::string name) { return ShareItem{{}, std::move(name), std::nullopt, 1, true}; };
    const std::vector<ShareItem> items = {
        file("a.txt"),          file("A.TXT"),          folder("a.txt"),  file("a (2).txt"),
        folder("Photos"),       folder("photos"),       file(".profile"), file(".profile"),
        file("archive.tar.gz"), file("archive.tar.gz"), folder("../x"),
    };
    // Case is ignored when names are compared, so A.TXT becomes "A (2).TXT", which in turn takes
    // "a (2).txt" from the later file. Files get the number before the last extension, folders at
    // the end.
    const std::vector<std::string> expected = {
        "a.txt",    "A (2).TXT",    "a.txt (2)",      "a (2) (2).txt",      "Photos", "photos (2)",
        ".profile", ".profile (2)", "archive.tar.gz", "archive.tar (2).gz", "x",
    };
    EXPECT_EQ(top_names(items), expected);
}

}  // namespace
}  // namespace dropvane
