#include <gtest/gtest.h>

#include "server/file_names.h"

namespace dropvane {
namespace {

// On Linux the names that are devices only on Windows are ordinary: just the eleven of
// every system get "_" in front, and nothing is renamed for a file manager's sake.
TEST(SanitizeFileNameOnLinux, OnlyTheElevenDeviceNamesChange) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM5.txt", "COM5.txt"}, {"LPT4", "LPT4"},           {"COM0", "COM0"},
        {"COM\xC2\xB9", "COM\xC2\xB9"}, {"con .txt", "con .txt"}, {"desktop.ini", "desktop.ini"},
        {"link.lnk", "link.lnk"}, {"COM4.txt", "_COM4.txt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_file_name(name), expected) << name;
}

}  // namespace
}  // namespace dropvane
