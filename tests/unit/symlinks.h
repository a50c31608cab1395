#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace dropvane::testing {

// Makes `at` a symbolic link to `to` (a folder link when `to` is a folder). False when this
// system makes none here: Windows without the right to, or Wine, whose call succeeds and
// makes nothing. Any other failure throws, as std::filesystem does.
bool make_symlink(const std::filesystem::path& to, const std::filesystem::path& at);

}  // namespace dropvane::testing

// Ends the test as skipped where no symbolic link can be made.
#define SYMLINK_OR_SKIP(to, at)                                                        \
    do {                                                                               \
        if (!::dropvane::testing::make_symlink(to, at))                                \
            GTEST_SKIP() << "this system makes no symbolic links here";                \
    } while (false)
