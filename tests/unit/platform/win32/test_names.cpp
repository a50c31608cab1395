#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "server/file_names.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

// A phone's file must never become a file that Explorer acts on when it merely shows the
// receive folder. (Device names are renamed on every system: server/test_file_names.cpp.)
TEST(SanitizeFileNameOnWindows, ShellFilesBecomePlainNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"desktop.ini", "desktop.ini.txt"},
        {"Desktop.INI", "Desktop.INI.txt"},
        {"home.url", "home.url.txt"},
        {"a.LNK", "a.LNK.txt"},
        {"x.scf", "x.scf.txt"},
        {"m.library-ms", "m.library-ms.txt"},
        {"q.SearchConnector-ms", "q.SearchConnector-ms.txt"},
        {"con.lnk", "_con.lnk.txt"},
        {"notes.url.txt", "notes.url.txt"},
        {"desktop.ini.bak", "desktop.ini.bak"},
        {".lnk", ".lnk"},  // only an extension: no shortcut Explorer reads
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_file_name(name), expected) << name;
}

// 150 emoji are 300 UTF-16 units: the stored name is cut to the file system's 255, at the
// start and never inside a character.
TEST(UniquePathOnWindows, NamesPastTheLimitInUtf16UnitsAreCutWhole) {
    std::string emoji_name;
    for (int i = 0; i < 200; ++i) emoji_name += "\xF0\x9F\x93\xB7";  // U+1F4F7, a surrogate pair
    emoji_name += ".jpg";
    std::string sanitized = sanitize_file_name(emoji_name);
    TempDir dir;
    std::string stored = platform::path_to_utf8(unique_path(dir.path(), sanitized).filename());
    EXPECT_LE(platform::file_name_length(stored), 255u);
    EXPECT_GE(platform::file_name_length(stored), 253u);
    EXPECT_TRUE(stored.ends_with("\xF0\x9F\x93\xB7.jpg"));
    EXPECT_EQ(stored.size() % 4, 0u) << "a character cut in two";
}

DWORD attributes(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

TEST(ReceivedFilesOnWindows, PartFilesAreHiddenUntilComplete) {
    TempDir dir;
    fs::path part = dir.file(".abc.dropvanepart", "bytes");
    platform::hide_part_file(part);
    EXPECT_TRUE(attributes(part) & FILE_ATTRIBUTE_HIDDEN);
    fs::path final_path = dir.path() / "photo.jpg";
    ASSERT_FALSE(platform::rename_no_replace(part, final_path));
    platform::mark_received_file(final_path);
    EXPECT_FALSE(attributes(final_path) & FILE_ATTRIBUTE_HIDDEN);
}

TEST(ReceivedFilesOnWindows, CarryTheMarkOfTheWeb) {
    TempDir dir;
    fs::path received = dir.file("setup.exe", "MZ");
    HANDLE file = CreateFileW(received.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    DWORD flags = 0;
    GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    CloseHandle(file);
    if (!(flags & FILE_NAMED_STREAMS)) GTEST_SKIP() << "this volume keeps no named streams (FAT, or Wine)";
    platform::mark_received_file(received);
    EXPECT_EQ(read_file(received.native() + L":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(fs::file_size(received), 2u) << "the mark is beside the content, not in it";
}

}  // namespace
}  // namespace dropvane
