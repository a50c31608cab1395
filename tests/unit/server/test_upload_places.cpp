#include "server/upload_places.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/files.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

const Device iphone{Device::Kind::iphone, ""};
const Device pixel{Device::Kind::android, "Pixel 8"};

UploadEntry file_of(const std::string& client, const Device& device, const std::string& batch,
                    std::vector<std::string> folder) {
    UploadEntry entry;
    entry.client = client;
    entry.device = device;
    entry.batch = batch;
    entry.folder = std::move(folder);
    return entry;
}

fs::path place(AppState& s, const UploadEntry& entry, const fs::path& recv_dir) {
    Result<fs::path> folder = folder_for_upload(s, entry, recv_dir);
    EXPECT_FALSE(folder.is_error()) << folder.error().message();
    return folder.is_error() ? fs::path() : *folder;
}

TEST(FolderForUpload, EachBatchGetsOneFolderOfItsOwnWithItsSubFolders) {
    TempDir dir;
    AppState s;
    s.recv_dir = dir.path();
    ASSERT_FALSE(platform::create_dirs(dir.path() / "Trip"));  // the user's own, never mixed into

    struct Step {
        std::string client, batch;
        std::vector<std::string> folder;
        fs::path expected;  // from the receive folder
    };
    const Step steps[] = {
        {"a", "b1", {"Trip"}, "Trip (1)"},
        {"a", "b1", {"Trip", "Day 1"}, "Trip (1)/Day 1"},
        {"a", "b1", {"Trip", "Day 1", "Night"}, "Trip (1)/Day 1/Night"},
        // another batch of the same name, from the same phone or another
        {"a", "b2", {"Trip", "Day 1"}, "Trip (2)/Day 1"},
        {"c", "b1", {"Trip"}, "Trip (3)"},
        // a later file of the first batch still joins it
        {"a", "b1", {"Trip", "Day 2"}, "Trip (1)/Day 2"},
        // a file alone goes to the receive folder itself
        {"a", "", {}, ""},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(place(s, file_of(step.client, iphone, step.batch, step.folder), s.recv_dir),
                  step.expected.empty() ? dir.path() : dir.path() / step.expected)
            << step.batch << " " << step.expected;
    }

    // Removed by the user halfway through: made again where it was.
    fs::remove_all(dir.path() / "Trip (1)");
    EXPECT_EQ(place(s, file_of("a", iphone, "b1", {"Trip", "Day 1"}), s.recv_dir), dir.path() / "Trip (1)" / "Day 1");
    EXPECT_TRUE(fs::is_directory(dir.path() / "Trip (1)" / "Day 1"));

    // The receive folder changed meanwhile: the rest of the batch begins its copy there.
    fs::path moved = dir.path() / "elsewhere";
    s.recv_dir = moved;
    EXPECT_EQ(place(s, file_of("a", iphone, "b1", {"Trip", "Day 3"}), moved), moved / "Trip" / "Day 3");
}

TEST(FolderForUpload, AFolderPerPhoneNamedAfterItsLabel) {
    TempDir dir;
    AppState s;
    s.recv_dir = dir.path();
    s.lang = "en";
    EXPECT_EQ(place(s, file_of("a", iphone, "", {}), s.recv_dir), dir.path());
    EXPECT_EQ(phone_folder(s, pixel), dir.path());

    s.folder_per_phone = true;
    EXPECT_EQ(place(s, file_of("a", iphone, "", {}), s.recv_dir), dir.path() / "iPhone");
    EXPECT_EQ(place(s, file_of("b", pixel, "", {}), s.recv_dir), dir.path() / "Android phone (Pixel 8)");
    EXPECT_EQ(place(s, file_of("b", pixel, "t", {"Trip"}), s.recv_dir), dir.path() / "Android phone (Pixel 8)" / "Trip");
    EXPECT_EQ(phone_folder(s, pixel), dir.path() / "Android phone (Pixel 8)");
    // A label that is no safe name is made one.
    EXPECT_EQ(phone_folder(s, Device{Device::Kind::android, "A/B: C?"}), dir.path() / "Android phone (A-B C)");
}

TEST(AddToInbox, AFolderIsOneEntryCountingItsFiles) {
    TempDir dir;
    AppState s;
    s.recv_dir = dir.path();
    UploadEntry alone = file_of("a", iphone, "", {});
    UploadEntry inside = file_of("a", iphone, "b1", {"Trip", "Day 1"});
    place(s, inside, s.recv_dir);
    auto received = [](std::string name, std::uint64_t size) {
        Received r;
        r.client = "a";
        r.name = std::move(name);
        r.size = size;
        return r;
    };
    std::uint64_t folder_id = add_to_inbox(s, inside, received("a.jpg", 10));
    EXPECT_EQ(add_to_inbox(s, inside, received("b.jpg", 5)), folder_id);
    EXPECT_NE(add_to_inbox(s, alone, received("c.jpg", 7)), folder_id);

    ASSERT_EQ(s.inbox.received.size(), 2u);
    const Received& folder = *find_received(std::as_const(s.inbox), folder_id);
    EXPECT_EQ(folder.kind, Received::Kind::folder);
    EXPECT_EQ(folder.name, "Trip");
    EXPECT_EQ(folder.path, dir.path() / "Trip");
    EXPECT_EQ(folder.files, 2u);
    EXPECT_EQ(folder.size, 15u);

    // Once the inbox has let the entry go, the next file of the folder shows it anew.
    forget_received(s.inbox);
    std::uint64_t again = add_to_inbox(s, inside, received("d.jpg", 3));
    EXPECT_NE(again, folder_id);
    EXPECT_EQ(find_received(std::as_const(s.inbox), again)->files, 1u);
}

}  // namespace
}  // namespace dropvane
