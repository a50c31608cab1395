/*
 * Builds small trees of files, folders, links and pipes and checks what a Directory lists and
 * opens in them. Entries are opened by name through an already open Directory, which gives a File
 * or another Directory. The tests reuse one error code from call to call, so a success has to
 * clear it and a failure has to set it and return an object that is not open.
 */
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/unit/fifo.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

using dropvane::testing::TempTree;

TEST(Directory, ListsEntriesWithoutFollowingLinks) {
    TempTree tree;
    tree.file("file.txt", "12345");
    tree.folder("sub");
    tree.link("to_file", "file.txt");
    tree.link("to_sub", "sub");
    testing::make_fifo(tree / "pipe");

    std::error_code ec;
    Directory dir = Directory::open(tree.path(), ec);
    ASSERT_FALSE(ec);
    // Keyed by name, so the order in which the system lists the entries does not matter. An extra
    // entry such as "." would still make the maps differ.
    std::map<std::string, std::pair<EntryKind, std::uint64_t>> listed;
    for (const DirEntry& entry : dir.list()) listed[entry.name] = {entry.kind, entry.size};
    // Only regular files report a size. A link counts as 0, not as the length of its target's name
    // or the size of its target.
    std::map<std::string, std::pair<EntryKind, std::uint64_t>> expected = {
        {"file.txt", {EntryKind::file, 5}}, {"sub", {EntryKind::folder, 0}}, {"to_file", {EntryKind::link, 0}},
        {"to_sub", {EntryKind::link, 0}},   {"pipe", {EntryKind::other, 0}},
    };
    EXPECT_EQ(listed, expected);
}

TEST(Directory, OpensOnlyRealFoldersAndRegularFiles) {
    TempTree tree;
    tree.file("file.txt", "content");
    tree.folder("sub");
    tree.link("to_file", "file.txt");
    tree.link("to_sub", "sub");
    tree.link("loop_a", "loop_b");
    tree.link("loop_b", "loop_a");
    tree.link("dangling", "missing");
    testing::make_fifo(tree / "pipe");  // opening it for reading would wait for a writer

    std::error_code ec;
    Directory dir = Directory::open(tree.path(), ec);
    ASSERT_FALSE(ec);

    struct Case {
        std::string name;
        bool opens_as_file, opens_as_folder;
    };
    // Links are treated differently by kind: to_file opens as a file, but to_sub does not open as
    // a folder. The loop and the dangling link lead to nothing that could be opened.
    const Case cases[] = {
        {"file.txt", true, false}, {"sub", false, true},       {"to_file", true, false},  {"to_sub", false, false},
        {"loop_a", false, false},  {"dangling", false, false}, {"pipe", false, false},    {"missing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File file = dir.open_regular_file(c.name, ec);
        EXPECT_EQ(!ec, c.opens_as_file);
        EXPECT_EQ(file.is_open(), c.opens_as_file);
        Directory folder = dir.open_folder(c.name, ec);
        EXPECT_EQ(!ec, c.opens_as_folder);
        EXPECT_EQ(folder.is_open(), c.opens_as_folder);
    }

    File linked = dir.open_regular_file("to_file", ec);
    char content[16];
    // The buffer is larger than the file, so the 7 bytes of "content" are a short read and not an
    // error.
    EXPECT_EQ(linked.read_at(0, content, sizeof content, ec), 7u);
    EXPECT_EQ(std::string(content, 7), "content");
}

TEST(Directory, OpeningAMissingFolderFails) {
    TempTree tree;
    std::error_code ec;
    Directory dir = Directory::open(tree / "missing", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(dir.is_open());
    // Only the error matters here: the path exists, but it is a plain file.
    Directory::open(tree.file("plain", "x"), ec);
    EXPECT_EQ(ec, std::errc::not_a_directory);
}

}  // namespace
}  // namespace dropvane::platform
