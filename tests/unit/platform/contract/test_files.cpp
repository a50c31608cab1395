/*
 * Exercises the file layer on real files: reads and writes at offsets, links, listings, reserved
 * room, renames and modified times. A file is opened by path and mode and then used through its
 * handle, while renaming, resizing and removing go by path; several tests act one way and check
 * the other. Failures are compared with std::errc values, so one expectation serves every system.
 * Each test that touches the disk has its own temporary folder, so none depends on another's
 * order.
 */
#include "platform/files.h"

#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/read_file.h"
#include "tests/unit/symlinks.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {
namespace fs = std::filesystem;

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before the caller's next line. Binary mode keeps line ends
// unchanged on Windows.
void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(Files, ReadsAndWritesAtOffsets) {
    TempDir dir;
    File file = File::open(dir.path() / "f", File::Mode::write_create).value();
    std::error_code ec;
    // The second half goes in first: a write may start past the end of the file, and the next one
    // fills the gap from 0 to 5.
    file.write_at(5, "world", 5, ec);
    ASSERT_FALSE(ec);
    file.write_at(0, "hello", 5, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(file.size().value(), 10u);

    File reader = File::open(dir.path() / "f", File::Mode::read).value();
    char buffer[16] = {};
    // Asks for 16 bytes at offset 3 of 10 and gets the 7 that are left; a short count is not an
    // error.
    EXPECT_EQ(reader.read_at(3, buffer, sizeof buffer, ec), 7u);
    EXPECT_EQ(std::string(buffer, 7), "loworld");
    // Offset 10 is the very end, where a read gives 0 bytes.
    EXPECT_EQ(reader.read_at(10, buffer, sizeof buffer, ec), 0u);

    EXPECT_EQ(File::open(dir.path() / "nope", File::Mode::read).error(), std::errc::no_such_file_or_directory);
}

TEST(Files, StatFollowsLinks) {
    TempDir dir;
    std::ofstream(dir.path() / "f") << "12345";
    fs::create_directory(dir.path() / "d");
    SYMLINK_OR_SKIP(dir.path() / "f", dir.path() / "link-f");
    SYMLINK_OR_SKIP(dir.path() / "d", dir.path() / "link-d");
    SYMLINK_OR_SKIP(dir.path() / "gone", dir.path() / "dangling");
    auto f = stat_follow(dir.path() / "link-f");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->is_dir);
    EXPECT_TRUE(f->is_regular);
    EXPECT_EQ(f->size, 5u);
    auto d = stat_follow(dir.path() / "link-d");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->is_dir);
    // A folder's size is given as 0, not as the figure the file system keeps for the folder
    // itself.
    EXPECT_EQ(d->size, 0u);
    EXPECT_FALSE(stat_follow(dir.path() / "dangling"));
}

TEST(Files, EntryExistsForAnyKindOfEntry) {
    TempDir dir;
    write(dir.path() / "file", "x");
    fs::create_directory(dir.path() / "folder");
    SYMLINK_OR_SKIP(dir.path() / "missing", dir.path() / "dangling");
    EXPECT_TRUE(entry_exists(dir.path() / "file"));
    EXPECT_TRUE(entry_exists(dir.path() / "folder"));
    // The name is taken even though the link leads nowhere; stat_follow fails on such a link.
    EXPECT_TRUE(entry_exists(dir.path() / "dangling"));
    EXPECT_FALSE(entry_exists(dir.path() / "missing"));
    // A path that goes through a regular file is simply answered with false.
    EXPECT_FALSE(entry_exists(dir.path() / "file/below"));
}

TEST(Files, AFolderListsAtMostWhatIsAskedAndItsStampMovesWithItsEntries) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) write(dir.path() / ("f" + std::to_string(i)), "x");
    std::error_code ec;
    Directory folder = Directory::open(dir.path(), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(folder.list().size(), 5u);
    // Each listing starts from the beginning, though the one before has read the same handle to
    // its end. The limit is exact, and 0 means no entries, not no limit.
    EXPECT_EQ(folder.list(2).size(), 2u);
    EXPECT_EQ(folder.list(0).size(), 0u);
    FileStamp before = folder.stamp().value();
    // Rewriting a file leaves the folder's entries as they were, so the folder's stamp cannot tell
    // that a file's content changed.
    write(dir.path() / "f0", "changed in place");
    EXPECT_EQ(folder.stamp().value(), before);
    // Within one tick of the file system's clock the time may stay: entries are added until
    // it moves.
    bool moved = false;
    // The bound makes a stamp that stays put fail the test instead of looping forever.
    for (int i = 0; i < 100'000 && !moved; ++i) {
        write(dir.path() / ("new" + std::to_string(i)), "y");
        moved = folder.stamp().value() != before;
    }
    EXPECT_TRUE(moved);
}

