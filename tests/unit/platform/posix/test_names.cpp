#include <gtest/gtest.h>

#include "server/file_names.h"

namespace dropvane {
namespace {

// No file manager of Linux acts on a file for its name alone: the names Explorer reads keep
// theirs here.
TEST(SanitizeFileNameOnLinux, ShellFilesOfWindowsKeepTheirNames) {
    for (const char* name : {"desktop.ini", "link.lnk", "home.url", "x.scf"}) {
        EXPECT_EQ(sanitize_file_name(name), name);
    }
}

}  // namespace
}  // namespace dropvane
