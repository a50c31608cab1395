// POSIX only: makes FIFOs.
// The archives of a folder are read by every unzip tool on the machine, each of which must
// find every entry with its bytes intact.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "folders/folder_download.h"
#include "platform/shutdown.h"
#include "tests/unit/fifo.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// Runs the folder's producer into a pipe, as a download does, and keeps the stream in a file.
bool produce_archive(const fs::path& folder, const std::string& name, const fs::path& archive) {
    platform::Pipe pipe = platform::Pipe::create().value();
    std::error_code ec;
    auto complete = std::make_shared<std::atomic<bool>>(false);
    // The thread owns the write end, so no writer stays behind in this function to hide the end of
    // the stream from the reads below.
    std::thread producer(zip_producer, name, folder, std::move(pipe.writer), complete);
    std::ofstream out(archive, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        std::size_t n = pipe.reader.read_some(buffer.data(), buffer.size(), ec);
        if (ec || n == 0) break;
        // Runs of zeros become holes, so an archive of a sparse file stays small on disk.
        if (std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), [](char c) { return c == 0; })) {
            // The seek writes nothing. The gap reads back as zeros once a later piece is written
            // after it.
            out.seekp(static_cast<std::streamoff>(n), std::ios::cur);
        } else {
            out.write(buffer.data(), static_cast<std::streamsize>(n));
        }
    }
    producer.join();
    // A producer that gives up midway also ends the stream, so an end without an error proves
    // little. The flag, read after the join, must confirm that the archive was finished.
    return !ec && complete->load();
}

// `status` is the raw value from pclose, a wait status and no exit code; 0 still means that the
// command exited normally with 0.
struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string& command) {
    // Error text is folded into the output: a failed check can then print the tool's own words,
    // and a stray warning breaks the exact comparison of a listing.
    std::string full = "LC_ALL=C.UTF-8 " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    return {status, output};
}

// Keeps the shell from splitting a path at its spaces. The path itself must hold no single quote,
// which would end the quoting.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string crc_hex(std::string_view bytes) {
    char text[16];
    // "%lx" gives lower-case digits without leading zeros, as the Python reader prints them; empty
    // content gives "0". The length goes to zlib as a uInt, so `bytes` must stay below 4 GiB.
    std::snprintf(text, sizeof text, "%lx", crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return text;
}

// What a correct reader finds: folders (names ending in "/") and files with their bytes,
// as "name" for a folder, "name<TAB>size<TAB>crc" for a file, one line each, in archive order.
std::string listing_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string lines;
    for (const auto& [name, content] : entries) {
        lines += name.ends_with("/") ? name : name + "\t" + std::to_string(content.size()) + "\t" + crc_hex(content);
        lines += "\n";
    }
    return lines;
}

void expect_extracted(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::size_t found = 0;
    // Counts folders as well as files, the archive's top folder included. With the total right and
    // each expected name found below, nothing extra can have been unpacked.
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) ++found;
    EXPECT_EQ(found, entries.size());
    for (const auto& [name, content] : entries) {
        fs::path path = out / name;
        if (name.ends_with("/")) {
            EXPECT_TRUE(fs::is_directory(path)) << name;
        } else {
            // symlink_status does not follow links, so an entry unpacked as a symbolic link fails
            // here even if its target has the right bytes.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << name;
            EXPECT_TRUE(read_file(path) == content) << name;
        }
    }
}

// testzip checks the CRC of each entry, and a bad one ends the script with a nonzero status. The
// listing takes names and order from the central directory, but sizes and CRCs from the bytes
// read, in 1 MiB pieces so that an entry past 4 GiB need not fit in memory.
constexpr std::string_view python_reader = R"(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit("bad entry " + bad)
    for info in archive.infolist():
        if info.is_dir():
            print(info.filename)
        else:
            size, crc = 0, 0
            with archive.open(info) as entry:
                while piece := entry.read(1 << 20):
                    size, crc = size + len(piece), zlib.crc32(piece, crc)
            print("%s\t%d\t%x" % (info.filename, size, crc))
)";