TEST(Files, ReserveLengthensTheFileAndKeepsItsBytes) {
    TempDir dir;
    File file = File::open(dir.path() / "part", File::Mode::write_create).value();
    std::error_code ec;
    file.write_at(0, "abc", 3, ec);
    EXPECT_EQ(file.reserve(8 * 1024 * 1024).error(), std::error_code{});
    EXPECT_EQ(fs::file_size(dir.path() / "part"), 8u * 1024 * 1024);
    EXPECT_EQ(file.reserve(1024).error(), std::error_code{});  // never shortens
    EXPECT_EQ(fs::file_size(dir.path() / "part"), 8u * 1024 * 1024);
    // The reserved part reads as zeros. The explicit length 4 keeps the zero byte, at which a
    // plain literal would end.
    EXPECT_EQ(read_file(dir.path() / "part").substr(0, 4), std::string("abc\0", 4));
}

TEST(Files, ReservationsFromManyHandlesAtOnceNeverCutWhatIsWritten) {
    // As the chunks of one upload do: each opens the file, takes room up to its own end and
    // writes its bytes there, in any order. A reservation that read a shorter file before
    // another lengthened it must not set the file back to its own end.
    TempDir dir;
    const fs::path path = dir.path() / "part";
    constexpr int pieces = 64;
    constexpr std::size_t piece = 4096;
    for (int round = 0; round < 20; ++round) {
        (void)File::open(path, File::Mode::write_create).value();
        // Without this, the full length left by the round before would make every reservation a
        // request for a shorter file, and nothing would race.
        fs::resize_file(path, 0);
        std::vector<std::thread> writers;
        std::atomic<int> ready{0};
        for (int i = 0; i < pieces; ++i) {
            writers.emplace_back([&, i] {
                File file = File::open(path, File::Mode::write_create).value();
                // Threads wait here until all 64 have the file open, so that their reservations
                // overlap.
                ready.fetch_add(1);
                while (ready.load() < pieces) std::this_thread::yield();
                // Piece 0 starts at 63 * 4096 = 258048 and reserves the full 262144 bytes; piece
                // 63 starts at 0 and reserves only 4096.
                std::uint64_t start = static_cast<std::uint64_t>(pieces - 1 - i) * piece;  // the far end first
                // A failed ASSERT leaves only this thread's lambda; the checks after the join
                // still run.
                ASSERT_EQ(file.reserve(start + piece).error(), std::error_code{});
                // Letters repeat after 26 pieces, but neighbouring pieces differ, so bytes shifted
                // by one piece are noticed.
                std::string bytes(piece, static_cast<char>('a' + i % 26));
                std::error_code ec;
                file.write_at(start, bytes.data(), bytes.size(), ec);
                ASSERT_FALSE(ec);
            });
        }
        for (std::thread& writer : writers) writer.join();
        std::string stored = read_file(path);
        ASSERT_EQ(stored.size(), pieces * piece) << "round " << round;
        for (int i = 0; i < pieces; ++i) {
            std::size_t start = static_cast<std::size_t>(pieces - 1 - i) * piece;
            ASSERT_EQ(stored.substr(start, piece), std::string(piece, static_cast<char>('a' + i % 26)))
                << "round " << round << ", piece " << i;
        }
    }
}

TEST(Files, ReserveBeyondTheFreeSpaceFailsAndLeavesTheFile) {
    TempDir dir;
    File file = File::open(dir.path() / "part", File::Mode::write_create).value();
    std::error_code ec;
    file.write_at(0, "abc", 3, ec);
    // Asks for 1 GiB more than is free, so that a little space released meanwhile does not make
    // the request fit.
    EXPECT_EQ(file.reserve(fs::space(dir.path()).available + (std::uint64_t{1} << 30)).error(),
              std::errc::no_space_on_device);
    EXPECT_EQ(read_file(dir.path() / "part"), "abc");
}

