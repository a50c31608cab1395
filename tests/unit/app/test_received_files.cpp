/*
 * Exercises the record of received files, which lives on disk as one line per entry and in memory
 * as a list read back newest first. Most tests fill one ReceivedFiles in an inner block and then
 * open another on the same path, so what the second reports has passed through the file. Entries
 * come from photo(), where the number fixes name, size and time, so the expected lookups can be
 * written out by hand. Later tests damage, block or overfill the file between the two openings.
 */
#include "app/received_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>

#include "app/limits.h"
#include "platform/files.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;

// photo(1) is IMG_1.JPG of 1001 bytes, received at 1767225600001. Passing nullopt as the date
// makes an entry whose modification time is unknown.
ReceivedFile photo(int number, std::optional<std::int64_t> modified_ms = 1714550400123) {
    std::string name = "IMG_" + std::to_string(number) + ".JPG";
    return ReceivedFile{name, 1000u + number, modified_ms, Device{Device::Kind::android, "Pixel 7"},
                        1767225600000 + number, fs::path("Dropvane") / name};
}

std::size_t line_count(const fs::path& path) {
    // A file that can't be read counts as zero lines, and a last line without its newline is not
    // counted.
    std::string content = platform::read_small_file(path).value_or("");
    return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
}

TEST(ReceivedFiles, KeptAcrossRunsAndFoundByNameSizeAndDate) {
    TempDir dir;
    fs::path record = dir.path() / "received.jsonl";
    {
        // The block ends this object's life before the record is opened again, as a restart of the
        // program would.
        ReceivedFiles files(record);
        files.add(photo(1));
        files.add(photo(2, std::nullopt));
        // Name, size, date and even the receipt time equal those of the first entry, so only the
        // path tells which copy a lookup returned.
        ReceivedFile again = photo(1);
        again.path = fs::path("Dropvane") / "IMG_1 (1).JPG";  // a second copy, stored later
        files.add(again);
    }
    ReceivedFiles files(record);
    ASSERT_EQ(files.newest_first().size(), 3u);
    ReceivedFile newest = files.newest_first()[0];
    EXPECT_EQ(newest.name, "IMG_1.JPG");
    EXPECT_EQ(newest.sender, (Device{Device::Kind::android, "Pixel 7"}));
    // The second entry carries the later time, ending in 002, yet this one comes first: the order
    // is that of adding, not of at_ms.
    EXPECT_EQ(newest.at_ms, 1767225600001);
    EXPECT_EQ(files.newest_first()[1].modified_ms, std::nullopt);

    EXPECT_EQ(files.find("IMG_1.JPG", 1001, 1714550400123), fs::path("Dropvane") / "IMG_1 (1).JPG") << "the newest";
    // Each lookup misses a stored entry by one detail: a byte more, a millisecond more, or the
    // letters' case. The last has the right name and size, but the stored date is unknown, and an
    // unknown date does not match 0.
    for (auto [name, size, modified_ms] : {std::tuple{"IMG_1.JPG", 1002, 1714550400123}, {"IMG_1.JPG", 1001, 1714550400124},
                                           {"img_1.jpg", 1001, 1714550400123}, {"IMG_2.JPG", 1002, 0}}) {
        EXPECT_EQ(files.find(name, size, modified_ms), std::nullopt) << name << " " << size << " " << modified_ms;
    }
}

// A file sent inside a folder is the same file only in folders of the same names, across runs too.
TEST(ReceivedFiles, AFileInAFolderIsFoundByItsFoldersToo) {
    TempDir dir;
    fs::path record = dir.path() / "received.jsonl";
    {
        ReceivedFiles files(record);
        files.add(photo(1));
        // Only the folder and path differ from the entry before, so a lookup that ignored folders
        // would return this newer one for both.
        ReceivedFile inside = photo(1);
        inside.folder = "Trip/Day 1";
        inside.path = fs::path("Dropvane") / "Trip" / "Day 1" / "IMG_1.JPG";
        files.add(inside);
        files.add(photo(2));
    }
    ReceivedFiles files(record);
    EXPECT_EQ(files.find("IMG_1.JPG", 1001, 1714550400123, "Trip/Day 1"), fs::path("Dropvane") / "Trip" / "Day 1" / "IMG_1.JPG");
    EXPECT_EQ(files.find("IMG_1.JPG", 1001, 1714550400123), fs::path("Dropvane") / "IMG_1.JPG");
    // IMG_2.JPG was received outside any folder, so asking for it inside one finds nothing.
    EXPECT_EQ(files.find("IMG_2.JPG", 1002, 1714550400123, "Trip/Day 1"), std::nullopt);
    // The parent folder alone is not a match; the whole folder path has to agree.
    EXPECT_EQ(files.find("IMG_1.JPG", 1001, 1714550400123, "Trip"), std::nullopt);
}