// Gives each test a fresh tree with the two reader programs in it. A test archives a folder to a
// place beside it, so the archive never contains itself.
class ArchiveReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // A write to a pipe with no reader left raises SIGPIPE, whose default action ends the
        // process, here the whole test run.
        platform::ignore_broken_pipes();
        std::ofstream(tree.path() / "reader.py") << python_reader;
        fs::copy_file(DROPVANE_ARCHIVE_READER, tree.path() / "ArchiveReader.java");
    }

    // `entries` must be in archive order, as the listings are compared as text. Call it once per
    // tree: the output folders have fixed names, and a second extraction would meet the files of
    // the first.
    void expect_readers_agree(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
        std::string expected_listing = listing_of(entries);
        {
            SCOPED_TRACE("Info-ZIP unzip");
            CommandResult test = run("unzip -t " + quoted(archive));
            EXPECT_EQ(test.status, 0) << test.output;
            fs::path out = tree / "out-unzip";
            CommandResult extract = run("unzip -q " + quoted(archive) + " -d " + quoted(out));
            EXPECT_EQ(extract.status, 0) << extract.output;
            expect_extracted(out, entries);
        }
        {
            SCOPED_TRACE("7-Zip");
            CommandResult test = run("7z t " + quoted(archive));
            EXPECT_EQ(test.status, 0) << test.output;
            fs::path out = tree / "out-7z";
            CommandResult extract = run("7z x -bd -o" + quoted(out) + " " + quoted(archive));
            EXPECT_EQ(extract.status, 0) << extract.output;
            expect_extracted(out, entries);
        }
        {
            SCOPED_TRACE("bsdtar");
            CommandResult list = run("bsdtar -tf " + quoted(archive));
            EXPECT_EQ(list.status, 0) << list.output;
            std::string names;
            for (const auto& entry : entries) names += entry.first + "\n";
            EXPECT_EQ(list.output, names);
            fs::path out = tree / "out-bsdtar";
            // bsdtar's -C changes into a folder that must exist already, while unzip and 7z create
            // theirs.
            fs::create_directories(out);
            CommandResult extract = run("bsdtar -xf " + quoted(archive) + " -C " + quoted(out));
            EXPECT_EQ(extract.status, 0) << extract.output;
            expect_extracted(out, entries);
        }
        {
            SCOPED_TRACE("Python zipfile");
            CommandResult read = run("python3 " + quoted(tree / "reader.py") + " " + quoted(archive));
            EXPECT_EQ(read.status, 0) << read.output;
            EXPECT_EQ(read.output, expected_listing);
        }
        {
            SCOPED_TRACE("Java ZipFile");
            CommandResult read = run("java " + quoted(tree / "ArchiveReader.java") + " " + quoted(archive));
            EXPECT_EQ(read.status, 0) << read.output;
            EXPECT_EQ(read.output, expected_listing);
        }
    }

    TempTree tree;
};

TEST_F(ArchiveReaders, ReadARealisticTreeIntact) {
    const std::string big = testing::patterned_bytes(5 * 1024 * 1024 + 123, 1);
    const std::string photo = testing::patterned_bytes(300 * 1024, 2);
    fs::path shared = tree / "Chuyến đi";
    tree.file("Chuyến đi/Ảnh/bãi biển.jpg", photo);
    tree.file("Chuyến đi/Ảnh/日本語 ファイル.txt", "こんにちは");
    tree.file("Chuyến đi/Ảnh/🎉 party.txt", "party");
    tree.folder("Chuyến đi/empty folder");
    tree.file("Chuyến đi/zero.bin", "");
    tree.file("Chuyến đi/big.bin", big);
    // The link to a file must be stored as a file with the target's bytes. The link to a folder,
    // the link to itself and the pipe must leave no entry; a producer that opened the pipe would
    // hang the test.
    tree.link("Chuyến đi/link to big", "big.bin");
    tree.link("Chuyến đi/link to Ảnh", "Ảnh");
    tree.link("Chuyến đi/loop", "loop");
    testing::make_fifo(tree / "Chuyến đi/fifo");

    fs::path archive = tree / "archive.zip";
    ASSERT_TRUE(produce_archive(shared, "Chuyến đi", archive));

    // Byte order of the names: "Ảnh" (E1 BA A2) sorts after every ASCII name.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"Chuyến đi/", ""},
        {"Chuyến đi/big.bin", big},
        {"Chuyến đi/empty folder/", ""},
        {"Chuyến đi/link to big", big},
        {"Chuyến đi/zero.bin", ""},
        {"Chuyến đi/Ảnh/", ""},
        {"Chuyến đi/Ảnh/bãi biển.jpg", photo},
        {"Chuyến đi/Ảnh/日本語 ファイル.txt", "こんにちは"},
        {"Chuyến đi/Ảnh/🎉 party.txt", "party"},
    };
    expect_readers_agree(archive, entries);
}

TEST_F(ArchiveReaders, ReadAnEmptyFolderAsItsOneEntry) {
    tree.folder("e");
    fs::path archive = tree / "archive.zip";
    ASSERT_TRUE(produce_archive(tree / "e", "e", archive));
    // Pins the exact size, so a field added or dropped in the archive's layout shows here even if
    // each reader would accept it.
    EXPECT_EQ(fs::file_size(archive), 268u);
    expect_readers_agree(archive, {{"e/", ""}});
}

std::int64_t modified_seconds(const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself, not at a link's target. After a failure the zeroed struct
    // gives 0.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mtim.tv_sec;
}

