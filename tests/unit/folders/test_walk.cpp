// POSIX only: makes FIFOs.
#include "folders/walk.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "folders/sizes.h"
#include "tests/unit/eventually.h"
#include "tests/unit/fifo.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

using testing::TempTree;

// Takes every write as a success and drops the bytes, so the tests below judge an archive by the
// writer's records and offset, not by its output.
class NullSink : public ByteSink {
public:
    std::error_code write(const void*, std::size_t) override { return {}; }
};

// Starts from 0, as zlib's running CRC-32 does, so the result can be compared with the checksum in
// a record.
std::uint32_t crc_of(std::string_view bytes) {
    return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// Keeps the order of the records, so comparing with an expected list checks the order of the
// entries as well as which ones are there.
std::vector<std::string> names_of(const ZipStreamWriter& writer) {
    std::vector<std::string> names;
    for (const CentralRecord& record : writer.records()) names.push_back(record.name);
    return names;
}

TEST(AddFolder, WritesPreOrderInByteOrderOfNames) {
    TempTree tree;
    tree.file("Photos/b.jpg", "bbb");
    tree.file("Photos/A/x.txt", "xx");
    tree.file("Photos/c.txt", "c");
    tree.file("Photos/a.txt", "");
    tree.file("Photos/B.txt", "B");
    tree.file("Photos/A.txt", "after the folder A");  // "A" < "A.txt" as bytes
    tree.folder("Photos/A/empty");
    tree.file("Photos/\xC3\xA9t\xC3\xA9.txt", "summer");  // é sorts after every ASCII name

    ZipStreamWriter writer(std::make_unique<NullSink>());
    ASSERT_FALSE(add_folder(writer, tree / "Photos", "Photos"));
    // Names are compared without a folder's trailing slash: "A" comes before "A.txt", so the whole
    // subtree of A precedes it. With the slash counted, '.' (0x2E) would sort before '/' (0x2F)
    // and A.txt would come first. Capitals precede small letters, so B.txt stands before a.txt.
    const std::vector<std::string> expected = {
        "Photos/",      "Photos/A/",    "Photos/A/empty/", "Photos/A/x.txt", "Photos/A.txt",
        "Photos/B.txt", "Photos/a.txt", "Photos/b.jpg",    "Photos/c.txt",   "Photos/\xC3\xA9t\xC3\xA9.txt",
    };
    EXPECT_EQ(names_of(writer), expected);

    for (const CentralRecord& record : writer.records()) {
        if (record.directory) continue;
        // The root name equals the folder's name on disk, so a record's name is also the path of
        // its source below the tree.
        std::string content = read_file(tree.path() / record.name);
        EXPECT_EQ(record.size, content.size()) << record.name;
        EXPECT_EQ(record.crc, crc_of(content)) << record.name;
    }
}

TEST(AddFolder, StoresOnlyRegularFilesAndFileLinks) {
    TempTree tree;
    tree.file("outside/secret.txt", "outside the shared folder");
    tree.file("top/file.txt", "file");
    tree.file("top/bad\xFFname.txt", "bytes that are not UTF-8 in the name");
    tree.link("top/link_to_file", "file.txt");
    // The target lies outside "top"; neither the link nor secret.txt may show up in the names.
    tree.link("top/link_to_folder", tree / "outside");
    // This link leads to itself and the next one to nothing. Neither can be resolved, yet both are
    // just left out and add_folder still reports success.
    tree.link("top/loop", "loop");
    tree.link("top/dangling", "nowhere");
    testing::make_fifo(tree / "top/fifo");  // a blocking open would hang the walk here

    ZipStreamWriter writer(std::make_unique<NullSink>());
    ASSERT_FALSE(add_folder(writer, tree / "top", "top"));
    const std::vector<std::string> expected = {
        "top/", "top/bad\xEF\xBF\xBDname.txt", "top/file.txt", "top/link_to_file",
    };
    EXPECT_EQ(names_of(writer), expected);
    // Record 3 is link_to_file. Its checksum is that of the target's content, "file", not of the
    // link's own text, "file.txt".
    EXPECT_EQ(writer.records()[3].crc, crc_of("file"));
}

TEST(AddFolder, EntryNamesStayInsideTheArchiveFolder) {
    struct Case {
        std::string item_name, root;
    };
    // Empty, "." and ".." parts are dropped, not resolved: "a/../b" gives "a/b", not "b". If no
    // part is left, the name is "folder". A backslash becomes "_" and does not split a part, so
    // "..\\..\\evil" stays one harmless-looking name.
    const Case cases[] = {
        {"Photos", "Photos"}, {"/", "folder"},   {"..", "folder"}, {"", "folder"},
        {"a/../b", "a/b"},    {"/x//./y/", "x/y"}, {"T\xE1\xBA\xA3i", "T\xE1\xBA\xA3i"},
        // "\\" separates to some unzippers
        {"..\\..\\evil", ".._.._evil"}, {"a\\b/c", "a_b/c"},
    };
    for (const Case& c : cases) EXPECT_EQ(archive_root_name(c.item_name), c.root) << c.item_name;

    TempTree tree;
    tree.file("shared/f", "f");
    ZipStreamWriter writer(std::make_unique<NullSink>());
    ASSERT_FALSE(add_folder(writer, tree / "shared", "../.."));
    EXPECT_EQ(names_of(writer), (std::vector<std::string>{"folder/", "folder/f"}));

    // A name may hold "\\" here; no name in the archive does.
    TempTree backslashes;
    // A backslash is an ordinary byte in a POSIX name, so this is a single file directly in
    // "shared", and the next line makes one folder named "sub\\dir".
    backslashes.file("shared/..\\..\\evil.txt", "e");
    backslashes.file("shared/sub\\dir/x", "x");
    ZipStreamWriter second(std::make_unique<NullSink>());
    ASSERT_FALSE(add_folder(second, backslashes / "shared", "shared"));
    EXPECT_EQ(names_of(second),
              (std::vector<std::string>{"shared/", "shared/.._.._evil.txt", "shared/sub_dir/", "shared/sub_dir/x"}));
}

TEST(AddFolder, AFolderThatCannotBeListedWritesNothing) {
    TempTree tree;
    ZipStreamWriter writer(std::make_unique<NullSink>());
    EXPECT_TRUE(add_folder(writer, tree / "missing", "missing"));
    // Not even the entry of the top folder has gone out when the listing fails.
    EXPECT_EQ(writer.offset(), 0u);
}

TEST(FolderSize, AddsRegularFilesWithoutFollowingLinks) {
    TempTree tree;
    tree.file("top/a", std::string(1000, 'a'));
    tree.file("top/sub/b", std::string(234, 'b'));
    tree.folder("top/sub/empty");
    tree.file("big/huge", std::string(100000, 'h'));
    tree.link("top/link_to_file", tree / "big/huge");
    tree.link("top/link_to_folder", tree / "big");
    testing::make_fifo(tree / "top/fifo");
    // 1000 + 234 = 1234. Following link_to_file would add 100000, although add_folder does store
    // the content of such a link; the FIFO adds nothing.
    EXPECT_EQ(count_folder_size(tree / "top"), 1234u);
    EXPECT_EQ(count_folder_size(tree / "top/sub/empty"), 0u);
    EXPECT_EQ(count_folder_size(tree / "missing"), std::nullopt) << "unreadable is not empty";
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(count_folder_size(tree / "top", stopped.get_token()), std::nullopt) << "a stopped count is no size";
}

TEST(FolderSize, CountIsStoredInTheItemWithItsId) {
    TempTree tree;
    tree.file("one/a", "12345");
    tree.file("two/b", "123");
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) {
        s.items.push_back({tree / "one", "one", std::nullopt, 7, true});
        s.items.push_back({tree / "two", "two", std::nullopt, 8, true});
    });
    using Sizes = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;
    // Reads both sizes under one lock, as a count may be stored while the test is polling.
    auto sizes = [&] { return state->with_lock([](AppState& s) { return Sizes(s.items[0].size, s.items[1].size); }); };
    {
        SizeCounter counter(state);
        // The path is that of item 7, so a count matched by path instead of id would put 5 there.
        counter.start(99, tree / "one");  // no such item any more: the count is dropped
        counter.start(8, tree / "two");
        EXPECT_TRUE(eventually([&] { return sizes().second.has_value(); }));
    }
    // Checked once the counter is gone: item 7 is still unsized and item 8 holds the 3 bytes of
    // "123".
    EXPECT_EQ(sizes(), Sizes(std::nullopt, 3));
}

}  // namespace
}  // namespace dropvane
