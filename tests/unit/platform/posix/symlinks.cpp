/*
 * Makes a symbolic link on POSIX; failure throws instead of returning false.
 */
#include "tests/unit/symlinks.h"

namespace dropvane::testing {

bool make_symlink(const std::filesystem::path& to, const std::filesystem::path& at) {
    std::filesystem::create_symlink(to, at);
    return true;
}

}  // namespace dropvane::testing