void set_modified(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Each tool unpacks every file and folder with the time it had on the computer, to the second
// (odd seconds too, which the DOS fields alone cannot hold).
TEST_F(ArchiveReaders, UnpackEveryEntryWithItsOwnTime) {
    const std::vector<std::pair<std::string, std::int64_t>> times = {
        {"Ảnh/bãi biển.jpg", 1623751873},  // 2021-06-15 10:11:13 UTC
        {"Ảnh/old.txt", 946684799},        // 1999-12-31 23:59:59 UTC
        {"Ảnh/1970s.txt", 170000000},      // 1975: before the DOS fields begin
        {"notes.txt", 1767489607},         // 2026-01-04 01:20:07 UTC
        {"Ảnh", 1600000001},
    };
    for (const auto& [name, seconds] : times) {
        // A dot marks a file here; "Ảnh" has none and comes into being as the parent of its files.
        if (name.find('.') != std::string::npos) tree.file("Trip/" + name, name);
    }
    // Times are set after all files exist, because creating an entry renews the time of its
    // folder.
    for (const auto& [name, seconds] : times) set_modified(tree / "Trip" / name, seconds);
    set_modified(tree / "Trip", 1500000003);

    fs::path archive = tree / "archive.zip";
    ASSERT_TRUE(produce_archive(tree / "Trip", "Trip", archive));
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"Info-ZIP unzip", "unzip -q " + quoted(archive) + " -d " + quoted(tree / "out-unzip")},
        {"7-Zip", "7z x -bd -o" + quoted(tree / "out-7z") + " " + quoted(archive)},
        {"bsdtar", "mkdir " + quoted(tree / "out-bsdtar") + " && bsdtar -xf " + quoted(archive) + " -C " +
                       quoted(tree / "out-bsdtar")},
    };
    // Runs parallel to `commands` by index and must repeat the suffixes of the output folders
    // named there.
    const std::string folders[] = {"unzip", "7z", "bsdtar"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].first);
        CommandResult extract = run(commands[i].second);
        ASSERT_EQ(extract.status, 0) << extract.output;
        fs::path out = tree / ("out-" + folders[i]) / "Trip";
        for (const auto& [name, seconds] : times) EXPECT_EQ(modified_seconds(out / name), seconds) << name;
        // A folder's time holds only if the tool sets it after unpacking what is inside.
        EXPECT_EQ(modified_seconds(out), 1500000003);
    }
}

// A file past 4 GiB needs every ZIP64 field. The file is sparse, with data at both ends so
// that its CRC depends on where each piece lands.
TEST_F(ArchiveReaders, ReadAFileLargerThan4GiB) {
    constexpr std::uint64_t size = (std::uint64_t{4} << 30) + 4097;
    const std::string head = testing::patterned_bytes(1 << 20, 3), tail = testing::patterned_bytes(4097, 4);
    fs::path big = tree.file("large/huge.bin", head);
    {
        // Opening for reading and writing keeps the head, where output alone would truncate the
        // file. The tail starts at 4 GiB + 4097 - 4097, exactly 4 GiB, and the bytes skipped
        // become a hole. The block closes the stream, so the size is final when it is checked.
        std::fstream file(big, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - tail.size()));
        file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    ASSERT_EQ(fs::file_size(big), size);
    tree.file("large/after.txt", "after");

    fs::path archive = tree / "archive.zip";
    ASSERT_TRUE(produce_archive(tree / "large", "large", archive));
    {
        SCOPED_TRACE("7-Zip");
        CommandResult test = run("7z t " + quoted(archive));
        EXPECT_EQ(test.status, 0) << test.output;
    }
    {
        SCOPED_TRACE("Python zipfile");
        CommandResult read = run("python3 " + quoted(tree / "reader.py") + " " + quoted(archive));
        EXPECT_EQ(read.status, 0) << read.output;
        // crc32 takes its length as a 32-bit number, so the CRC of the whole file is chained from
        // pieces: head, zeros, tail.
        std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
        const std::string zeros(1 << 20, '\0');
        // 4 GiB + 4097 less the 1 MiB head and the 4097-byte tail leaves 4095 MiB: the loop runs
        // 4095 times and the rest is 0 bytes, which leaves the CRC as it was.
        std::uint64_t zero_count = size - head.size() - tail.size();
        for (; zero_count >= zeros.size(); zero_count -= zeros.size()) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zero_count));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size()));
        char expected[200];
        std::snprintf(expected, sizeof expected, "large/\nlarge/after.txt\t5\t%s\nlarge/huge.bin\t%llu\t%x\n",
                      crc_hex("after").c_str(), static_cast<unsigned long long>(size), crc);
        EXPECT_EQ(read.output, expected);
    }
}

}  // namespace
}  // namespace dropvane
