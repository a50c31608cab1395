/*
 * These tests run same_path, display_name and add_paths against a small temporary tree and check
 * what ends up in the shared AppState. add_paths takes a batch of paths, gives an id to each one
 * it accepts, stores the item and hands folders to a callback. Two calls share one state, with an
 * item erased in between, so the ids of the second depend on what the first left behind.
 */
#include "app/add_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "tests/unit/symlinks.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;

TEST(SamePath, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/data/a.txt", "/data/./a.txt", true},
        {"/data/a.txt", "//data//a.txt/", true},
        {"/data/a.txt", "/data/A.TXT", false},
        {"/data/a.txt", "data/a.txt", false},
        {"/data/x/../a.txt", "/data/a.txt", false},  // ".." is a component like any other
        {"/", "//", true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(DisplayName, IsTheLastComponentOrTheWholeText) {
    EXPECT_EQ(display_name(platform::path_from_utf8("/home/u/Ảnh.jpg")), "Ảnh.jpg");
    EXPECT_EQ(display_name(platform::path_from_utf8("/home/u/Photos/")), "Photos");
    EXPECT_EQ(display_name(platform::path_from_utf8("/")), "/");
    // The byte FF cannot occur in UTF-8, so the name shows U+FFFD, encoded as EF BF BD, in its
    // place.
    EXPECT_EQ(display_name(platform::path_from_utf8("/srv/bad\xFF")), "bad\xEF\xBF\xBD");
}

TEST(AddPaths, AddsReadablePathsOnceWithIdsThatAreNeverReused) {
    TempDir dir;
    // Each file holds its own name, so "a.txt" is 5 bytes long. The temporary stream closes at the
    // end of its statement, so the size is on disk before add_paths looks.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) std::ofstream(dir.path() / name) << name;
    fs::create_directory(dir.path() / "folder");
    SYMLINK_OR_SKIP(dir.path() / "a.txt", dir.path() / "link");
    auto state = std::make_shared<Locked<AppState>>();
    std::vector<std::uint32_t> folders;
    auto on_folder = [&](std::uint32_t id, const fs::path&) { folders.push_back(id); };

    auto ids = add_paths(state,
                         {dir.path() / "a.txt", dir.path() / "gone", dir.path() / "folder", dir.path() / "./a.txt",
                          dir.path() / "link"},
                         on_folder);
    // Five paths give three ids: "gone" does not exist and "./a.txt" repeats the first path. The
    // link stays although it leads to a.txt, because duplicates are judged by path and not by
    // target.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(folders, (std::vector<std::uint32_t>{2}));

    state->with_lock([&](AppState& s) {
        // An ASSERT that fails in here leaves only the lambda, and the test goes on after
        // with_lock.
        ASSERT_EQ(s.items.size(), 3u);
        EXPECT_EQ(s.items[0].name, "a.txt");
        EXPECT_EQ(s.items[0].size, 5u);
        EXPECT_FALSE(s.items[0].dir);
        EXPECT_EQ(s.items[1].name, "folder");
        EXPECT_EQ(s.items[1].size, std::nullopt) << "not counted yet";
        EXPECT_TRUE(s.items[1].dir);
        EXPECT_EQ(s.items[2].name, "link") << "a link is shared under its own name";
        EXPECT_EQ(s.items[2].size, 5u) << "with its target's length";
        // Ids 1 and 3 remain. An id taken from the list's length would now be 3 and clash with the
        // link, so the next add must give 4.
        s.items.erase(s.items.begin() + 1);
    });
    EXPECT_EQ(add_paths(state, {dir.path() / "b.txt"}), (std::vector<std::uint32_t>{4}));
}

}  // namespace
}  // namespace dropvane