TEST(ReceivedFiles, KeepsTheNewestAndTheFileBounded) {
    TempDir dir;
    fs::path record = dir.path() / "received.jsonl";
    {
        ReceivedFiles files(record);
        for (int i = 0; i < static_cast<int>(3 * received_files_kept); ++i) files.add(photo(i));
        // While entries are being added the file may hold up to twice the number kept, so it need
        // not be rewritten at each addition.
        EXPECT_LE(line_count(record), 2 * received_files_kept);
    }
    // A line cut short by a crash is left out.
    std::ofstream(record, std::ios::app | std::ios::binary) << "{\"at\":2,\"det";
    ReceivedFiles files(record);
    std::vector<ReceivedFile> kept = files.newest_first();
    ASSERT_EQ(kept.size(), received_files_kept);
    // Numbers start at 0, so with a cap of 100, for example, 300 photos are added and 299 down to
    // 200 remain.
    EXPECT_EQ(kept.front().name, "IMG_" + std::to_string(3 * received_files_kept - 1) + ".JPG");
    EXPECT_EQ(kept.back().name, "IMG_" + std::to_string(2 * received_files_kept) + ".JPG");
    EXPECT_EQ(line_count(record), received_files_kept) << "written anew when opened";
    // The number -1 occurs nowhere in the loop and gives the lowest receipt time of all, so
    // finding it first below again shows order by addition.
    files.add(photo(-1));
    EXPECT_EQ(files.newest_first().size(), received_files_kept);
    // The record is opened a second time while files is still alive, so the added line must have
    // reached the disk already, not wait for the destructor.
    EXPECT_EQ(ReceivedFiles(record).newest_first()[0].name, "IMG_-1.JPG") << "appended";
}

TEST(ReceivedFiles, TextsKeptBySizeAndSenderAndEarlierRunsApart) {
    TempDir dir;
    fs::path record = dir.path() / "received.jsonl";
    {
        ReceivedFiles files(record);
        files.add(photo(1));
        // The name field holds the text's words here, and 9 is their length in bytes.
        ReceivedFile text{"the words", 9, std::nullopt, Device{Device::Kind::iphone, ""}, 1767225600100, "p"};
        text.kind = ReceivedFile::Kind::text;
        files.add(text);
        EXPECT_TRUE(files.earlier_runs().empty()) << "all of this run";
    }
    std::string content = platform::read_small_file(record).value_or("");
    // The words themselves must not reach the disk; only the kind, size, sender and time of a text
    // are worth finding there.
    EXPECT_EQ(content.find("the words"), std::string::npos);
    ReceivedFiles files(record);
    files.add(photo(2));
    // The photo just added belongs to this run and is left out, leaving the text and then the
    // first photo.
    std::vector<ReceivedFile> earlier = files.earlier_runs();
    ASSERT_EQ(earlier.size(), 2u);
    EXPECT_EQ(earlier[0].kind, ReceivedFile::Kind::text);
    EXPECT_EQ(earlier[0].size, 9u);
    EXPECT_EQ(earlier[0].sender, (Device{Device::Kind::iphone, ""}));
    EXPECT_EQ(earlier[0].name, "");
    EXPECT_EQ(files.stored_path(earlier[0].id), std::nullopt) << "a text has no file";
    EXPECT_EQ(files.stored_path(earlier[1].id), fs::path("Dropvane") / "IMG_1.JPG");
    // The text's entry has an empty name and 9 bytes, yet a lookup for a file must not return it.
    EXPECT_EQ(files.find("", 9, 0), std::nullopt);

    files.clear();
    EXPECT_TRUE(files.newest_first().empty());
    EXPECT_TRUE(ReceivedFiles(record).newest_first().empty()) << "cleared on disk too";
}

TEST(ReceivedFiles, DamagedRecordIsSetAsideAndStartsEmpty) {
    // What is added to a good record: a line of another shape, bytes of no line, or zeros past
    // the record's bound.
    const std::string past_the_bound = "past the bound";
    // Unlike a last line cut short, which is merely skipped, each of these condemns the whole
    // record, the good entry included. The second string needs its explicit length of 10 because
    // it begins with a zero byte, where a plain literal would end.
    for (const std::string& damage : {std::string("{\"at\":1,\"name\":\"x\"}\n"), std::string("\x00\x01garbage\n", 10),
                                      past_the_bound}) {
        TempDir dir;
        fs::path record = dir.path() / "received.jsonl";
        {
            ReceivedFiles files(record);
            files.add(photo(1));
        }
        // This string is only a marker that selects the resizing; its words are never written to
        // the record.
        if (damage == past_the_bound) {
            ASSERT_FALSE(platform::set_file_size(record, received_record_max_bytes + 1));
        } else {
            std::ofstream(record, std::ios::app | std::ios::binary) << damage;
        }
        std::optional<std::string> before = platform::read_small_file(record);
        ReceivedFiles files(record);
        EXPECT_TRUE(files.started_over()) << damage;
        EXPECT_TRUE(files.newest_first().empty());
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            // The test does not fix the name given to the damaged record, so whatever else lies in
            // the folder is taken to be it.
            if (entry.path() != record) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u) << damage;
        EXPECT_EQ(platform::read_small_file(aside[0]), before) << "kept as it was";
        files.add(photo(2));
        EXPECT_EQ(ReceivedFiles(record).newest_first().size(), 1u);
        // Starting over is reported only by the opening that met the damage; the next one reads
        // the new record normally.
        EXPECT_FALSE(ReceivedFiles(record).started_over());
    }
    TempDir dir;
    fs::path unreadable = dir.path() / "received.jsonl";
    ASSERT_FALSE(platform::create_private_dirs(unreadable));  // a folder where the file should be
    EXPECT_TRUE(ReceivedFiles(unreadable).started_over());
}

TEST(ReceivedFiles, MissingOrUnwritableRecordStartsEmptyAndStillRemembers) {
    TempDir dir;
    // The parent folder does not exist when the record is opened, so the lookup below has to be
    // answered from memory.
    ReceivedFiles files(dir.path() / "no such folder" / "received.jsonl");
    EXPECT_TRUE(files.newest_first().empty());
    files.add(photo(1));
    EXPECT_TRUE(files.find("IMG_1.JPG", 1001, 1714550400123));
}

}  // namespace
}  // namespace dropvane
