/*
 * Makes a symbolic link for tests on Windows, answering false when the account lacks the privilege
 * and throwing on other creation errors.
 */
#include "tests/unit/symlinks.h"

#include <windows.h>

namespace dropvane::testing {
namespace fs = std::filesystem;

bool make_symlink(const fs::path& to, const fs::path& at) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (fs::is_directory(to)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), flags)) {
        DWORD error = GetLastError();
        if (error == ERROR_PRIVILEGE_NOT_HELD) return false;
        throw fs::filesystem_error("cannot create symlink", to, at,
                                   std::error_code(static_cast<int>(error), std::system_category()));
    }
    // Creation succeeding is not enough: the new path must itself carry the reparse-point
    // attribute to count as a link.
    WIN32_FILE_ATTRIBUTE_DATA about;
    return GetFileAttributesExW(at.c_str(), GetFileExInfoStandard, &about) &&
           (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace dropvane::testing