// A receive folder may lie deeper than Windows' old limit of 260 characters a path.
TEST(Files, FoldersAndFilesDeeperThanTheOldPathLimit) {
    TempDir dir;
    fs::path deep = dir.path();
    // Three names of 100 letters pass 260 characters together, while each stays within the usual
    // limit for a single name.
    for (char letter : {'a', 'b', 'c'}) deep /= std::string(100, letter);
    ASSERT_FALSE(create_dirs(deep));
    EXPECT_FALSE(create_dirs(deep)) << "existing is fine";
    fs::path part = deep / "part";
    std::error_code ec;
    {
        // The block closes the handle before the file is resized and removed by path.
        File file = File::open(part, File::Mode::write_create).value();
        file.write_at(0, "abcdef", 6, ec);
        ASSERT_FALSE(ec);
    }
    EXPECT_EQ(create_dirs(part / "below"), std::errc::not_a_directory);
    ASSERT_FALSE(set_file_size(part, 3));
    EXPECT_EQ(stat_follow(part)->size, 3u);
    // Growing again does not bring back "def": the file goes from "abcdef" to "abc" to "abc" and
    // two zero bytes.
    ASSERT_FALSE(set_file_size(part, 5));
    {
        File file = File::open(part, File::Mode::read).value();
        char bytes[8];
        std::size_t n = file.read_at(0, bytes, sizeof bytes, ec);
        EXPECT_EQ(std::string(bytes, n), std::string("abc\0\0", 5));
    }
    EXPECT_FALSE(remove_file(part));
    EXPECT_FALSE(entry_exists(part));
    // Removing what is not there is reported, not passed over as done.
    EXPECT_EQ(remove_file(part), std::errc::no_such_file_or_directory);
}

TEST(Files, RenameNoReplaceMovesAnOpenFile) {
    TempDir dir;
    write(dir.path() / "from", "content");
    // Opening an existing file with write_create keeps its content, as the "content!" at the end
    // shows.
    File open = File::open(dir.path() / "from", File::Mode::write_create).value();
    std::error_code ec;
    EXPECT_FALSE(rename_no_replace(dir.path() / "from", dir.path() / "to"));
    EXPECT_FALSE(fs::exists(dir.path() / "from"));
    open.write_at(7, "!", 1, ec);  // the handle still writes into the moved file
    EXPECT_FALSE(ec);
    EXPECT_EQ(read_file(dir.path() / "to"), "content!");
}

TEST(Files, RenameNoReplaceNeverReplaces) {
    TempDir dir;
    write(dir.path() / "from", "new");
    write(dir.path() / "file", "old");
    fs::create_directory(dir.path() / "folder");
    SYMLINK_OR_SKIP(dir.path() / "missing", dir.path() / "dangling");
    // The dangling link matters here: a check that followed links would take that name for free.
    // Every refusal must also leave "from" in place, since the next turn renames it again.
    for (const char* taken : {"file", "folder", "dangling"}) {
        EXPECT_EQ(rename_no_replace(dir.path() / "from", dir.path() / taken), std::errc::file_exists) << taken;
    }
    EXPECT_EQ(read_file(dir.path() / "from"), "new");
    EXPECT_EQ(read_file(dir.path() / "file"), "old");
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    EXPECT_EQ(rename_no_replace(dir.path() / "absent", dir.path() / "other"), std::errc::no_such_file_or_directory);
}

// Opening through the link would change "target", or create "missing" by way of the dangling link.
// Both opens must fail with the error for too many links, which is how the refusal of a link
// shows.
TEST(Files, WriteCreateNeverFollowsALink) {
    TempDir dir;
    write(dir.path() / "target", "kept");
    SYMLINK_OR_SKIP(dir.path() / "target", dir.path() / "link");
    SYMLINK_OR_SKIP(dir.path() / "missing", dir.path() / "dangling");
    for (const char* name : {"link", "dangling"}) {
        EXPECT_EQ(File::open(dir.path() / name, File::Mode::write_create).error(),
                  std::errc::too_many_symbolic_link_levels)
            << name;
    }
    EXPECT_EQ(read_file(dir.path() / "target"), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(Files, SetModifiedTimeKeepsMilliseconds) {
    TempDir dir;
    write(dir.path() / "photo.jpg", "bytes");
    // 2024-05-01 08:00:00.123 UTC, 1980-01-01 00:00:00 UTC, a time just before a second ends.
    for (std::int64_t unix_ms : {1714550400123LL, 315532800000LL, 1714550400999LL}) {
        ASSERT_FALSE(set_modified_time(dir.path() / "photo.jpg", unix_ms)) << unix_ms;
        FileStamp stamp = File::open(dir.path() / "photo.jpg", File::Mode::read).value().stamp().value();
        // Milliseconds times 1,000,000 give nanoseconds, so .123 must come back as 123,000,000 ns.
        // The .999 case would land in the next second if the time were rounded.
        EXPECT_EQ(stamp.modified_ns, unix_ms * 1'000'000) << unix_ms;
        EXPECT_EQ(stamp.size, 5u);
    }
    EXPECT_EQ(set_modified_time(dir.path() / "nope", 1714550400123LL), std::errc::no_such_file_or_directory);
}

TEST(Files, NameLimitAllowsCommonNames) {
    // Only a lower bound is checked, as a system may allow longer names.
    EXPECT_GE(max_file_name_length(), 255u);
}

}  // namespace
}  // namespace dropvane::platform
